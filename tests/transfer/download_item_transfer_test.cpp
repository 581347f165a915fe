// The download item's transfer against loopback servers: the outcome of each kind of run, the
// request it sends, the response analysis, the body and stops from other threads.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/TestEnvironment.h"
#include "common/TestFiles.h"
#include "common/TestTrust.h"
#include "framework/DateTime.h"
#include "framework/Exceptions.h"
#include "framework/TickCount.h"
#include "servers/FtpTestServer.h"
#include "servers/HttpTestServer.h"
#include "servers/LoopbackSocket.h"
#include "transfer/DownloadItem.h"
#include "transfer/Downloads.h"
#include "transfer/ErrorText.h"

using namespace kal;
using namespace kal::platform;
using kal::fw::String;
using kal::test::FileUrl;
using kal::test::FtpTestServer;
using kal::test::HttpRequest;
using kal::test::HttpResponseWriter;
using kal::test::HttpTestServer;
using namespace std::chrono_literals;

namespace {

// What the system's internet library decides for itself on Windows, where checks of the client's
// own rules cannot hold.
#if defined(_WIN32)
constexpr bool kSystemAuthentication = true;
// When true, failure texts carry only the table's text with no cause in parentheses, so checks of
// the cause are skipped or relaxed.
constexpr bool kSystemTexts = true;
#else
// Off Windows both are false: a 401 is held to one request, and each failure text to a cause after
// the table's text.
constexpr bool kSystemAuthentication = false;
constexpr bool kSystemTexts = false;
#endif
// Used as the skip message wherever a test checks the cause after the table's text.
constexpr const char* kSystemTextsReason =
    "WinInet names no cause of its own for a failure (an untrusted certificate, a refused "
    "connection): the table's text stands alone";

// The machine's proxy settings must not reroute loopback requests.
const bool kNoProxy = [] {
  // The lambda runs during static initialisation, before any test, clearing both spellings of each
  // variable; the flag itself is never read.
  for (const char* name : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "HTTP_PROXY",
                           "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY"}) {
    kal::test::UnsetEnv(name);
  }
  return true;
}();

// Copies the whole memory stream by its size, not its position; after a run into a PersistStream
// it is empty.
std::string Bytes(const TDownloadItem& item) {
  const auto* memory = item.DataStream->Memory();
  return std::string(reinterpret_cast<const char*>(memory),
                     static_cast<size_t>(item.DataStream->Size()));
}

// Repeats a to z, so Pattern(28) is "abcdefghijklmnopqrstuvwxyzab" and any byte out of place fails
// a comparison; offset 10 starts at "k".
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// A client that passes every call to the system's client, with hooks for the faults a loopback
// server cannot produce and counters for handle closes.
class TestClient : public TInternetClient {
 public:
  // The real client is held by reference, and each override forwards to it unless one of the hooks
  // below is set.
  explicit TestClient(TInternetClient& real) : Real(real) {}

  TInternetClient& Real;
  // When set, its result answers InternetGetConnectedState and the machine is not asked.
  std::function<bool()> ConnectedState;  // replaces the machine's answer when set
  std::atomic<int> ConnectedStateAsked{0};
  // Non-zero makes HttpSendRequestW fail with this code as the last error before the real send, so
  // the server never sees the request.
  int32_t FailSendWith = 0;
  uint32_t ReadCap = 0;                  // at most this many bytes per read when not 0
  // The largest size the item asked for, recorded before ReadCap cuts it, so the cap never hides
  // the block size the item uses.
  std::atomic<uint32_t> LargestReadAsked{0};
  // Filled only by real reads, not by FakeRead; no lock guards it, so tests read it after Process
  // returns.
  std::vector<uint32_t> ReadsDelivered;  // bytes of each successful read, in order
  // When set, every connection goes to 127.0.0.1 and the host asked for is kept here.
  bool HostsToLoopback = false;
  std::vector<fw::AnsiString> HostsAsked;
  // Both hooks run on the calling thread before the real call: BeforeRead samples the item between
  // reads, and BeforeClose can stop it in the middle of its clean-up.
  std::function<void()> BeforeRead;
  std::function<void()> BeforeClose;
  // Replaces the body reads when set; returns the bytes it delivered.
  std::function<uint32_t(void* buffer, uint32_t size)> FakeRead;

  // Explicit closes of each root and connection handle this client handed out.
  std::map<HINTERNET, int> Closes() {
    std::lock_guard<std::mutex> lock(FLock);
    return FCloses;
  }

  // Root handles are tracked at open so that their closes are counted.
  HINTERNET InternetOpenW(const String& agent, uint32_t accessType, const String& proxy,
                          const String& proxyBypass, uint32_t flags) override {
    HINTERNET h = Real.InternetOpenW(agent, accessType, proxy, proxyBypass, flags);
    Track(h);
    return h;
  }
  HINTERNET InternetConnectA(HINTERNET root, const fw::AnsiString& host, uint16_t port,
                             const fw::AnsiString& userName, const fw::AnsiString& password,
                             uint32_t service, uint32_t flags, uintptr_t context) override {
    if (HostsToLoopback) HostsAsked.push_back(host);
    HINTERNET h = Real.InternetConnectA(root, HostsToLoopback ? "127.0.0.1" : host, port, userName,
                                        password, service, flags, context);
    Track(h);
    return h;
  }
  // Request handles are not tracked, so Closes covers only root and connection handles.
  HINTERNET HttpOpenRequestA(HINTERNET connection, const fw::AnsiString& verb,
                             const fw::AnsiString& objectName, const fw::AnsiString& version,
                             const fw::AnsiString& referrer, const char* const* acceptTypes,
                             uint32_t flags, uintptr_t context) override {
    return Real.HttpOpenRequestA(connection, verb, objectName, version, referrer, acceptTypes, flags,
                                 context);
  }
  bool HttpAddRequestHeadersA(HINTERNET request, const fw::AnsiString& headers,
                              uint32_t modifiers) override {
    return Real.HttpAddRequestHeadersA(request, headers, modifiers);
  }
  bool HttpSendRequestW(HINTERNET request, const String& headers, const void* body,
                        uint32_t bodyLength) override {
    if (FailSendWith != 0) {
      SetLastError(static_cast<uint32_t>(FailSendWith));
      return false;
    }
    return Real.HttpSendRequestW(request, headers, body, bodyLength);
  }
  bool HttpQueryInfoA(HINTERNET request, uint32_t infoLevel, void* buffer, uint32_t& length,
                      uint32_t* index) override {
    return Real.HttpQueryInfoA(request, infoLevel, buffer, length, index);
  }
  bool InternetQueryOptionA(HINTERNET handle, uint32_t option, void* buffer,
                            uint32_t& length) override {
    return Real.InternetQueryOptionA(handle, option, buffer, length);
  }
  bool InternetSetOptionW(HINTERNET handle, uint32_t option, const void* buffer,
                          uint32_t length) override {
    return Real.InternetSetOptionW(handle, option, buffer, length);
  }
  // BeforeRead fires first, then the asked size is recorded, then FakeRead answers (always
  // successfully, bypassing ReadCap and ReadsDelivered) or the real read runs under the cap; a
  // 16384-byte ask under a cap of 7000 reads at most 7000.
  bool InternetReadFile(HINTERNET handle, void* buffer, uint32_t size, uint32_t& bytesRead) override {
    if (BeforeRead) BeforeRead();
    if (size > LargestReadAsked) LargestReadAsked = size;
    if (FakeRead) {
      bytesRead = FakeRead(buffer, size);
      return true;
    }
    const bool ok =
        Real.InternetReadFile(handle, buffer, ReadCap ? std::min(ReadCap, size) : size, bytesRead);
    if (ok) ReadsDelivered.push_back(bytesRead);
    return ok;
  }
  bool InternetGetLastResponseInfoW(uint32_t& error, char16_t* buffer, uint32_t& length) override {
    return Real.InternetGetLastResponseInfoW(error, buffer, length);
  }
  HINTERNET FtpFindFirstFileA(HINTERNET connection, const fw::AnsiString& path,
                              WIN32_FIND_DATAA& findData, uint32_t flags, uintptr_t context) override {
    return Real.FtpFindFirstFileA(connection, path, findData, flags, context);
  }
  HINTERNET FtpOpenFileA(HINTERNET connection, const fw::AnsiString& path, uint32_t access,
                         uint32_t flags, uintptr_t context) override {
    return Real.FtpOpenFileA(connection, path, access, flags, context);
  }
  HINTERNET InternetOpenUrlW(HINTERNET root, const String& url, const String& headers,
                             uint32_t flags, uintptr_t context) override {
    return Real.InternetOpenUrlW(root, url, headers, flags, context);
  }
  // BeforeClose runs before counting and before the real close, so a stop it calls falls between a
  // failed try and the closing of its handle; untracked handles pass uncounted.
  bool InternetCloseHandle(HINTERNET handle) override {
    if (BeforeClose) BeforeClose();
    {
      std::lock_guard<std::mutex> lock(FLock);
      auto it = FCloses.find(handle);
      if (it != FCloses.end()) ++it->second;
    }
    return Real.InternetCloseHandle(handle);
  }
  bool InternetGetConnectedState(uint32_t* flags, uint32_t reserved) override {
    // Counted for every question, also when ConnectedState answers, so a test can prove that no
    // check was made.
    ++ConnectedStateAsked;
    if (ConnectedState) return ConnectedState();
    return Real.InternetGetConnectedState(flags, reserved);
  }

 private:
  void Track(HINTERNET h) {
    // Failed opens return null and are not tracked.
    if (!h) return;
    std::lock_guard<std::mutex> lock(FLock);
    FCloses.emplace(h, 0);
  }
  // Guards FCloses, since a stopping thread may close handles while the running thread opens
  // others.
  std::mutex FLock;
  std::map<HINTERNET, int> FCloses;
};

// Installs a TestClient for the life of the object.
class InstalledClient {
 public:
  // Wraps whatever client is installed now; the destructor hands nullptr to SetInternetClient
  // rather than the previous client, so these must not nest.
  InstalledClient() : FClient(std::make_shared<TestClient>(GetInternetClient())) {
    SetInternetClient(FClient);
  }
  ~InstalledClient() { SetInternetClient(nullptr); }
  // Gives tests the TestClient itself, so hooks are set as client->Hook.
  TestClient* operator->() { return FClient.get(); }

 private:
  std::shared_ptr<TestClient> FClient;
};

// One progress report as the queue's handler saw it.
struct Report {
  // A snapshot taken inside the progress handler; later changes to the item do not alter it.
  bool headerLoaded;
  TDownloadState state;
  uint32_t dataSize;
  int32_t progress;
  String progressText;
  String statusText;
};

// A queue whose progress handler records every report and may act on the item.
class Queue {
 public:
  Queue() {
    // Each report is recorded before onProgress runs, so a stop or error set by the hook shows
    // only in later reports.
    FQueue.SetOnProgress(TDownloadProgress::FromFunction([this](TDownloadItem* item) {
      reports.push_back({item->HeaderLoaded(), item->State(), item->DataSize(), item->Progress(),
                         item->ProgressString(), item->StatusString()});
      if (onProgress) onProgress(item);
    }));
  }
  TDownloadItem* Add(const std::string& url) {
    // The item belongs to the queue's TDownloads and lives as long as this Queue.
    TDownloadItem* item = FQueue.Add();
    item->SetURL(fw::FromAnsi(url));
    return item;
  }
  // Counts reports sent while the body arrives: the start report has no data, the header report
  // has headerLoaded set and the final one is no longer DS_PROCESSING, so only body reports
  // remain.
  size_t BodyReports() const {
    size_t n = 0;
    for (const Report& r : reports) n += (!r.headerLoaded && r.dataSize > 0 && r.state == DS_PROCESSING);
    return n;
  }

  std::vector<Report> reports;
  std::function<void(TDownloadItem*)> onProgress;

 private:
  TDownloads FQueue;
};

fw::TDateTime At(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s) {
  // Builds a TDateTime from calendar fields with zero milliseconds, in whatever zone the caller
  // means.
  return fw::ComposeDateTime(fw::EncodeDate(y, mo, d), fw::EncodeTime(h, mi, s, 0));
}

// A stream that fails every write, as a full disk would.
class FullDiskStream : public fw::TMemoryStream {
 public:
  // The item turns this exception into error 1 with the exception's text, as
  // BodyProgressAndStreams checks.
  int64_t Write(const void*, int64_t) override { throw fw::EWriteError(u"Disk full"); }
};

// A stream that keeps only the end of the furthest write.
class ExtentStream : public fw::TStream {
 public:
  // Stores no bytes, only the position and the furthest end, so gigabytes can be written without
  // memory; reads return nothing and SetSize is ignored.
  int64_t Read(void*, int64_t) override { return 0; }
  // For example, 16384 bytes written at 0 give End 16384; seeking back to 0 and writing 10 more
  // leaves End at 16384.
  int64_t Write(const void*, int64_t count) override {
    FPosition += count;
    End = std::max(End, FPosition);
    return count;
  }
  int64_t Seek(int64_t offset, fw::TSeekOrigin origin) override {
    // Any origin other than soBeginning counts as relative to the current position, soEnd
    // included.
    FPosition = origin == fw::soBeginning ? offset : FPosition + offset;
    return FPosition;
  }
  void SetSize(int64_t) override {}
  int64_t End = 0;

 private:
  int64_t FPosition = 0;
};

}  // namespace

TEST(ItemTransfer, GetRecordsResponseAndReportsInOrder) {
  const std::string body = Pattern(50000);  // outlives the server that sends it
  HttpTestServer server;
  server.On("/dir/file", [&](const HttpRequest&, HttpResponseWriter& w) {
    w.Header("Content-Type", "  text/plain  ")
        .Header("Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT")
        .Body(body);
  });
  Queue queue;
  TDownloadItem* item = queue.Add(server.Url("/dir/file?x=1#part"));
  // An empty user agent is not sent empty: the request carries "DW" instead, as checked below.
  item->InternetOptions()->SetUserAgent(u"");

  item->Process();

  EXPECT_EQ(item->State(), DS_PROCESSED);
  EXPECT_EQ(item->dwError(), 0u);
  EXPECT_EQ(item->Progress(), 100);
  EXPECT_EQ(item->DataSize(), body.size());
  EXPECT_EQ(Bytes(*item), body);
  EXPECT_EQ(item->iStatusCode, 200);
  // The server's padded "  text/plain  " is kept without its surrounding spaces.
  EXPECT_EQ(item->ActualType(), u"text/plain");
  EXPECT_EQ(item->ActualURL(), item->URL()) << "no Location: the item's own address";
  EXPECT_EQ(item->LastModified(), At(1994, 11, 6, 8, 49, 37));
  EXPECT_EQ(item->hInet.load(), nullptr);
  EXPECT_EQ(item->hSession.load(), nullptr);

  const HttpRequest request = server.LastRequest();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/dir/file?x=1") << "the fragment is not sent";
  // Unlike the target, the default referrer keeps the fragment.
  EXPECT_EQ(request.Header("Referer"), "/dir/file?x=1#part") << "no referrer: the request path";
  // A Range line goes out even with no range set, open from byte 0.
  EXPECT_EQ(request.Header("Range"), "bytes=0-");
  EXPECT_EQ(request.Header("User-Agent"), "DW");
  EXPECT_FALSE(request.HasHeader("Cookie"));
  EXPECT_FALSE(request.HasHeader("Pragma"));

  // Reports come as start (0%, Processing), header (announced size), any body reports, then final
  // (Completed).
  ASSERT_GE(queue.reports.size(), 3u);
  const Report& start = queue.reports.front();
  EXPECT_FALSE(start.headerLoaded);
  EXPECT_EQ(start.progressText, u"0%");
  EXPECT_EQ(start.statusText, u"Processing");
  const Report& header = queue.reports[1];
  EXPECT_TRUE(header.headerLoaded);
  EXPECT_EQ(header.dataSize, body.size()) << "the header report carries the announced size";
  const Report& last = queue.reports.back();
  EXPECT_EQ(last.state, DS_PROCESSED);
  EXPECT_EQ(last.progressText, u"Completed");
  // HeaderLoaded is set for the header report and is clear again after the run.
  EXPECT_FALSE(item->HeaderLoaded());
}

TEST(ItemTransfer, StatusOutcomes) {
  HttpTestServer server;
  struct Case {
    int status;
    TDownloadState state;
    uint32_t error;
    std::u16string text;
  };
  // With NoRedirect, a redirect status with a Location counts as processed, except 300 and 305.
  // Each failing status gets code 2 and a text chosen by status: Access denied for 401, File not
  // found for 404, "HTTP Error: N" otherwise.
  const Case cases[] = {
      {200, DS_PROCESSED, 0, u""},
      {206, DS_PROCESSED, 0, u""},
      {302, DS_PROCESSED, 0, u""},
      {301, DS_PROCESSED, 0, u""},
      {303, DS_PROCESSED, 0, u""},
      {307, DS_PROCESSED, 0, u""},
      {308, DS_PROCESSED, 0, u""},
      {300, DS_ERROR, 2, u"HTTP Error: 300"},  // a Location, but no redirect to follow
      {305, DS_ERROR, 2, u"HTTP Error: 305"},
      {399, DS_ERROR, 2, u"HTTP Error: 302"},  // 302 without a Location: nothing to follow
      {304, DS_ERROR, 2, u"HTTP Error: 304"},
      {401, DS_ERROR, 2, u"Access denied"},
      {404, DS_ERROR, 2, u"File not found"},
      {416, DS_ERROR, 2, u"HTTP Error: 416"},
  };
  server.OnPrefix("/status/", [&](const HttpRequest& request, HttpResponseWriter& w) {
    // "/status/" is 8 characters long, so "/status/404" yields 404.
    const int status = std::stoi(request.Path().substr(8));
    // Statuses from 300 to 308 other than 304 all get a Location at /elsewhere, 300 and 305
    // included, so their failure is decided by the item and not by a missing Location.
    if ((status >= 300 && status <= 308) && status != 304) {
      w.Redirect(status, server.Url("/elsewhere"));
    } else if (status == 399) {
      w.Status(302).Body("no Location");
    } else if (status == 401) {
      w.Status(401).Header("WWW-Authenticate", "Basic realm=\"r\"").Body("no");
    } else if (status == 304) {
      w.Status(304).Body("");
    } else if (status == 206) {
      // A partial answer names its range; one without would not be trusted.
      w.Status(206).Header("Content-Range", "bytes 0-3/4").Body("body");
    } else {
      w.Status(status).Body("body");
    }
  });
  for (const Case& c : cases) {
    TDownloadItem item(nullptr);
    item.SetURL(fw::FromAnsi(server.Url("/status/" + std::to_string(c.status))));
    item.SetNoRedirect(true);
    item.SetUserName(u"user");
    item.SetUserPassword(u"wrong");
    server.ClearRequests();
    item.Process();
    EXPECT_EQ(item.State(), c.state) << c.status;
    // The 399 route answers 302, which is the code the item records.
    EXPECT_EQ(item.iStatusCode, c.status == 399 ? 302 : c.status);
    EXPECT_EQ(item.dwError(), c.error) << c.status;
    EXPECT_EQ(item.ErrorString(), c.text) << c.status;
    EXPECT_EQ(item.Progress(), 100);
    // WinInet sends the connection's credentials only in answer to a challenge, so a refusal
    // takes it two requests (one without them, one with them).
    if (!(kSystemAuthentication && c.status == 401)) {
      EXPECT_EQ(server.RequestCount(), 1u) << "one attempt only for " << c.status;
    }
    // Only the redirect statuses that end processed take the Location as ActualURL; 200 and 206
    // keep the item's own address.
    if (c.state == DS_PROCESSED && c.status != 200 && c.status != 206) {
      EXPECT_EQ(item.ActualURL(), fw::FromAnsi(server.Url("/elsewhere")));
    }
  }
}

TEST(ItemTransfer, NonAsciiAddressesLeaveEncodedOnce) {
  HttpTestServer server;
  server.OnPrefix("/", [](const HttpRequest&, HttpResponseWriter& w) { w.Body("ok"); });
  struct Case {
    std::u16string path;
    std::string target;
  };
  // Characters outside ASCII go out as UTF-8 percent escapes, escapes already present are kept,
  // spaces become %20 in path and query alike, and the fragment is cut even when it holds such
  // characters; a four-byte character takes four escapes.
  const Case cases[] = {
      {u"/soubor-\u010D.exe", "/soubor-%C4%8D.exe"},
      {u"/caf\u00E9.png", "/caf%C3%A9.png"},
      {u"/\u65E5\u672C/?q=\u65E5\u672C", "/%E6%97%A5%E6%9C%AC/?q=%E6%97%A5%E6%9C%AC"},
      {u"/caf%C3%A9.png?a=%20", "/caf%C3%A9.png?a=%20"},  // already encoded: kept as it is
      {u"/a b.txt?x=a b", "/a%20b.txt?x=a%20b"},
      {u"/\U0001F600#frag\u00E9", "/%F0%9F%98%80"},
  };
  for (const Case& c : cases) {
    TDownloadItem item(nullptr);
    // server.Url("") is the bare base address, so each path brings its own leading slash.
    item.SetURL(fw::FromAnsi(server.Url("")) + c.path);
    item.Process();
    EXPECT_EQ(item.State(), DS_PROCESSED) << c.target << ": " << fw::ToUtf8(item.ErrorString());
    EXPECT_EQ(server.LastRequest().target, c.target);
    // The encoding applies only to what is sent; URL() returns the text as it was set.
    EXPECT_EQ(item.URL(), fw::FromAnsi(server.Url("")) + c.path) << "the item keeps its address";
  }

  // A host with letters outside ASCII is asked for in its IDNA form; one that has none fails
  // before anything is sent.
  InstalledClient client;
  // Every connection goes to loopback on the server's port, so a made-up host name can be tested
  // here.
  client->HostsToLoopback = true;
  const String port = fw::IntToStr(server.Port());
  TDownloadItem idna(nullptr);
  idna.SetURL(u"http://B\u00FCcher.example:" + port + u"/idna");
  idna.Process();
  EXPECT_EQ(idna.State(), DS_PROCESSED) << fw::ToUtf8(idna.ErrorString());
  ASSERT_EQ(client->HostsAsked.size(), 1u);
  // The host is lower-cased and sent in its ACE form.
  EXPECT_EQ(client->HostsAsked[0], "xn--bcher-kva.example");
  EXPECT_EQ(server.LastRequest().target, "/idna");

  server.ClearRequests();
  TDownloadItem refused(nullptr);
  // U+FFFD in the host cannot be converted, so the run fails with Invalid URL before any
  // connection: HostsAsked still holds one name and the server saw no request.
  refused.SetURL(u"http://bad\uFFFDhost.example:" + port + u"/x");
  refused.Process();
  EXPECT_EQ(refused.State(), DS_ERROR);
  EXPECT_EQ(refused.dwError(), static_cast<uint32_t>(ERROR_INTERNET_INVALID_URL));
  EXPECT_EQ(refused.ErrorString(), u"Invalid URL");
  EXPECT_EQ(client->HostsAsked.size(), 1u);
  EXPECT_EQ(server.RequestCount(), 0u);
}

// TLS follows the scheme: https to the TLS server succeeds, http to it never completes a
// handshake, and https to the plain server fails, so neither failing case yields a recorded TLS
// request.
TEST(ItemTransfer, TlsFollowsTheSchemeNotThePort) {
  HttpTestServer tls(HttpTestServer::TR_TLS);
  HttpTestServer plain;
  // The servers ask for credentials: WinInet sends them only in answer to a challenge.
  for (HttpTestServer* server : {&tls, &plain}) {
    // Without Authorization the route answers 401 with a challenge; with it, the body "secret".
    server->On("/s", [](const HttpRequest& request, HttpResponseWriter& w) {
      if (!request.HasHeader("Authorization")) {
        w.Status(401).Header("WWW-Authenticate", "Basic realm=\"s\"").Body("no");
        return;
      }
      w.Body("secret");
    });
  }
  // Makes the test's authority trusted; the empty CA file set at the end of the test undoes it.
  kal::test::TrustTestAuthority();
  struct Case {
    std::string url;
    bool succeeds;
  };
  const Case cases[] = {
      // A TLS server records only requests that came through a completed handshake.
      {"https://127.0.0.1:" + std::to_string(tls.Port()) + "/s", true},
      {"http://127.0.0.1:" + std::to_string(tls.Port()) + "/s", false},
      {"https://127.0.0.1:" + std::to_string(plain.Port()) + "/s", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    tls.ClearRequests();
    plain.ClearRequests();
    TDownloadItem item(nullptr);
    item.SetURL(fw::FromAnsi(c.url));
    item.SetUserName(u"user");
    item.SetUserPassword(u"pass");
    item.Process();
    if (c.succeeds) {
      EXPECT_EQ(item.State(), DS_PROCESSED) << fw::ToUtf8(item.ErrorString());
      EXPECT_EQ(Bytes(item), "secret");
      ASSERT_GE(tls.RequestCount(), 1u);
      EXPECT_FALSE(tls.LastRequest().Header("Authorization").empty())
          << "the credentials went inside the TLS channel";
      continue;
    }
    EXPECT_EQ(item.State(), DS_ERROR);
    EXPECT_NE(item.dwError(), 0u);
    EXPECT_EQ(item.DataSize(), 0u) << "nothing is written on failure";
    EXPECT_EQ(item.DataStream->Size(), 0);
    EXPECT_EQ(tls.RequestCount(), 0u);
    // The plain server may see requests, but never one with credentials.
    for (const HttpRequest& request : plain.Requests()) {
      EXPECT_FALSE(request.HasHeader("Authorization")) << "credentials sent in clear";
    }
  }
  SetInternetClientCaFile(u"");
}

TEST(ItemTransfer, ActualUrlIsWhereTheResourceIs) {
  HttpTestServer server;
  server.OnRedirect("/dir", 301, server.Url("/dir/"));
  server.OnContent("/dir/", "index");
  server.On("/a/moved", [](const HttpRequest&, HttpResponseWriter& w) {
    w.Status(302).Header("Location", "../other/x?q=1").Body("");
  });
  server.OnContent("/plain", "plain");
  struct Case {
    std::string path;
    bool noRedirect;
    std::string actual;  // empty: the item's own URL, as written
  };
  // A followed redirect ends at "/dir/"; an unfollowed one resolves "../other/x?q=1" against
  // "/a/moved", where ".." climbs from "/a/" to "/", giving "/other/x?q=1"; without a redirect
  // ActualURL is the item's URL, fragment and all.
  const Case cases[] = {
      {"/dir", false, "/dir/"},                   // followed: the address the client ended at
      {"/a/moved", true, "/other/x?q=1"},         // not followed: the Location, resolved
      {"/plain#part", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TDownloadItem item(nullptr);
    item.SetURL(fw::FromAnsi(server.Url(c.path)));
    item.SetNoRedirect(c.noRedirect);
    item.Process();
    EXPECT_EQ(item.State(), DS_PROCESSED) << fw::ToUtf8(item.ErrorString());
    EXPECT_EQ(item.ActualURL(), c.actual.empty() ? item.URL() : fw::FromAnsi(server.Url(c.actual)));
  }
}

TEST(ItemTransfer, FailuresNameTheirCauseAfterTheTableText) {
  if (kSystemTexts) GTEST_SKIP() << kSystemTextsReason;
  // A certificate no one vouches for, though the test authority is trusted.
  HttpTestServer tls(HttpTestServer::TR_TLS_UNTRUSTED);
  tls.OnContent("/s", "secret");
  kal::test::TrustTestAuthority();
  TDownloadItem item(nullptr);
  item.SetURL(fw::FromAnsi(tls.Url("/s")));
  item.Process();
  SetInternetClientCaFile(u"");
  EXPECT_EQ(item.State(), DS_ERROR);
  const String table = InternetErrorText(static_cast<int32_t>(item.dwError()));
  const String text = item.ErrorString();
  // With table text T the form is "T (cause)": it starts with T and " (", ends with ")" and is
  // more than 3 characters longer than T, so the cause is not empty.
  EXPECT_GT(text.size(), table.size() + 3) << fw::ToUtf8(text);
  EXPECT_EQ(text.rfind(table + u" (", 0), 0u) << fw::ToUtf8(text);
  EXPECT_EQ(text.back(), u')') << fw::ToUtf8(text);
  EXPECT_EQ(item.DataSize(), 0u);
}

TEST(ItemTransfer, ConnectionChecks) {
  HttpTestServer server;
  server.OnContent("/a", "abc");
  InstalledClient client;
  // Every question about the connection is answered "offline" for the rest of the test.
  client->ConnectedState = [] { return false; };

  {  // Offline and a remote address: nothing is tried, only the final report goes out.
    Queue queue;
    // A .invalid host is not local, so the offline answer applies.
    TDownloadItem* item = queue.Add("http://offline.invalid/a");
    item->Process();
    EXPECT_EQ(item->State(), DS_ERROR);
    EXPECT_EQ(item->dwError(), 2u);
    EXPECT_EQ(item->ErrorString(), u"Not connected");
    EXPECT_EQ(item->Progress(), 100);
    ASSERT_EQ(queue.reports.size(), 1u);
    EXPECT_EQ(queue.reports[0].state, DS_ERROR);
  }
  {  // Offline, but the address is local: both checks pass.
    TDownloadItem item(nullptr);
    item.SetURL(fw::FromAnsi(server.Url("/a")));
    item.Process();
    EXPECT_EQ(item.State(), DS_PROCESSED);
    EXPECT_EQ(Bytes(item), "abc");
  }
  {  // A forced run asks nothing at all.
    client->ConnectedStateAsked = 0;
    TDownloadItem item(nullptr);
    item.SetURL(fw::FromAnsi(server.Url("/a")));
    item.InternetOptions()->SetForceInternetCheck(true);
    item.Process();
    EXPECT_EQ(item.State(), DS_PROCESSED);
    EXPECT_EQ(client->ConnectedStateAsked.load(), 0);
  }
}

TEST(ItemTransfer, PlatformFailuresKeepTheirCodeAndText) {
  {  // Name resolution fails while sending.
    HttpTestServer server;
    InstalledClient client;
    // The send fails with this code, so nothing reaches the server; the item keeps 12007 and gives
    // the table's text for it.
    client->FailSendWith = ERROR_INTERNET_NAME_NOT_RESOLVED;
    TDownloadItem item(nullptr);
    item.SetURL(fw::FromAnsi(server.Url("/a")));
    item.Process();
    EXPECT_EQ(item.State(), DS_ERROR);
    EXPECT_EQ(item.dwError(), 12007u);
    EXPECT_EQ(item.ErrorString(), u"Name not resolved");
  }
  {  // Nobody listens.
    TDownloadItem item(nullptr);
    kal::test::ClosedLoopbackPort closed;
    item.SetURL(fw::FromAnsi(closed.Url("/a")));
    item.Process();
    EXPECT_EQ(item.State(), DS_ERROR);
    EXPECT_EQ(item.dwError(), 12029u);
    // WinInet names no cause of its own for a refused connection: the table's text alone.
    EXPECT_EQ(item.ErrorString().rfind(kSystemTexts ? u"Cannot connect" : u"Cannot connect (", 0), 0u)
        << "the table's text, then the client's cause: " << fw::ToUtf8(item.ErrorString());
    EXPECT_EQ(item.Progress(), 100);
  }
}

TEST(ItemTransfer, FtpFileAndServersOwnError) {
  FtpTestServer ftp;
  // Without a usable FTP test server the test is skipped, not failed.
  if (!ftp.Ok()) GTEST_SKIP() << ftp.Error();
  const std::string content = Pattern(40000);
  ASSERT_TRUE(ftp.PutFile("dir/a.bin", content));

  TDownloadItem item(nullptr);
  item.SetURL(fw::FromAnsi(ftp.Url("/dir/a.bin")));
  item.SetUserName(u"kal");
  item.SetUserPassword(u"secret");
  item.Process();
  EXPECT_EQ(item.State(), DS_PROCESSED) << fw::ToUtf8(item.ErrorString());
  EXPECT_EQ(Bytes(item), content);
  EXPECT_GT(item.LastModified(), 0.0);
  // The time in milliseconds is rounded to whole seconds and must be even: 08:49:36 would pass,
  // 08:49:37 would not.
  EXPECT_EQ(std::fmod(std::round(fw::DateTimeToMSecs(item.LastModified()) / 1000.0), 2.0), 0.0)
      << "listing times have two-second resolution";

  // A name outside ASCII reaches the server as UTF-8.
  ASSERT_TRUE(ftp.PutFile("dir/soubor-\xC4\x8D.bin", "ftp utf-8"));
  TDownloadItem named(nullptr);
  // The file was stored under the UTF-8 bytes C4 8D, the form of U+010D, so the item must send the
  // name as UTF-8 to find it.
  named.SetURL(fw::FromAnsi(ftp.Url("/dir/")) + u"soubor-\u010D.bin");
  named.SetUserName(u"kal");
  named.SetUserPassword(u"secret");
  named.Process();
  EXPECT_EQ(named.State(), DS_PROCESSED) << fw::ToUtf8(named.ErrorString());
  EXPECT_EQ(Bytes(named), "ftp utf-8");

  // A missing file in a header-only run: the server's reply replaces the generic extended error.
  TDownloadItem missing(nullptr);
  missing.SetURL(fw::FromAnsi(ftp.Url("/dir/none.bin")));
  missing.SetUserName(u"kal");
  missing.SetUserPassword(u"secret");
  missing.SetCheckOnly(true);
  missing.Process();
  EXPECT_EQ(missing.State(), DS_ERROR);
  EXPECT_NE(missing.dwError(), 12003u);
  EXPECT_NE(missing.dwError(), 0u);
  EXPECT_NE(missing.ErrorString(), u"Extended error");
  EXPECT_FALSE(missing.ErrorString().empty());
}

TEST(ItemTransfer, ContentTypeFilter) {
  HttpTestServer server;
  // The route answers with the Content-Type named in the request's X-Type, and with 404 when
  // X-Missing is present, so each case sets its answer through the item's Headers.
  server.OnPrefix("/t", [](const HttpRequest& request, HttpResponseWriter& w) {
    const std::string type = request.Header("X-Type");
    w.Status(request.HasHeader("X-Missing") ? 404 : 200);
    if (!type.empty()) w.Header("Content-Type", type);
    w.Body("x");
  });
  struct Case {
    std::u16string resultType;
    std::u16string excluded;
    std::string contentType;
    bool missing;
    bool accepted;
  };
  // ResultType lists accepted types, one per line, compared with regard to case: "text/html"
  // accepts "text/html; charset=utf-8", "text/HTML" refuses "text/html". An exclusion wins over an
  // acceptance, a list of only a line break accepts nothing, and a response without Content-Type
  // passes.
  const Case cases[] = {
      {u"text/html", u"", "text/html; charset=utf-8", false, true},
      {u"", u"image/", "image/png", false, false},
      {u"text/html\r\nimage/png", u"", "image/png", false, true},
      {u"text/HTML", u"", "text/html", false, false},
      {u"image/", u"image/png", "image/png", false, false},
      {u"\r\n", u"", "text/html", false, false},
      {u"text/html", u"", "", false, true},
      {u"text/html", u"", "image/gif", true, false},
  };
  for (const Case& c : cases) {
    TDownloadItem item(nullptr);
    item.SetURL(fw::FromAnsi(server.Url("/t")));
    item.SetResultType(c.resultType);
    if (!c.excluded.empty()) item.ExcludedTypes()->Add(c.excluded);
    String headers = u"X-Type: " + fw::FromAnsi(c.contentType);
    if (c.missing) headers += u"\r\nX-Missing: 1";
    item.SetHeaders(headers);
    item.Process();
    const std::string what = fw::ToUtf8(c.resultType) + " / " + c.contentType;
    if (c.accepted) {
      EXPECT_EQ(item.State(), DS_PROCESSED) << what;
      EXPECT_EQ(Bytes(item), "x") << what;
    } else {
      EXPECT_EQ(item.State(), DS_ERROR) << what;
      EXPECT_EQ(item.dwError(), 412u) << what << " (a refused type replaces a status error)";
      EXPECT_EQ(item.ErrorString(), u"Precond failed") << what;
      EXPECT_EQ(item.DataSize(), 0u) << what;
    }
  }
}

TEST(ItemTransfer, RangeHeaders) {
  HttpTestServer server;
  server.OnContent("/r", Pattern(1000));
  struct Case {
    int64_t start, end;
    std::string header;
  };
  // End 0 leaves the range open, a negative end asks for the last bytes (0 and -500 give
  // "bytes=-500"), an end equal to the start is treated as open (5 and 5 give "bytes=5-"), and
  // offsets past 32 bits are written in full.
  const Case cases[] = {
      {0, 0, "bytes=0-"},          {100, 0, "bytes=100-"},   {100, 199, "bytes=100-199"},
      {0, -500, "bytes=-500"},     {5, 5, "bytes=5-"},       {6000000000, 6000000001, "bytes=6000000000-6000000001"},
  };
  for (const Case& c : cases) {
    TDownloadItem item(nullptr);
    item.SetURL(fw::FromAnsi(server.Url("/r")));
    item.SetRangeStart(c.start);
    item.SetRangeEnd(c.end);
    item.Process();
    EXPECT_EQ(server.LastRequest().Header("Range"), c.header);
    // RangeHeaderLine gives the same value the request carried, after "Range: ".
    EXPECT_EQ(fw::ToAnsi(fw::FromAnsi(RangeHeaderLine(c.start, c.end))), "Range: " + c.header);
  }
  // A caller's own Range line in Headers wins over the computed one.
  TDownloadItem item(nullptr);
  item.SetURL(fw::FromAnsi(server.Url("/r")));
  item.SetHeaders(u"Range: bytes=10-19");
  item.Process();
  EXPECT_EQ(server.LastRequest().Header("Range"), "bytes=10-19");
  EXPECT_EQ(item.iStatusCode, 206);
  // Bytes 10 to 19 of the pattern are "klmnopqrst", delivered under status 206.
  EXPECT_EQ(Bytes(item), Pattern(1000).substr(10, 10));
}

TEST(ItemTransfer, CookiesOutAndIn) {
  HttpTestServer server;
  server.On("/c", [](const HttpRequest&, HttpResponseWriter& w) {
    // A long head: the cookie comes after more than a kilobyte of other headers.
    for (int i = 0; i < 20; ++i) w.Header("X-Filler-" + std::to_string(i), std::string(80, 'f'));
    // Twenty headers of 80-character values put well over 1600 bytes before this line.
    w.SetCookie("sid=42; Path=/; Expires=Wed, 09 Jun 2100 10:18:14 GMT").Body("ok");
  });
  TDownloadItem item(nullptr);
  item.SetURL(fw::FromAnsi(server.Url("/c")));
  item.SetCookies()->Add(u"a=1");
  item.SetCookies()->Add(u"b=2");
  item.GetCookies()->Add(u"stale=1");
  item.Process();
  ASSERT_EQ(item.State(), DS_PROCESSED);

  // The Cookie line sent must equal CookieRequestHeader of SetCookies, the two cookies joined with
  // "; ".
  const std::string expected = CookieRequestHeader(*item.SetCookies());
  EXPECT_EQ("Cookie: " + server.LastRequest().Header("Cookie"), expected);
  const String received = item.GetCookies()->Text();
  EXPECT_NE(received.find(u"sid=42"), String::npos) << fw::ToUtf8(received);
  EXPECT_EQ(received.find(u"stale"), String::npos) << "received cookies start empty each run";
  EXPECT_EQ(received.find(u"Path"), String::npos) << "attributes dropped by default";

  // Nothing keeps the received cookie for later requests: an item sends only what it was given.
  TDownloadItem later(nullptr);
  later.SetURL(fw::FromAnsi(server.Url("/c")));
  later.Process();
  ASSERT_EQ(later.State(), DS_PROCESSED);
  EXPECT_FALSE(server.LastRequest().HasHeader("Cookie")) << server.LastRequest().Header("Cookie");
}

TEST(ItemTransfer, PostSendsBodyHeadersAndReferrer) {
  HttpTestServer server;
  server.On("/form", [](const HttpRequest& r, HttpResponseWriter& w) { w.Body("got " + r.body); });
  struct Case {
    TPostData data;
    std::string body;
  };
  // A String body is narrowed to single bytes (U+00E9 to 0xE9), a byte vector keeps its NUL and a
  // number sends no body; the form Content-Type goes out only with a body.
  const Case cases[] = {
      {String(u"a=1&b=\u00E9"), "a=1&b=\xE9"},
      {std::vector<uint8_t>{'x', 0, 'y'}, std::string("x\0y", 3)},
      {int64_t{5}, ""},
  };
  for (const Case& c : cases) {
    TDownloadItem item(nullptr);
    item.SetURL(fw::FromAnsi(server.Url("/form")));
    item.SetVerb(IV_POST);
    item.SetPostData(c.data);
    item.SetReferer(u"http://127.0.0.1/from");
    item.SetHeaders(u"X-Extra: 1");
    item.SetReload(true);
    item.Process();
    ASSERT_EQ(item.State(), DS_PROCESSED);
    const HttpRequest request = server.LastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, c.body);
    EXPECT_EQ(request.Header("Referer"), "http://127.0.0.1/from");
    EXPECT_EQ(request.Header("X-Extra"), "1");
    EXPECT_EQ(request.Header("Pragma"), "no-cache");
    EXPECT_EQ(request.Header("Content-Type"),
              c.body.empty() ? "" : "application/x-www-form-urlencoded");
  }
}

TEST(ItemTransfer, ReferrerToAnotherHostCarriesOnlyTheOrigin) {
  HttpTestServer server;
  server.OnContent("/r", "ok");
  struct Case {
    std::u16string referrer;
    std::string sent;  // empty: no Referer header at all
  };
  // The same host gets the full referrer; another host gets only scheme, host and port with a
  // slash, the host's case kept; an https referrer is dropped for this http server, even on the
  // same host; a plain path goes out percent-encoded as UTF-8.
  const Case cases[] = {
      {u"http://127.0.0.1/from?q=1", "http://127.0.0.1/from?q=1"},  // the same host
      {u"http://Other.example:8080/dir/page.html?secret=1#x", "http://Other.example:8080/"},
      {u"http://other.example/p", "http://other.example/"},
      {u"https://other.example:443/p", ""},  // from https to http: none
      {u"https://127.0.0.1/p", ""},
      {u"/from/č", "/from/%C4%8D"},     // no web address: as it is, in wire form
  };
  for (const Case& c : cases) {
    TDownloadItem item(nullptr);
    item.SetURL(fw::FromAnsi(server.Url("/r")));
    item.SetReferer(c.referrer);
    item.Process();
    ASSERT_EQ(item.State(), DS_PROCESSED);
    const HttpRequest request = server.LastRequest();
    EXPECT_EQ(request.Header("Referer"), c.sent) << fw::ToUtf8(c.referrer);
    EXPECT_EQ(request.HasHeader("Referer"), !c.sent.empty()) << fw::ToUtf8(c.referrer);
  }
}

TEST(ItemTransfer, StopsFromTheHandlers) {
  HttpTestServer server;
  const std::string body = Pattern(300000);
  server.OnContent("/big", body);

  {  // Stopped at the first report: nothing is connected, the stop is the recorded error.
    Queue queue;
    TDownloadItem* item = queue.Add(server.Url("/big"));
    // Terminate takes effect here because the first report already shows the item processing; the
    // stop is seen before connecting, so no request is made and error 6 is recorded.
    queue.onProgress = [](TDownloadItem* sender) { sender->Terminate(); };
    item->Process();
    EXPECT_EQ(item->State(), DS_ERROR);
    EXPECT_EQ(item->dwError(), 6u);
    EXPECT_EQ(item->ErrorString(), u"Stopped");
    EXPECT_EQ(item->Progress(), 100);
    EXPECT_EQ(queue.reports.size(), 1u) << "a stopped run sends no final report";
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_EQ(item->hInet.load(), nullptr);
  }
  {  // A size limit: stop and fail in the header report.
    Queue queue;
    TDownloadItem* item = queue.Add(server.Url("/big"));
    queue.onProgress = [](TDownloadItem* sender) {
      if (!sender->HeaderLoaded()) return;
      // Setting Terminated directly with an error of one's own keeps that error: the run ends as
      // 8, "Too large", and stores no body.
      sender->Terminated = true;
      sender->SetError(8, u"Too large");
    };
    item->Process();
    EXPECT_EQ(item->State(), DS_ERROR);
    EXPECT_EQ(item->dwError(), 8u);
    EXPECT_EQ(item->ErrorString(), u"Too large");
    EXPECT_EQ(item->DataSize(), 0u);
    EXPECT_EQ(item->DataStream->Size(), 0);
  }
  {  // A stop in the header report without an error leaves a clean, empty result.
    Queue queue;
    TDownloadItem* item = queue.Add(server.Url("/big"));
    queue.onProgress = [](TDownloadItem* sender) {
      if (sender->HeaderLoaded()) sender->Terminated = true;
    };
    item->Process();
    EXPECT_EQ(item->State(), DS_PROCESSED);
    EXPECT_EQ(item->dwError(), 0u);
    EXPECT_EQ(item->DataSize(), 0u);
  }
  {  // A stop noticed between two reads: processed, yet marked stopped.
    Queue queue;
    TDownloadItem* item = queue.Add(server.Url("/big"));
    queue.onProgress = [](TDownloadItem* sender) {
      // The first body report has data and no header flag, so the stop falls between reads; the
      // run ends processed with error 6, holding only the bytes read before it.
      if (!sender->HeaderLoaded() && sender->DataSize() > 0) sender->Terminated = true;
    };
    item->Process();
    EXPECT_EQ(item->State(), DS_PROCESSED);
    EXPECT_EQ(item->dwError(), 6u);
    EXPECT_EQ(item->ErrorString(), u"Stopped");
    EXPECT_GT(item->DataSize(), 0u);
    EXPECT_LT(item->DataSize(), body.size());
    EXPECT_EQ(Bytes(*item), body.substr(0, item->DataSize()))
        << "the stream holds exactly what arrived, not the announced length";
  }
}

TEST(ItemTransfer, TerminateFromAnotherThread) {
  const std::string body = Pattern(200000);  // outlives the server that sends it
  HttpTestServer server;
  server.On("/hang", [](const HttpRequest&, HttpResponseWriter& w) { w.Hang(); });
  server.On("/slow", [&](const HttpRequest&, HttpResponseWriter& w) {
    // 1000 bytes every 300 ms would take about a minute for 200000 bytes, so only the stop can end
    // the run early.
    w.Trickle(body, 1000, 300);
  });

  {  // While the request waits for its response.
    TDownloadItem item(nullptr);
    item.SetURL(fw::FromAnsi(server.Url("/hang")));
    std::thread stopper([&] {
      // An ASSERT inside the lambda returns only from the lambda, so without the request the item
      // is not stopped.
      ASSERT_TRUE(server.WaitForRequests(1, 5s));
      item.Terminate();
    });
    const auto started = std::chrono::steady_clock::now();
    item.Process();
    stopper.join();
    // The stop must unblock the waiting request: the run ends less than 5 s after it started, with
    // the cancel code and its table text.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(item.State(), DS_ERROR);
    EXPECT_EQ(item.dwError(), static_cast<uint32_t>(ERROR_INTERNET_OPERATION_CANCELLED));
    EXPECT_EQ(item.ErrorString(), InternetErrorText(item.dwError()));
  }
  {  // While the body arrives: the blocked read fails with the client's code.
    TDownloadItem item(nullptr);
    item.SetURL(fw::FromAnsi(server.Url("/slow")));
    std::thread stopper([&] {
      // Polls every 5 ms until data has arrived or the run has ended, so Terminate falls while the
      // body is being read.
      while (item.DataSize() == 0 && item.State() != DS_PROCESSED && item.State() != DS_ERROR) {
        fw::Sleep(5);
      }
      item.Terminate();
    });
    item.Process();
    stopper.join();
    EXPECT_TRUE(item.Terminated);
    EXPECT_EQ(item.State(), DS_ERROR);
    EXPECT_EQ(item.dwError(), static_cast<uint32_t>(ERROR_INTERNET_OPERATION_CANCELLED));
    EXPECT_LT(item.DataSize(), body.size());
  }
}

// A stop that comes while a failed try is being closed, before the next one is due, ends the run
// there: no further try, no wait for it.
TEST(ItemTransfer, StopBetweenTriesEndsTheRun) {
  HttpTestServer server;
  server.On("/busy", [](const HttpRequest&, HttpResponseWriter& w) { w.Status(503).Body("busy"); });
  InstalledClient client;
  // Each retry second lasts 2000 ms in this test; it and the hook are set back right after the
  // run, before an ASSERT could leave the test with them in place.
  TDownloadItem::SetRetrySecondForTesting(2000);
  TDownloadItem item(nullptr);
  item.SetURL(fw::FromAnsi(server.Url("/busy")));
  item.InternetOptions()->SetTries(3);
  bool stopped = false;
  // The failed 503 try is closed while the item shows DS_ERROR; Terminate is called then, once,
  // and although three tries are allowed the server must see only one request.
  client->BeforeClose = [&] {
    if (!stopped && item.State() == DS_ERROR) {
      stopped = true;
      item.Terminate();
    }
  };
  item.Process();
  client->BeforeClose = nullptr;
  TDownloadItem::SetRetrySecondForTesting(1000);
  ASSERT_TRUE(stopped) << "the failed try was never closed while it showed its failure";
  EXPECT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(item.State(), DS_ERROR);
  EXPECT_EQ(item.iStatusCode, 503);
}

TEST(ItemTransfer, EachHandleClosedOnceWhenStopsRaceTheCleanUp) {
  HttpTestServer server;
  // 3000 bytes in 1000-byte pieces 2 ms apart keep each transfer short, so stop delays of up to 8
  // ms land at different points of the run.
  server.On("/t", [](const HttpRequest&, HttpResponseWriter& w) { w.Trickle(Pattern(3000), 1000, 2); });
  InstalledClient client;
  // The fixed seed makes the 40 delays the same on every run.
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    TDownloadItem item(nullptr);
    item.SetURL(fw::FromAnsi(server.Url("/t")));
    const int delayUs = static_cast<int>(random() % 8000);
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
      item.Terminate();
    });
    item.Process();
    stopper.join();
    EXPECT_TRUE(item.State() == DS_PROCESSED || item.State() == DS_ERROR);
    EXPECT_EQ(item.hInet.load(), nullptr);
    EXPECT_EQ(item.hSession.load(), nullptr);
  }
  // The client stays installed for all 40 rounds, so this covers every root and connection handle
  // they opened.
  for (const auto& [handle, closes] : client->Closes()) {
    EXPECT_LE(closes, 1) << "a root or connection handle was closed twice";
  }
}

TEST(ItemTransfer, HeaderOnlyRun) {
  HttpTestServer server;
  server.OnContent("/h", Pattern(1234));
  server.On("/huge", [](const HttpRequest&, HttpResponseWriter& w) {
    // Content-Length 99999999999 exceeds 4294967295, the largest 32-bit value; only 3 body bytes
    // follow before the close, which a header-only run does not store.
    w.Raw("HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\nabc").Close();
  });
  TDownloadItem item(nullptr);
  item.SetURL(fw::FromAnsi(server.Url("/h")));
  item.SetCheckOnly(true);
  item.Process();
  EXPECT_EQ(item.State(), DS_PROCESSED);
  EXPECT_EQ(item.DataSize(), 1234u) << "a header-only run keeps the announced size";
  EXPECT_EQ(item.DataStream->Size(), 0);
  EXPECT_EQ(item.Progress(), 100);

  TDownloadItem huge(nullptr);
  huge.SetURL(fw::FromAnsi(server.Url("/huge")));
  huge.SetCheckOnly(true);
  huge.Process();
  EXPECT_EQ(huge.State(), DS_PROCESSED);
  EXPECT_EQ(huge.DataSize(), 0u) << "a length beyond 32 bits is no announced size";
}

TEST(ItemTransfer, BodyProgressAndStreams) {
  HttpTestServer server;
  server.OnContent("/eight", "12345678");
  server.On("/chunked", [](const HttpRequest&, HttpResponseWriter& w) { w.Chunked({"abc", "defg"}); });
  // Not a ranged resource: a range from byte 0 of an empty one is unsatisfiable (416).
  server.On("/empty", [](const HttpRequest&, HttpResponseWriter& w) { w.Body(""); });
  InstalledClient client;

  {  // Each one-byte block moves the progress by 12.5 points, rounded half to even.
    TDownloadItem item(nullptr);
    std::vector<int32_t> seen;
    // With one-byte reads, Progress is sampled before each of nine reads, the ninth finding the
    // end: 8 bytes in 12.5-point steps give 12.5, 37.5, 62.5 and 87.5, rounded half to even to 12,
    // 38, 62 and 88.
    client->ReadCap = 1;
    client->BeforeRead = [&] { seen.push_back(item.Progress()); };
    item.SetURL(fw::FromAnsi(server.Url("/eight")));
    item.Process();
    client->ReadCap = 0;
    client->BeforeRead = nullptr;
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 12, 25, 38, 50, 62, 75, 88, 100}));
    EXPECT_EQ(Bytes(item), "12345678");
  }
  {  // Without an announced size the progress stays 0 until the end.
    TDownloadItem item(nullptr);
    std::vector<int32_t> seen;
    client->BeforeRead = [&] { seen.push_back(item.Progress()); };
    item.SetURL(fw::FromAnsi(server.Url("/chunked")));
    item.Process();
    client->BeforeRead = nullptr;
    for (int32_t p : seen) EXPECT_EQ(p, 0);
    EXPECT_EQ(item.Progress(), 100);
    EXPECT_EQ(Bytes(item), "abcdefg");
    EXPECT_EQ(item.DataSize(), 7u);
  }
  {  // An empty body.
    TDownloadItem item(nullptr);
    item.SetURL(fw::FromAnsi(server.Url("/empty")));
    item.Process();
    EXPECT_EQ(item.State(), DS_PROCESSED) << fw::ToUtf8(item.ErrorString());
    EXPECT_EQ(item.DataSize(), 0u);
  }
  {  // A persist stream takes the body from its position 0; the memory stream stays empty.
    fw::TMemoryStream persist;
    // The body overwrites the first 8 of these 17 bytes from position 0 and the stream is not cut,
    // so "old cont" becomes "12345678" and "ents here" stays.
    persist.WriteBuffer("old contents here", 17);
    TDownloadItem item(nullptr);
    item.SetURL(fw::FromAnsi(server.Url("/eight")));
    item.PersistStream = &persist;
    item.Process();
    EXPECT_EQ(item.State(), DS_PROCESSED);
    EXPECT_EQ(item.DataStream->Size(), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(persist.Memory()), 17), "12345678ents here");
  }
  {  // A stream that cannot take the data ends the run through the exception path.
    FullDiskStream full;
    TDownloadItem item(nullptr);
    item.SetURL(fw::FromAnsi(server.Url("/eight")));
    item.PersistStream = &full;
    // Error 1 and the exception's text are recorded, and hInet is already null again.
    item.Process();
    EXPECT_EQ(item.State(), DS_ERROR);
    EXPECT_EQ(item.dwError(), 1u);
    EXPECT_EQ(item.ErrorString(), u"Disk full");
    EXPECT_EQ(item.hInet.load(), nullptr);
  }
}

TEST(ItemTransfer, LargeBodiesArriveWholeInMemoryHeldOnce) {
  // Bodies past the first block are read straight into the item's memory; the cases cover
  // reserved room (heap-sized and page-mapped), no announced length, reads shorter than asked
  // and a body cut short.
  const std::string medium = Pattern(3 << 20);
  const std::string large = Pattern(20 << 20);
  std::vector<std::string> pieces;
  // Cuts the 3 MiB body (3145728 bytes) into 32 chunks: 31 of 100000 bytes and a last one of
  // 45728.
  for (size_t at = 0; at < medium.size(); at += 100000) pieces.push_back(medium.substr(at, 100000));
  HttpTestServer server;
  server.On("/medium", [&](const HttpRequest&, HttpResponseWriter& w) { w.Body(medium); });
  server.On("/large", [&](const HttpRequest&, HttpResponseWriter& w) { w.Body(large); });
  server.On("/chunked", [&](const HttpRequest&, HttpResponseWriter& w) { w.Chunked(pieces); });
  // The route drops the connection after the first MiB of the announced body, the one case that
  // must end in DS_ERROR.
  server.On("/cut", [&](const HttpRequest&, HttpResponseWriter& w) { w.DropAfter(medium, 1 << 20); });

  struct Case {
    const char* path;
    uint32_t readCap;
    const std::string& body;
    bool announced;
    bool whole;
  };
  // Caps of 7000 and 70001 make the real reads shorter than asked; 0 leaves them uncut.
  const Case cases[] = {
      {"/medium", 0, medium, true, true},      {"/medium", 7000, medium, true, true},
      {"/large", 0, large, true, true},        {"/chunked", 0, medium, false, true},
      {"/chunked", 70001, medium, false, true}, {"/cut", 0, medium, true, false},
  };
  InstalledClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " reads of at most " + std::to_string(c.readCap));
    client->ReadCap = c.readCap;
    client->LargestReadAsked = 0;
    TDownloadItem item(nullptr);
    item.SetURL(fw::FromAnsi(server.Url(c.path)));
    item.Process();
    // ReadCap cuts only what the real read gets, so the asked size stays 16384 in each case.
    EXPECT_EQ(client->LargestReadAsked, 16384u) << "every read asks for one block, in place or not";
    const std::string got = Bytes(item);
    EXPECT_EQ(item.DataSize(), got.size());
    if (!c.whole) {
      EXPECT_EQ(item.State(), DS_ERROR);
      EXPECT_LT(got.size(), c.body.size());
      EXPECT_TRUE(got == c.body.substr(0, got.size())) << "what arrived is kept, in order";
      continue;
    }
    EXPECT_EQ(item.State(), DS_PROCESSED) << fw::ToUtf8(item.ErrorString());
    EXPECT_EQ(item.dwError(), 0u);
    ASSERT_EQ(got.size(), c.body.size());
    EXPECT_TRUE(got == c.body) << "the body arrived in another order or with gaps";
    if (c.announced) {
      // For the 3 MiB body the capacity must stay under 3 MiB plus an eighth, 3538944 bytes.
      EXPECT_LT(item.DataStream->Capacity(), static_cast<int64_t>(c.body.size() + c.body.size() / 8))
          << "the announced room is used as it is; the end of the body does not grow it";
    }
  }
}

TEST(ItemTransfer, BodyReportsAreSpaced) {
  HttpTestServer server;
  server.On("/stream", [](const HttpRequest&, HttpResponseWriter& w) {
    // 24 blocks of 16384 bytes, 50 ms apart, keep the run going for over a second.
    w.Trickle(Pattern(16384 * 24), 16384, 50);
  });
  InstalledClient client;
  Queue queue;
  TDownloadItem* item = queue.Add(server.Url("/stream"));
  const uint32_t started = fw::GetTickCount();
  item->Process();
  const uint32_t elapsed = fw::GetTickCount() - started;
  ASSERT_EQ(item->State(), DS_PROCESSED);
  ASSERT_GE(elapsed, 1000u);
  const size_t bodyReports = queue.BodyReports();
  EXPECT_GE(bodyReports, 2u);
  // After the first, body reports must be spaced at least 500 ms apart: 1200 ms allows at most 1 +
  // 2 = 3.
  EXPECT_LE(bodyReports, 1 + elapsed / 500);
  // The first block is reported at once, whatever size the network delivered it in.
  ASSERT_GE(queue.reports.size(), 3u);
  ASSERT_FALSE(client->ReadsDelivered.empty());
  EXPECT_GT(client->ReadsDelivered.front(), 0u);
  // reports[2] follows the start and header reports, so it is the first body report and must carry
  // exactly the first read's size.
  EXPECT_EQ(queue.reports[2].dataSize, client->ReadsDelivered.front());
}

TEST(ItemTransfer, WritePositionSurvivesFourGibibytes) {
  HttpTestServer server;
  // No announced length: the fake reads decide how much arrives.
  server.On("/z", [](const HttpRequest&, HttpResponseWriter& w) { w.Chunked({}); });
  InstalledClient client;
  // 4 GiB is 262144 blocks of 16384 bytes, so kBlocks is 262145 and the stream must end at
  // 4294983680; a position wrapped at 32 bits would put the last block at 0 and leave End at
  // 4294967296.
  constexpr uint64_t kBlocks = (4ull << 30) / 16384 + 1;
  uint64_t delivered = 0;
  // Fills nothing and reports each read full-sized until kBlocks reads, then reports 0, the end of
  // the body.
  client->FakeRead = [&](void*, uint32_t size) -> uint32_t {
    if (delivered == kBlocks) return 0;
    ++delivered;
    return size;
  };
  ExtentStream extent;
  TDownloadItem item(nullptr);
  item.SetURL(fw::FromAnsi(server.Url("/z")));
  item.PersistStream = &extent;
  item.Process();
  EXPECT_EQ(item.State(), DS_PROCESSED);
  EXPECT_EQ(static_cast<uint64_t>(extent.End), kBlocks * 16384)
      << "blocks past 4 GiB go after the earlier ones, not over them";
}

TEST(ItemTransfer, LocalFileThroughFileUrl) {
  const std::filesystem::path dir = kal::test::FreshTestDirectory("kal_item");
  const std::filesystem::path file = dir / "local.bin";
  const std::string content = Pattern(70000);
  kal::test::WriteFile(file, content);
  const fw::TDateTime local = At(2001, 2, 3, 4, 5, 7);
  // The file time is set from the local time through UTC, so the item is expected to report it in
  // local time.
  std::filesystem::last_write_time(file, fw::DateTimeToFileTime(fw::LocalToUTC(local)));

  Queue queue;
  // The address starts empty; the file URL is set on the next line.
  TDownloadItem* item = queue.Add("");
  item->SetURL(FileUrl(file));
  item->Process();
  EXPECT_EQ(item->State(), DS_PROCESSED) << fw::ToUtf8(item->ErrorString());
  EXPECT_EQ(Bytes(*item), content);
  ASSERT_GE(queue.reports.size(), 2u);
  EXPECT_TRUE(queue.reports[1].headerLoaded);
  EXPECT_EQ(queue.reports[1].dataSize, content.size()) << "the file's size is the expected size";
  // 04:05:07 comes back as 04:05:06: the odd second is dropped.
  EXPECT_EQ(item->LastModified(), At(2001, 2, 3, 4, 5, 6)) << "local time, two-second resolution";

  // A name outside ASCII, or written with escapes, or followed by a query, names the same file
  // for the size and date as for the content.
  kal::test::WriteFile(dir / fw::ToPath(u"soubor-\u010D a.bin"), "named");
  for (const String& url :
       {FileUrl(dir / fw::ToPath(u"soubor-\u010D a.bin")), FileUrl(dir) + u"/soubor-%C4%8D%20a.bin?x=1"}) {
    Queue namedQueue;
    TDownloadItem* other = namedQueue.Add("");
    other->SetURL(url);
    other->Process();
    EXPECT_EQ(other->State(), DS_PROCESSED) << fw::ToUtf8(url);
    EXPECT_EQ(Bytes(*other), "named");
    ASSERT_GE(namedQueue.reports.size(), 2u);
    EXPECT_EQ(namedQueue.reports[1].dataSize, 5u) << fw::ToUtf8(url);
  }

  TDownloadItem missing(nullptr);
  missing.SetURL(FileUrl(dir / "none.bin"));
  missing.Process();
  EXPECT_EQ(missing.State(), DS_ERROR);
  EXPECT_NE(missing.dwError(), 0u);
  kal::test::RemoveTree(dir);
}

TEST(ItemTransfer, FileRouteReadsOnlyRegularFiles) {
  const std::filesystem::path dir = kal::test::FreshTestDirectory("kal_item_special");
  // A directory, and off Windows a FIFO, must fail instead of being read.
  std::filesystem::create_directories(dir / "folder");
  std::vector<std::filesystem::path> paths = {dir / "folder"};
#if !defined(_WIN32)
  // Windows has no FIFO in its file system (its named pipes live apart from files).
  const std::filesystem::path fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  paths.push_back(fifo);
#endif

  for (const std::filesystem::path& path : paths) {
    SCOPED_TRACE(path.string());
    TDownloadItem item(nullptr);
    item.SetURL(FileUrl(path));
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    // Process runs on its own thread so that a run blocked on the FIFO shows up through the 30 s
    // wait.
    std::thread runner([&] {
      item.Process();
      done.set_value();
    });
    if (ended.wait_for(30s) != std::future_status::ready) {
#if !defined(_WIN32)
      // Still waiting for a writer: give it one so that the run can end, and fail the case.
      const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      // Opening for writing without blocking succeeds only while a reader holds the FIFO open;
      // closing at once gives that reader end of file, so the join can return.
      if (writer >= 0) close(writer);
#endif
      ADD_FAILURE() << "the file route waited on a file that is not a regular one";
    }
    runner.join();
    EXPECT_EQ(item.State(), DS_ERROR);
    EXPECT_NE(item.dwError(), 0u);
    EXPECT_EQ(item.DataSize(), 0u);
  }
  kal::test::RemoveTree(dir);
}

TEST(ItemTransfer, LastModifiedParse) {
  struct Case {
    std::u16string text;
    fw::TDateTime expected;
  };
  const fw::TDateTime rfc = At(1994, 11, 6, 8, 49, 37);
  // RFC 1123 and RFC 850 forms parse, a "Date: " prefix is tolerated, single digits and a
  // lower-case month pass without a zone, and +0200 gives the same time as GMT; the asctime form,
  // impossible dates, hour 24, a missing time and a 20-digit year give 0.
  const Case cases[] = {
      {u"Sun, 06 Nov 1994 08:49:37 GMT", rfc},
      {u"Sunday, 06-Nov-94 08:49:37 GMT", rfc},
      {u"Date: Sun, 06 Nov 1994 08:49:37 GMT", rfc},
      {u"Sun, 6 nov 1994 8:49:37", rfc},
      {u"Sun, 06 Nov 1994 08:49:37 +0200", rfc},
      {u"Thu, 29 Feb 2024 23:59:59 GMT", At(2024, 2, 29, 23, 59, 59)},
      {u"06 Nov 1994", 0},
      {u"Sun Nov  6 08:49:37 1994", 0},
      {u"Sun, 31 Apr 1994 08:49:37 GMT", 0},
      {u"Sun, 06 Nov 1994 24:00:00 GMT", 0},
      {u"Sun, 06 Foo 1994 08:49:37 GMT", 0},
      {u"Sun, 32 Nov 1994 08:49:37 GMT", 0},
      {u"Sun, 06 Nov 1994", 0},
      {u"Sun, 06 Nov 99999999999999999999 08:49:37 GMT", 0},
      {u"", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseHttpDate(c.text), c.expected) << fw::ToUtf8(c.text);
  }

  // A date that does not parse leaves no modification date on the item.
  HttpTestServer server;
  server.On("/d", [](const HttpRequest&, HttpResponseWriter& w) {
    w.Header("Last-Modified", "yesterday").Body("x");
  });
  TDownloadItem item(nullptr);
  item.SetURL(fw::FromAnsi(server.Url("/d")));
  item.Process();
  EXPECT_EQ(item.State(), DS_PROCESSED);
  EXPECT_EQ(item.LastModified(), 0.0);
}
