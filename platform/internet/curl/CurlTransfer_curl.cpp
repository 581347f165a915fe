#include "platform/internet/curl/CurlTransfer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/internet/InternetClientErrors.h"
#include "platform/internet/curl/CurlProxy.h"
#include "platform/internet/curl/CurlSharing.h"

namespace kal::platform::curlclient {

namespace {

// The caller reads in blocks of this size; the receive buffer holds a few of them before the
// transfer is paused, so memory stays bounded whatever the body's size.
constexpr size_t kBlockSize = 16384;
constexpr size_t kPauseThreshold = 8 * kBlockSize;
constexpr long kCurlBufferSize = 64 * 1024;
// The longest a poll sleeps before the stall limits are looked at again. A close from another
// thread does not wait for it: it wakes the poll at once.
constexpr int kPollSliceMs = 100;
// The most a response header block may take (libcurl refuses a single line over 100 KiB itself).
constexpr size_t kMaxHeaderBytes = 128 * 1024;

uint32_t SmallerLimit(uint32_t a, uint32_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

}  // namespace

TTransfer::TTransfer(TTransferKind kind, std::shared_ptr<TCurlMulti> multi)
    : FKind(kind), FMulti(std::move(multi)), FEasy(curl_easy_init()) {
  FErrorText[0] = 0;
}

TTransfer::~TTransfer() { Free(); }

void TTransfer::SetCommon(const TOptions& options, std::string_view scheme) {
  curl_easy_setopt(FEasy, CURLOPT_PRIVATE, this);
  curl_easy_setopt(FEasy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(FEasy, CURLOPT_ERRORBUFFER, FErrorText);
  curl_easy_setopt(FEasy, CURLOPT_HEADERFUNCTION, &TTransfer::HeaderCallback);
  curl_easy_setopt(FEasy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(FEasy, CURLOPT_WRITEFUNCTION, &TTransfer::WriteCallback);
  curl_easy_setopt(FEasy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(FEasy, CURLOPT_PREREQFUNCTION, &TTransfer::ConnectedCallback);
  curl_easy_setopt(FEasy, CURLOPT_PREREQDATA, this);
  curl_easy_setopt(FEasy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(FEasy, CURLOPT_XFERINFOFUNCTION, &TTransfer::ProgressCallback);
  curl_easy_setopt(FEasy, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(FEasy, CURLOPT_BUFFERSIZE, kCurlBufferSize);
  // A limit of 0 is the client's default, never "no limit": no call may wait for ever.
  InternetClientDefaultLimits defaults = GetInternetClientDefaultLimits();
  curl_easy_setopt(FEasy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.ConnectTimeoutMs ? options.ConnectTimeoutMs : defaults.ConnectMs));
  // A peer that vanished without closing (a dropped route, a sleeping laptop) is noticed too.
  curl_easy_setopt(FEasy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(FEasy, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(FEasy, CURLOPT_TCP_KEEPINTVL, 15L);
  std::string ca = CaFile();
  if (!ca.empty()) {
    curl_easy_setopt(FEasy, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(FEasy, CURLOPT_CAPATH, nullptr);
  }
  if (!options.Agent.empty()) curl_easy_setopt(FEasy, CURLOPT_USERAGENT, options.Agent.c_str());
  ApplyProxy(FEasy, options, scheme);
  UseSharedCaches(FEasy);
  FSendStallMs = SmallerLimit(options.SendTimeoutMs, options.DataSendTimeoutMs);
  FReceiveStallMs = SmallerLimit(options.ReceiveTimeoutMs, options.DataReceiveTimeoutMs);
  FDefaultStallMs = defaults.StallMs;
  FRetries = options.ConnectRetries;
}

void TTransfer::SetFollowRedirects(bool follow) {
  // libcurl follows nothing itself: the client decides hop by hop (CurlRedirects.h).
  FFollow = follow;
  curl_easy_setopt(FEasy, CURLOPT_FOLLOWLOCATION, 0L);
}

void TTransfer::AnswerIsFinal() {
  if (FPhase == TResponsePhase::FollowingRedirect) FPhase = TResponsePhase::Ready;
}

void TTransfer::InsertHeaderLines(const std::vector<std::string>& lines) {
  if (FLines.empty()) return;
  FLines.insert(FLines.begin() + 1, lines.begin(), lines.end());
}

uint32_t TTransfer::Start(const THandle& owner, const std::function<bool()>& ready) {
  for (uint32_t attempt = 0;; ++attempt) {
    ResetResponse();
    if (FAdded) curl_multi_remove_handle(FMulti->Multi(), FEasy);  // the hop before this one
    FAdded = false;
    if (curl_multi_add_handle(FMulti->Multi(), FEasy) != CURLM_OK) return ERROR_INTERNET_INTERNAL_ERROR;
    FAdded = true;
    uint32_t code = Run(owner, ready);
    if (code) return code;
    if (Done() && Result() != CURLE_OK && FKind == TTransferKind::Http) {
      // A proxy that refused the tunnel (a 407 for credentials, say) answered the request: its
      // status is the response, as it is when the proxy refuses a plain request, and trying
      // again would only be refused again.
      if (int status = RefusedTunnelStatus(FEasy)) {
        FLines.assign(1, "HTTP/1.1 " + std::to_string(status));
        FStatus = status;
        FResult = CURLE_OK;
        FPhase = TResponsePhase::Ready;
        return 0;
      }
    }
    // A refused connection is tried again as the retry option says; nothing was sent yet.
    if (Done() && Result() == CURLE_COULDNT_CONNECT && attempt < FRetries &&
        FPhase < TResponsePhase::ReceivingHeader) {
      curl_multi_remove_handle(FMulti->Multi(), FEasy);
      FAdded = false;
      continue;
    }
    return 0;
  }
}

uint32_t TTransfer::Cancelled() {
  LastResponse() = {static_cast<uint32_t>(ERROR_INTERNET_OPERATION_CANCELLED), "the handle was closed"};
  return ERROR_INTERNET_OPERATION_CANCELLED;
}

uint32_t TTransfer::Run(const THandle& owner, const std::function<bool()>& ready) {
  // The stall clock counts the time the client waits for the server, not the time the caller
  // spent elsewhere between two reads.
  FLastActivity = Clock::now();
  for (;;) {
    if (owner.Cancelled()) return Cancelled();
    int running = 0;
    if (curl_multi_perform(FMulti->Multi(), &running) != CURLM_OK) return ERROR_INTERNET_INTERNAL_ERROR;
    CollectResults(FMulti->Multi());
    if (ready() || Done()) return 0;
    if (owner.Cancelled()) return Cancelled();
    bool connected = FPhase >= TResponsePhase::Sending;
    bool sending = FPhase == TResponsePhase::Sending;
    uint32_t limit = sending && FSendStallMs ? FSendStallMs : FReceiveStallMs;
    if (sending && FSendStallMs && FReceiveStallMs) limit = std::max(FSendStallMs, FReceiveStallMs);
    if (limit == 0) limit = FDefaultStallMs;
    if (connected) {
      auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - FLastActivity);
      if (idle.count() >= limit) {
        LastResponse() = {static_cast<uint32_t>(ERROR_INTERNET_TIMEOUT),
                          "no data for " + std::to_string(limit) + " ms (the stall limit)"};
        return ERROR_INTERNET_TIMEOUT;
      }
    }
    curl_multi_poll(FMulti->Multi(), nullptr, 0, kPollSliceMs, nullptr);
  }
}

void TTransfer::CollectResults(CURLM* multi) {
  // Another transfer of the same multi may be among the finished ones.
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    TTransfer* transfer = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
    if (transfer) transfer->FResult = message->data.result;
  }
}

uint32_t TTransfer::FailureCode() {
  long verify = 0;
  CURLcode result = Result();
  if (result == CURLE_PEER_FAILED_VERIFICATION) curl_easy_getinfo(FEasy, CURLINFO_SSL_VERIFYRESULT, &verify);
  uint32_t code = InternetErrorFromCurl(result, verify);
  TLastResponse& last = LastResponse();
  if (FKind == TTransferKind::Http) {
    // What libcurl reports in its own terms for an HTTP answer, said in the client's.
    bool inHeader = FPhase == TResponsePhase::Sending || FPhase == TResponsePhase::ReceivingHeader;
    if (FHeaderTooLarge || (result == CURLE_OUT_OF_MEMORY && inHeader)) {
      last = {static_cast<uint32_t>(ERROR_HTTP_INVALID_HEADER),
              "response header over the client's limit of " + std::to_string(kMaxHeaderBytes) + " bytes"};
      return last.Code;
    }
    if (result == CURLE_UNSUPPORTED_PROTOCOL || result == CURLE_WEIRD_SERVER_REPLY) {
      // Only http and https are ever asked for, so this is an answer that is no HTTP response.
      last = {static_cast<uint32_t>(ERROR_HTTP_INVALID_SERVER_RESPONSE), "invalid status line in the server's response"};
      return last.Code;
    }
    if (result == CURLE_GOT_NOTHING) {
      last = {static_cast<uint32_t>(ERROR_HTTP_INVALID_SERVER_RESPONSE),
              "the server closed the connection and sent nothing"};
      return last.Code;
    }
  }
  if (IsServerReplyError(result) || (code == ERROR_INTERNET_LOGIN_FAILURE && FReplyCode >= 400)) {
    if (FReplyCode >= 400) {
      // The server's own words describe the failure best.
      last.Code = FReplyCode;
      last.Text = FReplyText;
      return code;
    }
    code = ERROR_INTERNET_ITEM_NOT_FOUND;  // a refusal without a reply to show
  }
  last.Code = code;
  last.Text = FErrorText[0] ? FErrorText : curl_easy_strerror(result);
  return code;
}

uint32_t TTransfer::TakeBody(char* out, uint32_t size) {
  size_t available = FBody.size() - FBodyHead;
  size_t n = std::min<size_t>(available, size);
  std::memcpy(out, FBody.data() + FBodyHead, n);
  FBodyHead += n;
  if (FBodyHead == FBody.size()) {
    FBody.clear();
    FBodyHead = 0;
  }
  if (FPaused && FBody.size() - FBodyHead < kPauseThreshold) {
    FPaused = false;
    curl_easy_pause(FEasy, CURLPAUSE_CONT);  // may deliver held data right here
  }
  return static_cast<uint32_t>(n);
}

void TTransfer::BeginDirect(char* out, size_t room) {
  FDirect = out;
  FDirectRoom = room;
  FDirectFilled = 0;
}

size_t TTransfer::EndDirect() {
  FDirect = nullptr;
  return FDirectFilled;
}

void TTransfer::Free() {
  if (!FEasy) return;
  if (FAdded) curl_multi_remove_handle(FMulti->Multi(), FEasy);
  FAdded = false;
  curl_easy_cleanup(FEasy);
  FEasy = nullptr;
  if (FHeaderList) curl_slist_free_all(FHeaderList);
  FHeaderList = nullptr;
}

void TTransfer::ResetResponse() {
  FPhase = TResponsePhase::Connecting;
  FHeaderBytes = 0;
  FHeaderTooLarge = false;
  FResult.reset();
  FLines.clear();
  FStatus = 0;
  FBody.clear();
  FBodyHead = 0;
  FPaused = false;
  FErrorText[0] = 0;
  FLastActivity = Clock::now();
}

void TTransfer::OnHttpHeaderLine(std::string_view line) {
  if (FPhase < TResponsePhase::ReceivingHeader) FPhase = TResponsePhase::ReceivingHeader;
  if (line.rfind("HTTP/", 0) == 0 && (HeaderBlockDone() || FLines.empty())) {
    // The status line of a new response: an interim one or a redirect went before.
    FLines.clear();
    FHeaderBytes = line.size() + 2;
    FPhase = TResponsePhase::ReceivingHeader;
  }
  if (HeaderBlockDone()) return;  // trailers after a chunked body
  if (!line.empty()) {
    FLines.emplace_back(line);
    return;
  }
  if (FLines.empty()) return;
  FStatus = httptext::ParseStatusCode(FLines.front());
  if (FStatus >= 100 && FStatus < 200) {
    FLines.clear();
    return;
  }
  bool redirect = FFollow && IsFollowedRedirectStatus(FStatus) && HasHeader("Location");
  FPhase = redirect ? TResponsePhase::FollowingRedirect : TResponsePhase::Ready;
}

void TTransfer::OnFtpReplyLine(std::string_view line) {
  if (FPhase < TResponsePhase::ReceivingHeader) FPhase = TResponsePhase::ReceivingHeader;
  bool numbered = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                  std::isdigit(static_cast<unsigned char>(line[1])) &&
                  std::isdigit(static_cast<unsigned char>(line[2])) &&
                  (line.size() == 3 || line[3] == ' ' || line[3] == '-');
  if (!FInMultiLineReply) {
    if (!numbered) return;  // libcurl's own pseudo header lines
    FReplyText.assign(line);
    FInMultiLineReply = line.size() > 3 && line[3] == '-';
  } else {
    FReplyText += "\r\n";
    FReplyText.append(line);
    if (numbered && line[3] != '-' && line.substr(0, 3) == std::string_view(FReplyText).substr(0, 3))
      FInMultiLineReply = false;
  }
  if (!FInMultiLineReply) {
    FReplyCode = static_cast<uint32_t>(std::atoi(FReplyText.substr(0, 3).c_str()));
    if (FReplyCode == 150 || FReplyCode == 125) FPhase = TResponsePhase::Ready;
  }
}

bool TTransfer::HasHeader(std::string_view name) const {
  for (size_t i = 1; i < FLines.size(); ++i) {
    httptext::THeader header;
    if (httptext::ParseHeaderLine(FLines[i], header) && httptext::SameName(header.Name, name)) return true;
  }
  return false;
}

size_t TTransfer::HeaderCallback(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<TTransfer*>(user);
  size_t total = size * count;
  std::string_view line(data, total);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  self->FLastActivity = Clock::now();
  if (self->FKind == TTransferKind::Http) {
    // A header block without end would take memory without end: it is refused past the limit.
    self->FHeaderBytes += total;
    if (self->FHeaderBytes > kMaxHeaderBytes) {
      self->FHeaderTooLarge = true;
      return 0;
    }
  }
  if (self->FKind == TTransferKind::Http) self->OnHttpHeaderLine(line);
  else self->OnFtpReplyLine(line);
  return total;
}

size_t TTransfer::WriteCallback(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<TTransfer*>(user);
  size_t total = size * count;
  self->FLastActivity = Clock::now();
  if (self->FKind == TTransferKind::Http && self->FPhase == TResponsePhase::FollowingRedirect)
    return total;  // the body of a redirect that is followed
  if (self->FKind == TTransferKind::FtpProbe) return total;
  self->FPhase = TResponsePhase::Ready;
  if (self->FBody.size() - self->FBodyHead >= kPauseThreshold) {
    self->FPaused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  size_t offset = 0;
  if (self->FDirect && self->FBodyHead == self->FBody.size()) {
    // A read is waiting with nothing buffered: its own buffer takes what fits, saving a copy.
    offset = std::min(total, self->FDirectRoom - self->FDirectFilled);
    std::memcpy(self->FDirect + self->FDirectFilled, data, offset);
    self->FDirectFilled += offset;
    if (offset == total) return total;
  }
  if (self->FBodyHead > 0 && self->FBodyHead >= self->FBody.size() / 2) {
    self->FBody.erase(self->FBody.begin(), self->FBody.begin() + static_cast<ptrdiff_t>(self->FBodyHead));
    self->FBodyHead = 0;
  }
  self->FBody.insert(self->FBody.end(), data + offset, data + total);
  return total;
}

int TTransfer::ConnectedCallback(void* user, char*, char*, int, int) {
  auto* self = static_cast<TTransfer*>(user);
  if (self->FPhase == TResponsePhase::Connecting) self->FPhase = TResponsePhase::Sending;
  self->FLastActivity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

int TTransfer::ProgressCallback(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* self = static_cast<TTransfer*>(user);
  if (dlnow != self->FSeenDown || ulnow != self->FSeenUp) {
    self->FSeenDown = dlnow;
    self->FSeenUp = ulnow;
    self->FLastActivity = Clock::now();
  }
  return 0;
}

}  // namespace kal::platform::curlclient
