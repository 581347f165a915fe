// The body facts of an HTTP response (its 64-bit length, the byte range of a 206 answer, the
// version's validators) and the checks that keep an answer that cannot be trusted from being
// taken as a result: two different lengths, or a range that is not the one asked for.
#include <string>

#include "transfer/DownloadItem.h"
#include "transfer/ErrorText.h"

namespace kal {

using fw::AnsiString;
using fw::String;
using namespace platform;

namespace {

// Every occurrence of a header, in order.
std::vector<AnsiString> HeaderValues(TInternetClient& client, HINTERNET request, uint32_t level) {
  std::vector<AnsiString> values;
  uint32_t index = 0;
  for (int guard = 0; guard < 64; ++guard) {
    AnsiString buffer(256, '\0');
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
  // A suffix range ("the last N bytes") may start anywhere; every other request names its start.
  const bool suffix = FRangeEnd < 0 && FRangeEnd <= FRangeStart;
  if (!suffix && first != FRangeStart) {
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
