// The internet client on WinInet against a Winsock server on 127.0.0.1 started by the suite.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/WindowsApi.h"
#include "platform/internet/InternetClient.h"

#include <winsock2.h>

namespace kal::platform {
namespace {

// Answers every connection with one response: the header, then `Body`; when `Stall` is set it
// then keeps the connection open without sending more until the server is destroyed.
class TLoopbackServer {
 public:
  TLoopbackServer(std::string Header, std::string Body, bool Stall)
      : FHeader(std::move(Header)), FBody(std::move(Body)), FStall(Stall) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    FListener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int length = sizeof address;
    getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
    listen(FListener, 4);
    FThread = std::thread([this] { Serve(); });
  }
  ~TLoopbackServer() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FStopping = true;
    }
    FStopped.notify_all();
    closesocket(FListener);
    FThread.join();
    WSACleanup();
  }
  uint16_t Port() const { return FPort; }

 private:
  void Serve() {
    for (;;) {
      SOCKET client = accept(FListener, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      std::string request;
      char buffer[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      const std::string answer = FHeader + FBody;
      send(client, answer.data(), static_cast<int>(answer.size()), 0);
      if (FStall) {
        std::unique_lock<std::mutex> lock(FLock);
        FStopped.wait(lock, [this] { return FStopping; });
      }
      closesocket(client);
    }
  }

  std::string FHeader, FBody;
  bool FStall;
  SOCKET FListener = INVALID_SOCKET;
  uint16_t FPort = 0;
  std::thread FThread;
  std::mutex FLock;
  std::condition_variable FStopped;
  bool FStopping = false;
};

struct TRequest {
  HINTERNET Root = nullptr, Connection = nullptr, Request = nullptr;
};

TRequest SendGet(TInternetClient& client, uint16_t port) {
  TRequest r;
  r.Root = client.InternetOpenW(u"kal-test", INTERNET_OPEN_TYPE_DIRECT, u"", u"", 0);
  EXPECT_NE(r.Root, nullptr) << GetLastError();
  r.Connection = client.InternetConnectA(r.Root, "127.0.0.1", port, "", "", INTERNET_SERVICE_HTTP, 0, 0);
  EXPECT_NE(r.Connection, nullptr) << GetLastError();
  r.Request = client.HttpOpenRequestA(r.Connection, "GET", "/file.bin", "", "", nullptr,
                                      INTERNET_FLAG_RELOAD, 0);
  EXPECT_NE(r.Request, nullptr) << GetLastError();
  EXPECT_TRUE(client.HttpSendRequestW(r.Request, u"X-Test: 1", nullptr, 0)) << GetLastError();
  return r;
}

TEST(WinInetClient, BodyHeadersAndHandleRules) {
  const std::string body(100000, 'k');
  TLoopbackServer server("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nX-Kind: sample\r\n\r\n", body, false);
  TInternetClient& client = GetInternetClient();
  TRequest r = SendGet(client, server.Port());

  uint32_t status = 0, length = 4;
  ASSERT_TRUE(client.HttpQueryInfoA(r.Request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, length, nullptr));
  EXPECT_EQ(status, 200u);
  char custom[64] = "X-Kind";
  length = sizeof custom;
  ASSERT_TRUE(client.HttpQueryInfoA(r.Request, HTTP_QUERY_CUSTOM, custom, length, nullptr)) << GetLastError();
  EXPECT_EQ(std::string(custom, length), "sample");
  char tiny[2];
  length = sizeof tiny;
  EXPECT_FALSE(client.HttpQueryInfoA(r.Request, HTTP_QUERY_CONTENT_TYPE, tiny, length, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_HTTP_HEADER_NOT_FOUND));

  std::string received;
  char buffer[16384];
  for (;;) {
    uint32_t read = 0;
    ASSERT_TRUE(client.InternetReadFile(r.Request, buffer, sizeof buffer, read)) << GetLastError();
    if (read == 0) break;
    received.append(buffer, read);
  }
  EXPECT_EQ(received, body);

  // Closing the root closes what hangs under it; a second close touches nothing.
  EXPECT_TRUE(client.InternetCloseHandle(r.Root));
  EXPECT_FALSE(client.InternetCloseHandle(r.Request));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(client.HttpAddRequestHeadersA(r.Request, "A: b", HTTP_ADDREQ_FLAG_ADD));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INVALID_HANDLE));
}

TEST(WinInetClient, HeaderLinesWithLineBreaksAreRefusedBeforeSending) {
  TLoopbackServer server("HTTP/1.1 204 No Content\r\n\r\n", "", false);
  TInternetClient& client = GetInternetClient();
  HINTERNET root = client.InternetOpenW(u"kal-test", INTERNET_OPEN_TYPE_DIRECT, u"", u"", 0);
  HINTERNET connection = client.InternetConnectA(root, "127.0.0.1", server.Port(), "", "", INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = client.HttpOpenRequestA(connection, "GET", "/", "", "", nullptr, 0, 0);
  ASSERT_NE(request, nullptr);
  for (const char* bad : {"A: b\r\nEvil: 1", "A: b\nEvil: 1", "A: b\rEvil: 1"}) {
    EXPECT_FALSE(client.HttpAddRequestHeadersA(request, bad, HTTP_ADDREQ_FLAG_ADD)) << bad;
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INVALID_PARAMETER)) << bad;
  }
  EXPECT_FALSE(client.HttpSendRequestW(request, u"A: b\nEvil: 1", nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(client.HttpOpenRequestA(connection, "GET", "/a\r\nb", "", "", nullptr, 0, 0), nullptr);
  EXPECT_TRUE(client.InternetCloseHandle(root));
}

TEST(WinInetClient, CloseFromAnotherThreadEndsABlockedReadWithinASecond) {
  TLoopbackServer server("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n", "0123456789", true);
  TInternetClient& client = GetInternetClient();
  TRequest r = SendGet(client, server.Port());
  char buffer[16384];
  uint32_t read = 0;
  ASSERT_TRUE(client.InternetReadFile(r.Request, buffer, 10, read));
  ASSERT_EQ(read, 10u);

  std::mutex lock;
  std::condition_variable changed;
  bool reading = false, done = false;
  bool result = true;
  uint32_t error = 0;
  std::thread reader([&] {
    {
      std::lock_guard<std::mutex> guard(lock);
      reading = true;
    }
    changed.notify_all();
    uint32_t n = 0;
    const bool ok = client.InternetReadFile(r.Request, buffer, sizeof buffer, n);
    std::lock_guard<std::mutex> guard(lock);
    result = ok;
    error = GetLastError();
    done = true;
    changed.notify_all();
  });
  std::unique_lock<std::mutex> guard(lock);
  changed.wait(guard, [&] { return reading; });
  // The reader is in its read or about to be; the server sends nothing more. A moment's grace
  // lets it block there first, as it nearly always has; when the close still comes first, the
  // read meets a closed handle instead, which is an ending too.
  guard.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto closed = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.InternetCloseHandle(r.Request));
  guard.lock();
  const bool ended = changed.wait_for(guard, std::chrono::seconds(1), [&] { return done; });
  const auto took = std::chrono::steady_clock::now() - closed;
  guard.unlock();
  if (!ended) {
    // Let the thread end before the test does, whatever happened.
    client.InternetCloseHandle(r.Root);
  }
  reader.join();
  EXPECT_TRUE(ended) << "the read took "
                     << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_FALSE(result);
  EXPECT_TRUE(error == static_cast<uint32_t>(ERROR_INTERNET_OPERATION_CANCELLED) ||
              error == static_cast<uint32_t>(ERROR_INVALID_HANDLE))
      << error;
  EXPECT_TRUE(client.InternetCloseHandle(r.Root));
}

}  // namespace
}  // namespace kal::platform
