// The command line of webget: what a person or a script asked for, checked before anything is
// fetched. Parsing touches neither the network nor the file system, so every rule here can be
// exercised on its own.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "framework/Text.h"

namespace kal {

// Everything the options can set. Values that the command line did not name keep the defaults
// below, which are the component's own, so applying them changes nothing.
struct TWebGetOptions {
  // The URLs named on the command line, in their order; a list file (-i) adds more at run time.
  std::vector<fw::String> URLs;
  bool HasURLList = false;
  // One URL a line; "-" = standard input.
  fw::String URLListFile;
  fw::String DownloadDir = u".";
  fw::String DestinationName;
  bool Resume = false;
  int64_t RangeStart = 0;
  // 0 = to the end of the document.
  int64_t RangeEnd = 0;
  bool LoadImages = false;
  bool LoadScripts = false;
  bool LoadCssFiles = false;
  bool CheckOnly = false;
  uint32_t SizeLimit = 0;
  // An age in days; 0 = no limit.
  double OlderDays = 0;
  std::vector<fw::String> PostParams;
  std::vector<fw::String> AcceptTypes;
  bool HasUser = false;
  fw::String UserName;
  fw::String Password;
  bool HasReferer = false;
  fw::String Referer;
  bool HasProxy = false;
  fw::String ProxyHost;
  int32_t ProxyPort = 0;
  bool HasProxyAuth = false;
  fw::String ProxyUserName;
  fw::String ProxyPassword;
  bool HasUserAgent = false;
  fw::String UserAgent;
  // 0 = the queue's own number of parallel transfers.
  int32_t Threads = 0;
  // Both the connect limit and the stall limit, in seconds; 0 = the connection options' own.
  int32_t TimeoutSeconds = 0;
  // How many times a transfer that fails for a passing reason is tried in all.
  int32_t Tries = 3;
  // The proxy settings of the environment are ignored for the run.
  bool NoProxy = false;
  fw::String ConfigFile;
  bool Quiet = false;
  // The base64 line of the signer's public key: each URL's result must verify against the
  // detached signature at URL.minisig. Empty = no signature check.
  std::string SignatureKey;
  // The result's SHA-256 digest in lower-case hex (one URL only). Empty = no digest check.
  std::string Sha256;
};

enum TWebGetAction : uint8_t { WA_RUN = 0, WA_HELP = 1, WA_VERSION = 2, WA_USAGE_ERROR = 3 };

struct TWebGetCommand {
  TWebGetAction Action = WA_RUN;
  TWebGetOptions Options;
  // Why the command line was refused (WA_USAGE_ERROR), as one line without the program name.
  std::string Error;
};

// Exit statuses of the command.
inline constexpr int kWebGetExitOk = 0;
inline constexpr int kWebGetExitFailed = 1;
inline constexpr int kWebGetExitUsage = 2;
// The main URL arrived but some of the page's requisites did not; a closing line names them.
inline constexpr int kWebGetExitRequisites = 3;

// The most parallel transfers a run can use.
inline constexpr int32_t kWebGetMaxThreads = 30;
// The most tries --tries accepts.
inline constexpr int32_t kWebGetMaxTries = 100;
// The longest --timeout: its milliseconds must fit the connection options' stall limit.
inline constexpr int32_t kWebGetMaxTimeoutSeconds = 2147483;

// Arguments as the program received them, without the program name; UTF-8 on POSIX.
TWebGetCommand ParseWebGetCommand(const std::vector<std::string>& Args);

// The URLs of a list: one a line, spaces around it dropped; blank lines and lines starting with
// "#" are skipped.
std::vector<fw::String> ParseURLList(std::istream& In);

// The checks that depend on how many URLs a run fetches, which a list file only tells at run time:
// empty when Count URLs go with Options, else why not.
std::string CheckURLCount(const TWebGetOptions& Options, std::size_t Count);

std::string WebGetUsage();
std::string WebGetVersion();

// Acts on everything but WA_RUN: help and version go to Out with status 0, a usage error goes to
// Err with the usage text and status 2. Returns -1 for WA_RUN, which the caller carries out.
int AnswerWithoutRun(const TWebGetCommand& Command, std::ostream& Out, std::ostream& Err);

}  // namespace kal
