// The transfer driver: one easy handle that carries an HTTP request, an FTP file or an FTP probe
// (login, size and time of a file), run on its connection's multi handle by the thread that
// calls into the request. It collects the response header (or the FTP reply), buffers the body
// between the caller's reads with a bounded buffer, and watches the stall limits and the close
// mark of the handle it runs for.
//
// Every member is called under the multi's lock; the callbacks run inside curl_multi_perform on
// that same thread.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/internet/curl/CurlHandles.h"

namespace kal::platform::curlclient {

// How far the response of one attempt has come. The phases only move forward, except that a
// followed redirect or an interim (1xx) answer goes back to ReceivingHeader for the next one.
enum class TResponsePhase : uint8_t {
  Connecting,         // nothing sent yet: a refused connection may be tried again
  Sending,            // connected; the request is going out or waits for an answer
  ReceivingHeader,    // lines of a response header are arriving
  FollowingRedirect,  // a redirect's header is complete; its body is skipped, the next hop pending
  Ready,              // the final header is complete (HTTP) or the file has started (FTP)
};

class TTransfer {
 public:
  TTransfer(TTransferKind kind, std::shared_ptr<TCurlMulti> multi);
  ~TTransfer();
  TTransfer(const TTransfer&) = delete;
  TTransfer& operator=(const TTransfer&) = delete;

  CURL* Easy() const { return FEasy; }
  TCurlMulti& Multi() const { return *FMulti; }
  TTransferKind Kind() const { return FKind; }

  // Options every transfer shares.
  void SetCommon(const TOptions& options, std::string_view scheme);
  void SetFollowRedirects(bool follow);
  // A redirect that cannot be followed (its target is no http or https address) is the answer.
  void AnswerIsFinal();
  // Adds header lines after the status line (the cookies of the redirects on the way).
  void InsertHeaderLines(const std::vector<std::string>& lines);

  // Starts the transfer (again, for a redirect's next hop) and runs it until `ready` holds. Returns 0, or the error code
  // for a close, a stall or a failure before `ready`. A refused connection is tried again as
  // the retry option says.
  uint32_t Start(const THandle& owner, const std::function<bool()>& ready);

  // Runs the multi until `ready` holds, the transfer ends, it stalls past its limit or the owner
  // is closed.
  uint32_t Run(const THandle& owner, const std::function<bool()>& ready);

  // The error number of a finished transfer; also records what the platform's last response
  // info reports on this thread.
  uint32_t FailureCode();

  // Copies up to `size` buffered body bytes; resumes a paused transfer when room comes free.
  uint32_t TakeBody(char* out, uint32_t size);
  bool HasBody() const { return FBody.size() > FBodyHead; }

  // While a read waits, the body goes straight into the reader's buffer.
  void BeginDirect(char* out, size_t room);
  size_t DirectFilled() const { return FDirectFilled; }
  size_t EndDirect();

  bool Done() const { return FResult.has_value(); }
  CURLcode Result() const { return FResult.value_or(CURLE_OK); }
  TResponsePhase Phase() const { return FPhase; }
  bool HeadersReady() const { return FPhase == TResponsePhase::Ready; }
  bool FtpStarted() const { return FPhase == TResponsePhase::Ready; }
  const std::vector<std::string>& HeaderLines() const { return FLines; }
  int StatusCode() const { return FStatus; }

  // Frees the curl objects.
  void Free();

  curl_slist* FHeaderList = nullptr;
  std::string FUrl;
  std::vector<char> FRequestBody;

 private:
  void ResetResponse();
  // The code (and text) of a call ended by a close from another thread.
  uint32_t Cancelled();
  void OnHttpHeaderLine(std::string_view line);
  void OnFtpReplyLine(std::string_view line);
  bool HasHeader(std::string_view name) const;
  bool HeaderBlockDone() const {
    return FPhase == TResponsePhase::FollowingRedirect || FPhase == TResponsePhase::Ready;
  }
  static void CollectResults(CURLM* multi);

  static size_t HeaderCallback(char* data, size_t size, size_t count, void* user);
  static size_t WriteCallback(char* data, size_t size, size_t count, void* user);
  static int ConnectedCallback(void* user, char*, char*, int, int);
  static int ProgressCallback(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow);

  using Clock = std::chrono::steady_clock;

  const TTransferKind FKind;
  std::shared_ptr<TCurlMulti> FMulti;
  CURL* FEasy;
  bool FAdded = false;
  bool FFollow = true;
  uint32_t FRetries = 0;
  uint32_t FSendStallMs = 0;
  uint32_t FReceiveStallMs = 0;
  uint32_t FDefaultStallMs = 0;  // where the options set neither limit
  char FErrorText[CURL_ERROR_SIZE];

  TResponsePhase FPhase = TResponsePhase::Connecting;
  std::optional<CURLcode> FResult;  // set when the transfer has ended
  std::vector<std::string> FLines;
  int FStatus = 0;
  size_t FHeaderBytes = 0;       // of the response being read
  bool FHeaderTooLarge = false;  // the header block ran past the limit and was refused

  // The body between the caller's reads; the transfer pauses while it holds too much.
  std::vector<char> FBody;
  size_t FBodyHead = 0;
  bool FPaused = false;
  char* FDirect = nullptr;
  size_t FDirectRoom = 0;
  size_t FDirectFilled = 0;

  Clock::time_point FLastActivity = Clock::now();
  curl_off_t FSeenDown = 0;
  curl_off_t FSeenUp = 0;

  // The FTP reply being read (a reply may span lines from "ddd-" to "ddd text").
  bool FInMultiLineReply = false;
  uint32_t FReplyCode = 0;
  std::string FReplyText;
};

}  // namespace kal::platform::curlclient
