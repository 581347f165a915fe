// HTTP requests on libcurl: opening a request on a connection, its header edits, the send (which
// returns once the final response's header is complete) and the response-header queries.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/internet/InternetUrl.h"
#include "platform/internet/curl/CurlOperations.h"
#include "platform/internet/curl/CurlProxy.h"
#include "platform/internet/curl/CurlRedirects.h"
#include "platform/internet/curl/CurlTransfer.h"

namespace kal::platform::curlclient {

using namespace httptext;

namespace {

// Missing sets the last error and converts to an empty TRequest pointer.
std::shared_ptr<TRequest> FindHttpRequest(HINTERNET id) {
  auto handle = Handles().Find(id);
  if (!handle) return Missing(ERROR_INVALID_HANDLE);
  if (handle->Type() != INTERNET_HANDLE_TYPE_HTTP_REQUEST) return Missing(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  return std::static_pointer_cast<TRequest>(handle);
}

// The body and method of a request on its easy handle.
void SetMethod(TTransfer& t, const std::string& verb) {
  CURL* easy = t.Easy();
  // NOBODY makes libcurl send HEAD and not wait for a body.
  if (verb == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (verb == "POST" || !t.FRequestBody.empty()) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.FRequestBody.size()));
    // libcurl does not copy POSTFIELDS, so FRequestBody must stay unchanged until the transfer
    // ends. A non-null pointer even for an empty body keeps libcurl from using a read callback.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t.FRequestBody.empty() ? "" : t.FRequestBody.data());
    if (verb != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
  } else if (verb != "GET") {
    // GET is libcurl's default method and needs no option.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
  }
}

// The request's header lines on its easy handle.
void SetHeaderList(TTransfer& t, const std::vector<THeader>& headers) {
  curl_slist* list = nullptr;
  bool hasExpect = false, hasContentType = false;
  for (const THeader& header : headers) {
    hasExpect |= SameName(header.Name, "Expect");
    hasContentType |= SameName(header.Name, "Content-Type");
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string text = header.Value.empty() ? header.Name + ";" : header.Name + ": " + header.Value;
    list = curl_slist_append(list, text.c_str());
  }
  // The body goes at once, never after an interim "100 Continue".
  if (!hasExpect) list = curl_slist_append(list, "Expect:");
  // libcurl would label every POST body as a form; the caller says what its body is.
  if (!hasContentType) list = curl_slist_append(list, "Content-Type:");
  // libcurl keeps a pointer to the list, not a copy. The old list is freed only after the easy
  // handle points at the new one.
  curl_easy_setopt(t.Easy(), CURLOPT_HTTPHEADER, list);
  if (t.FHeaderList) curl_slist_free_all(t.FHeaderList);  // the hop before this one
  t.FHeaderList = list;
}

// Sets up the easy handle for the next hop of a followed redirect with status `status` to
// `target`. The method and body change as the status says; credentials and the caller's
// Authorization and Cookie headers go only to the first origin; the referrer and the cookies of
// the hops before come from the chain.
void PrepareHop(TRequest& request, TTransfer& t, const TConnection& connection, const TOptions& options,
                const TRedirectChain& chain, int status, const std::string& target, std::string& verb,
                std::vector<THeader>& headers) {
  CURL* easy = t.Easy();
  // A 303 turns any method except HEAD into GET, and a 301 or 302 turns only POST into GET. So a
  // 302 after a PUT, or any 307 or 308, keeps the method and body.
  bool toGet = (status == 303 && verb != "HEAD") || ((status == 301 || status == 302) && verb == "POST");
  if (toGet) {
    verb = "GET";
    t.FRequestBody.clear();
    // CUSTOMREQUEST has to be cleared, or the old verb would still be sent with HTTPGET.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    // The body's headers are dropped along with the body, and they stay dropped for later hops.
    std::erase_if(headers, [](const THeader& h) {
      return SameName(h.Name, "Content-Type") || SameName(h.Name, "Content-Length");
    });
  }
  bool first = chain.AtFirstOrigin(target);
  std::vector<THeader> sent;
  for (const THeader& header : headers) {
    // Filtering builds a new list and leaves headers itself intact, so a later hop back to the
    // first origin sends Cookie and Authorization again.
    if (SameName(header.Name, "Cookie") && !first) continue;
    if (SameName(header.Name, "Authorization") && !first) continue;
    sent.push_back(header);
  }
  std::string cookies = chain.CookiesFor(target);
  // Cookies gathered along the chain are joined with semicolons to any Cookie header that survived
  // the filter.
  if (!cookies.empty()) ApplyHeader(sent, {"Cookie", cookies}, HTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON);
  SetHeaderList(t, sent);
  if (first && !connection.User.empty()) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, connection.User.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, connection.Password.c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_USERNAME, nullptr);
    curl_easy_setopt(easy, CURLOPT_PASSWORD, nullptr);
  }
  std::string referrer = chain.ReferrerFor(target);
  // nullptr clears a referrer left by an earlier hop.
  curl_easy_setopt(easy, CURLOPT_REFERER, referrer.empty() ? nullptr : referrer.c_str());
  // FUrl holds the hop's URL, which the next Location is resolved against.
  t.FUrl = target;
  curl_easy_setopt(easy, CURLOPT_URL, t.FUrl.c_str());
  // Secure follows each hop's scheme, so an http to https redirect switches the proxy choice to
  // https.
  request.Secure = target.rfind("https:", 0) == 0;
  ApplyProxy(easy, options, request.Secure ? "https" : "http");
}

// Writes a query's value as text or (HTTP_QUERY_FLAG_NUMBER) as a 32-bit number.
bool WriteQueryValue(const std::string& value, bool number, void* buffer, uint32_t& length) {
  if (number) {
    std::string_view digits = TrimBlanks(value);
    // Examples: " 200 " parses to 200. Eleven digits fail before parsing, and "4294967296" passes
    // this check but fails the range test below.
    if (digits.empty() || digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return Fail(ERROR_INTERNET_INCORRECT_FORMAT);
    uint64_t parsed = std::strtoull(std::string(digits).c_str(), nullptr, 10);
    if (parsed > 0xFFFFFFFFull) return Fail(ERROR_INTERNET_INCORRECT_FORMAT);
    // On failure, length reports the size needed.
    if (length < sizeof(uint32_t)) {
      length = sizeof(uint32_t);
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    uint32_t n = static_cast<uint32_t>(parsed);
    std::memcpy(buffer, &n, sizeof n);
    length = sizeof n;
    return true;
  }
  // The text needs room for a terminating NUL, which is not counted in the returned length. For
  // "OK", length must be at least 3, and 2 comes back.
  if (value.size() + 1 > length) {
    length = static_cast<uint32_t>(value.size() + 1);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, value.data(), value.size());
  static_cast<char*>(buffer)[value.size()] = 0;
  length = static_cast<uint32_t>(value.size());
  return true;
}

}  // namespace

HINTERNET HttpOpenRequest(HINTERNET connectionId, const fw::AnsiString& verb, const fw::AnsiString& objectName,
                          const fw::AnsiString& version, const fw::AnsiString& referrer,
                          const char* const* acceptTypes, uint32_t flags) {
  auto handle = Handles().Find(connectionId);
  if (!handle) return FailNull(ERROR_INVALID_HANDLE);
  if (handle->Type() != INTERNET_HANDLE_TYPE_CONNECT_HTTP) return FailNull(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  auto connection = std::static_pointer_cast<TConnection>(handle);
  // An empty verb means GET.
  std::string method = verb.empty() ? std::string("GET") : verb;
  // Line breaks or NULs would let a value start a new request line or header, so they are
  // rejected.
  if (!IsToken(method) || HasLineBreakOrNul(objectName) || HasLineBreakOrNul(referrer))
    return FailNull(ERROR_INVALID_PARAMETER);
  long httpVersion = CURL_HTTP_VERSION_1_1;
  if (version == "HTTP/1.0") httpVersion = CURL_HTTP_VERSION_1_0;
  else if (!version.empty() && version != "HTTP/1.1") return FailNull(ERROR_INVALID_PARAMETER);
  std::string accept;
  for (const char* const* type = acceptTypes; type && *type; ++type) {
    if (HasLineBreakOrNul(*type)) return FailNull(ERROR_INVALID_PARAMETER);
    if (!accept.empty()) accept += ", ";
    accept += *type;
  }
  auto multi = connection->SharedMulti();
  // A closed connection has dropped its multi, so its handle counts as invalid.
  if (!multi) return FailNull(ERROR_INVALID_HANDLE);
  auto request = std::make_shared<TRequest>(INTERNET_HANDLE_TYPE_HTTP_REQUEST, connection, multi, TTransferKind::Http);
  request->Verb = method;
  std::string target = objectName.empty() ? std::string("/") : objectName;
  // A relative name gains a leading slash, so "index.html" becomes "/index.html".
  if (target.front() != '/') target.insert(0, "/");
  request->Target = EncodeTarget(target);
  request->Referrer = referrer;
  request->HttpVersion = httpVersion;
  request->Flags = flags;
  // TLS is the caller's choice (the request's or the connection's flag, set for https URLs),
  // never the port's: a port says nothing about what the server speaks.
  request->Secure = (flags & INTERNET_FLAG_SECURE) || (connection->Flags & INTERNET_FLAG_SECURE);
  uint16_t defaultPort = request->Secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  request->Transfer->FUrl = std::string(request->Secure ? "https" : "http") + "://" + HostForUrl(connection->Host) +
                            (connection->Port == defaultPort ? "" : ":" + std::to_string(connection->Port)) +
                            request->Target;
  if (!accept.empty()) request->Headers.push_back({"Accept", accept});
  if (flags & (INTERNET_FLAG_RELOAD | INTERNET_FLAG_PRAGMA_NOCACHE)) {
    request->Headers.push_back({"Cache-Control", "no-cache"});
    request->Headers.push_back({"Pragma", "no-cache"});
  }
  // Yields null when the connection was closed after the Find above.
  return Register(request, connection);
}

bool HttpAddRequestHeaders(HINTERNET requestId, const fw::AnsiString& headers, uint32_t modifiers) {
  auto request = FindHttpRequest(requestId);
  if (!request) return false;
  TCall call(request);
  // Fails when the handle was closed after the lookup.
  if (!call) return Fail(ERROR_INVALID_HANDLE);
  std::string_view line(headers);
  // One trailing CRLF is allowed. Any other line break is rejected, so each call adds exactly one
  // header.
  if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") line.remove_suffix(2);
  THeader header;
  if (HasLineBreakOrNul(line) || !ParseHeaderLine(line, header)) return Fail(ERROR_INVALID_PARAMETER);
  // Sent and Headers are read and changed under the multi lock, the same lock the send holds.
  std::lock_guard<std::mutex> lock(request->Multi->Lock());
  if (request->Sent) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  uint32_t code = ApplyHeader(request->Headers, std::move(header), modifiers);
  return code ? Fail(code) : true;
}

bool HttpSendRequest(HINTERNET requestId, const fw::String& headers, const void* body, uint32_t bodyLength) {
  auto request = FindHttpRequest(requestId);
  if (!request) return false;
  TCall call(request);
  if (!call) return Fail(ERROR_INVALID_HANDLE);
  std::vector<THeader> extra;
  if (!SplitHeaderBlock(fw::ToAnsi(headers), extra)) return Fail(ERROR_INVALID_PARAMETER);
  // A length without a body is rejected, and a body with zero length is ignored.
  if (bodyLength && !body) return Fail(ERROR_INVALID_PARAMETER);
  auto connection = std::static_pointer_cast<TConnection>(request->Parent());

  std::lock_guard<std::mutex> lock(request->Multi->Lock());
  if (request->Sent) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  // Sent is set before any step that can fail, so a failed send cannot be repeated on this handle.
  request->Sent = true;
  for (THeader& header : extra)
    ApplyHeader(request->Headers, std::move(header), HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);

  TTransfer& t = *request->Transfer;
  CURL* easy = t.Easy();
  if (!easy) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  TOptions options = request->Options();
  t.SetCommon(options, request->Secure ? "https" : "http");
  curl_easy_setopt(easy, CURLOPT_URL, t.FUrl.c_str());
  // Both the first request and any redirect libcurl follows are limited to http and https.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, request->HttpVersion);
  // The reply to a proxy CONNECT stays out of the response header lines.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  t.SetFollowRedirects(!(request->Flags & INTERNET_FLAG_NO_AUTO_REDIRECT));
  if (!connection->User.empty()) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, connection->User.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, connection->Password.c_str());
  }
  if (!request->Referrer.empty()) curl_easy_setopt(easy, CURLOPT_REFERER, request->Referrer.c_str());
  if (body && bodyLength)
    t.FRequestBody.assign(static_cast<const char*>(body), static_cast<const char*>(body) + bodyLength);
  SetMethod(t, request->Verb);
  SetHeaderList(t, request->Headers);

  auto ready = [&t] { return t.HeadersReady(); };
  uint32_t code = t.Start(*request, ready);
  // The chain starts at the first URL and with the caller's referrer.
  TRedirectChain chain(t.FUrl, request->Referrer);
  std::string verb = request->Verb;
  // Hops work on a copy, so request->Headers keeps what the caller set.
  std::vector<THeader> hopHeaders = request->Headers;
  // A hop is followed only while no error has occurred, the transfer is waiting on a redirect, and
  // the redirect response completed without a curl error.
  for (int hops = 0; !code && t.Phase() == TResponsePhase::FollowingRedirect && t.Done() &&
                     t.Result() == CURLE_OK;
       ++hops) {
    std::string location, target;
    uint32_t index = 0;
    HeaderValue(t.HeaderLines(), "Location", index, location);
    // If the Location cannot be resolved, the redirect response itself becomes the final answer.
    if (!ResolveLocation(t.FUrl, location, target)) {
      t.AnswerIsFinal();
      break;
    }
    // hops counts the redirects already followed, so the redirect after the kMaxRedirects-th fails
    // instead of being followed.
    if (hops == kMaxRedirects) {
      LastResponse() = {static_cast<uint32_t>(ERROR_HTTP_REDIRECT_FAILED),
                        "redirect limit reached: more than " + std::to_string(kMaxRedirects) + " redirects"};
      return Fail(ERROR_HTTP_REDIRECT_FAILED);
    }
    // Cookies set by the response being left are collected before the next hop is prepared.
    chain.TakeCookies(t.FUrl, t.HeaderLines());
    PrepareHop(*request, t, *connection, options, chain, t.StatusCode(), target, verb, hopHeaders);
    code = t.Start(*request, ready);
  }
  if (code) return Fail(code);
  if (!t.HeadersReady()) {
    // If libcurl reported success but no header arrived, the server's reply was invalid. Otherwise
    // the transfer's own failure code is returned.
    code = t.Result() == CURLE_OK ? ERROR_HTTP_INVALID_SERVER_RESPONSE : t.FailureCode();
    return Fail(code);
  }
  // The cookie lines of the whole chain are added to the header lines, so queries can see them.
  t.InsertHeaderLines(chain.CookieLines());
  return true;
}

bool HttpQueryInfo(HINTERNET requestId, uint32_t infoLevel, void* buffer, uint32_t& length, uint32_t* index) {
  auto request = FindHttpRequest(requestId);
  if (!request) return false;
  TCall call(request);
  if (!call) return Fail(ERROR_INVALID_HANDLE);
  // A null buffer is allowed with a zero length, for asking only the size needed.
  if (!buffer && length) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> lock(request->Multi->Lock());
  TTransfer& t = *request->Transfer;
  // Queries work only after a send whose response header is complete.
  if (!request->Sent || !t.HeadersReady()) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  const std::vector<std::string>& lines = t.HeaderLines();
  uint32_t level = infoLevel & HTTP_QUERY_HEADER_MASK;
  uint32_t modifiers = infoLevel & HTTP_QUERY_MODIFIER_MASK;
  // HTTP_QUERY_FLAG_NUMBER is the only modifier accepted.
  if (modifiers & ~HTTP_QUERY_FLAG_NUMBER) return Fail(ERROR_INVALID_PARAMETER);
  uint32_t position = index ? *index : 0;
  bool indexed = false;
  std::string value;
  std::string statusLine = lines.empty() ? std::string() : lines.front();
  switch (level) {
    case HTTP_QUERY_STATUS_CODE:
      value = std::to_string(t.StatusCode());
      break;
    case HTTP_QUERY_VERSION:
      // Everything before the first space, so "HTTP/1.1 404 Not Found" yields "HTTP/1.1".
      value = statusLine.substr(0, statusLine.find(' '));
      break;
    case HTTP_QUERY_STATUS_TEXT: {
      size_t first = statusLine.find(' ');
      // The text after the second space, so the same line yields "Not Found". A line with no
      // second space yields empty text.
      size_t second = first == std::string::npos ? first : statusLine.find(' ', first + 1);
      value = second == std::string::npos ? std::string() : statusLine.substr(second + 1);
      break;
    }
    case HTTP_QUERY_RAW_HEADERS:
      // Each line ends in a NUL, and WriteQueryValue adds one more NUL after the last line.
      for (const std::string& line : lines) value += line + '\0';
      break;
    case HTTP_QUERY_RAW_HEADERS_CRLF:
      for (const std::string& line : lines) value += line + "\r\n";
      // A blank line closes the block, as it does on the wire.
      value += "\r\n";
      break;
    default: {
      std::string name;
      if (level == HTTP_QUERY_CUSTOM) {
        const char* text = static_cast<const char*>(buffer);
        // For a custom query, the buffer carries the header name on input, read up to length
        // bytes, and is then overwritten with the value.
        name.assign(text, strnlen(text, length));
      } else if (const char* known = HeaderNameOfLevel(level)) {
        name = known;
      } else {
        return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
      }
      // HeaderValue picks the occurrence by position and may update position as it goes.
      if (!HeaderValue(lines, name, position, value)) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
      indexed = true;
      break;
    }
  }
  if (!WriteQueryValue(value, (modifiers & HTTP_QUERY_FLAG_NUMBER) != 0, buffer, length)) return false;
  // The updated position is handed back only for header lookups, and only when the value was
  // written.
  if (index && indexed) *index = position;
  return true;
}

}  // namespace kal::platform::curlclient
