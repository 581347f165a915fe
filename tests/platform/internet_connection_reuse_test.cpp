// Connections are kept for the next request: requests that follow one another reuse one
// connection whatever root handle they come from, concurrent ones open at most one each, and a
// connection whose response was not read to the end is never handed on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/MessageLoopWait.h"
#include "common/TestTrust.h"
#include "platform/internet/InternetClient.h"
#include "servers/HttpTestServer.h"
#include "transfer/Downloads.h"

using namespace kal;
using namespace kal::platform;
using kal::test::HttpRequest;
using kal::test::HttpResponseWriter;
using kal::test::HttpTestServer;
using namespace std::chrono_literals;

namespace {

TInternetClient& Client() { return GetInternetClient(); }

// One download as an item makes it: a root of its own, a connection, a request, every byte read,
// everything closed. Returns the body; an empty text with the last error when a step failed.
std::string FetchAlone(int port, const std::string& path, bool secure = false) {
  HINTERNET root = Client().InternetOpenW(u"kal-test", INTERNET_OPEN_TYPE_DIRECT, u"", u"", 0);
  if (!root) return "";
  const uint32_t flags = secure ? INTERNET_FLAG_SECURE : 0;
  std::string body;
  HINTERNET c = Client().InternetConnectA(root, "127.0.0.1", static_cast<uint16_t>(port), "", "",
                                          INTERNET_SERVICE_HTTP, flags, 0);
  HINTERNET r = c ? Client().HttpOpenRequestA(c, "GET", path, "", "", nullptr, flags, 0) : nullptr;
  if (r && Client().HttpSendRequestW(r, u"", nullptr, 0)) {
    char buffer[16384];
    uint32_t n = 0;
    while (Client().InternetReadFile(r, buffer, sizeof buffer, n) && n > 0) body.append(buffer, n);
  }
  uint32_t error = GetLastError();
  Client().InternetCloseHandle(root);
  SetLastError(error);
  return body;
}

std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST(ConnectionReuse, SequentialRequestsFromOneThreadShareOneConnection) {
  HttpTestServer server, secureServer(HttpTestServer::TR_TLS);
  server.OnContent("/small", "small body");
  secureServer.OnContent("/small", "small body");
  test::TrustTestAuthority();
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(FetchAlone(server.Port(), "/small"), "small body") << i << ": " << GetLastError();
    ASSERT_EQ(FetchAlone(secureServer.Port(), "/small", true), "small body") << i << ": " << GetLastError();
  }
  EXPECT_EQ(server.RequestCount(), 50u);
  EXPECT_EQ(server.ConnectionCount(), 1);
  EXPECT_EQ(secureServer.ConnectionCount(), 1);
  SetInternetClientCaFile(u"");
}

TEST(ConnectionReuse, ConcurrentThreadsOpenAtMostOneConnectionEach) {
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  HttpTestServer server;
  server.OnContent("/x", Pattern(20000));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i)
        if (FetchAlone(server.Port(), "/x") != Pattern(20000)) ++failures;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(server.RequestCount(), static_cast<size_t>(kThreads * kEach));
  EXPECT_GE(server.ConnectionCount(), 1);
  EXPECT_LE(server.ConnectionCount(), kThreads);
}

TEST(ConnectionReuse, AResponseLeftUnreadIsNeverHandedToTheNextRequest) {
  HttpTestServer server;
  const std::string large = Pattern(4 << 20);
  server.OnContent("/large", large);
  server.OnContent("/small", "small body");
  ASSERT_EQ(FetchAlone(server.Port(), "/small"), "small body");

  // Stopped after its first block: the rest of the body is still on its way.
  HINTERNET root = Client().InternetOpenW(u"kal-test", INTERNET_OPEN_TYPE_DIRECT, u"", u"", 0);
  HINTERNET c = Client().InternetConnectA(root, "127.0.0.1", static_cast<uint16_t>(server.Port()), "",
                                          "", INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET r = Client().HttpOpenRequestA(c, "GET", "/large", "", "", nullptr, 0, 0);
  ASSERT_TRUE(Client().HttpSendRequestW(r, u"", nullptr, 0));
  char buffer[16384];
  uint32_t n = 0;
  ASSERT_TRUE(Client().InternetReadFile(r, buffer, sizeof buffer, n));
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::string(buffer, n), large.substr(0, n));
  Client().InternetCloseHandle(root);

  // The next requests get whole, correct answers on a fresh connection that is kept again.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(FetchAlone(server.Port(), "/small"), "small body") << i;
#if !defined(_WIN32)
  // WinInet reads the rest of a body left unread and keeps the connection instead.
  EXPECT_EQ(server.ConnectionCount(), 2);
#endif
}

TEST(ConnectionReuse, AKeptConnectionTheServerClosedMeanwhileIsReplacedQuietly) {
  HttpTestServer server;
  // Announces nothing, but closes the connection after each response, as a server does whose
  // keep-alive time ran out.
  server.On("/closing", [](const HttpRequest&, HttpResponseWriter& w) {
    w.Header("Connection", "keep-alive").Close().Body("closing body");
  });
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(FetchAlone(server.Port(), "/closing"), "closing body") << i << ": " << GetLastError();
  EXPECT_EQ(server.RequestCount(), 20u);
  EXPECT_EQ(server.ConnectionCount(), 20);
}

TEST(ConnectionReuse, ACloseFromAnotherThreadStillEndsABlockedReadOnAKeptConnection) {
  HttpTestServer server;
  server.OnContent("/small", "small body");
  server.On("/hang", [](const HttpRequest&, HttpResponseWriter& w) {
    w.Raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart");
    w.Hang();
  });
  ASSERT_EQ(FetchAlone(server.Port(), "/small"), "small body");  // leaves a kept connection

  HINTERNET root = Client().InternetOpenW(u"kal-test", INTERNET_OPEN_TYPE_DIRECT, u"", u"", 0);
  HINTERNET c = Client().InternetConnectA(root, "127.0.0.1", static_cast<uint16_t>(server.Port()), "",
                                          "", INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET r = Client().HttpOpenRequestA(c, "GET", "/hang", "", "", nullptr, 0, 0);
  ASSERT_TRUE(Client().HttpSendRequestW(r, u"", nullptr, 0));
  char buffer[16384];
  uint32_t n = 0;
  ASSERT_TRUE(Client().InternetReadFile(r, buffer, sizeof buffer, n));
  EXPECT_EQ(std::string(buffer, n), "part");
  EXPECT_EQ(server.ConnectionCount(), 1) << "the kept connection carried the request";

  std::thread closer([&] { Client().InternetCloseHandle(root); });
  const bool ok = Client().InternetReadFile(r, buffer, sizeof buffer, n);
  const uint32_t error = GetLastError();
  closer.join();
  EXPECT_FALSE(ok);
  EXPECT_TRUE(error == static_cast<uint32_t>(ERROR_INTERNET_OPERATION_CANCELLED) ||
              error == static_cast<uint32_t>(ERROR_INVALID_HANDLE))
      << error;

  EXPECT_EQ(FetchAlone(server.Port(), "/small"), "small body");
  EXPECT_EQ(server.ConnectionCount(), 2);
  server.Stop();
}

TEST(ConnectionReuse, AQueueRunOpensAtMostOneConnectionPerWorker) {
  constexpr int kWorkers = 3;
  constexpr int kItems = 40;
  HttpTestServer server;
  server.OnPrefix("/item/", [](const HttpRequest& request, HttpResponseWriter& w) {
    w.Header("Content-Type", "application/octet-stream").Body("item " + request.Path());
  });
  TDownloads queue;
  queue.SetServerThreads(kWorkers);
  for (int i = 0; i < kItems; ++i) {
    TDownloadItem* item = queue.Add();
    item->SetURL(fw::FromAnsi(server.Url("/item/" + std::to_string(i))));
    item->SetReady(true);
  }
  std::atomic<int> processed{0};
  queue.SetOnProcessed(TDownloadProcessed::FromFunction([&](TDownloads*) { ++processed; }));
  queue.ThreadProcess();
  ASSERT_TRUE(test::ServeUntil([&] { return processed == 1; }));
  queue.WaitForEnd();
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(queue.Items(i)->State(), DS_PROCESSED) << i;
  EXPECT_EQ(server.RequestCount(), static_cast<size_t>(kItems));
  EXPECT_LE(server.ConnectionCount(), kWorkers);
}

}  // namespace
