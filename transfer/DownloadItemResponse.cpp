// The body facts of an HTTP response (its 64-bit length, the byte range of a 206 answer, the
// version's validators) and the checks that keep an answer that cannot be trusted from being
// taken as a result: two different lengths, or a range that is not the one asked for.
#include <string>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "transfer/DownloadItem.h"
#include "transfer/ErrorText.h"
#include "transfer/HttpDate.h"

namespace kal {

using fw::AnsiString;
using fw::String;
using namespace platform;

std::vector<AnsiString> ResponseHeaderValues(TInternetClient& client, HINTERNET request,
                                             uint32_t level, size_t most) {
  std::vector<AnsiString> values;
  uint32_t index = 0;
  for (size_t guard = 0; guard < most; ++guard) {
    // Most values fit this buffer; a longer one (a cookie block) is read again with the size the
    // client reports, so nothing is lost.
    AnsiString buffer(1024, '\0');
    uint32_t length = static_cast<uint32_t>(buffer.size());
    uint32_t at = index;
    if (!client.HttpQueryInfoA(request, level, buffer.data(), length, &at)) {
      if (GetLastError() != static_cast<uint32_t>(ERROR_INSUFFICIENT_BUFFER)) break;
      buffer.assign(length + 1, '\0');
      length = static_cast<uint32_t>(buffer.size());
      at = index;
      if (!client.HttpQueryInfoA(request, level, buffer.data(), length, &at)) break;
    }
    buffer.resize(length);
    values.push_back(buffer);
    if (at == index) break;  // a level without occurrences answers the same value again
    index = at;
  }
  return values;
}

namespace {

std::vector<AnsiString> HeaderValues(TInternetClient& client, HINTERNET request, uint32_t level) {
  return ResponseHeaderValues(client, request, level, 64);
}

std::string_view TrimmedView(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool ParseCount(std::string_view text, int64_t& value) {
  text = TrimmedView(text);
  if (text.empty() || text.size() > 18) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  value = v;
  return true;
}

// The seconds a Retry-After header asks to wait (a number, or an HTTP date from now); -1 without
// one.
int32_t RetryAfterOf(TInternetClient& client, HINTERNET request) {
  AnsiString buffer(128, '\0');
  const std::string name = "Retry-After";
  std::copy(name.begin(), name.end(), buffer.begin());
  uint32_t length = static_cast<uint32_t>(buffer.size());
  uint32_t index = 0;
  if (!client.HttpQueryInfoA(request, HTTP_QUERY_CUSTOM, buffer.data(), length, &index)) return -1;
  buffer.resize(std::min<size_t>(length, buffer.size()));
  int64_t seconds = -1;
  if (ParseCount(buffer, seconds)) return static_cast<int32_t>(std::min<int64_t>(seconds, INT32_MAX));
  const fw::TDateTime when = ParseHttpDate(fw::FromAnsi(buffer));
  if (when == 0) return -1;
  const double wait = (when - fw::NowUTC()) * 86400.0;
  return wait <= 0 ? 0 : static_cast<int32_t>(std::min(wait, 86400.0));
}

}  // namespace

bool ParseContentRange(std::string_view value, int64_t& first, int64_t& last, int64_t& total) {
  value = TrimmedView(value);
  constexpr std::string_view kUnit = "bytes";
  if (value.size() <= kUnit.size() || value.substr(0, kUnit.size()) != kUnit) return false;
  value.remove_prefix(kUnit.size());
  if (value.empty() || (value.front() != ' ' && value.front() != '\t')) return false;
  value = TrimmedView(value);
  const size_t dash = value.find('-');
  const size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) {
    return false;
  }
  int64_t f = 0, l = 0, t = -1;
  if (!ParseCount(value.substr(0, dash), f) ||
      !ParseCount(value.substr(dash + 1, slash - dash - 1), l) || l < f) {
    return false;
  }
  const std::string_view totalText = TrimmedView(value.substr(slash + 1));
  if (totalText != "*" && (!ParseCount(totalText, t) || t <= l)) return false;
  first = f;
  last = l;
  total = t;
  return true;
}

void TDownloadItem::ReadResponseBody(HINTERNET Request) {
  TInternetClient& client = GetInternetClient();
  FResponseBody = TResponseBody();
  FResponseBody.RetryAfterSeconds = RetryAfterOf(client, Request);
  // A refused status or type is the answer already; its body facts do not matter.
  if (State() == DS_ERROR) return;
  auto refuse = [&](const String& why) {
    FError = static_cast<uint32_t>(ERROR_HTTP_INVALID_SERVER_RESPONSE);
    SetErrorString(InternetErrorText(ERROR_HTTP_INVALID_SERVER_RESPONSE) + u" (" + why + u")");
    SetState(DS_ERROR);
  };

  for (const AnsiString& value : HeaderValues(client, Request, HTTP_QUERY_CONTENT_LENGTH)) {
    int64_t length = -1;
    if (!ParseCount(value, length)) continue;
    if (FResponseBody.ContentLength >= 0 && FResponseBody.ContentLength != length) {
      // Which of two lengths is true cannot be told: half a body would pass for a whole one.
      refuse(u"two different Content-Length headers");
      return;
    }
    FResponseBody.ContentLength = length;
  }
  const auto etags = HeaderValues(client, Request, HTTP_QUERY_ETAG);
  if (!etags.empty()) FResponseBody.ETag = fw::FromAnsi(AnsiString(TrimmedView(etags.front())));
  const auto dates = HeaderValues(client, Request, HTTP_QUERY_LAST_MODIFIED);
  if (!dates.empty()) {
    FResponseBody.LastModified = fw::FromAnsi(AnsiString(TrimmedView(dates.front())));
  }

  if (iStatusCode != 206) return;
  const auto ranges = HeaderValues(client, Request, HTTP_QUERY_CONTENT_RANGE);
  int64_t first = -1, last = -1, total = -1;
  if (ranges.size() != 1 || !ParseContentRange(ranges.front(), first, last, total)) {
    refuse(u"a partial answer without a valid Content-Range");
    return;
  }
  // A suffix range ("the last N bytes") may start anywhere; every other request names its start
  // (a retry's own start when it continues an earlier attempt, or the caller's own Range line).
  int64_t asked = FAttemptStart >= 0 ? FAttemptStart : FRangeStart;
  bool suffix = FAttemptStart < 0 && FRangeEnd < 0 && FRangeEnd <= FRangeStart;
  if (FAttemptStart < 0) {
    const String own = HeaderValueOf(FHeaders, u"Range");
    if (!own.empty()) {
      const size_t eq = own.find(u'=');
      const String spec = eq == String::npos ? String() : own.substr(eq + 1);
      int64_t start = -1;
      suffix = !spec.empty() && spec[0] == u'-';
      if (!suffix && !ParseCount(fw::ToAnsi(spec.substr(0, spec.find(u'-'))), start)) return;
      if (!suffix) asked = start;
    }
  }
  if (!suffix && first != asked) {
    refuse(u"the partial answer does not start at the byte asked for");
    return;
  }
  if (FResponseBody.ContentLength >= 0 && FResponseBody.ContentLength != last - first + 1) {
    refuse(u"Content-Range and Content-Length disagree");
    return;
  }
  FResponseBody.RangeFirst = first;
  FResponseBody.RangeLast = last;
  FResponseBody.RangeTotal = total;
}

}  // namespace kal

namespace kal {

namespace {

// Milliseconds that stand for one second of retry waiting; suites shorten it.
std::atomic<int32_t> gRetrySecond{1000};

// The longest wait before a retry, whatever the server asks for.
constexpr int32_t kLongestRetryWait = 60;

}  // namespace

void TDownloadItem::SetRetrySecondForTesting(int32_t Milliseconds) { gRetrySecond = Milliseconds; }

String HeaderValueOf(const String& Headers, std::u16string_view Name) {
  size_t start = 0;
  while (start < Headers.size()) {
    size_t end = Headers.find(u"\r\n", start);
    if (end == String::npos) end = Headers.size();
    const std::u16string_view line(Headers.data() + start, end - start);
    const size_t colon = line.find(u':');
    if (colon != std::u16string_view::npos && fw::SameAscii(line.substr(0, colon), Name)) {
      std::u16string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == u' ') value.remove_prefix(1);
      return String(value);
    }
    start = end + 2;
  }
  return String();
}

String WithHeader(const String& Headers, std::u16string_view Name, const String& Value) {
  // Lines of the same name are dropped: the new value replaces them.
  String out;
  size_t start = 0;
  while (start < Headers.size()) {
    size_t end = Headers.find(u"\r\n", start);
    if (end == String::npos) end = Headers.size();
    const std::u16string_view line(Headers.data() + start, end - start);
    const size_t colon = line.find(u':');
    const bool same = colon != std::u16string_view::npos && fw::SameAscii(line.substr(0, colon), Name);
    if (!line.empty() && !same) {
      if (!out.empty()) out += u"\r\n";
      out += line;
    }
    start = end + 2;
  }
  if (!out.empty()) out += u"\r\n";
  out += String(Name) + u": " + Value;
  return out;
}

void TDownloadItem::CheckBodyComplete() {
  if (State() == DS_ERROR || Terminated || FCheckOnly || FError != 0) return;
  const int64_t expected = FResponseBody.ExpectedBytes();
  const uint64_t received = FBytesReceived.load();
  if (expected < 0 || received == static_cast<uint64_t>(expected)) return;
  // The body ended before its announced end without the client seeing a failure.
  FError = static_cast<uint32_t>(ERROR_INTERNET_CONNECTION_ABORTED);
  SetErrorString(InternetErrorText(ERROR_INTERNET_CONNECTION_ABORTED) + u" (the body ended after " +
                 fw::FromAnsi(std::to_string(received)) + u" of " +
                 fw::FromAnsi(std::to_string(expected)) + u" bytes)");
  SetState(DS_ERROR);
}

bool TDownloadItem::FailedTransiently() const {
  if (State() != DS_ERROR) return false;
  switch (static_cast<int32_t>(FError.load())) {
    case ERROR_INTERNET_TIMEOUT:
    case ERROR_INTERNET_CANNOT_CONNECT:
    case ERROR_INTERNET_CONNECTION_ABORTED:
    case ERROR_INTERNET_CONNECTION_RESET:
      return true;
    case ieHttpRefused:
      // A refused status: only the server's passing troubles are worth another try.
      return iStatusCode == 429 || iStatusCode == 500 || iStatusCode == 502 ||
             iStatusCode == 503 || iStatusCode == 504;
    default:
      return false;
  }
}

bool TDownloadItem::WaitBeforeRetry(int32_t Attempt, uint64_t StopsAtStart) {
  int32_t seconds = Attempt >= 7 ? kLongestRetryWait : (1 << (Attempt - 1));
  if (FResponseBody.RetryAfterSeconds >= 0) seconds = FResponseBody.RetryAfterSeconds;
  seconds = std::min(seconds, kLongestRetryWait);
  const auto wait = std::chrono::milliseconds(static_cast<int64_t>(seconds) * gRetrySecond.load());
  std::unique_lock<std::mutex> lock(FRetryLock);
  // Terminate wakes the wait, so a stop is never held up by it.
  const auto stopped = [&] { return Terminated.load() || FStopCalls.load() != StopsAtStart; };
  FRetryWake.wait_for(lock, wait, stopped);
  return !stopped();
}

void TDownloadItem::PrepareRetry() {
  // What the last attempt put into a file continues, when the server named the version it sent;
  // anything else starts again as first asked.
  const bool partial = iStatusCode == 206 && FResponseBody.RangeFirst >= 0;
  const bool whole = iStatusCode == 200;
  const String validator =
      FResponseBody.ETag.empty() ? FResponseBody.LastModified : FResponseBody.ETag;
  const uint64_t received = FBytesReceived.load();
  if (PersistStream && (partial || whole) && !validator.empty() && received > 0) {
    FAttemptStart = (partial ? FResponseBody.RangeFirst : 0) + static_cast<int64_t>(received);
    FAttemptIfRange = validator;
  } else {
    FAttemptStart = -1;
    FAttemptIfRange.clear();
    ResetData();
  }
  FError = 0;
  SetErrorString(String());
  FHeaderLoaded = false;
  SetState(DS_PROCESSING);
}

}  // namespace kal
