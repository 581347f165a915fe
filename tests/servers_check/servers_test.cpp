/*
 * Drives the loopback test servers with raw sockets and a separate OpenSSL client, so their wire
 * behaviour is checked apart from the program's own clients. Client reads with a ten-second
 * receive timeout and either drains until close or splits responses by Content-Length, keeping
 * leftover bytes for the next call; TlsExchange runs a verifying TLS client on a socket that is
 * already connected, including one the proxy has tunnelled. The cases cover the HTTP server's
 * recording, keep-alive, pipelining, ranges, body shapes, stopping and bad input, the TLS trust
 * outcomes, an FTP login and passive download, and the proxy's credentials, loopback rule and
 * CONNECT tunnel.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "servers/FtpTestServer.h"
#include "servers/HttpTestServer.h"
#include "servers/LoopbackSocket.h"
#include "servers/ProxyTestServer.h"

using namespace kal::test;
using namespace std::chrono_literals;

namespace {

// A plain client socket with a receive time-out, so a server fault fails the test instead of
// hanging it.
class Client {
 public:
  // A failed connect leaves FFd negative; Connected() reports that and no timeout is set.
  explicit Client(int port) : FFd(ConnectToLoopback(port)) {
    if (FFd >= 0) SetReceiveTimeout(FFd, 10s);
  }
  ~Client() { CloseSocket(FFd); }
  bool Connected() const { return FFd >= 0; }
  int Fd() const { return FFd; }
  void Send(const std::string& bytes) {
    // ASSERT_TRUE in a void member returns only from Send, so the test body itself goes on after a
    // failed send.
    ASSERT_TRUE(SendAll(FFd, bytes));
  }
  // Everything until the server closes the connection (or resets it).
  std::string ReadAll() {
    std::string out;
    char buffer[65536];
    for (;;) {
      // Close, reset and timeout all end the loop with what arrived, so a stuck server gives a
      // short string and not a hang.
      long n = ReceiveSome(FFd, buffer, sizeof buffer);
      if (n <= 0) return out;
      out.append(buffer, n);
    }
  }
  // One response framed by Content-Length; the head and body are returned joined.
  std::string ReadResponse() {
    // Reads until the head is complete; FPending keeps bytes past one response for the next call,
    // which the pipelining and keep-alive cases need.
    while (FPending.find("\r\n\r\n") == std::string::npos && Receive()) {
    }
    std::size_t headEnd = FPending.find("\r\n\r\n");
    // Without a full head, hands back and clears whatever arrived.
    if (headEnd == std::string::npos) return std::exchange(FPending, {});
    std::size_t bodyStart = headEnd + 4;
    std::size_t length = 0;
    // Matches the exact text "Content-Length: ", 16 characters, inside the head only; with no
    // match the body length is 0 and just the head is returned.
    std::size_t at = FPending.find("Content-Length: ");
    if (at != std::string::npos && at < headEnd) length = std::strtoul(&FPending[at + 16], nullptr, 10);
    while (FPending.size() < bodyStart + length && Receive()) {
    }
    // A head ending at offset 40 with Content-Length 8 gives bodyStart 44 and cuts the first 52
    // bytes.
    std::string response = FPending.substr(0, bodyStart + length);
    FPending.erase(0, response.size());
    return response;
  }

 private:
  bool Receive() {
    char buffer[65536];
    long n = ReceiveSome(FFd, buffer, sizeof buffer);
    if (n <= 0) return false;
    FPending.append(buffer, n);
    return true;
  }
  int FFd;
  std::string FPending;
};

std::string BodyOf(const std::string& response) {
  // Chunk framing is not removed, so chunked bodies are compared with their sizes.
  std::size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : response.substr(at + 4);
}

struct TlsOutcome {
  bool handshake = false;
  // -1 until SSL_get_verify_result fills it.
  long verifyResult = -1;
  std::string response;
};

// A TLS client on an already connected socket: verifies the peer against caFile (none: an empty
// trust store) and the given host name or IP address, then sends one request and reads until the
// server closes.
TlsOutcome TlsExchange(int fd, const std::string& caFile, const std::string& host,
                       const std::string& request) {
  TlsOutcome outcome;
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  // With SSL_VERIFY_PEER a failed verification aborts the handshake, and verifyResult holds the
  // reason.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  if (!caFile.empty()) SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr);
  SSL* ssl = SSL_new(context);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // The name is tried as an IP address first; one that does not parse, such as "localhost", is
  // checked as a host name.
  if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1)
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
  SSL_set_fd(ssl, fd);
  outcome.handshake = SSL_connect(ssl) == 1;
  outcome.verifyResult = SSL_get_verify_result(ssl);
  if (outcome.handshake) {
    SSL_write(ssl, request.data(), static_cast<int>(request.size()));
    char buffer[4096];
    int n;
    while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0) outcome.response.append(buffer, n);
  }
  // Freeing the SSL leaves the socket open, since SSL_set_fd does not take ownership; Client
  // closes it.
  SSL_free(ssl);
  SSL_CTX_free(context);
  return outcome;
}

// Reads one FTP reply (a single line, or a multi-line reply ending with "ddd ").
std::string FtpReply(int fd) {
  std::string reply;
  char c;
  // One byte at a time, so nothing after the reply is taken from the socket.
  while (ReceiveSome(fd, &c, 1) == 1) {
    reply += c;
    if (c != '\n') continue;
    // Starts before the '\n' just added to find the line start; in "150-a\r\n150 b\r\n" the second
    // line has a space at its fourth character and ends the reply.
    std::size_t lineStart = reply.rfind('\n', reply.size() - 2);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    if (reply.size() - lineStart > 4 && reply[lineStart + 3] == ' ') return reply;
  }
  return reply;
}

std::string FtpCommand(int fd, const std::string& command) {
  SendAll(fd, command + "\r\n");
  return FtpReply(fd);
}

}  // namespace

TEST(HttpTestServerTest, RawExchangeIsRecordedAndAnswered) {
  HttpTestServer server;
  server.On("/hello", [](const HttpRequest& request, HttpResponseWriter& writer) {
    writer.Status(201).Header("X-Echo", request.Header("x-name")).SetCookie("a=b; Path=/");
    writer.Body("hi there");
  });
  EXPECT_EQ(server.Url("/x"), "http://127.0.0.1:" + std::to_string(server.Port()) + "/x");

  Client client(server.Port());
  ASSERT_TRUE(client.Connected());
  // The lookup by "x-name" finds "X-Name" and trims the value to "Kal", while headerLines keep the
  // line as sent.
  client.Send("GET /hello?q=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Name:  Kal \r\n\r\n");
  EXPECT_EQ(client.ReadResponse(),
            "HTTP/1.1 201 Created\r\nX-Echo: Kal\r\nSet-Cookie: a=b; Path=/\r\n"
            "Content-Length: 8\r\n\r\nhi there");

  HttpRequest seen = server.LastRequest();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/hello?q=1");
  EXPECT_EQ(seen.Path(), "/hello");
  EXPECT_EQ(seen.version, "HTTP/1.1");
  EXPECT_EQ(seen.headerLines, (std::vector<std::string>{"Host: 127.0.0.1", "X-Name:  Kal "}));

  // Unknown paths get a 404 on the same kept connection.
  client.Send("GET /missing HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.ReadResponse().rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
  // One connection shows the 404 came on the kept connection.
  EXPECT_EQ(server.ConnectionCount(), 1);
}

TEST(HttpTestServerTest, KeepAliveAndRequestBodiesAreCounted) {
  HttpTestServer server;
  server.On("/echo", [](const HttpRequest& request, HttpResponseWriter& writer) {
    writer.Body(request.body);
  });
  {
    Client first(server.Port());
    first.Send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(BodyOf(first.ReadResponse()), "hello");
    // Chunked request body, pipelined with a following request in the same write.
    first.Send("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
               "3\r\nabc\r\nA;ext=1\r\n0123456789\r\n0\r\nX-Trailer: 1\r\n\r\n"
               "GET /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(BodyOf(first.ReadResponse()), "abc0123456789");
    std::string last = first.ReadResponse();
    EXPECT_NE(last.find("Connection: close\r\n"), std::string::npos);
    EXPECT_EQ(first.ReadAll(), "");  // closed after the response that asked for it
  }
  Client second(server.Port());
  // An HTTP/1.0 request without Host is still accepted and becomes the fourth recorded request.
  second.Send("GET /echo HTTP/1.0\r\n\r\n");
  second.ReadResponse();

  ASSERT_TRUE(server.WaitForRequests(4, 5s));
  std::vector<HttpRequest> requests = server.Requests();
  std::vector<int> connections;
  for (const HttpRequest& request : requests) connections.push_back(request.connection);
  // Numbers count accepted sockets from 1: three requests on the first, one on the second.
  EXPECT_EQ(connections, (std::vector<int>{1, 1, 1, 2}));
  EXPECT_TRUE(requests[1].chunked);
  EXPECT_EQ(server.ConnectionCount(), 2);
}

TEST(HttpTestServerTest, RangeHelperAnswersEachRangeForm) {
  HttpTestServer server;
  server.OnContent("/file", "abcdefghij", "text/plain");
  struct Case {
    const char* range;
    const char* status;
    const char* contentRange;
    const char* body;
  } cases[] = {
      {nullptr, "200", nullptr, "abcdefghij"},
      {"bytes=2-4", "206", "bytes 2-4/10", "cde"},
      {"bytes=7-", "206", "bytes 7-9/10", "hij"},
      {"bytes=-3", "206", "bytes 7-9/10", "hij"},
      {"bytes=5-100", "206", "bytes 5-9/10", "fghij"},
      {"bytes=10-", "416", "bytes */10", ""},
      {"bytes=4-2", "200", nullptr, "abcdefghij"},  // invalid ranges are ignored
  };
  Client client(server.Port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range ? c.range : "no range");
    std::string request = "GET /file HTTP/1.1\r\nHost: x\r\n";
    if (c.range) request += std::string("Range: ") + c.range + "\r\n";
    client.Send(request + "\r\n");
    std::string response = client.ReadResponse();
    // Characters 9 to 11 of "HTTP/1.1 206 ..." are the status code.
    EXPECT_EQ(response.substr(9, 3), c.status);
    if (c.contentRange)
      EXPECT_NE(response.find(std::string("Content-Range: ") + c.contentRange + "\r\n"),
                std::string::npos);
    else
      EXPECT_EQ(response.find("Content-Range"), std::string::npos);
    EXPECT_EQ(BodyOf(response), c.body);
  }
}

TEST(HttpTestServerTest, BodyShapesArriveAsAnnounced) {
  HttpTestServer server;
  server.On("/chunked", [](const HttpRequest&, HttpResponseWriter& w) {
    // The empty piece is not sent as a chunk, since size zero would end the body;
    // "cdefghijklmnopq" is 15 bytes, "f" in hex.
    w.Chunked({"ab", "", "cdefghijklmnopq"});
  });
  server.On("/trickle", [](const HttpRequest&, HttpResponseWriter& w) {
    w.Close().Trickle("0123456789", 3, 5);
  });
  server.On("/drop", [](const HttpRequest&, HttpResponseWriter& w) {
    // Announces 1000 bytes but sends 100 and closes, so the client sees a short body.
    w.DropAfter(std::string(1000, 'x'), 100);
  });
  server.On("/large", [](const HttpRequest&, HttpResponseWriter& w) {
    // Checks each byte against LargeBodyByte, so a repeated or reordered piece is caught, not only
    // the length.
    w.Close().LargeBody((8u << 20) + 1000);  // crosses the end of the server's buffer
  });
  server.OnRedirect("/old", 302, "/new");

  {
    Client client(server.Port());
    client.Send("GET /chunked HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(BodyOf(client.ReadAll()), "2\r\nab\r\nf\r\ncdefghijklmnopq\r\n0\r\n\r\n");
  }
  {
    Client client(server.Port());
    client.Send("GET /trickle HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(BodyOf(client.ReadAll()), "0123456789");
  }
  {
    Client client(server.Port());
    client.Send("GET /drop HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string response = client.ReadAll();
    EXPECT_NE(response.find("Content-Length: 1000\r\n"), std::string::npos);
    EXPECT_EQ(BodyOf(response), std::string(100, 'x'));
  }
  {
    Client client(server.Port());
    client.Send("GET /large HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string body = BodyOf(client.ReadAll());
    ASSERT_EQ(body.size(), (8u << 20) + 1000);
    bool patternHolds = true;
    for (std::size_t i = 0; i < body.size() && patternHolds; ++i)
      patternHolds = static_cast<unsigned char>(body[i]) == HttpResponseWriter::LargeBodyByte(i);
    EXPECT_TRUE(patternHolds);
  }
  {
    Client client(server.Port());
    client.Send("GET /old HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string response = client.ReadResponse();
    EXPECT_EQ(response.rfind("HTTP/1.1 302 Found\r\n", 0), 0u);
    EXPECT_NE(response.find("Location: /new\r\n"), std::string::npos);
  }
}

TEST(ClosedLoopbackPortTest, RefusesConnectionsAndHoldsThePort) {
  ClosedLoopbackPort closed;
  ASSERT_GT(closed.Port(), 0);
  EXPECT_EQ(closed.Url("/a"), "http://127.0.0.1:" + std::to_string(closed.Port()) + "/a");
  EXPECT_EQ(closed.Url("/", "ftp"), "ftp://127.0.0.1:" + std::to_string(closed.Port()) + "/");
  EXPECT_EQ(TryConnect(closed.Port()), PA_REFUSED);
  EXPECT_EQ(TryConnect(closed.Port()), PA_REFUSED) << "refused again: nothing came to listen there";
  // A server binding the port, as the test servers do, cannot take it.
  EXPECT_EQ(TryBind(closed.Port()), PA_IN_USE);
}

TEST(HttpTestServerTest, StopsWhileClientsHangOrStayConnected) {
  auto server = std::make_unique<HttpTestServer>();
  server->On("/hang", [](const HttpRequest&, HttpResponseWriter& w) { w.Hang(); });
  Client hanging(server->Port());
  hanging.Send("GET /hang HTTP/1.1\r\nHost: x\r\n\r\n");
  Client idle(server->Port());  // connected, never sends
  ASSERT_TRUE(server->WaitForRequests(1, 5s));

  auto started = std::chrono::steady_clock::now();
  // Destroying the server must release both the hanging handler and the idle connection within
  // five seconds.
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(hanging.ReadAll(), "");  // released without an answer
  EXPECT_EQ(idle.ReadAll(), "");
}

TEST(HttpTestServerTest, MalformedRequestGetsBadRequestAndClose) {
  HttpTestServer server;
  Client client(server.Port());
  client.Send("NONSENSE\r\n\r\n");
  EXPECT_EQ(client.ReadAll().rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
  // A malformed request is answered but not recorded.
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(HttpsTestServerTest, HandshakeSucceedsOnlyWithTheTestAuthority) {
  HttpTestServer server(HttpTestServer::TR_TLS);
  server.On("/secure", [](const HttpRequest&, HttpResponseWriter& w) { w.Body("secret"); });
  EXPECT_EQ(server.Url("/secure").rfind("https://127.0.0.1:", 0), 0u);
  const std::string request = "GET /secure HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    Client trusted(server.Port());
    TlsOutcome outcome = TlsExchange(trusted.Fd(), HttpTestServer::CaFile(), host, request);
    EXPECT_TRUE(outcome.handshake);
    EXPECT_EQ(outcome.verifyResult, X509_V_OK);
    EXPECT_EQ(BodyOf(outcome.response), "secret");
  }
  Client untrusting(server.Port());
  // An empty CA path leaves the trust store empty, so the issuer cannot be found.
  TlsOutcome refused = TlsExchange(untrusting.Fd(), "", "127.0.0.1", request);
  EXPECT_FALSE(refused.handshake);
  EXPECT_EQ(refused.verifyResult, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);

  Client wrongName(server.Port());
  EXPECT_FALSE(TlsExchange(wrongName.Fd(), HttpTestServer::CaFile(), "127.0.0.2", request).handshake);
  // Only the two trusted exchanges reached HTTP; failed handshakes record nothing.
  EXPECT_EQ(server.RequestCount(), 2u);

  // The untrusted server: the same names, but the test authority does not vouch for it.
  HttpTestServer stranger(HttpTestServer::TR_TLS_UNTRUSTED);
  EXPECT_EQ(stranger.Url().rfind("https://", 0), 0u);
  Client doubting(stranger.Port());
  TlsOutcome strange = TlsExchange(doubting.Fd(), HttpTestServer::CaFile(), "127.0.0.1", request);
  EXPECT_FALSE(strange.handshake);
  // The untrusted server's certificate is self-signed, so the test authority file cannot vouch for
  // it.
  EXPECT_EQ(strange.verifyResult, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);
  EXPECT_EQ(stranger.RequestCount(), 0u);
}

TEST(FtpTestServerTest, GreetsLogsInAndServesAFileInPassiveMode) {
  std::string root;
  {
    FtpTestServer server;
    if (!server.Ok()) {
      // FAIL() returns from the test, so in CI the skip below is not reached.
      if (std::getenv("CI")) FAIL() << server.Error();
      GTEST_SKIP() << server.Error();
    }
    root = server.Root();
    ASSERT_TRUE(server.PutFile("dir/data.bin", std::string("\0\r\nbinary", 9)));
    EXPECT_EQ(server.Url("/dir/data.bin"),
              "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/dir/data.bin");

    Client control(server.Port());
    EXPECT_EQ(FtpReply(control.Fd()).substr(0, 4), "220 ");
    EXPECT_EQ(FtpCommand(control.Fd(), "USER kal").substr(0, 3), "331");
    // After a rejected password the login starts again with USER.
    EXPECT_EQ(FtpCommand(control.Fd(), "PASS wrong").substr(0, 3), "530");
    EXPECT_EQ(FtpCommand(control.Fd(), "USER kal").substr(0, 3), "331");
    EXPECT_EQ(FtpCommand(control.Fd(), "PASS secret").substr(0, 3), "230");
    EXPECT_EQ(FtpCommand(control.Fd(), "TYPE I").substr(0, 3), "200");
    std::string passive = FtpCommand(control.Fd(), "PASV");
    ASSERT_EQ(passive.substr(0, 3), "227") << passive;
    unsigned h1, h2, h3, h4, p1, p2;
    // The reply carries "(h1,h2,h3,h4,p1,p2)"; the port is p1*256+p2, e.g. 31,144 gives 8080.
    ASSERT_EQ(std::sscanf(passive.c_str() + passive.find('(') + 1, "%u,%u,%u,%u,%u,%u", &h1, &h2,
                          &h3, &h4, &p1, &p2),
              6);
    EXPECT_EQ(std::to_string(h1) + "." + std::to_string(h2) + "." + std::to_string(h3) + "." +
                  std::to_string(h4),
              "127.0.0.1");
    Client data(static_cast<int>(p1 * 256 + p2));
    ASSERT_TRUE(data.Connected());
    // 125 or 150, depending on whether the data connection was already accepted.
    EXPECT_EQ(FtpCommand(control.Fd(), "RETR dir/data.bin").substr(0, 1), "1");
    EXPECT_EQ(data.ReadAll(), std::string("\0\r\nbinary", 9));
    EXPECT_EQ(FtpReply(control.Fd()).substr(0, 3), "226");
  }
  // The server removes its root directory when destroyed.
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(ProxyTestServerTest, ForwardsToLoopbackOriginsOnlyAndChecksCredentials) {
  HttpTestServer origin;
  origin.On("/page", [](const HttpRequest& request, HttpResponseWriter& w) {
    // The origin asks for keep-alive, which the proxy must replace with Connection: close.
    w.Header("Connection", "keep-alive").Body("origin saw " + request.target);
  });
  ProxyTestServer proxy;
  proxy.RequireCredentials("user", "pass");
  const std::string target = origin.Url("/page?x=1");

  struct Case {
    const char* authorization;
    const char* status;
  } cases[] = {{nullptr, "407"}, {"Basic d3Jvbmc6d3Jvbmc=", "407"}, {"Basic dXNlcjpwYXNz", "200"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.authorization ? c.authorization : "no credentials");
    Client client(proxy.Port());
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (c.authorization) request += std::string("Proxy-Authorization: ") + c.authorization + "\r\n";
    client.Send(request + "\r\n");
    std::string response = client.ReadResponse();
    EXPECT_EQ(response.substr(9, 3), c.status);
    if (std::string(c.status) == "407") {
      EXPECT_NE(response.find("Proxy-Authenticate: Basic"), std::string::npos);
    } else {
      EXPECT_EQ(BodyOf(response), "origin saw /page?x=1");
      EXPECT_NE(response.find("Connection: close\r\n"), std::string::npos);
      EXPECT_EQ(response.find("keep-alive"), std::string::npos);
    }
  }
  EXPECT_EQ(proxy.LastRequest().Header("Proxy-Authorization"), "Basic dXNlcjpwYXNz");
  EXPECT_EQ(proxy.LastRequest().target, target);
  // Only the authorized request reached the origin, and without the proxy credential.
  ASSERT_EQ(origin.RequestCount(), 1u);
  EXPECT_FALSE(origin.LastRequest().HasHeader("Proxy-Authorization"));

  // Anything but a loopback origin is refused before any connection is attempted.
  Client outside(proxy.Port());
  // A non-loopback origin with valid credentials is answered 403 and closed, so ForwardedCount
  // stays 1.
  outside.Send("GET http://example.invalid/ HTTP/1.1\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n");
  EXPECT_EQ(outside.ReadAll().substr(9, 3), "403");
  EXPECT_EQ(proxy.ForwardedCount(), 1);
}

TEST(ProxyTestServerTest, ConnectTunnelCarriesTls) {
  HttpTestServer origin(HttpTestServer::TR_TLS);
  origin.On("/tunnelled", [](const HttpRequest&, HttpResponseWriter& w) { w.Body("through"); });
  ProxyTestServer proxy;
  Client client(proxy.Port());
  std::string authority = "127.0.0.1:" + std::to_string(origin.Port());
  client.Send("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
  EXPECT_EQ(client.ReadResponse(), "HTTP/1.1 200 Connection Established\r\n\r\n");
  // The handshake runs over the same socket after the 200; the proxy relays bytes it cannot read,
  // so the certificate still verifies for 127.0.0.1.
  TlsOutcome outcome =
      TlsExchange(client.Fd(), HttpTestServer::CaFile(), "127.0.0.1",
                  "GET /tunnelled HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(outcome.handshake);
  EXPECT_EQ(BodyOf(outcome.response), "through");
  // The CONNECT is the last request the proxy records; the tunnelled GET never reaches it as a
  // request.
  EXPECT_EQ(proxy.LastRequest().method, "CONNECT");
}
