/*
 * Runs the scriptable HTTP test server. Each accepted descriptor becomes a Connection, whose Serve
 * loop reads requests with HttpRequestReader, records each under FMutex, waits the configured
 * latency, and dispatches to an exact or longest-prefix handler. The handler shapes its reply
 * through HttpResponseWriter, which gathers status and headers until the first body call sends the
 * head. FClose, FReset and FBroken end the connection. Stop sets FStopping and signals FChanged,
 * which wakes delays, hangs and request waiters, and then stops the acceptor. FMutex guards the
 * handler maps and the request log.
 */
#include "servers/HttpTestServer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace kal::test {

namespace {

// Codes not listed get "Status"; a reason given to Status() replaces this phrase.
const char* ReasonPhrase(int code) {
  switch (code) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 407: return "Proxy Authentication Required";
    case 412: return "Precondition Failed";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Lowercase hex with no prefix, as a chunk size line needs: 26 gives "1a".
std::string HexSize(std::size_t size) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", size);
  return text;
}

// Parses "bytes=a-b", "bytes=a-" or "bytes=-n" against a length. Returns false when the header
// is absent or not a single byte range, which means "serve everything".
bool ParseSingleRange(const std::string& header, std::uint64_t total, bool& satisfiable,
                      std::uint64_t& first, std::uint64_t& last) {
  const std::string prefix = "bytes=";
  // The "bytes=" prefix is matched without regard to case, and the prefix alone with nothing after
  // it is rejected.
  if (header.size() <= prefix.size() || !SameAsciiText(header.substr(0, prefix.size()), prefix))
    return false;
  std::string spec = header.substr(prefix.size());
  // Spaces are removed first, so "bytes= 0 - 9" parses like "bytes=0-9".
  spec.erase(std::remove(spec.begin(), spec.end(), ' '), spec.end());
  std::size_t dash = spec.find('-');
  // A list of ranges contains a comma and falls back to the whole content.
  if (dash == std::string::npos || spec.find(',') != std::string::npos) return false;
  std::string from = spec.substr(0, dash);
  std::string to = spec.substr(dash + 1);
  auto isNumber = [](const std::string& text) {
    // At most 18 digits keeps the value below 10^18, which fits a 64-bit unsigned integer.
    return !text.empty() && text.size() <= 18 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Suffix form: "bytes=-500" on 1000 bytes gives 500 to 999; a suffix of at least the length
  // gives the whole content; a zero suffix or empty content cannot be satisfied.
  if (from.empty()) {
    if (!isNumber(to)) return false;
    std::uint64_t suffix = std::strtoull(to.c_str(), nullptr, 10);
    satisfiable = suffix > 0 && total > 0;
    first = suffix >= total ? 0 : total - suffix;
    last = total == 0 ? 0 : total - 1;
    return true;
  }
  if (!isNumber(from) || (!to.empty() && !isNumber(to))) return false;
  first = std::strtoull(from.c_str(), nullptr, 10);
  // An open end runs to the last byte: "bytes=100-" on 1000 bytes gives 100 to 999.
  last = to.empty() ? (total == 0 ? 0 : total - 1) : std::strtoull(to.c_str(), nullptr, 10);
  if (!to.empty() && last < first) return false;  // syntactically invalid: ignored
  // A start past the end leads to 416; an end past the content is clamped, so "bytes=990-2000" on
  // 1000 bytes gives 990 to 999.
  satisfiable = first < total;
  if (last >= total && total > 0) last = total - 1;
  return true;
}

}  // namespace

// ---- HttpResponseWriter ----

bool HttpResponseWriter::Stopping() const { return FServer.Stopping(); }

// Status, Header and SetCookie only store values; once the head is sent they no longer change what
// goes on the wire.
HttpResponseWriter& HttpResponseWriter::Status(int code, const std::string& reason) {
  FStatus = code;
  FReason = reason;
  return *this;
}

HttpResponseWriter& HttpResponseWriter::Header(const std::string& name, const std::string& value) {
  FHeaders.emplace_back(name, value);
  return *this;
}

HttpResponseWriter& HttpResponseWriter::SetCookie(const std::string& line) {
  return Header("Set-Cookie", line);
}

bool HttpResponseWriter::Write(const char* data, std::size_t size) {
  // After one failed write FBroken stays set and all later writes are skipped; Serve then ends the
  // connection.
  if (FBroken) return false;
  if (!FSocket.WriteAll(data, size)) FBroken = true;
  return !FBroken;
}

bool HttpResponseWriter::SendHead(const std::string& framing) {
  // The head goes out at most once, and the framing from the first call wins; later calls only
  // report whether the socket is still writable.
  if (FHeadSent) return !FBroken;
  FHeadSent = true;
  std::string head = "HTTP/1.1 " + std::to_string(FStatus) + " " +
                     (FReason.empty() ? ReasonPhrase(FStatus) : FReason) + "\r\n";
  bool hasConnection = false;
  for (const auto& [name, value] : FHeaders) {
    head += name + ": " + value + "\r\n";
    if (SameAsciiText(name, "Connection")) hasConnection = true;
  }
  head += framing;
  // A request that does not want keep-alive forces FClose. "Connection: close" is added only when
  // the handler has not set its own Connection header.
  if (!FRequest.WantsKeepAlive()) FClose = true;
  if (FClose && !hasConnection) head += "Connection: close\r\n";
  head += "\r\n";
  return Write(head);
}

HttpResponseWriter& HttpResponseWriter::Body(const std::string& bytes) {
  if (!SendHead("Content-Length: " + std::to_string(bytes.size()) + "\r\n")) return *this;
  // A HEAD reply announces the body's Content-Length but sends no body bytes.
  if (FRequest.method != "HEAD") Write(bytes);
  return *this;
}

HttpResponseWriter& HttpResponseWriter::Chunked(const std::vector<std::string>& chunks) {
  if (!SendHead("Transfer-Encoding: chunked\r\n") || FRequest.method == "HEAD") return *this;
  for (const std::string& chunk : chunks) {
    // An empty chunk would read as the terminating zero-size chunk, so it is skipped.
    if (chunk.empty()) continue;
    if (!Write(HexSize(chunk.size()) + "\r\n") || !Write(chunk) || !Write("\r\n", 2))
      return *this;
  }
  // The zero-size chunk and the empty line end the chunked body.
  Write("0\r\n\r\n", 5);
  return *this;
}

HttpResponseWriter& HttpResponseWriter::Trickle(const std::string& bytes, std::size_t chunkSize,
                                                int delayMs) {
  // A chunk size of 0 would never advance the offset, so it becomes 1.
  if (chunkSize == 0) chunkSize = 1;
  if (!SendHead("Content-Length: " + std::to_string(bytes.size()) + "\r\n") ||
      FRequest.method == "HEAD")
    return *this;
  for (std::size_t offset = 0; offset < bytes.size(); offset += chunkSize) {
    // The delay comes between pieces, not before the first; Stop cuts it short.
    if (offset > 0 && !FServer.SleepUnlessStopping(delayMs)) {
      // The rest of the body will never come, so the connection must not be reused.
      FClose = true;
      return *this;
    }
    if (!Write(bytes.data() + offset, std::min(chunkSize, bytes.size() - offset))) return *this;
  }
  return *this;
}

HttpResponseWriter& HttpResponseWriter::DropAfter(const std::string& bytes, std::size_t sentBytes) {
  // The head announces the full length but only the first sentBytes bytes follow; with 100 bytes
  // and sentBytes 40, the client gets 40 and then Serve stops the connection as reset.
  if (SendHead("Content-Length: " + std::to_string(bytes.size()) + "\r\n"))
    Write(bytes.data(), std::min(sentBytes, bytes.size()));
  FReset = true;
  return *this;
}

HttpResponseWriter& HttpResponseWriter::LargeBody(std::uint64_t size) {
  if (!SendHead("Content-Length: " + std::to_string(size) + "\r\n") || FRequest.method == "HEAD")
    return *this;
  const std::string& buffer = FServer.LargeBuffer();
  std::uint64_t offset = 0;
  while (offset < size) {
    // The buffer is sent over and over: at is the offset modulo 8 MiB and each piece runs at most
    // to the buffer's end, so 10 MiB goes out as 8 MiB and then 2 MiB from the start again.
    std::size_t at = static_cast<std::size_t>(offset % buffer.size());
    std::size_t piece = static_cast<std::size_t>(
        std::min<std::uint64_t>(size - offset, buffer.size() - at));
    if (!Write(buffer.data() + at, piece)) return *this;
    offset += piece;
  }
  return *this;
}

HttpResponseWriter& HttpResponseWriter::Raw(const std::string& bytes) {
  // The caller supplies the whole response, head included; marking the head sent keeps Finish from
  // adding a reply.
  FHeadSent = true;
  Write(bytes);
  return *this;
}

HttpResponseWriter& HttpResponseWriter::Delay(int ms) {
  FServer.SleepUnlessStopping(ms);
  return *this;
}

HttpResponseWriter& HttpResponseWriter::Hang() {
  // Blocks until Stop, then ends the connection without having sent anything.
  FServer.WaitUntilStopping();
  FHeadSent = true;
  FClose = true;
  return *this;
}

HttpResponseWriter& HttpResponseWriter::Close() {
  FClose = true;
  return *this;
}

HttpResponseWriter& HttpResponseWriter::Redirect(int code, const std::string& location) {
  Status(code);
  Header("Location", location);
  Header("Content-Type", "text/html");
  // Sends the given status and Location with a small HTML link body framed by Content-Length.
  return Body("<html><body><a href=\"" + location + "\">moved</a></body></html>");
}

HttpResponseWriter& HttpResponseWriter::Ranged(const HttpRequest& request,
                                               const std::string& content,
                                               const std::string& contentType) {
  Header("Accept-Ranges", "bytes");
  Header("Content-Type", contentType);
  bool satisfiable = false;
  std::uint64_t first = 0, last = 0;
  std::string range = request.Header("Range");
  // A missing or unusable Range header gets 200 with the whole content.
  if (range.empty() || !ParseSingleRange(range, content.size(), satisfiable, first, last)) {
    Status(200);
    return Body(content);
  }
  if (!satisfiable) {
    Status(416);
    Header("Content-Range", "bytes */" + std::to_string(content.size()));
    return Body("");
  }
  Status(206);
  Header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                              std::to_string(content.size()));
  // "bytes=0-9" on 1000 bytes gives 206, "bytes 0-9/1000" and 10 bytes of body.
  return Body(content.substr(static_cast<std::size_t>(first),
                             static_cast<std::size_t>(last - first + 1)));
}

HttpResponseWriter& HttpResponseWriter::File(const HttpRequest& request, const std::string& path,
                                             const std::string& contentType) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives 404; otherwise the whole file is read into memory and
  // served through Ranged, so range requests work.
  if (!in) {
    Status(404);
    return Body("not found");
  }
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Ranged(request, content, contentType);
}

void HttpResponseWriter::Finish() {
  // A handler that sent nothing still gets a reply, an empty body with Content-Length 0, so the
  // client is not left waiting.
  if (!FHeadSent) Body("");
}

// ---- HttpTestServer ----

HttpTestServer::HttpTestServer(Transport transport) : FTransport(transport) {
  IgnoreBrokenPipes();
  if (transport != TR_PLAIN) TlsContext();  // fail here, not per connection
  // The factory builds one Connection for each accepted descriptor, tied to this server.
  FAcceptor.Start([this](int fd) { return std::make_unique<Connection>(*this, fd); });
}

HttpTestServer::~HttpTestServer() { Stop(); }

SSL_CTX* HttpTestServer::TlsContext() const {
  // TR_TLS_UNTRUSTED uses its own context; every other TLS transport uses TestServerTlsContext.
  return FTransport == TR_TLS_UNTRUSTED ? UntrustedServerTlsContext() : TestServerTlsContext();
}

std::string HttpTestServer::Url(const std::string& path) const {
  return std::string(FTransport != TR_PLAIN ? "https" : "http") + "://127.0.0.1:" +
         std::to_string(Port()) + path;
}

void HttpTestServer::On(const std::string& path, Handler handler) {
  std::lock_guard lock(FMutex);
  // Registering the same path again replaces the earlier handler.
  FExact[path] = std::move(handler);
}

void HttpTestServer::OnPrefix(const std::string& prefix, Handler handler) {
  std::lock_guard lock(FMutex);
  FPrefixes[prefix] = std::move(handler);
}

void HttpTestServer::OnContent(const std::string& path, const std::string& content,
                               const std::string& contentType) {
  // The content and type are copied into the handler, so the caller's strings need not outlive it.
  On(path, [content, contentType](const HttpRequest& request, HttpResponseWriter& writer) {
    writer.Ranged(request, content, contentType);
  });
}

void HttpTestServer::OnFile(const std::string& path, const std::string& filePath,
                            const std::string& contentType) {
  On(path, [filePath, contentType](const HttpRequest& request, HttpResponseWriter& writer) {
    writer.File(request, filePath, contentType);
  });
}

void HttpTestServer::OnRedirect(const std::string& path, int code, const std::string& location) {
  On(path, [code, location](const HttpRequest&, HttpResponseWriter& writer) {
    writer.Redirect(code, location);
  });
}

std::vector<HttpRequest> HttpTestServer::Requests() const {
  std::lock_guard lock(FMutex);
  // Returns a copy taken under the lock, so the caller can inspect it while connections keep
  // recording.
  return FRequests;
}

HttpRequest HttpTestServer::LastRequest() const {
  std::lock_guard lock(FMutex);
  // With an empty log the result is a default-constructed HttpRequest.
  return FRequests.empty() ? HttpRequest{} : FRequests.back();
}

std::size_t HttpTestServer::RequestCount() const {
  std::lock_guard lock(FMutex);
  return FRequests.size();
}

bool HttpTestServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(FMutex);
  // The count is checked under FMutex and checked again on each notification from Record; returns
  // false when the timeout passes first.
  return FChanged.wait_for(lock, timeout, [&] { return FRequests.size() >= count; });
}

void HttpTestServer::ClearRequests() {
  std::lock_guard lock(FMutex);
  FRequests.clear();
}

void HttpTestServer::Record(const HttpRequest& request) {
  std::lock_guard lock(FMutex);
  FRequests.push_back(request);
  // notify_all wakes every waiter on FChanged; sleepers check their own condition and go back to
  // waiting.
  FChanged.notify_all();
}

bool HttpTestServer::SleepUnlessStopping(int ms) {
  // Returns true when the full delay passed and false when stopping; a delay of zero or less
  // returns at once.
  if (ms <= 0) return !FStopping.load();
  std::unique_lock lock(FMutex);
  // wait_for yields the predicate's value, true when stopping, so it is negated to mean the delay
  // ran out.
  return !FChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return FStopping.load(); });
}

void HttpTestServer::WaitUntilStopping() {
  std::unique_lock lock(FMutex);
  FChanged.wait(lock, [&] { return FStopping.load(); });
}

const std::string& HttpTestServer::LargeBuffer() {
  // 8 MiB is a multiple of the pattern's period, so any offset maps back into the buffer.
  std::call_once(FLargeOnce, [this] {
    // 8u << 20 is 8 MiB; call_once fills it on the first LargeBody only, even when several
    // connections ask at once.
    FLarge.resize(8u << 20);
    for (std::size_t i = 0; i < FLarge.size(); ++i)
      FLarge[i] = static_cast<char>(HttpResponseWriter::LargeBodyByte(i));
  });
  return FLarge;
}

void HttpTestServer::Stop() {
  {
    std::lock_guard lock(FMutex);
    // exchange makes Stop run only once. Notifying under FMutex means a waiter cannot check
    // FStopping and then miss the wake-up before it waits.
    if (FStopping.exchange(true)) {
      // Already stopped or stopping on another thread; the first caller joins everything.
      return;
    }
    FChanged.notify_all();
  }
  // Runs after the lock is released, so connections woken from SleepUnlessStopping or
  // WaitUntilStopping, which take FMutex back, are not held up by this thread.
  FAcceptor.Stop();
}

void HttpTestServer::Dispatch(const HttpRequest& request, HttpResponseWriter& writer) {
  Handler handler;
  {
    std::lock_guard lock(FMutex);
    std::string path = request.Path();
    // The path without query is looked up exactly first, then against the longest matching prefix:
    // with "/a" and "/a/b" registered, "/a/b/c" picks "/a/b".
    auto exact = FExact.find(path);
    if (exact != FExact.end()) {
      handler = exact->second;
    } else {
      std::size_t best = 0;
      for (const auto& [prefix, candidate] : FPrefixes) {
        if (path.compare(0, prefix.size(), prefix) == 0 && prefix.size() >= best) {
          best = prefix.size();
          handler = candidate;
        }
      }
    }
  }
  // The handler is copied out and called after the lock is released, so a handler may sleep or
  // register other handlers; with no match a 404 page is sent.
  if (!handler) {
    writer.Status(404).Header("Content-Type", "text/html");
    writer.Body("<html><body>Not Found</body></html>");
    return;
  }
  try {
    handler(request, writer);
  } catch (const std::exception& error) {
    // A handler that throws gets 500 with the message if no head went out yet; the connection is
    // closed in either case, since the reply may be partial.
    if (!writer.Sent()) writer.Status(500).Body(error.what());
    writer.Close();
  }
}

void HttpTestServer::Serve(Connection& connection) {
  // Without a TLS handshake the loop never runs and the connection ends.
  bool ok = FTransport == TR_PLAIN || connection.socket.AcceptTls(TlsContext());
  HttpRequestReader reader(connection.socket);
  while (ok && !FStopping.load()) {
    HttpRequest request;
    request.connection = connection.Number();
    HttpRequestReader::ReadResult result = reader.ReadHead(request);
    if (result == HttpRequestReader::RR_CLOSED) break;
    // 100 Continue is sent before the body is read only when FSendContinue is on and Expect
    // matches, so tests can check clients both with and without it.
    if (result == HttpRequestReader::RR_OK && FSendContinue.load() &&
        SameAsciiText(request.Header("Expect"), "100-continue")) {
      connection.socket.WriteAll(std::string("HTTP/1.1 100 Continue\r\n\r\n"));
    }
    if (result == HttpRequestReader::RR_OK) result = reader.ReadBody(request);
    if (result != HttpRequestReader::RR_OK) {
      std::string message = reader.Error();
      // A bad or cut-off request gets 400 with the reader's error as its body, and the connection
      // closes.
      connection.socket.WriteAll("HTTP/1.1 400 Bad Request\r\nContent-Length: " +
                                 std::to_string(message.size()) + "\r\nConnection: close\r\n\r\n" +
                                 message);
      break;
    }
    // The request is recorded before the latency and the handler, so WaitForRequests can return
    // while the reply is still pending.
    Record(request);
    HttpResponseWriter writer(*this, connection.socket, request);
    // A latency wait cut short by Stop ends the connection without any reply.
    if (FLatencyMs.load() > 0 && !SleepUnlessStopping(FLatencyMs.load())) break;
    Dispatch(request, writer);
    writer.Finish();
    // A writer that dropped its body early marks the connection as reset and stops serving it.
    if (writer.FReset) {
      connection.reset = true;
      break;
    }
    // Otherwise the loop reads the next request with the same reader, so bytes of a pipelined
    // request are kept.
    if (writer.FClose || writer.FBroken) break;
  }
}

}  // namespace kal::test
