#include "tools/webget/WebGetOptions.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <istream>
#include <ostream>
#include <string_view>

#include "signing/DetachedSignature.h"

#ifndef KAL_WEBGET_VERSION
#define KAL_WEBGET_VERSION "unknown"
#endif

namespace kal {

namespace {

enum TOptionId : uint8_t {
  OI_DIR, OI_OUTPUT, OI_CONTINUE, OI_RANGE, OI_PAGE, OI_IMAGES, OI_SCRIPTS, OI_CSS, OI_CHECK_ONLY,
  OI_SIZE_LIMIT, OI_OLDER, OI_POST, OI_USER, OI_PASSWORD, OI_REFERER, OI_ACCEPT, OI_PROXY,
  OI_PROXY_USER, OI_PROXY_PASSWORD, OI_NO_PROXY, OI_USER_AGENT, OI_THREADS, OI_TIMEOUT, OI_TRIES, OI_CONFIG,
  OI_INPUT, OI_QUIET, OI_VERSION, OI_HELP, OI_SIGNATURE_KEY, OI_SHA256
};

struct TOptionSpec {
  TOptionId Id;
  char Short;             // 0 when the option has no one-letter form
  std::string_view Long;  // empty when it has no long form
  bool TakesValue;
};

constexpr TOptionSpec kOptions[] = {
    {OI_DIR, 'P', "", true},
    {OI_OUTPUT, 'O', "", true},
    {OI_CONTINUE, 'c', "", false},
    {OI_RANGE, 0, "range", true},
    {OI_PAGE, 'p', "", false},
    {OI_IMAGES, 0, "images", false},
    {OI_SCRIPTS, 0, "scripts", false},
    {OI_CSS, 0, "css", false},
    {OI_CHECK_ONLY, 0, "check-only", false},
    {OI_SIZE_LIMIT, 0, "size-limit", true},
    {OI_OLDER, 0, "older", true},
    {OI_POST, 0, "post", true},
    {OI_USER, 0, "user", true},
    {OI_PASSWORD, 0, "password", true},
    {OI_REFERER, 0, "referer", true},
    {OI_ACCEPT, 0, "accept", true},
    {OI_PROXY, 0, "proxy", true},
    {OI_PROXY_USER, 0, "proxy-user", true},
    {OI_PROXY_PASSWORD, 0, "proxy-password", true},
    {OI_NO_PROXY, 0, "no-proxy", false},
    {OI_USER_AGENT, 0, "user-agent", true},
    {OI_THREADS, 0, "threads", true},
    {OI_TIMEOUT, 0, "timeout", true},
    {OI_TRIES, 0, "tries", true},
    {OI_CONFIG, 0, "config", true},
    {OI_INPUT, 'i', "", true},
    {OI_QUIET, 'q', "", false},
    {OI_VERSION, 0, "version", false},
    {OI_HELP, 0, "help", false},
    {OI_SIGNATURE_KEY, 0, "minisig-key", true},
    {OI_SHA256, 0, "sha256", true},
};

const TOptionSpec* FindShort(char c) {
  for (const TOptionSpec& spec : kOptions)
    if (spec.Short == c) return &spec;
  return nullptr;
}

const TOptionSpec* FindLong(std::string_view name) {
  for (const TOptionSpec& spec : kOptions)
    if (!spec.Long.empty() && spec.Long == name) return &spec;
  return nullptr;
}

std::string Spelling(const TOptionSpec& spec) {
  return spec.Short ? std::string("-") + spec.Short : "--" + std::string(spec.Long);
}

// Plain decimal digits only: a script that passes "0x10" or "-5" made a mistake worth hearing of.
bool ParseDecimal(std::string_view text, uint64_t max, uint64_t& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && text.front() != '+' &&
         value <= max;
}

// Host and port of "HOST:PORT"; a bracketed IPv6 address keeps its colons.
bool ParseHostPort(std::string_view text, std::string& host, int32_t& port) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view name = text.substr(0, colon);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  else if (name.find(':') != std::string_view::npos)
    return false;
  uint64_t number = 0;
  if (name.empty() || !ParseDecimal(text.substr(colon + 1), 65535, number) || number == 0)
    return false;
  host.assign(name);
  port = static_cast<int32_t>(number);
  return true;
}

class TParser {
 public:
  explicit TParser(TWebGetCommand& command) : FCommand(command), FOptions(command.Options) {}

  // False with FCommand.Error set when the value is refused.
  bool Apply(const TOptionSpec& spec, const std::string& value) {
    switch (spec.Id) {
      case OI_DIR:
        if (value.empty()) return Fail("-P needs a directory");
        FOptions.DownloadDir = fw::FromUtf8(value);
        return true;
      case OI_OUTPUT:
        // The component writes the main result inside the download directory; a name that
        // climbs out of it or into a subdirectory would be written somewhere else or nowhere.
        if (value.empty() || value == "." || value == ".." ||
            value.find('/') != std::string::npos)
          return Fail("-O needs a plain file name (choose the directory with -P): '" + value + "'");
        FOptions.DestinationName = fw::FromUtf8(value);
        return true;
      case OI_CONTINUE:
        FOptions.Resume = true;
        return true;
      case OI_RANGE:
        return ApplyRange(value);
      case OI_PAGE:
        FOptions.LoadImages = FOptions.LoadScripts = FOptions.LoadCssFiles = true;
        return true;
      case OI_IMAGES:
        FOptions.LoadImages = true;
        return true;
      case OI_SCRIPTS:
        FOptions.LoadScripts = true;
        return true;
      case OI_CSS:
        FOptions.LoadCssFiles = true;
        return true;
      case OI_CHECK_ONLY:
        FOptions.CheckOnly = true;
        return true;
      case OI_SIZE_LIMIT: {
        uint64_t bytes = 0;
        if (!ParseDecimal(value, std::numeric_limits<uint32_t>::max(), bytes))
          return Fail("--size-limit needs a number of bytes up to 4294967295: '" + value + "'");
        FOptions.SizeLimit = static_cast<uint32_t>(bytes);
        return true;
      }
      case OI_OLDER: {
        double days = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), days);
        if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
            !std::isfinite(days) || days < 0)
          return Fail("--older needs a number of days, 0 or more: '" + value + "'");
        FOptions.OlderDays = days;
        return true;
      }
      case OI_POST:
        if (value.empty() || value.front() == '=')
          return Fail("--post needs NAME=VALUE: '" + value + "'");
        FOptions.PostParams.push_back(fw::FromUtf8(value));
        return true;
      case OI_USER:
        FOptions.HasUser = true;
        FOptions.UserName = fw::FromUtf8(value);
        return true;
      case OI_PASSWORD:
        FPasswordGiven = true;
        FOptions.Password = fw::FromUtf8(value);
        return true;
      case OI_REFERER:
        FOptions.HasReferer = true;
        FOptions.Referer = fw::FromUtf8(value);
        return true;
      case OI_ACCEPT:
        if (value.empty()) return Fail("--accept needs a content type");
        FOptions.AcceptTypes.push_back(fw::FromUtf8(value));
        return true;
      case OI_PROXY: {
        std::string host;
        if (!ParseHostPort(value, host, FOptions.ProxyPort))
          return Fail("--proxy needs HOST:PORT with a port from 1 to 65535: '" + value + "'");
        FOptions.HasProxy = true;
        FOptions.ProxyHost = fw::FromUtf8(host);
        return true;
      }
      case OI_PROXY_USER:
        FOptions.HasProxyAuth = true;
        FOptions.ProxyUserName = fw::FromUtf8(value);
        return true;
      case OI_PROXY_PASSWORD:
        FProxyPasswordGiven = true;
        FOptions.ProxyPassword = fw::FromUtf8(value);
        return true;
      case OI_NO_PROXY:
        FOptions.NoProxy = true;
        return true;
      case OI_USER_AGENT:
        FOptions.HasUserAgent = true;
        FOptions.UserAgent = fw::FromUtf8(value);
        return true;
      case OI_THREADS: {
        uint64_t threads = 0;
        if (!ParseDecimal(value, kWebGetMaxThreads, threads) || threads == 0)
          return Fail("--threads needs a number from 1 to 30: '" + value + "'");
        FOptions.Threads = static_cast<int32_t>(threads);
        return true;
      }
      case OI_TIMEOUT: {
        uint64_t seconds = 0;
        if (!ParseDecimal(value, kWebGetMaxTimeoutSeconds, seconds) || seconds == 0)
          return Fail("--timeout needs a number of seconds from 1 to " +
                      std::to_string(kWebGetMaxTimeoutSeconds) + ": '" + value + "'");
        FOptions.TimeoutSeconds = static_cast<int32_t>(seconds);
        return true;
      }
      case OI_TRIES: {
        uint64_t tries = 0;
        if (!ParseDecimal(value, kWebGetMaxTries, tries))
          return Fail("--tries needs a number from 0 to " + std::to_string(kWebGetMaxTries) +
                      ": '" + value + "'");
        FOptions.Tries = static_cast<int32_t>(tries);
        return true;
      }
      case OI_INPUT:
        if (value.empty()) return Fail("-i needs a file name, or - for standard input");
        FOptions.HasURLList = true;
        FOptions.URLListFile = fw::FromUtf8(value);
        return true;
      case OI_CONFIG:
        if (value.empty()) return Fail("--config needs a file name");
        FOptions.ConfigFile = fw::FromUtf8(value);
        return true;
      case OI_QUIET:
        FOptions.Quiet = true;
        return true;
      case OI_VERSION:
        FVersion = true;
        return true;
      case OI_HELP:
        FHelp = true;
        return true;
      case OI_SIGNATURE_KEY: {
        TSignerKey key;
        std::string why;
        if (!ParseSignerKey(value, key, why)) return Fail("--minisig-key: " + why);
        FOptions.SignatureKey = value;
        return true;
      }
      case OI_SHA256: {
        std::string hex = value;
        for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (hex.size() != 64 || hex.find_first_not_of("0123456789abcdef") != std::string::npos)
          return Fail("--sha256 needs 64 hexadecimal digits: '" + value + "'");
        FOptions.Sha256 = hex;
        return true;
      }
    }
    return Fail("unhandled option " + Spelling(spec));
  }

  // Checks that concern several options together, once all are known.
  bool Finish(std::size_t urlCount) {
    if (FHelp) {
      FCommand.Action = WA_HELP;
      return true;
    }
    if (FVersion) {
      FCommand.Action = WA_VERSION;
      return true;
    }
    if (urlCount == 0 && !FOptions.HasURLList) return Fail("no URL given");
    if (FPasswordGiven && !FOptions.HasUser) return Fail("--password needs --user");
    if (FProxyPasswordGiven && !FOptions.HasProxyAuth)
      return Fail("--proxy-password needs --proxy-user");
    // The component continues the file that -O names; without a name there is nothing to continue.
    if (FOptions.Resume && FOptions.DestinationName.empty())
      return Fail("-c needs -O NAME, the file to continue");
    if (FOptions.Resume && FRangeGiven)
      return Fail("-c and --range cannot be combined: continuing decides the range");
    // A list file may add more URLs; the run checks the total again.
    const std::string countError = CheckURLCount(FOptions, urlCount);
    if (!countError.empty()) return Fail(countError);
    return true;
  }

  bool Fail(std::string error) {
    FCommand.Action = WA_USAGE_ERROR;
    FCommand.Error = std::move(error);
    return false;
  }

 private:
  bool ApplyRange(const std::string& value) {
    const std::size_t dash = value.find('-');
    uint64_t first = 0;
    uint64_t last = 0;
    const uint64_t max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    const bool valid = dash != std::string::npos &&
                       ParseDecimal(std::string_view(value).substr(0, dash), max, first) &&
                       (dash + 1 == value.size() ||
                        ParseDecimal(std::string_view(value).substr(dash + 1), max, last));
    if (!valid) return Fail("--range needs A-B or A- with byte numbers: '" + value + "'");
    // A last byte of 0 means "to the end" to the component, so "5-0" would silently fetch more
    // than asked; any end before the start is refused for the same reason.
    if (dash + 1 < value.size() && last < first)
      return Fail("--range ends before it starts: '" + value + "'");
    FOptions.RangeStart = static_cast<int64_t>(first);
    FOptions.RangeEnd = static_cast<int64_t>(last);
    FRangeGiven = true;
    return true;
  }

  TWebGetCommand& FCommand;
  TWebGetOptions& FOptions;
  bool FPasswordGiven = false;
  bool FProxyPasswordGiven = false;
  bool FRangeGiven = false;
  bool FHelp = false;
  bool FVersion = false;
};

}  // namespace

TWebGetCommand ParseWebGetCommand(const std::vector<std::string>& Args) {
  TWebGetCommand command;
  TParser parser(command);
  std::vector<std::string> urls;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < Args.size(); ++i) {
    const std::string& arg = Args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      urls.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg[1] == '-') {
      // --name or --name=value
      const std::size_t equals = arg.find('=');
      const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      const TOptionSpec* spec = FindLong(name);
      if (!spec) {
        parser.Fail("unknown option --" + name);
        return command;
      }
      std::string value;
      if (spec->TakesValue) {
        if (equals != std::string::npos) {
          value = arg.substr(equals + 1);
        } else if (i + 1 < Args.size()) {
          value = Args[++i];
        } else {
          parser.Fail("--" + name + " needs a value");
          return command;
        }
      } else if (equals != std::string::npos) {
        parser.Fail("--" + name + " takes no value");
        return command;
      }
      if (!parser.Apply(*spec, value)) return command;
      continue;
    }
    // One-letter options: flags may be bundled (-cq); one that takes a value takes the rest of
    // the argument, or the next argument when nothing is left (-Pdir, -P dir).
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const TOptionSpec* spec = FindShort(arg[k]);
      if (!spec) {
        parser.Fail(std::string("unknown option -") + arg[k]);
        return command;
      }
      std::string value;
      if (spec->TakesValue) {
        if (k + 1 < arg.size()) {
          value = arg.substr(k + 1);
        } else if (i + 1 < Args.size()) {
          value = Args[++i];
        } else {
          parser.Fail(Spelling(*spec) + " needs a value");
          return command;
        }
        if (!parser.Apply(*spec, value)) return command;
        break;
      }
      if (!parser.Apply(*spec, value)) return command;
    }
  }
  if (parser.Finish(urls.size()) && command.Action == WA_RUN)
    for (const std::string& url : urls) command.Options.URLs.push_back(fw::FromUtf8(url));
  return command;
}

std::vector<fw::String> ParseURLList(std::istream& In) {
  std::vector<fw::String> urls;
  constexpr std::string_view kSpace = " \t\r\f\v";
  for (std::string line; std::getline(In, line);) {
    const std::size_t first = line.find_first_not_of(kSpace);
    if (first == std::string::npos || line[first] == '#') continue;
    const std::size_t last = line.find_last_not_of(kSpace);
    urls.push_back(fw::FromUtf8(line.substr(first, last - first + 1)));
  }
  return urls;
}

std::string CheckURLCount(const TWebGetOptions& Options, std::size_t Count) {
  if (Count <= 1) return {};
  // Every result would get the one name, each overwriting the one before.
  if (!Options.DestinationName.empty())
    return "-O names a single result; it cannot be used with several URLs";
  if (!Options.Sha256.empty())
    return "--sha256 gives the digest of a single result; it cannot be used with several URLs";
  return {};
}

std::string WebGetUsage() {
  return "Usage: webget [options] URL...\n"
         "Fetch each URL into a directory, several in parallel; with -p also the images,\n"
         "scripts and style sheets of a page, the saved page pointing at the local copies.\n"
         "\n"
         "  -i FILE                also fetch the URLs in FILE, one a line (- : standard\n"
         "                         input); blank lines and lines starting with # are skipped\n"
         "  -P DIR                 write results into DIR (default: .)\n"
         "  -O NAME                name the result NAME (default: from host and path; a name\n"
         "                         already taken in the run gets _2, _3 ... before its\n"
         "                         extension); one URL only\n"
         "  -c                     continue the partial file that -O names\n"
         "      --range A-B        fetch bytes A to B only (A- : from A to the end)\n"
         "  -p                     page requisites: --images --scripts --css together\n"
         "      --images           also fetch the images a page shows\n"
         "      --scripts          also fetch the scripts a page loads\n"
         "      --css              also fetch the style sheets a page links\n"
         "      --check-only       check the URL: headers only, no file is written\n"
         "      --size-limit BYTES fail when the document is larger than BYTES\n"
         "      --older DAYS       fail when the document is older than DAYS days\n"
         "      --post NAME=VALUE  post a form field (repeatable)\n"
         "      --user U           user name for the server\n"
         "      --password P       password for the server (needs --user)\n"
         "      --referer R        referrer to send\n"
         "      --accept TYPE      accept only this content type (repeatable)\n"
         "      --proxy HOST:PORT  go through this proxy\n"
         "      --proxy-user U     user name for the proxy\n"
         "      --proxy-password P password for the proxy (needs --proxy-user)\n"
         "      --no-proxy         ignore the system's proxy settings (the environment's\n"
         "                         http_proxy, https_proxy, all_proxy and no_proxy in either\n"
         "                         case; on Windows the user's internet settings); --proxy\n"
         "                         still applies\n"
         "      --user-agent UA    user agent to announce\n"
         "      --threads N        parallel transfers, 1 to 30 (default 8)\n"
         "      --timeout SECONDS  give up connecting after SECONDS, and give up a transfer\n"
         "                         that receives nothing for SECONDS (default: 30 to connect,\n"
         "                         60 without data)\n"
         "      --tries N          try a transfer that fails for a passing reason (refused or\n"
         "                         cut connection, time-out, 429, 500, 502, 503, 504) up to N\n"
         "                         times in all, waiting 1, 2, 4 ... s (or as the server asks,\n"
         "                         at most 60 s) and continuing what arrived; 0 or 1 = once\n"
         "                         (default 3)\n"
         "      --config FILE.ini  start from the settings of a web configuration file;\n"
         "                         the options above take precedence over it\n"
         "      --minisig-key KEY  keep a result only when its signature URL.minisig verifies\n"
         "                         with this public key (the base64 line of the key file)\n"
         "      --sha256 HEX       keep the result only when its SHA-256 digest is HEX\n"
         "                         (one URL only)\n"
         "  -q                     quiet: only the failures of the URLs asked for\n"
         "      --version          print the version and exit\n"
         "      --help             print this help and exit\n"
         "\n"
         "A password in a URL (http://user:password@host/) is shown as ***.\n"
         "\n"
         "A result whose signature or digest does not match is deleted.\n"
         "\n"
         "Exit status: 0 when every URL and everything it needed was fetched, 1 when any URL\n"
         "failed (a signature or digest that does not match included), 2 for a command-line\n"
         "error, 3 when every URL was fetched but some of their requisites were not (a closing\n"
         "line says how many and which), 130 when interrupted (Ctrl-C), 143 when asked to\n"
         "terminate.\n";
}

std::string WebGetVersion() { return std::string("webget ") + KAL_WEBGET_VERSION + "\n"; }

int AnswerWithoutRun(const TWebGetCommand& Command, std::ostream& Out, std::ostream& Err) {
  switch (Command.Action) {
    case WA_RUN:
      return -1;
    case WA_HELP:
      Out << WebGetUsage();
      return kWebGetExitOk;
    case WA_VERSION:
      Out << WebGetVersion();
      return kWebGetExitOk;
    case WA_USAGE_ERROR:
      Err << "webget: " << Command.Error << "\n" << WebGetUsage();
      return kWebGetExitUsage;
  }
  return kWebGetExitUsage;
}

}  // namespace kal
