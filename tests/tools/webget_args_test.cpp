#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/webget/WebGetOptions.h"

namespace kal {
namespace {

using Args = std::vector<std::string>;

TEST(WebGetArgs, BareUrlKeepsTheComponentDefaults) {
  const TWebGetCommand command = ParseWebGetCommand({"http://127.0.0.1/a.bin"});
  ASSERT_EQ(command.Action, WA_RUN) << command.Error;
  const TWebGetOptions& o = command.Options;
  EXPECT_EQ(o.URLs, std::vector<fw::String>{u"http://127.0.0.1/a.bin"});
  EXPECT_FALSE(o.HasURLList || o.NoProxy);
  EXPECT_EQ(o.TimeoutSeconds, 0);
  EXPECT_EQ(o.DownloadDir, u".");
  EXPECT_TRUE(o.DestinationName.empty());
  EXPECT_FALSE(o.Resume || o.LoadImages || o.LoadScripts || o.LoadCssFiles || o.CheckOnly ||
               o.HasUser || o.HasReferer || o.HasProxy || o.HasProxyAuth || o.HasUserAgent ||
               o.Quiet);
  EXPECT_EQ(o.RangeStart, 0);
  EXPECT_EQ(o.RangeEnd, 0);
  EXPECT_EQ(o.SizeLimit, 0u);
  EXPECT_EQ(o.OlderDays, 0.0);
  EXPECT_EQ(o.Threads, 0);
  EXPECT_TRUE(o.PostParams.empty() && o.AcceptTypes.empty() && o.ConfigFile.empty());
}

struct ValidCase {
  Args args;
  std::function<void(const TWebGetOptions&)> check;
};

TEST(WebGetArgs, ValidCommandLinesSetTheirValues) {
  const ValidCase cases[] = {
      {{"-P", "out dir", "-O", "x.exe", "-c", "u"},
       [](const TWebGetOptions& o) {
         EXPECT_EQ(o.DownloadDir, u"out dir");
         EXPECT_EQ(o.DestinationName, u"x.exe");
         EXPECT_TRUE(o.Resume);
       }},
      // Attached values and bundled flags, as one-letter options are usually written.
      {{"-Pdir", "-cqOname", "u"},
       [](const TWebGetOptions& o) {
         EXPECT_EQ(o.DownloadDir, u"dir");
         EXPECT_EQ(o.DestinationName, u"name");
         EXPECT_TRUE(o.Resume && o.Quiet);
       }},
      {{"--range", "100-199", "u"},
       [](const TWebGetOptions& o) {
         EXPECT_EQ(o.RangeStart, 100);
         EXPECT_EQ(o.RangeEnd, 199);
       }},
      {{"--range=5-", "u"},
       [](const TWebGetOptions& o) {
         EXPECT_EQ(o.RangeStart, 5);
         EXPECT_EQ(o.RangeEnd, 0);
       }},
      {{"-p", "u"},
       [](const TWebGetOptions& o) {
         EXPECT_TRUE(o.LoadImages && o.LoadScripts && o.LoadCssFiles);
       }},
      {{"--images", "--css", "u"},
       [](const TWebGetOptions& o) {
         EXPECT_TRUE(o.LoadImages && o.LoadCssFiles);
         EXPECT_FALSE(o.LoadScripts);
       }},
      {{"--scripts", "--check-only", "u"},
       [](const TWebGetOptions& o) { EXPECT_TRUE(o.LoadScripts && o.CheckOnly); }},
      {{"--size-limit", "4294967295", "--older", "1.5", "u"},
       [](const TWebGetOptions& o) {
         EXPECT_EQ(o.SizeLimit, 4294967295u);
         EXPECT_DOUBLE_EQ(o.OlderDays, 1.5);
       }},
      {{"--post", "a=b c", "--post", "d", "--post=e==f", "u"},
       [](const TWebGetOptions& o) {
         EXPECT_EQ(o.PostParams, (std::vector<fw::String>{u"a=b c", u"d", u"e==f"}));
       }},
      {{"--user", "ann", "--password", "s3cret", "--referer", "http://r/", "u"},
       [](const TWebGetOptions& o) {
         EXPECT_TRUE(o.HasUser && o.HasReferer);
         EXPECT_EQ(o.UserName, u"ann");
         EXPECT_EQ(o.Password, u"s3cret");
         EXPECT_EQ(o.Referer, u"http://r/");
       }},
      {{"--accept", "text/html", "--accept", "image/*", "u"},
       [](const TWebGetOptions& o) {
         EXPECT_EQ(o.AcceptTypes, (std::vector<fw::String>{u"text/html", u"image/*"}));
       }},
      {{"--proxy", "proxy.local:3128", "--proxy-user", "pu", "--proxy-password", "pp", "u"},
       [](const TWebGetOptions& o) {
         EXPECT_TRUE(o.HasProxy && o.HasProxyAuth);
         EXPECT_EQ(o.ProxyHost, u"proxy.local");
         EXPECT_EQ(o.ProxyPort, 3128);
         EXPECT_EQ(o.ProxyUserName, u"pu");
         EXPECT_EQ(o.ProxyPassword, u"pp");
       }},
      {{"--proxy", "[::1]:8080", "u"},
       [](const TWebGetOptions& o) {
         EXPECT_EQ(o.ProxyHost, u"::1");
         EXPECT_EQ(o.ProxyPort, 8080);
       }},
      {{"--user-agent", "Agent/1 \xC5\xBE", "--threads", "30", "--config", "w.ini", "u"},
       [](const TWebGetOptions& o) {
         EXPECT_TRUE(o.HasUserAgent);
         EXPECT_EQ(o.UserAgent, u"Agent/1 \u017E");
         EXPECT_EQ(o.Threads, 30);
         EXPECT_EQ(o.ConfigFile, u"w.ini");
       }},
      // After "--" everything is the URL, even when it looks like an option.
      {{"-q", "--", "-odd-name"},
       [](const TWebGetOptions& o) {
         EXPECT_TRUE(o.Quiet);
         EXPECT_EQ(o.URLs, std::vector<fw::String>{u"-odd-name"});
       }},
      // Options may follow the URL; the last of a repeated single value counts.
      {{"u", "-O", "first", "-O", "second"},
       [](const TWebGetOptions& o) {
         EXPECT_EQ(o.URLs, std::vector<fw::String>{u"u"});
         EXPECT_EQ(o.DestinationName, u"second");
       }},
      // Several URLs keep their order; options between them apply to all.
      {{"a", "-q", "b", "c"},
       [](const TWebGetOptions& o) {
         EXPECT_EQ(o.URLs, (std::vector<fw::String>{u"a", u"b", u"c"}));
       }},
      // A list alone is enough; its URLs are read when the run starts.
      {{"-i", "list.txt"},
       [](const TWebGetOptions& o) {
         EXPECT_TRUE(o.HasURLList);
         EXPECT_EQ(o.URLListFile, u"list.txt");
         EXPECT_TRUE(o.URLs.empty());
       }},
      {{"-i-", "u"},
       [](const TWebGetOptions& o) {
         EXPECT_EQ(o.URLListFile, u"-");
         EXPECT_EQ(o.URLs, std::vector<fw::String>{u"u"});
       }},
      {{"--timeout", "7", "--no-proxy", "u"},
       [](const TWebGetOptions& o) {
         EXPECT_EQ(o.TimeoutSeconds, 7);
         EXPECT_TRUE(o.NoProxy);
       }},
      {{"--timeout=2147483", "u"},
       [](const TWebGetOptions& o) { EXPECT_EQ(o.TimeoutSeconds, 2147483); }},
  };
  for (const ValidCase& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const TWebGetCommand command = ParseWebGetCommand(c.args);
    ASSERT_EQ(command.Action, WA_RUN) << command.Error;
    c.check(command.Options);
  }
}

TEST(WebGetArgs, InvalidCommandLinesExitWithUsage) {
  const struct {
    Args args;
    std::string errorPart;
  } cases[] = {
      {{}, "no URL"},
      {{"-O", "x", "a", "b"}, "-O names a single result"},
      {{"-i"}, "-i needs a value"},
      {{"-i", "", "u"}, "-i needs a file name"},
      {{"--timeout", "0", "u"}, "--timeout needs"},
      {{"--timeout", "2147484", "u"}, "--timeout needs"},
      {{"--timeout", "1.5", "u"}, "--timeout needs"},
      {{"--timeout", "-1", "u"}, "--timeout needs"},
      {{"--no-proxy=1", "u"}, "takes no value"},
      {{"--nope", "u"}, "unknown option --nope"},
      {{"-x", "u"}, "unknown option -x"},
      {{"u", "-P"}, "-P needs a value"},
      {{"u", "--referer"}, "--referer needs a value"},
      {{"-P", "", "u"}, "-P needs a directory"},
      {{"-O", "sub/x", "u"}, "plain file name"},
      {{"-O", "..", "u"}, "plain file name"},
      {{"-c", "u"}, "-c needs -O"},
      {{"-c", "-O", "f", "--range", "1-2", "u"}, "cannot be combined"},
      {{"--range", "9-5", "u"}, "ends before it starts"},
      {{"--range", "5", "u"}, "--range needs"},
      {{"--range", "-5", "u"}, "--range needs"},
      {{"--range", "a-b", "u"}, "--range needs"},
      {{"--size-limit", "4294967296", "u"}, "--size-limit"},
      {{"--size-limit", "-1", "u"}, "--size-limit"},
      {{"--size-limit", "0x10", "u"}, "--size-limit"},
      {{"--older", "-2", "u"}, "--older"},
      {{"--older", "nan", "u"}, "--older"},
      {{"--older", "3days", "u"}, "--older"},
      {{"--post", "=v", "u"}, "--post needs"},
      {{"--accept", "", "u"}, "--accept needs"},
      {{"--proxy", "host", "u"}, "--proxy needs"},
      {{"--proxy", "host:0", "u"}, "--proxy needs"},
      {{"--proxy", "host:65536", "u"}, "--proxy needs"},
      {{"--proxy", ":80", "u"}, "--proxy needs"},
      {{"--threads", "0", "u"}, "--threads"},
      {{"--threads", "31", "u"}, "--threads"},
      {{"--password", "p", "u"}, "--password needs --user"},
      {{"--proxy-password", "p", "u"}, "--proxy-password needs --proxy-user"},
      {{"--check-only=yes", "u"}, "takes no value"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const TWebGetCommand command = ParseWebGetCommand(c.args);
    ASSERT_EQ(command.Action, WA_USAGE_ERROR);
    EXPECT_NE(command.Error.find(c.errorPart), std::string::npos) << command.Error;
    std::ostringstream out, err;
    EXPECT_EQ(AnswerWithoutRun(command, out, err), kWebGetExitUsage);
    EXPECT_TRUE(out.str().empty());
    EXPECT_EQ(err.str(), "webget: " + command.Error + "\n" + WebGetUsage());
  }
}

TEST(WebGetArgs, UrlListsSkipBlankAndCommentLines) {
  const struct {
    std::string text;
    std::vector<fw::String> urls;
  } cases[] = {
      {"", {}},
      {"\n  \n\t\n", {}},
      {"http://a/1\nhttp://a/2", {u"http://a/1", u"http://a/2"}},
      // Lines from another system keep their carriage returns out of the URL.
      {"http://a/1\r\n\r\nhttp://a/2\r\n", {u"http://a/1", u"http://a/2"}},
      {"# mirrors\n  # indented comment\n  http://a/x  \nhttp://a/y#part\n",
       {u"http://a/x", u"http://a/y#part"}},
      {"http://a/\xC4\x8D.exe\n", {u"http://a/\u010D.exe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    EXPECT_EQ(ParseURLList(in), c.urls);
  }
  TWebGetOptions named;
  named.DestinationName = u"x";
  EXPECT_EQ(CheckURLCount(named, 1), "");
  EXPECT_NE(CheckURLCount(named, 2), "");
  EXPECT_EQ(CheckURLCount(TWebGetOptions{}, 1000), "");
}

TEST(WebGetArgs, HelpAndVersionAnswerOnStandardOutput) {
  // Help needs no URL and ignores the checks that a run would need.
  for (const Args& args : {Args{"--help"}, Args{"--help", "a", "b"}, Args{"-c", "--help"}}) {
    const TWebGetCommand command = ParseWebGetCommand(args);
    std::ostringstream out, err;
    ASSERT_EQ(command.Action, WA_HELP);
    EXPECT_EQ(AnswerWithoutRun(command, out, err), kWebGetExitOk);
    EXPECT_EQ(out.str(), WebGetUsage());
    EXPECT_TRUE(err.str().empty());
  }
  const TWebGetCommand version = ParseWebGetCommand({"--version"});
  std::ostringstream out, err;
  EXPECT_EQ(AnswerWithoutRun(version, out, err), kWebGetExitOk);
  EXPECT_EQ(out.str().rfind("webget ", 0), 0u);
  EXPECT_TRUE(err.str().empty());
  std::ostringstream none1, none2;
  EXPECT_EQ(AnswerWithoutRun(ParseWebGetCommand({"u"}), none1, none2), -1);
  EXPECT_TRUE(none1.str().empty() && none2.str().empty());
}

}  // namespace
}  // namespace kal
