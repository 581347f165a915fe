#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "servers/HttpTestServer.h"
#include "servers/LoopbackSocket.h"

using namespace kal::test;
using namespace std::chrono_literals;

namespace {

// A plain client socket with a receive time-out, so a server fault fails the test instead of
// hanging it.
class Client {
 public:
  explicit Client(int port) : FFd(ConnectToLoopback(port)) {
    timeval timeout{10, 0};
    ::setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~Client() {
    if (FFd >= 0) ::close(FFd);
  }
  bool Connected() const { return FFd >= 0; }
  void Send(const std::string& bytes) {
    ASSERT_EQ(::send(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Everything until the server closes the connection (or resets it).
  std::string ReadAll() {
    std::string out;
    char buffer[65536];
    for (;;) {
      ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
      if (n <= 0) return out;
      out.append(buffer, n);
    }
  }
  // One response framed by Content-Length; the head and body are returned joined.
  std::string ReadResponse() {
    while (FPending.find("\r\n\r\n") == std::string::npos && Receive()) {
    }
    std::size_t headEnd = FPending.find("\r\n\r\n");
    if (headEnd == std::string::npos) return std::exchange(FPending, {});
    std::size_t bodyStart = headEnd + 4;
    std::size_t length = 0;
    std::size_t at = FPending.find("Content-Length: ");
    if (at != std::string::npos && at < headEnd) length = std::strtoul(&FPending[at + 16], nullptr, 10);
    while (FPending.size() < bodyStart + length && Receive()) {
    }
    std::string response = FPending.substr(0, bodyStart + length);
    FPending.erase(0, response.size());
    return response;
  }

 private:
  bool Receive() {
    char buffer[65536];
    ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    FPending.append(buffer, n);
    return true;
  }
  int FFd;
  std::string FPending;
};

std::string BodyOf(const std::string& response) {
  std::size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : response.substr(at + 4);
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
  second.Send("GET /echo HTTP/1.0\r\n\r\n");
  second.ReadResponse();

  ASSERT_TRUE(server.WaitForRequests(4, 5s));
  std::vector<HttpRequest> requests = server.Requests();
  std::vector<int> connections;
  for (const HttpRequest& request : requests) connections.push_back(request.connection);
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
    w.Chunked({"ab", "", "cdefghijklmnopq"});
  });
  server.On("/trickle", [](const HttpRequest&, HttpResponseWriter& w) {
    w.Close().Trickle("0123456789", 3, 5);
  });
  server.On("/drop", [](const HttpRequest&, HttpResponseWriter& w) {
    w.DropAfter(std::string(1000, 'x'), 100);
  });
  server.On("/large", [](const HttpRequest&, HttpResponseWriter& w) {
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

TEST(HttpTestServerTest, StopsWhileClientsHangOrStayConnected) {
  auto server = std::make_unique<HttpTestServer>();
  server->On("/hang", [](const HttpRequest&, HttpResponseWriter& w) { w.Hang(); });
  Client hanging(server->Port());
  hanging.Send("GET /hang HTTP/1.1\r\nHost: x\r\n\r\n");
  Client idle(server->Port());  // connected, never sends
  ASSERT_TRUE(server->WaitForRequests(1, 5s));

  auto started = std::chrono::steady_clock::now();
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
  EXPECT_EQ(server.RequestCount(), 0u);
}
