/*
 * Runs the proxy side of each accepted client connection: a request head is read and recorded, its
 * Proxy-Authorization is checked, and then either an absolute-form request is sent on to a
 * loopback origin or a CONNECT is answered and tunnelled both ways. The recorded requests and the
 * expected credential share FMutex, and FChanged wakes WaitForRequests each time a request is
 * appended. After one origin exchange the client connection ends, so the relay never has to frame
 * a second response. Origin sockets are handed to their connection only while the acceptor runs,
 * so Stop shuts them down together with the client.
 */
#include "servers/ProxyTestServer.h"

#include <cstdlib>

namespace kal::test {

namespace {

// Sends a whole response with a Content-Length taken from body, so an empty body gives
// "Content-Length: 0"; extraHeaders must already end in CRLF.
void Answer(LoopbackSocket& socket, int code, const std::string& reason,
            const std::string& extraHeaders, const std::string& body, bool close) {
  socket.WriteAll("HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n" + extraHeaders +
                  "Content-Length: " + std::to_string(body.size()) + "\r\n" +
                  (close ? "Connection: close\r\n" : "") + "\r\n" + body);
}

// Splits "host:port" (port optional); false when the port is not a number in range.
bool SplitAuthority(const std::string& authority, int defaultPort, std::string& host, int& port) {
  // The last colon marks the port, and any ']' makes the whole authority the host with
  // defaultPort; with defaultPort 0, as for CONNECT, a missing port returns false.
  std::size_t colon = authority.rfind(':');
  if (colon == std::string::npos || authority.find(']') != std::string::npos) {
    host = authority;
    port = defaultPort;
    return port > 0;
  }
  host = authority.substr(0, colon);
  std::string digits = authority.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  port = std::atoi(digits.c_str());
  return port > 0 && port < 65536;
}

bool IsLoopbackHost(const std::string& host) {
  return host == "127.0.0.1" || SameAsciiText(host, "localhost");
}

// Headers left out when forwarding: Forward writes its own Content-Length for the decoded body and
// its own "Connection: close", and dropping Proxy-Authorization keeps the proxy credential away
// from the origin.
bool IsHopByHop(const std::string& name) {
  for (const char* hop : {"Connection", "Keep-Alive", "Proxy-Connection", "Proxy-Authorization",
                          "Transfer-Encoding", "Content-Length", "TE", "Upgrade"})
    if (SameAsciiText(name, hop)) return true;
  return false;
}

}  // namespace

ProxyTestServer::ProxyTestServer() {
  // Started in the body, so every member the connections use is already built; each accepted
  // socket becomes a Connection whose Serve calls back into this server.
  FAcceptor.Start([this](int fd) { return std::make_unique<Connection>(*this, fd); });
}

// Stops the acceptor before members are destroyed, so no connection thread still touches FRequests
// or FMutex.
ProxyTestServer::~ProxyTestServer() { Stop(); }

std::string ProxyTestServer::Url() const { return "http://" + HostAndPort(); }

std::string ProxyTestServer::HostAndPort() const { return "127.0.0.1:" + std::to_string(Port()); }

void ProxyTestServer::RequireCredentials(const std::string& user, const std::string& password) {
  std::lock_guard lock(FMutex);
  // Stores the exact header value Authorized compares against; an empty user stores an empty
  // string, which switches the check off whatever the password.
  FExpectedAuthorization = user.empty() ? "" : "Basic " + Base64Encode(user + ":" + password);
}

std::vector<HttpRequest> ProxyTestServer::Requests() const {
  std::lock_guard lock(FMutex);
  // A copy taken under the lock, so the caller's vector stays fixed while connection threads
  // append.
  return FRequests;
}

HttpRequest ProxyTestServer::LastRequest() const {
  std::lock_guard lock(FMutex);
  // A default-constructed request when nothing has arrived yet.
  return FRequests.empty() ? HttpRequest{} : FRequests.back();
}

bool ProxyTestServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(FMutex);
  // The predicate is checked before waiting and on each wake-up, so a count already reached
  // returns true at once; false means the timeout passed first.
  return FChanged.wait_for(lock, timeout, [&] { return FRequests.size() >= count; });
}

bool ProxyTestServer::Authorized(const HttpRequest& request) const {
  std::lock_guard lock(FMutex);
  // An exact string match, so the right credentials with different spacing or scheme spelling
  // still fail.
  return FExpectedAuthorization.empty() ||
         request.Header("Proxy-Authorization") == FExpectedAuthorization;
}

void ProxyTestServer::Stop() { FAcceptor.Stop(); }

bool ProxyTestServer::ConnectOrigin(Connection& connection, int port) {
  // Connects outside the acceptor, then adopts the socket through WhileRunning, whose result is
  // returned, so an origin is not attached once stopping has begun.
  int fd = ConnectToLoopback(port);
  if (fd < 0) return false;
  return FAcceptor.WhileRunning([&] { connection.origin.Adopt(fd); });
}

void ProxyTestServer::Serve(Connection& connection) {
  HttpRequestReader reader(connection.client);
  // Only a 407 on a kept-alive connection loops; every other path breaks after its single
  // response.
  while (!FAcceptor.Stopping()) {
    HttpRequest request;
    request.connection = connection.Number();
    HttpRequestReader::ReadResult result = reader.ReadHead(request);
    // A clean close between requests ends the connection with no reply.
    if (result == HttpRequestReader::RR_CLOSED) break;
    bool isConnect = request.method == "CONNECT";
    // CONNECT has no body to read; bytes sent after its head stay buffered in the reader and go to
    // Tunnel.
    if (result == HttpRequestReader::RR_OK && !isConnect) result = reader.ReadBody(request);
    if (result != HttpRequestReader::RR_OK) {
      Answer(connection.client, 400, "Bad Request", "", reader.Error(), true);
      break;
    }
    {
      // Recorded before the credential check, so rejected requests also appear in Requests() with
      // their Proxy-Authorization as sent.
      std::lock_guard lock(FMutex);
      FRequests.push_back(request);
      FChanged.notify_all();
    }
    if (!Authorized(request)) {
      // Kept open (when the client allows) so a client can answer the challenge on the same
      // connection.
      bool close = !request.WantsKeepAlive();
      Answer(connection.client, 407, "Proxy Authentication Required",
             "Proxy-Authenticate: Basic realm=\"kal test proxy\"\r\n", "", close);
      if (close) break;
      continue;
    }

    std::string host, originTarget;
    int port = 0;
    bool valid = false;
    if (isConnect) {
      valid = SplitAuthority(request.target, 0, host, port);
    } else if (request.target.rfind("http://", 0) == 0) {
      std::size_t slash = request.target.find('/', 7);
      std::string authority = request.target.substr(7, slash == std::string::npos ? std::string::npos
                                                                                  : slash - 7);
      originTarget = slash == std::string::npos ? "/" : request.target.substr(slash);
      std::size_t at = authority.rfind('@');
      if (at != std::string::npos) authority.erase(0, at + 1);
      valid = SplitAuthority(authority, 80, host, port);
    }
    if (!valid) {
      Answer(connection.client, 400, "Bad Request", "", "not a proxy request", true);
      break;
    }
    if (!IsLoopbackHost(host)) {
      Answer(connection.client, 403, "Forbidden", "", "only 127.0.0.1 origins are served", true);
      break;
    }
    if (!ConnectOrigin(connection, port)) {
      Answer(connection.client, 502, "Bad Gateway", "", "origin refused the connection", true);
      break;
    }
    // Counted only once an origin connection exists, so 400, 403 and 502 refusals leave
    // ForwardedCount unchanged.
    ++FForwardedCount;
    if (isConnect) {
      connection.client.WriteAll(std::string("HTTP/1.1 200 Connection Established\r\n\r\n"));
      // The 200 goes out first so the client can start its handshake; anything it sent early is
      // already in the reader and reaches the origin before newer bytes.
      Tunnel(connection, reader.TakeBuffered());
    } else {
      Forward(connection, request, host, port, originTarget);
    }
    // One origin exchange per client connection keeps the relay free of response framing.
    break;
  }
}

void ProxyTestServer::Forward(Connection& connection, const HttpRequest& request,
                              const std::string& host, int port, const std::string& originTarget) {
  // Rebuilds the request in origin form from the header lines as received, minus hop-by-hop ones;
  // headers and headerLines are read with one index, so they must stay parallel.
  std::string head = request.method + " " + originTarget + " " + request.version + "\r\n";
  bool hasHost = false;
  for (std::size_t i = 0; i < request.headers.size(); ++i) {
    const std::string& name = request.headers[i].first;
    if (IsHopByHop(name)) continue;
    if (SameAsciiText(name, "Host")) hasHost = true;
    head += request.headerLines[i] + "\r\n";
  }
  if (!hasHost) head += "Host: " + host + ":" + std::to_string(port) + "\r\n";
  // The body was decoded on the way in, so it goes on with a plain length.
  if (!request.body.empty() || request.HasHeader("Content-Length"))
    head += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  // Asking the origin to close lets the relay loop below end at the origin's end of stream.
  head += "Connection: close\r\n\r\n";
  if (!connection.origin.WriteAll(head + request.body)) {
    Answer(connection.client, 502, "Bad Gateway", "", "origin closed the connection", true);
    return;
  }

  // The response head goes back with "Connection: close" since this connection ends with it;
  // everything after the head is relayed untouched.
  std::string pending;
  char buffer[65536];
  std::size_t headEnd = std::string::npos;
  while (headEnd == std::string::npos) {
    std::size_t got = connection.origin.Read(buffer, sizeof buffer);
    // If the origin closes before the head ends, the partial bytes pass on unchanged, or a 502
    // goes out when nothing arrived.
    if (got == 0) {
      if (pending.empty())
        Answer(connection.client, 502, "Bad Gateway", "", "origin sent no response", true);
      else
        connection.client.WriteAll(pending);
      return;
    }
    pending.append(buffer, got);
    headEnd = pending.find("\r\n\r\n");
    // A head longer than the request limit is not rewritten; the loop stops and the bytes so far
    // are relayed as they are.
    if (headEnd == std::string::npos && pending.size() > HttpRequestReader::kMaxHeadBytes) break;
  }
  if (headEnd != std::string::npos) {
    std::string rewritten;
    std::size_t start = 0;
    // Walks the head line by line; start > 0 keeps the status line. "HTTP/1.1 200 OK",
    // "Connection: keep-alive", "Content-Length: 3" loses only its middle line.
    while (start < headEnd) {
      std::size_t end = pending.find("\r\n", start);
      if (end == std::string::npos || end > headEnd) end = headEnd;
      std::string line = pending.substr(start, end - start);
      std::string name, value;
      bool hop = start > 0 && ParseHeaderLine(line, name, value) &&
                 (SameAsciiText(name, "Connection") || SameAsciiText(name, "Keep-Alive"));
      if (!hop) rewritten += line + "\r\n";
      start = end + 2;
    }
    rewritten += "Connection: close\r\n\r\n";
    // Puts back the body bytes that arrived with the head, after the new blank line.
    pending = rewritten + pending.substr(headEnd + 4);
  }
  if (!connection.client.WriteAll(pending)) return;
  // Relays the rest until the origin closes or a write to the client fails.
  for (;;) {
    std::size_t got = connection.origin.Read(buffer, sizeof buffer);
    if (got == 0 || !connection.client.WriteAll(buffer, got)) return;
  }
}

void ProxyTestServer::Tunnel(Connection& connection, std::string early) {
  // Early bytes go out before waiting so they reach the origin ahead of anything read later.
  if (!early.empty() && !connection.origin.WriteAll(early)) return;
  char buffer[65536];
  // Each direction ends on its own: the end of one side is passed on as a half close, so data
  // still travelling the other way is not cut off.
  bool open[2] = {true, true};
  while (open[0] || open[1]) {
    const int fds[2] = {open[0] ? connection.client.Fd() : -1, open[1] ? connection.origin.Fd() : -1};
    bool readable[2] = {false, false};
    // A failed wait or a stop in progress ends both directions at once.
    if (!WaitReadable(fds, readable, 2) || FAcceptor.Stopping()) return;
    for (int i = 0; i < 2; ++i) {
      if (!open[i] || !readable[i]) continue;
      LoopbackSocket& from = i == 0 ? connection.client : connection.origin;
      LoopbackSocket& to = i == 0 ? connection.origin : connection.client;
      std::size_t got = from.Read(buffer, sizeof buffer);
      if (got == 0) {
        open[i] = false;
        // The peer on the other side sees end of data while the reverse direction keeps flowing;
        // the loop ends only when both sides have closed.
        ShutdownSending(to.Fd());
      } else if (!to.WriteAll(buffer, got)) {
        return;
      }
    }
  }
}

}  // namespace kal::test
