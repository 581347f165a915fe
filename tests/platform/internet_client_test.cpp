/*
 * Tests the internet client returned by GetInternetClient, a WinInet-style API of open, connect,
 * request, send, read, query, option and close calls, against loopback HTTP, TLS, FTP and proxy
 * test servers that each test starts for itself. A Session holds a direct root handle, and its
 * Connect and Request build connection and request handles beneath it. Query, ReadAll,
 * LastResponseText and FinalUrl read results back, and failures are checked through GetLastError
 * and the last response info. The platform constants relax or skip checks where, on Windows, the
 * system library decides the behaviour. Tests that change the CA file or the default limits put
 * them back before they end.
 */
#include "platform/internet/InternetClient.h"

#include <gtest/gtest.h>

#include <unistd.h>

#if !defined(_WIN32)
#include <curl/curl.h>
#include <sys/syscall.h>
#endif

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/internet/InternetClientErrors.h"
#include "servers/FtpTestServer.h"
#include "servers/HttpTestServer.h"
#include "servers/LoopbackSocket.h"
#include "servers/ProxyTestServer.h"
#include "common/TestTrust.h"

using namespace kal::platform;
using kal::fw::String;
using kal::test::FtpTestServer;
using kal::test::HttpRequest;
using kal::test::HttpResponseWriter;
using kal::test::HttpTestServer;
using kal::test::ProxyTestServer;
using Ms = std::chrono::milliseconds;

namespace {

// Shorthand for the client that every helper and test here calls.
TInternetClient& Client() { return GetInternetClient(); }

// What the system's internet library decides for itself on Windows, where cases that check the
// client's own rules cannot hold.
#if defined(_WIN32)
constexpr bool kSystemConnectWait = true;
// On Windows, the FTP find-file checks and the FTP URL read are skipped.
constexpr bool kWineFtpListing = true;
// On Windows an FTP resume offset is not honoured, so every file transfer starts at 0.
constexpr bool kSystemFtpRestart = true;
// Gates the redirect tests, which are skipped with kSystemRedirectsReason on Windows.
constexpr bool kSystemRedirects = true;
// Gates the test of failure texts, which is skipped with kSystemTextsReason on Windows.
constexpr bool kSystemTexts = true;
// The connection's credentials go out only in answer to a challenge, and a connection the server
// drops before any answer is an aborted one.
constexpr bool kSystemChallengedCredentials = true;
// The second error accepted when an http URL reaches a TLS server, which drops the connection
// before it answers.
constexpr uint32_t kDroppedBeforeAnswer = ERROR_INTERNET_CONNECTION_ABORTED;
#else
// Elsewhere every check runs against the client's own rules.
constexpr bool kSystemConnectWait = false;
constexpr bool kWineFtpListing = false;
constexpr bool kSystemFtpRestart = false;
constexpr bool kSystemRedirects = false;
constexpr bool kSystemTexts = false;
constexpr bool kSystemChallengedCredentials = false;
// Without the system library, a connection dropped before any answer reads as a reset.
constexpr uint32_t kDroppedBeforeAnswer = ERROR_INTERNET_CONNECTION_RESET;
#endif
// Message of the GTEST_SKIP in each redirect test.
constexpr const char* kSystemRedirectsReason =
    "WinInet follows redirects by its own rules (statuses, method and body, hop limit), and with "
    "its cookie jar off it carries no cookie set on the way to the next hop";
// Message of the GTEST_SKIP in the failure-text test.
constexpr const char* kSystemTextsReason =
    "WinInet names failures in its own words and takes any answer without a status line for an "
    "HTTP/0.9 body; it has no header size limit";

// A root handle that goes direct (the machine's proxy settings must not reroute loopback tests).
class Session {
 public:
  // The agent string comes back as the User-Agent header in the request tests, and empty proxy
  // strings go with direct access. The root stays null if the open fails.
  Session() { root = Client().InternetOpenW(u"kal-test", INTERNET_OPEN_TYPE_DIRECT, u"", u"", 0); }
  ~Session() {
    // Closing the root also takes every connection and request made under it, as the handle tests
    // show. Because of that, a test that closes the root itself sets it to null first.
    if (root) Client().InternetCloseHandle(root);
  }
  HINTERNET Connect(int port, uint32_t service = INTERNET_SERVICE_HTTP, const std::string& user = "",
                    const std::string& password = "", uint32_t flags = 0) {
    return Client().InternetConnectA(root, "127.0.0.1", static_cast<uint16_t>(port), user, password, service,
                                     flags, 0);
  }
  // Opens and sends one request; null when any step fails (the last error says why).
  HINTERNET Request(int port, const std::string& path, uint32_t flags = 0, const std::string& verb = "GET",
                    const String& headers = u"", const std::string& body = "") {
    // Only the secure bit goes to the connection; all the flags go to the request open below.
    HINTERNET connection = Connect(port, INTERNET_SERVICE_HTTP, "", "", flags & INTERNET_FLAG_SECURE);
    if (!connection) return nullptr;
    // Opens the request with no version, no referrer and no accept types.
    HINTERNET request = Client().HttpOpenRequestA(connection, verb, path, "", "", nullptr, flags, 0);
    if (!request) return nullptr;
    // An empty body goes out as size 0, so body.data() is never read.
    if (!Client().HttpSendRequestW(request, headers, body.data(), static_cast<uint32_t>(body.size())))
      return nullptr;
    return request;
  }
  // Public so that tests can set options on it or clear it after closing it themselves.
  HINTERNET root = nullptr;
};

// Returns the header's text as the client reports it, or nullopt when the call fails; GetLastError
// then tells a missing header from one longer than the 1024-byte buffer.
std::optional<std::string> Query(HINTERNET request, uint32_t level) {
  std::vector<char> buffer(1024);
  uint32_t length = static_cast<uint32_t>(buffer.size());
  // The call rewrites length to the value's size without its terminator, so "404" comes back as
  // three bytes. The null index asks for the first occurrence.
  if (!Client().HttpQueryInfoA(request, level, buffer.data(), length, nullptr)) return std::nullopt;
  return std::string(buffer.data(), length);
}

// Reads the whole body in blocks of `block` bytes; false when a read fails.
bool ReadAll(HINTERNET handle, std::string& out, uint32_t block = 16384) {
  std::vector<char> buffer(block);
  for (;;) {
    uint32_t n = 0;
    // n is the count delivered by this one read, from 0 up to block.
    if (!Client().InternetReadFile(handle, buffer.data(), block, n)) return false;
    EXPECT_LE(n, block);
    // A successful read of zero bytes is the end of the body; an empty body ends on the first
    // read.
    if (n == 0) return true;
    out.append(buffer.data(), n);
  }
}

// Returns the client's last failure text as ANSI, with its error number in code, or an empty
// string when the call itself fails.
std::string LastResponseText(uint32_t& code) {
  char16_t buffer[256];
  uint32_t length = 256;
  // length goes in as the room in char16_t units and comes back as the text's length.
  if (!Client().InternetGetLastResponseInfoW(code, buffer, length)) return "";
  return kal::fw::ToAnsi(std::u16string_view(buffer, length));
}

// Measures f on the steady clock, truncated to whole milliseconds.
template <typename F>
Ms TimeOf(F f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start);
}

// Byte i is 'a' + (i*7 mod 26), so the pattern starts "ahovc..." and repeats every 26 bytes.
// Because of this, a block that is lost, repeated or put in the wrong place changes the comparison
// unless it is shifted by a multiple of 26.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i * 7 % 26);
  return s;
}

}  // namespace

// Status, text, typed and raw header queries on one response, and a body whose end is known only
// at connection close.
TEST(InternetClientHttp, StatusAndHeaderQueries) {
  HttpTestServer server;
  server.On("/doc", [](const HttpRequest&, HttpResponseWriter& w) {
    w.Status(404, "Not Found")
        .Header("Content-Type", "text/html; charset=utf-8")
        .Header("Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT")
        .SetCookie("a=1; Path=/")
        .SetCookie("b=2")
        .Body("missing");
  });
  server.On("/nolength", [](const HttpRequest&, HttpResponseWriter& w) {
    w.Raw("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil close").Close();
  });
  Session s;
  HINTERNET r = s.Request(server.Port(), "/doc");
  ASSERT_TRUE(r) << GetLastError();
  EXPECT_EQ(Query(r, HTTP_QUERY_STATUS_CODE), "404");
  EXPECT_EQ(Query(r, HTTP_QUERY_STATUS_TEXT), "Not Found");
  EXPECT_EQ(Query(r, HTTP_QUERY_CONTENT_TYPE), "text/html; charset=utf-8");
  // The length is that of the seven-byte body "missing", which the writer sends as the
  // Content-Length.
  EXPECT_EQ(Query(r, HTTP_QUERY_CONTENT_LENGTH), "7");
  EXPECT_EQ(Query(r, HTTP_QUERY_LAST_MODIFIED), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_FALSE(Query(r, HTTP_QUERY_LOCATION));
  // A missing header fails with its own error number rather than returning empty text.
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_HTTP_HEADER_NOT_FOUND));

  // With HTTP_QUERY_FLAG_NUMBER the status comes back as a binary 32-bit value, so the buffer is a
  // uint32_t with a byte length.
  uint32_t status = 0, length = sizeof status;
  ASSERT_TRUE(Client().HttpQueryInfoA(r, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, length, nullptr));
  EXPECT_EQ(status, 404u);

  // Raw header: lines separated by NUL and closed by a second NUL; the CR LF form ends with an
  // empty line. Both keep every Set-Cookie line.
  auto raw = Query(r, HTTP_QUERY_RAW_HEADERS);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->rfind("HTTP/1.1 404 Not Found", 0), 0u);
  // The embedded NULs need the explicit length of 41; without it the string would end at the first
  // NUL.
  EXPECT_NE(raw->find(std::string("\0Set-Cookie: a=1; Path=/\0Set-Cookie: b=2\0", 41)), std::string::npos);
  // The final NUL is the second one that closes the list, so the reported length counts it.
  EXPECT_EQ(raw->back(), '\0');
  EXPECT_EQ(raw->find("\r"), std::string::npos);
  auto crlf = Query(r, HTTP_QUERY_RAW_HEADERS_CRLF);
  ASSERT_TRUE(crlf);
  EXPECT_NE(crlf->find("\r\nSet-Cookie: a=1; Path=/\r\nSet-Cookie: b=2\r\n"), std::string::npos);
  // The CR LF form ends with the blank line that follows the last header.
  EXPECT_EQ(crlf->substr(crlf->size() - 4), "\r\n\r\n");

  // Repeated headers are reached through the index.
  char cookie[64];
  // The test never changes index; the client moves it past each value it returns, so the loop
  // visits every Set-Cookie in order until the call fails.
  uint32_t index = 0;
  std::vector<std::string> cookies;
  for (;;) {
    uint32_t len = sizeof cookie;
    if (!Client().HttpQueryInfoA(r, HTTP_QUERY_SET_COOKIE, cookie, len, &index)) break;
    cookies.emplace_back(cookie, len);
  }
  EXPECT_EQ(cookies, (std::vector<std::string>{"a=1; Path=/", "b=2"}));

  std::string body;
  ASSERT_TRUE(ReadAll(r, body));
  EXPECT_EQ(body, "missing");

  // With no Content-Length the length query fails, yet ReadAll still gets the whole body once the
  // server closes.
  HINTERNET plain = s.Request(server.Port(), "/nolength");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(Query(plain, HTTP_QUERY_CONTENT_LENGTH));
  body.clear();
  ASSERT_TRUE(ReadAll(plain, body));
  EXPECT_EQ(body, "until close");
}

// A query into too small a buffer fails with ERROR_INSUFFICIENT_BUFFER, reports the size it needs
// and writes nothing.
TEST(InternetClientHttp, QueryThatDoesNotFitReportsTheRoomNeeded) {
  HttpTestServer server;
  server.OnContent("/x", "x", "application/x-very-long-type-name");
  Session s;
  HINTERNET r = s.Request(server.Port(), "/x");
  ASSERT_TRUE(r);
  // 33 characters, so the room asked for below is 34, the text plus its terminator.
  const std::string type = "application/x-very-long-type-name";
  char buffer[64];
  std::memset(buffer, '#', sizeof buffer);
  // 10 bytes cannot hold the 34 needed.
  uint32_t length = 10;
  EXPECT_FALSE(Client().HttpQueryInfoA(r, HTTP_QUERY_CONTENT_TYPE, buffer, length, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(length, type.size() + 1);
  EXPECT_EQ(buffer[0], '#');  // nothing written
  // Exactly the room asked for is enough.
  ASSERT_TRUE(Client().HttpQueryInfoA(r, HTTP_QUERY_CONTENT_TYPE, buffer, length, nullptr));
  // On success length drops back to 33, the text alone, and the terminator sits just after it.
  EXPECT_EQ(std::string(buffer, length), type);
  EXPECT_EQ(buffer[length], '\0');

  uint32_t number = 0;
  // A numeric query needs 4 bytes for its uint32_t; 2 makes it report 4.
  length = 2;
  EXPECT_FALSE(Client().HttpQueryInfoA(r, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &number, length, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(length, 4u);
}

// Bodies come whole however they are framed or sent and whatever block size the reader uses.
TEST(InternetClientHttp, BodiesArriveWhole) {
  const std::string big = Pattern(300000);
  HttpTestServer server;
  server.OnContent("/plain", big);
  // With 4-byte reads the chunks of 6, 5 and 5 bytes must be cut and joined across chunk
  // boundaries.
  server.On("/chunked", [](const HttpRequest&, HttpResponseWriter& w) { w.Chunked({"alpha-", "beta-", "gamma"}); });
  // The first 4000 bytes arrive over several separate writes, so reads must not end on a short
  // delivery.
  server.On("/trickle", [&](const HttpRequest&, HttpResponseWriter& w) { w.Trickle(big.substr(0, 4000), 500, 5); });
  // An empty body must read as success with nothing in it.
  server.OnContent("/empty", "");
  struct Case {
    const char* path;
    std::string expected;
    uint32_t block;
  } cases[] = {
      {"/plain", big, 16384}, {"/plain", big, 1000}, {"/chunked", "alpha-beta-gamma", 4},
      {"/trickle", big.substr(0, 4000), 16384}, {"/empty", "", 16384},
  };
  Session s;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " block " + std::to_string(c.block));
    HINTERNET r = s.Request(server.Port(), c.path);
    ASSERT_TRUE(r) << GetLastError();
    std::string body;
    ASSERT_TRUE(ReadAll(r, body, c.block)) << GetLastError();
    EXPECT_EQ(body, c.expected);
  }
}

// A connection lost partway through a body fails the read instead of passing for its end.
TEST(InternetClientHttp, ConnectionDroppedMidBodyFailsTheRead) {
  HttpTestServer server;
  server.On("/drop", [](const HttpRequest&, HttpResponseWriter& w) { w.DropAfter(Pattern(100000), 30000); });
  Session s;
  HINTERNET r = s.Request(server.Port(), "/drop");
  ASSERT_TRUE(r);
  std::string body;
  EXPECT_FALSE(ReadAll(r, body));
  uint32_t code = GetLastError();
  // Whether the loss is seen as a reset or an abort depends on how the socket reports it, so
  // either number passes.
  EXPECT_TRUE(code == static_cast<uint32_t>(ERROR_INTERNET_CONNECTION_RESET) ||
              code == static_cast<uint32_t>(ERROR_INTERNET_CONNECTION_ABORTED))
      << code;
  // Any bytes delivered before the failure are a prefix of what the server sent.
  EXPECT_EQ(body, Pattern(100000).substr(0, body.size()));  // what arrived is intact
}

// Headers added before the send, the send's own headers, the flags and the body all reach the
// server as the add modes say.
TEST(InternetClientHttp, RequestHeadersBodyAndFlagsReachTheServer) {
  HttpTestServer server;
  server.On("/form", [](const HttpRequest& r, HttpResponseWriter& w) { w.Body("got " + r.body); });
  Session s;
  HINTERNET c = s.Connect(server.Port());
  HINTERNET r = Client().HttpOpenRequestA(c, "POST", "/form?q=1#frag-is-callers", "", "http://ref/", nullptr,
                                          INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_RELOAD |
                                              INTERNET_FLAG_PRAGMA_NOCACHE, 0);
  ASSERT_TRUE(r);
  ASSERT_TRUE(Client().HttpAddRequestHeadersA(r, "Range: bytes=100-", HTTP_ADDREQ_FLAG_ADD_IF_NEW));
  // ADD_IF_NEW does not add a second header with the same name.
  EXPECT_FALSE(Client().HttpAddRequestHeadersA(r, "Range: bytes=5-", HTTP_ADDREQ_FLAG_ADD_IF_NEW));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_HTTP_HEADER_ALREADY_EXISTS));
  // REPLACE of a header that was never added fails rather than adding it.
  EXPECT_FALSE(Client().HttpAddRequestHeadersA(r, "X-Absent: 1", HTTP_ADDREQ_FLAG_REPLACE));
  // A trailing CR LF on the added line is accepted and not sent as an empty header.
  ASSERT_TRUE(Client().HttpAddRequestHeadersA(r, "Cookie: a=1\r\n", HTTP_ADDREQ_FLAG_ADD));
  ASSERT_TRUE(Client().HttpAddRequestHeadersA(r, "X-Old: 1", HTTP_ADDREQ_FLAG_ADD));
  // REPLACE overwrites the earlier X-Old, so the server sees 2 alone.
  ASSERT_TRUE(Client().HttpAddRequestHeadersA(r, "X-Old: 2", HTTP_ADDREQ_FLAG_REPLACE));
  ASSERT_TRUE(Client().HttpAddRequestHeadersA(r, "CONTENT-TYPE:application/x-www-form-urlencoded", HTTP_ADDREQ_FLAG_ADD));
  const std::string body = "name=value&x=%20";
  // The send's Range replaces the Range added before, so only bytes=0-9 is sent.
  ASSERT_TRUE(Client().HttpSendRequestW(r, u"X-Extra: e\r\nRange: bytes=0-9\r\n", body.data(),
                                        static_cast<uint32_t>(body.size())));
  std::string reply;
  ASSERT_TRUE(ReadAll(r, reply));
  EXPECT_EQ(reply, "got " + body);

  HttpRequest got = server.LastRequest();
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.target, "/form?q=1%23frag-is-callers");
  EXPECT_EQ(got.Header("Range"), "bytes=0-9");  // the send's own headers win
  EXPECT_EQ(got.HeaderValues("Range").size(), 1u);
  EXPECT_EQ(got.Header("Cookie"), "a=1");
  EXPECT_EQ(got.Header("X-Old"), "2");
  EXPECT_EQ(got.Header("X-Extra"), "e");
  EXPECT_EQ(got.Header("Referer"), "http://ref/");
  EXPECT_EQ(got.Header("User-Agent"), "kal-test");
  EXPECT_EQ(got.Header("Cache-Control"), "no-cache");
  EXPECT_EQ(got.Header("Pragma"), "no-cache");
  EXPECT_EQ(got.HeaderValues("Content-Type"), std::vector<std::string>{"application/x-www-form-urlencoded"});
  // The POST body goes out at once, with no Expect header asking for a 100-continue first.
  EXPECT_FALSE(got.HasHeader("Expect"));
}

// A redirect is followed by default; with NO_AUTO_REDIRECT the 302 and its Location are handed
// back instead.
TEST(InternetClientHttp, RedirectsFollowedOrReported) {
  HttpTestServer server;
  server.OnRedirect("/old", 302, "/new");
  server.OnContent("/new", "new content", "text/plain");
  Session s;
  HINTERNET followed = s.Request(server.Port(), "/old");
  ASSERT_TRUE(followed);
  EXPECT_EQ(Query(followed, HTTP_QUERY_STATUS_CODE), "200");
  std::string body;
  ASSERT_TRUE(ReadAll(followed, body));
  EXPECT_EQ(body, "new content");

  HINTERNET kept = s.Request(server.Port(), "/old", INTERNET_FLAG_NO_AUTO_REDIRECT);
  ASSERT_TRUE(kept);
  EXPECT_EQ(Query(kept, HTTP_QUERY_STATUS_CODE), "302");
  EXPECT_EQ(Query(kept, HTTP_QUERY_LOCATION), "/new");
}

// Returns the URL the request finally reached, after any redirects. A failure returns "error" and
// its number, so a comparison shows the cause instead of matching by chance.
std::string FinalUrl(HINTERNET request) {
  char buffer[1024];
  uint32_t length = sizeof buffer;
  if (!Client().InternetQueryOptionA(request, INTERNET_OPTION_URL, buffer, length)) return "error " + std::to_string(GetLastError());
  return std::string(buffer, length);
}

// Only 301, 302, 303, 307 and 308 with a Location are followed; 300, 304 and 305 are handed back
// as they are, and so is a 302 without a Location.
TEST(InternetClientRedirects, OnlyTheFiveStatusesWithALocationAreFollowed) {
  if (kSystemRedirects) GTEST_SKIP() << kSystemRedirectsReason;
  HttpTestServer server;
  server.OnContent("/target", "arrived");
  for (int code : {300, 301, 302, 303, 304, 305, 307, 308})
    server.On("/r" + std::to_string(code), [code](const HttpRequest&, HttpResponseWriter& w) {
      w.Status(code).Header("Location", "/target").Body("moved");
    });
  server.On("/nolocation", [](const HttpRequest&, HttpResponseWriter& w) { w.Status(302).Body("stay"); });
  struct Case {
    std::string path;
    int status;  // the final answer's
  } cases[] = {{"/r300", 300}, {"/r301", 200}, {"/r302", 200}, {"/r303", 200}, {"/r304", 304},
               {"/r305", 305}, {"/r307", 200}, {"/r308", 200}, {"/nolocation", 302}};
  Session s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HINTERNET r = s.Request(server.Port(), c.path);
    ASSERT_TRUE(r) << GetLastError();
    EXPECT_EQ(Query(r, HTTP_QUERY_STATUS_CODE), std::to_string(c.status));
    // A followed redirect ends at /target with 200; any other answer keeps the requested path as
    // the final URL.
    EXPECT_EQ(FinalUrl(r), server.Url(c.status == 200 ? "/target" : c.path));
    // Each request is closed before the next one is opened on the same root.
    Client().InternetCloseHandle(r);
  }
}

// Cookies set by each hop go to the next hop after the caller's own, and every Set-Cookie of the
// chain comes back with the final answer.
TEST(InternetClientRedirects, CookiesOnTheWayAreSentOnAndReturned) {
  if (kSystemRedirects) GTEST_SKIP() << kSystemRedirectsReason;
  HttpTestServer server;
  server.On("/a", [](const HttpRequest&, HttpResponseWriter& w) {
    w.SetCookie("first=1; Path=/").Redirect(302, "/b");
  });
  server.On("/b", [](const HttpRequest&, HttpResponseWriter& w) {
    w.SetCookie("second=2").SetCookie("gone=x; Max-Age=0").Redirect(301, "/c");
  });
  server.On("/c", [](const HttpRequest& q, HttpResponseWriter& w) { w.SetCookie("third=3").Body(q.Header("Cookie")); });
  Session s;
  HINTERNET r = s.Request(server.Port(), "/a", 0, "GET", u"Cookie: mine=0\r\n");
  ASSERT_TRUE(r) << GetLastError();
  std::string body;
  ASSERT_TRUE(ReadAll(r, body));
  // "gone" is left out because Max-Age=0 expires it at once, and "third" is set only by the final
  // answer, so it is never sent.
  EXPECT_EQ(body, "mine=0; first=1; second=2");
  // The cookies of the redirects come back with the final header, before its own.
  std::vector<std::string> cookies;
  for (uint32_t index = 0;;) {
    char value[256];
    uint32_t length = sizeof value;
    if (!Client().HttpQueryInfoA(r, HTTP_QUERY_SET_COOKIE, value, length, &index)) break;
    cookies.emplace_back(value, length);
  }
  // Every hop's Set-Cookie is listed, the expired one included, in the order of the chain and
  // before the final answer's own.
  EXPECT_EQ(cookies, (std::vector<std::string>{"first=1; Path=/", "second=2", "gone=x; Max-Age=0", "third=3"}));
  std::optional<std::string> raw = Query(r, HTTP_QUERY_RAW_HEADERS);
  ASSERT_TRUE(raw);
  // The 28-byte literal includes the NUL that ends the line in the raw form.
  EXPECT_NE(raw->find(std::string("Set-Cookie: first=1; Path=/\0", 28)), std::string::npos);
}

// Across a redirect, the referrer, the connection's credentials and the cookies go only to the
// same origin; another host gets the referrer's origin alone, and a step from https to http gets
// none of them.
TEST(InternetClientRedirects, ReferrerCredentialsAndCookiesStayWithTheirOrigin) {
  if (kSystemRedirects) GTEST_SKIP() << kSystemRedirectsReason;
  HttpTestServer origin, other, tls(HttpTestServer::TR_TLS);
  auto echo = [](const HttpRequest& q, HttpResponseWriter& w) {
    w.Body(q.Header("Referer") + "|" + q.Header("Authorization") + "|" + q.Header("Cookie"));
  };
  origin.On("/echo", echo);
  other.On("/echo", echo);
  const std::string away = "http://localhost:" + std::to_string(other.Port()) + "/echo";
  for (HttpTestServer* server : {&origin, &tls}) {
    server->On("/same", [](const HttpRequest&, HttpResponseWriter& w) { w.SetCookie("k=v").Redirect(302, "/echo"); });
    server->On("/away", [away](const HttpRequest&, HttpResponseWriter& w) { w.SetCookie("k=v").Redirect(302, away); });
  }
  // Lets the TLS server's certificate pass so that its case reaches the redirect.
  kal::test::TrustTestAuthority();
  const std::string page = origin.Url("/page.html?q=1");
  struct Case {
    HttpTestServer* server;
    std::string path, referrer, expected;
  };
  std::vector<Case> cases = {
      // The same origin: the referrer whole, the credentials, the caller's and the hop's cookies.
      {&origin, "/same", page, page + "|Basic dXNlcjpzZWNyZXQ=|mine=0; k=v"},
      // Another host: its origin alone, nothing else.
      {&origin, "/away", page, "http://127.0.0.1:" + std::to_string(origin.Port()) + "/||"},
  };
  // From https to http: no referrer at all.
  cases.push_back({&tls, "/away", tls.Url("/page.html"), "||"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.referrer);
    Session s;
    // The TLS server needs INTERNET_FLAG_SECURE on both the connection and the request.
    uint32_t flags = c.server == &tls ? INTERNET_FLAG_SECURE : 0;
    HINTERNET con = s.Connect(c.server->Port(), INTERNET_SERVICE_HTTP, "user", "secret", flags);
    HINTERNET r = Client().HttpOpenRequestA(con, "GET", c.path, "", c.referrer, nullptr, flags, 0);
    ASSERT_TRUE(r);
    ASSERT_TRUE(Client().HttpSendRequestW(r, u"Cookie: mine=0\r\n", nullptr, 0)) << GetLastError();
    std::string body;
    ASSERT_TRUE(ReadAll(r, body));
    EXPECT_EQ(body, c.expected);
  }
  // Resets the CA file to empty so that later tests start without it.
  SetInternetClientCaFile(u"");
}

// On a redirect 301 and 302 turn POST into a bodiless GET, 303 turns any method into GET, and 307
// and 308 keep the method, the body and its Content-Type.
TEST(InternetClientRedirects, MethodAndBodyAsTheStatusSays) {
  if (kSystemRedirects) GTEST_SKIP() << kSystemRedirectsReason;
  HttpTestServer server;
  for (int code : {301, 302, 303, 307, 308})
    server.On("/r" + std::to_string(code), [code](const HttpRequest&, HttpResponseWriter& w) { w.Redirect(code, "/echo"); });
  server.On("/echo", [](const HttpRequest& q, HttpResponseWriter& w) {
    w.Body(q.method + ":" + q.body + ":" + q.Header("Content-Type"));
  });
  struct Case {
    int status;
    std::string verb, expected;
  } cases[] = {{301, "POST", "GET::"},        {302, "POST", "GET::"},       {303, "POST", "GET::"},
               {303, "PUT", "GET::"},         {307, "POST", "POST:data:text/plain"},
               {308, "PUT", "PUT:data:text/plain"}, {302, "PUT", "PUT:data:text/plain"}};
  Session s;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.verb);
    HINTERNET r = s.Request(server.Port(), "/r" + std::to_string(c.status), 0, c.verb, u"Content-Type: text/plain\r\n", "data");
    ASSERT_TRUE(r) << GetLastError();
    std::string body;
    ASSERT_TRUE(ReadAll(r, body));
    EXPECT_EQ(body, c.expected);
  }
}

// Twenty redirects are followed; a chain of twenty-one fails with ERROR_HTTP_REDIRECT_FAILED and a
// text that names the limit.
TEST(InternetClientRedirects, TwentyHopsAreFollowedAndTheNextOneFailsWithItsOwnText) {
  if (kSystemRedirects) GTEST_SKIP() << kSystemRedirectsReason;
  HttpTestServer server;
  server.OnPrefix("/hop/", [](const HttpRequest& q, HttpResponseWriter& w) {
    // substr(5) skips "/hop/", leaving the number of hops still to go.
    int left = std::stoi(q.Path().substr(5));
    if (left == 0) w.Body("end");
    else w.Redirect(302, "/hop/" + std::to_string(left - 1));
  });
  Session s;
  // /hop/20 reaches /hop/0 after exactly twenty redirects.
  HINTERNET r = s.Request(server.Port(), "/hop/20");
  ASSERT_TRUE(r) << GetLastError();
  EXPECT_EQ(FinalUrl(r), server.Url("/hop/0"));

  // Clears the log so that the count below covers only the failing chain.
  server.ClearRequests();
  EXPECT_FALSE(s.Request(server.Port(), "/hop/21"));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_HTTP_REDIRECT_FAILED));
  uint32_t code = 0;
  EXPECT_NE(LastResponseText(code).find("redirect limit"), std::string::npos);
  EXPECT_EQ(code, static_cast<uint32_t>(ERROR_HTTP_REDIRECT_FAILED));
  // Twenty-one requests (/hop/21 down to /hop/1) reach the server; the redirect that would be the
  // twenty-first is not followed.
  EXPECT_EQ(server.RequestCount(), 21u);
}

// A CR or LF in any text the caller supplies is refused with ERROR_INVALID_PARAMETER before
// anything is sent, as are malformed header lines.
TEST(InternetClientHttp, LineBreaksInCallerTextAreRefusedAndNothingIsSent) {
  HttpTestServer server;
  server.OnContent("/", "ok");
  Session s;
  HINTERNET c = s.Connect(server.Port());
  struct OpenCase {
    std::string verb, object, referrer;
  } opens[] = {
      {"GET\r\nX: y", "/", ""}, {"GET X", "/", ""}, {"GET", "/a\r\nX-Injected: 1", ""}, {"GET", "/a\nb", ""},
      {"GET", "/", "http://r/\r\nX-Injected: 1"},
  };
  for (const OpenCase& o : opens) {
    SCOPED_TRACE(o.verb + "|" + o.object + "|" + o.referrer);
    EXPECT_FALSE(Client().HttpOpenRequestA(c, o.verb, o.object, "", o.referrer, nullptr, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  }
  HINTERNET r = Client().HttpOpenRequestA(c, "GET", "/", "", "", nullptr, 0, 0);
  ASSERT_TRUE(r);
  for (const char* line : {"Cookie: a=1\r\nX-Injected: 1", "Cookie: a=1\nX: 2", "X: a\rb", "No colon", ": empty name",
                           "Bad Name: v"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(Client().HttpAddRequestHeadersA(r, line, HTTP_ADDREQ_FLAG_ADD));
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  }
  // A send block is refused for a bare LF, a bare CR, or a line that is not a header.
  for (const char16_t* block : {u"X: a\nY: b", u"X: a\r\nnot a header\r\n", u"X: a\rY: b"}) {
    EXPECT_FALSE(Client().HttpSendRequestW(r, block, nullptr, 0));
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  }
  EXPECT_FALSE(Client().InternetOpenW(u"agent\r\nX: 1", INTERNET_OPEN_TYPE_DIRECT, u"", u"", 0));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  // No refused call opened a connection or sent a request.
  EXPECT_EQ(server.RequestCount(), 0u);
  // The refused attempts left the request usable.
  ASSERT_TRUE(Client().HttpSendRequestW(r, u"X-Fine: 1\r\n", nullptr, 0));
  EXPECT_EQ(server.LastRequest().Header("X-Fine"), "1");
  EXPECT_FALSE(server.LastRequest().HasHeader("X-Injected"));
}

// Failures of connection, time, scheme and answer each map to their own internet error.
TEST(InternetClientHttp, FailuresMapToInternetErrors) {
  kal::test::ClosedLoopbackPort closed;
  Session s;
  EXPECT_FALSE(s.Request(closed.Port(), "/"));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INTERNET_CANNOT_CONNECT));

  HttpTestServer server;
  server.On("/hang", [](const HttpRequest&, HttpResponseWriter& w) { w.Hang(); });
  // Set on the root, the limit reaches the request made below it.
  uint32_t limit = 200;
  ASSERT_TRUE(Client().InternetSetOptionW(s.root, INTERNET_OPTION_RECEIVE_TIMEOUT, &limit, sizeof limit));
  Ms took = TimeOf([&] { EXPECT_FALSE(s.Request(server.Port(), "/hang")); });
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INTERNET_TIMEOUT));
  // The 200 ms limit ends the wait; the 3 s bound leaves room for a loaded machine.
  EXPECT_LT(took.count(), 3000);

  EXPECT_FALSE(Client().InternetOpenUrlW(s.root, u"gopher://127.0.0.1/x", u"", 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INTERNET_UNRECOGNIZED_SCHEME));

  // A server that closes without a word has not answered, by either way of asking.
  server.On("/silent", [](const HttpRequest&, HttpResponseWriter& w) { w.Raw("").Close(); });
  EXPECT_FALSE(s.Request(server.Port(), "/silent"));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_HTTP_INVALID_SERVER_RESPONSE));
  // The same failure comes back through InternetOpenUrlW as through the explicit request.
  EXPECT_FALSE(Client().InternetOpenUrlW(s.root, kal::fw::FromAnsi(server.Url("/silent")), u"", 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_HTTP_INVALID_SERVER_RESPONSE));
}

// Runs `call` on this thread; should it still be blocked once `guard` elapses, closes `handle` so
// that a missing limit fails the test instead of hanging the suite.
template <typename F>
void WithCloseGuard(HINTERNET handle, Ms guard, F call) {
  // done is read and written only under lock, so the guardian cannot miss a call that finishes
  // just as its wait starts.
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  std::thread guardian([&] {
    std::unique_lock<std::mutex> hold(lock);
    // The predicate form handles spurious wakeups and a done that was set before the wait began;
    // only a real time-out closes the handle.
    if (!changed.wait_for(hold, guard, [&] { return done; })) Client().InternetCloseHandle(handle);
  });
  // If the guard fires, the call ends through the close, and the test's own error check then
  // fails.
  call();
  {
    std::lock_guard<std::mutex> hold(lock);
    done = true;
  }
  changed.notify_all();
  guardian.join();
}

#if defined(_WIN32)
// WinInet cannot take a CA file: while one is set, TLS is refused before any connection is tried
// (a closed port would otherwise answer "cannot connect"), never checked against the system's store.
TEST(InternetClientHttp, ACaFileSetRefusesTlsOnTheSystemsLibrary) {
  kal::test::ClosedLoopbackPort closed;
  SetInternetClientCaFile(u"C:\\ca.pem");
  Session s;
  EXPECT_FALSE(Client().InternetOpenUrlW(s.root, kal::fw::FromAnsi(closed.Url("/", "https")), u"", 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INTERNET_INVALID_CA));
  EXPECT_FALSE(s.Request(closed.Port(), "/", INTERNET_FLAG_SECURE));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INTERNET_INVALID_CA));
  SetInternetClientCaFile(u"");
  EXPECT_FALSE(s.Request(closed.Port(), "/", INTERNET_FLAG_SECURE));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INTERNET_CANNOT_CONNECT));
}
#endif

// A port whose accept queue is full, so a further connect is never answered (its SYN is dropped).
class SilentPort {
 public:
  // ListenOnLoopback fills Port with the port the listener got.
  SilentPort() {
    FListener = kal::test::ListenOnLoopback(Port, 0);
    // Fill the queue (room for one with a backlog of 0): this connection completes and is never
    // accepted, and the next one's SYN is dropped.
    FFillers.push_back(kal::test::ConnectToLoopback(Port));
  }
  ~SilentPort() {
    // The filler connections close before the listener whose queue they hold.
    for (int fd : FFillers) kal::test::CloseSocket(fd);
    kal::test::CloseSocket(FListener);
  }
  // Read by the tests as the port to dial.
  int Port = 0;

 private:
  // -1 until the constructor opens the listener.
  int FListener = -1;
  std::vector<int> FFillers;
};

// With the options at 0 the client's own limits apply: no call waits for ever. The defaults (30 s
// connect, 60 s stall) are shortened here through the same switch the options fall back to.
TEST(InternetClientHttp, NoEndlessWaitWhenTheOptionsSayZero) {
  HttpTestServer server;
  server.On("/hang", [](const HttpRequest&, HttpResponseWriter& w) { w.Hang(); });
  server.On("/stall", [](const HttpRequest&, HttpResponseWriter& w) {
    w.Raw("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(10, 'x')).Hang();
  });
  SilentPort silent;
  // Saves the limits at construction and restores them at scope exit, even when an ASSERT ends the
  // test early.
  struct Restore {
    InternetClientDefaultLimits saved = GetInternetClientDefaultLimits();
    ~Restore() { SetInternetClientDefaultLimits(saved); }
  } restore;
  // Shortens both fallback limits so that each case below ends well inside its 10 s guard.
  SetInternetClientDefaultLimits({300, 300});
  Session s;
  uint32_t zero = 0;
  // All four time-out options are set to 0 on the root, which hands every wait to the fallback
  // limits.
  for (uint32_t option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT,
                          INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT})
    ASSERT_TRUE(Client().InternetSetOptionW(s.root, option, &zero, sizeof zero));

  {  // The header never comes.
    HINTERNET r = Client().HttpOpenRequestA(s.Connect(server.Port()), "GET", "/hang", "", "", nullptr, 0, 0);
    WithCloseGuard(r, Ms(10000), [&] { EXPECT_FALSE(Client().HttpSendRequestW(r, u"", nullptr, 0)); });
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INTERNET_TIMEOUT));
  }
  {  // The body stops after ten bytes: those arrive, then the read fails.
    HINTERNET r = Client().HttpOpenRequestA(s.Connect(server.Port()), "GET", "/stall", "", "", nullptr, 0, 0);
    ASSERT_TRUE(Client().HttpSendRequestW(r, u"", nullptr, 0));
    std::string body;
    WithCloseGuard(r, Ms(10000), [&] { EXPECT_FALSE(ReadAll(r, body)); });
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INTERNET_TIMEOUT));
    // The ten bytes sent before the stall are kept, even though the read fails.
    EXPECT_EQ(body, std::string(10, 'x'));
  }
  // The connection is never accepted. WinInet's own connect wait applies there, and a close does
  // not cut it short.
  if (!kSystemConnectWait) {
    HINTERNET r = Client().HttpOpenRequestA(s.Connect(silent.Port), "GET", "/", "", "", nullptr, 0, 0);
    WithCloseGuard(r, Ms(10000), [&] { EXPECT_FALSE(Client().HttpSendRequestW(r, u"", nullptr, 0)); });
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INTERNET_TIMEOUT));
  }
  uint32_t value = 0, length = sizeof value;
  ASSERT_TRUE(Client().InternetQueryOptionA(s.root, INTERNET_OPTION_RECEIVE_TIMEOUT, &value, length));
  // Querying the option returns the 0 that was set, not the fallback limit that was used.
  EXPECT_EQ(value, 0u);  // the option keeps what was set
}

// The stall clock runs only while the client waits for the server: a caller that takes longer
// than the limit between two reads of a live transfer does not make the next read fail.
TEST(InternetClientHttp, TimeAwayBetweenReadsIsNoStall) {
  HttpTestServer server;
  // The server sends the second half only after the caller comes back from its long pause.
  std::promise<void> back;
  std::shared_future<void> callerBack = back.get_future().share();
  server.On("/slow", [callerBack](const HttpRequest&, HttpResponseWriter& w) {
    // Sends three of the six promised bytes, then waits for the test.
    w.Raw("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabc");
    callerBack.wait();
    w.Delay(50).Raw("def");
  });
  Session s;
  uint32_t limit = 1000;
  ASSERT_TRUE(Client().InternetSetOptionW(s.root, INTERNET_OPTION_RECEIVE_TIMEOUT, &limit, sizeof limit));
  HINTERNET r = s.Request(server.Port(), "/slow");
  ASSERT_TRUE(r) << GetLastError();
  char buffer[16];
  uint32_t n = 0;
  ASSERT_TRUE(Client().InternetReadFile(r, buffer, 3, n));
  ASSERT_EQ(std::string(buffer, n), "abc");
  // 1500 ms is longer than the 1000 ms limit set above.
  std::this_thread::sleep_for(Ms(1500));  // the caller is busy elsewhere, longer than the limit
  back.set_value();
  std::string rest;
  // The client was not waiting during the pause, so the stall clock starts only with this read.
  EXPECT_TRUE(ReadAll(r, rest)) << GetLastError();
  EXPECT_EQ(rest, "def");
}

// A limit set through the options (seconds for the connect time) ends a stalled body too.
TEST(InternetClientHttp, DataLimitFromTheOptionsEndsAStalledBody) {
  HttpTestServer server;
  server.On("/stall", [](const HttpRequest&, HttpResponseWriter& w) {
    w.Raw("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nabc").Hang();
  });
  Session s;
  uint32_t limit = 300, oneSecond = 1;
  // A 300 ms limit for the body data.
  ASSERT_TRUE(Client().InternetSetOptionW(s.root, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, &limit, sizeof limit));
  // A connect limit of 1 second.
  ASSERT_TRUE(Client().InternetSetOptionW(s.root, INTERNET_OPTION_CONNECT_TIME, &oneSecond, sizeof oneSecond));
  HINTERNET r = s.Request(server.Port(), "/stall");
  ASSERT_TRUE(r) << GetLastError();
  std::string body;
  WithCloseGuard(r, Ms(10000), [&] { EXPECT_FALSE(ReadAll(r, body)); });
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INTERNET_TIMEOUT));
  EXPECT_EQ(body, "abc");

  // The unanswered-connect half is skipped where the system's connect wait applies.
  if (kSystemConnectWait) return;
  SilentPort silent;
  HINTERNET c = s.Connect(silent.Port);
  HINTERNET q = Client().HttpOpenRequestA(c, "GET", "/", "", "", nullptr, 0, 0);
  WithCloseGuard(q, Ms(10000), [&] { EXPECT_FALSE(Client().HttpSendRequestW(q, u"", nullptr, 0)); });
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INTERNET_TIMEOUT));
}

// A failure keeps its number and names its cause through the last response info, whose code is
// then the failure's own.
TEST(InternetClientHttp, FailuresNameTheirCause) {
  if (kSystemTexts) GTEST_SKIP() << kSystemTextsReason;
  HttpTestServer server;
  // The first line is not an HTTP status line.
  server.On("/garbage", [](const HttpRequest&, HttpResponseWriter& w) { w.Raw("SSH-2.0-not http\r\n\r\n").Close(); });
  server.On("/huge", [](const HttpRequest&, HttpResponseWriter& w) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    // Each filler line is 74 to 77 bytes, so 3000 of them make about 225 KB of header, beyond the
    // client's header size limit.
    for (int i = 0; i < 3000; ++i) head += "X-Filler-" + std::to_string(i) + ": " + std::string(60, 'f') + "\r\n";
    w.Raw(head + "Content-Length: 2\r\n\r\nok");
  });
  server.On("/longline", [](const HttpRequest&, HttpResponseWriter& w) {
    // A single 200000-byte header line must hit the limit on its own.
    w.Raw("HTTP/1.1 200 OK\r\nX-Long: " + std::string(200000, 'l') + "\r\nContent-Length: 2\r\n\r\nok");
  });
  server.On("/hang", [](const HttpRequest&, HttpResponseWriter& w) { w.Hang(); });
  server.On("/empty", [](const HttpRequest&, HttpResponseWriter& w) { w.Raw("").Close(); });
  struct Case {
    std::string path;
    uint32_t error;
    std::string cause;  // a word the text must hold
  } cases[] = {
      {"/garbage", static_cast<uint32_t>(ERROR_HTTP_INVALID_SERVER_RESPONSE), "status line"},
      {"/huge", static_cast<uint32_t>(ERROR_HTTP_INVALID_HEADER), "limit"},
      {"/longline", static_cast<uint32_t>(ERROR_HTTP_INVALID_HEADER), "limit"},
      {"/hang", static_cast<uint32_t>(ERROR_INTERNET_TIMEOUT), "no data"},
      {"/empty", static_cast<uint32_t>(ERROR_HTTP_INVALID_SERVER_RESPONSE), "nothing"},
  };
  Session s;
  // The 300 ms limit makes /hang fail quickly with a time-out.
  uint32_t limit = 300;
  ASSERT_TRUE(Client().InternetSetOptionW(s.root, INTERNET_OPTION_RECEIVE_TIMEOUT, &limit, sizeof limit));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_FALSE(s.Request(server.Port(), c.path));
    EXPECT_EQ(GetLastError(), c.error);
    uint32_t code = 0;
    std::string text = LastResponseText(code);
    EXPECT_EQ(code, c.error);
    EXPECT_NE(text.find(c.cause), std::string::npos) << text;
  }

  // An untrusted certificate: the library's own words.
  HttpTestServer tls(HttpTestServer::TR_TLS);
  tls.OnContent("/", "x");
  // The test authority is not trusted here, so the certificate is refused with INVALID_CA and a
  // text that mentions "certificate".
  HINTERNET r = Client().InternetOpenUrlW(s.root, kal::fw::FromAnsi(tls.Url("/")), u"", 0, 0);
  EXPECT_FALSE(r);
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INTERNET_INVALID_CA));
  uint32_t code = 0;
  EXPECT_NE(LastResponseText(code).find("certificate"), std::string::npos);
  EXPECT_EQ(code, static_cast<uint32_t>(ERROR_INTERNET_INVALID_CA));
}

// The one table from libcurl's results to the client's numbers, for the causes no loopback server
// here can produce (an expired certificate, another name, a refused handshake).
#if !defined(_WIN32)
TEST(InternetClientErrors, CurlResultsMapToTheirCauses) {
  // curl is a libcurl result code, verify the certificate check result passed with it, and error
  // the client number expected back.
  struct Case {
    int curl;
    long verify;
    int32_t error;
  } cases[] = {
      {CURLE_PEER_FAILED_VERIFICATION, 18, ERROR_INTERNET_INVALID_CA},         // self-signed
      {CURLE_PEER_FAILED_VERIFICATION, 20, ERROR_INTERNET_INVALID_CA},         // unknown issuer
      {CURLE_PEER_FAILED_VERIFICATION, 10, ERROR_INTERNET_SEC_CERT_DATE_INVALID},  // expired
      {CURLE_PEER_FAILED_VERIFICATION, 0, ERROR_INTERNET_SEC_CERT_CN_INVALID},  // name mismatch
      {CURLE_SSL_CONNECT_ERROR, 0, ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
      {CURLE_RECV_ERROR, 0, ERROR_INTERNET_CONNECTION_RESET},
      {CURLE_OPERATION_TIMEDOUT, 0, ERROR_INTERNET_TIMEOUT},
      {CURLE_TOO_MANY_REDIRECTS, 0, ERROR_HTTP_REDIRECT_FAILED},
      {CURLE_COULDNT_RESOLVE_PROXY, 0, ERROR_INTERNET_NAME_NOT_RESOLVED},
      {CURLE_WEIRD_SERVER_REPLY, 0, ERROR_HTTP_INVALID_SERVER_RESPONSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.curl);
    // InternetErrorFromCurl is the function the client uses to turn libcurl results into its own
    // error numbers.
    EXPECT_EQ(InternetErrorFromCurl(c.curl, c.verify), static_cast<uint32_t>(c.error));
  }
}
#endif

// A TLS request succeeds only against a certificate from a trusted authority; a refusal happens
// before any request reaches the server, whether the call goes through a request or a URL.
TEST(InternetClientHttp, HttpsVerifiesTheServerCertificate) {
  HttpTestServer server(HttpTestServer::TR_TLS), stranger(HttpTestServer::TR_TLS_UNTRUSTED);
  server.OnContent("/secure", "secret");
  stranger.OnContent("/secure", "secret");
  Session s;
#if !defined(_WIN32)
  // Untrusted: the test authority is in no store (WinInet takes no CA file).
  SetInternetClientCaFile(u"/nonexistent-dir/none.pem");
  EXPECT_FALSE(s.Request(server.Port(), "/secure", INTERNET_FLAG_SECURE));
  uint32_t code = GetLastError();
  // The refusal shows either as an untrusted CA or as a failed channel, depending on how the TLS
  // library reports a missing CA file.
  EXPECT_TRUE(code == static_cast<uint32_t>(ERROR_INTERNET_INVALID_CA) ||
              code == static_cast<uint32_t>(ERROR_INTERNET_SECURITY_CHANNEL_ERROR))
      << code;
  uint32_t reported = 0;
  EXPECT_FALSE(LastResponseText(reported).empty());
  // The last response info carries the same number as GetLastError.
  EXPECT_EQ(reported, code);
  // The handshake failed, so the server recorded no request.
  EXPECT_EQ(server.RequestCount(), 0u);
#endif

  kal::test::TrustTestAuthority();
  // A certificate from no trusted authority fails though the test authority is trusted.
  EXPECT_FALSE(s.Request(stranger.Port(), "/secure", INTERNET_FLAG_SECURE));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INTERNET_INVALID_CA));
  EXPECT_FALSE(Client().InternetOpenUrlW(s.root, kal::fw::FromAnsi(stranger.Url("/secure")), u"", 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INTERNET_INVALID_CA));
  EXPECT_EQ(stranger.RequestCount(), 0u);

  HINTERNET r = s.Request(server.Port(), "/secure", INTERNET_FLAG_SECURE);
  ASSERT_TRUE(r) << GetLastError();
  std::string body;
  ASSERT_TRUE(ReadAll(r, body));
  EXPECT_EQ(body, "secret");
  HINTERNET viaUrl = Client().InternetOpenUrlW(s.root, kal::fw::FromAnsi(server.Url("/secure")), u"", 0, 0);
  ASSERT_TRUE(viaUrl) << GetLastError();
  // Resets the CA file to empty for later tests.
  SetInternetClientCaFile(u"");
}

// TLS follows the caller's flag or the URL's scheme on any port; the other side of each pair is
// refused before anything (credentials above all) reaches the server.
TEST(InternetClientHttp, TlsFollowsTheSchemeNeverThePort) {
  HttpTestServer tls(HttpTestServer::TR_TLS), plain;
  for (HttpTestServer* server : {&tls, &plain})
    server->On("/who", [](const HttpRequest& q, HttpResponseWriter& w) {
      // Without credentials the answer is a 401 challenge with an empty body; with them the body
      // echoes the header.
      if (!q.HasHeader("Authorization")) w.Status(401).Header("WWW-Authenticate", "Basic realm=\"who\"");
      w.Body(q.Header("Authorization"));
    });
  kal::test::TrustTestAuthority();
  struct Case {
    const char* name;
    HttpTestServer* server;
    bool viaUrl;   // InternetOpenUrl with the URL's scheme, else InternetConnect + the request's flag
    bool secure;   // https:// or INTERNET_FLAG_SECURE
    uint32_t error;  // 0: succeeds
    uint32_t orError = 0;  // a reset or a silent close, as the server's TLS stack chooses
  } cases[] = {
      // The URL first: the system keeps credentials that a server took for later requests there.
      {"https URL, TLS server", &tls, true, true, 0},
      {"flag, TLS server", &tls, false, true, 0},
      {"flag, plain server", &plain, false, true, static_cast<uint32_t>(ERROR_INTERNET_SECURITY_CHANNEL_ERROR)},
      {"https URL, plain server", &plain, true, true, static_cast<uint32_t>(ERROR_INTERNET_SECURITY_CHANNEL_ERROR)},
      {"http URL, TLS server", &tls, true, false, static_cast<uint32_t>(ERROR_HTTP_INVALID_SERVER_RESPONSE),
       kDroppedBeforeAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.server->ClearRequests();
    Session s;
    HINTERNET r = nullptr;
    if (c.viaUrl) {
      std::string url = (c.secure ? "https://" : "http://") + std::string("127.0.0.1:") +
                        std::to_string(c.server->Port()) + "/who";
      r = Client().InternetOpenUrlW(s.root, kal::fw::FromAnsi(url), u"", 0, 0);
    } else {
      HINTERNET con = s.Connect(c.server->Port(), INTERNET_SERVICE_HTTP, "user", "secret");
      HINTERNET q = Client().HttpOpenRequestA(con, "GET", "/who", "", "", nullptr, INTERNET_FLAG_SECURE, 0);
      // r stays null unless both the open and the send succeed.
      if (q && Client().HttpSendRequestW(q, u"", nullptr, 0)) r = q;
    }
    if (c.error) {
      EXPECT_FALSE(r);
      uint32_t error = GetLastError();
      // orError is 0 in every case except the one that expects a dropped connection.
      EXPECT_TRUE(error == c.error || (c.orError && error == c.orError)) << error;
      // A plain server that receives a handshake, or a TLS server that receives plain text,
      // records no request.
      EXPECT_EQ(c.server->RequestCount(), 0u);
      continue;
    }
    ASSERT_TRUE(r) << GetLastError();
    // A TLS server records a request only after its handshake.
    ASSERT_EQ(c.server->RequestCount(), !c.viaUrl && kSystemChallengedCredentials ? 2u : 1u);
    std::string body;
    ASSERT_TRUE(ReadAll(r, body));
    // The flag cases send the connection's credentials, so the body echoes their Basic header.
    EXPECT_EQ(body, c.viaUrl ? "" : "Basic dXNlcjpzZWNyZXQ=");
  }
  SetInternetClientCaFile(u"");
}

// Port 443 without the flag is plain HTTP. Needs the privileged port; skipped when it is taken.
TEST(InternetClientHttp, PlainRequestOnPort443StaysPlain) {
  // The port is privileged, so the listen can fail; a negative result skips the test.
  const int listener = kal::test::ListenOnLoopbackAt(443, 1);
  if (listener < 0) GTEST_SKIP() << "127.0.0.1:443 cannot be listened on here";
  std::string first;
  // Accepts one connection, keeps its first bytes, and answers only when they begin a GET.
  std::thread server([&] {
    int fd = kal::test::AcceptOnLoopback(listener);
    if (fd < 0) return;
    char buffer[4096];
    long n = kal::test::ReceiveSome(fd, buffer, sizeof buffer);
    if (n > 0) first.assign(buffer, static_cast<size_t>(n));
    if (first.rfind("GET ", 0) == 0)
      kal::test::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nplain");
    kal::test::CloseSocket(fd);
  });
  Session s;
  HINTERNET r = s.Request(443, "/");
  // Ends the accept even if the client never connected, so the join cannot hang.
  kal::test::ShutdownBoth(listener);  // ends the accept should no connection have come
  server.join();
  kal::test::CloseSocket(listener);
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first[0], '\x16') << "a TLS handshake went to a plain http request";
  ASSERT_TRUE(r) << GetLastError();
  std::string body;
  ASSERT_TRUE(ReadAll(r, body));
  EXPECT_EQ(body, "plain");
}

// A named proxy set on the root carries the request with the proxy credentials, and an access
// setting without the proxy sends the next request direct.
TEST(InternetClientHttp, NamedProxyCarriesTheRequestWithCredentials) {
  HttpTestServer origin;
  origin.OnContent("/via", "through the proxy");
  ProxyTestServer proxy;
  proxy.RequireCredentials("pu", "pp");
  Session s;
  std::string list = proxy.HostAndPort();
  INTERNET_PROXY_INFO info;
  info.dwAccessType = INTERNET_OPEN_TYPE_PROXY;
  info.lpszProxy = list.c_str();
  // Set on the root before the connection exists, so the connection made next inherits it.
  ASSERT_TRUE(Client().InternetSetOptionW(s.root, INTERNET_OPTION_PROXY, &info, sizeof info));
  HINTERNET c = s.Connect(origin.Port());
  String user = u"pu", password = u"pp";
  ASSERT_TRUE(Client().InternetSetOptionW(c, INTERNET_OPTION_PROXY_USERNAME, user.c_str(), 2));
  ASSERT_TRUE(Client().InternetSetOptionW(c, INTERNET_OPTION_PROXY_PASSWORD, password.c_str(), 2));
  HINTERNET r = Client().HttpOpenRequestA(c, "GET", "/via", "", "", nullptr, 0, 0);
  ASSERT_TRUE(r);
  ASSERT_TRUE(Client().HttpSendRequestW(r, u"", nullptr, 0));
  EXPECT_EQ(Query(r, HTTP_QUERY_STATUS_CODE), "200");
  std::string body;
  ASSERT_TRUE(ReadAll(r, body));
  EXPECT_EQ(body, "through the proxy");
  // The proxy receives the request with the full URL of the origin as its target.
  EXPECT_EQ(proxy.LastRequest().target, origin.Url("/via"));
  EXPECT_EQ(proxy.ForwardedCount(), 1);

  // Direct access again: the proxy sees nothing more.
  info = INTERNET_PROXY_INFO();
  ASSERT_TRUE(Client().InternetSetOptionW(s.root, INTERNET_OPTION_PROXY, &info, sizeof info));
  ASSERT_TRUE(s.Request(origin.Port(), "/via"));
  EXPECT_EQ(proxy.ForwardedCount(), 1);
}

// Options convert between units, check their lengths, report the room they need, and are
// inherited; each handle also reports its type.
TEST(InternetClientOptions, ValuesRoundTripAndHandleTypes) {
  Session s;
  uint32_t value = 30, length = sizeof value;
  ASSERT_TRUE(Client().InternetSetOptionW(s.root, INTERNET_OPTION_CONNECT_TIME, &value, sizeof value));
  value = 0;
  ASSERT_TRUE(Client().InternetQueryOptionA(s.root, INTERNET_OPTION_CONNECT_TIMEOUT, &value, length));
  // CONNECT_TIME is set in seconds and read back through CONNECT_TIMEOUT in milliseconds, so 30
  // becomes 30000.
  EXPECT_EQ(value, 30000u);  // seconds there, milliseconds here
  // A 2-byte value is too short for a 32-bit option.
  EXPECT_FALSE(Client().InternetSetOptionW(s.root, INTERNET_OPTION_CONNECT_RETRIES, &value, 2));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INTERNET_BAD_OPTION_LENGTH));

  INTERNET_PROXY_INFO info;
  info.dwAccessType = INTERNET_OPEN_TYPE_PROXY;
  info.lpszProxy = "proxy.example:3128";
  ASSERT_TRUE(Client().InternetSetOptionW(s.root, INTERNET_OPTION_PROXY, &info, sizeof info));
  // 8 bytes hold neither the structure nor its proxy string, so the call reports the full size,
  // which is larger than the structure alone.
  length = 8;
  std::vector<char> buffer(256);
  EXPECT_FALSE(Client().InternetQueryOptionA(s.root, INTERNET_OPTION_PROXY, buffer.data(), length));
  EXPECT_GT(length, sizeof(INTERNET_PROXY_INFO));
  ASSERT_TRUE(Client().InternetQueryOptionA(s.root, INTERNET_OPTION_PROXY, buffer.data(), length));
  INTERNET_PROXY_INFO back;
  // Copied out because the byte buffer need not be aligned for the structure.
  std::memcpy(&back, buffer.data(), sizeof back);
  EXPECT_EQ(back.dwAccessType, INTERNET_OPEN_TYPE_PROXY);
  // lpszProxy points at the string the client stored in the same buffer.
  EXPECT_STREQ(back.lpszProxy, "proxy.example:3128");

  // Nothing is sent on these handles, so no server has to listen on port 80.
  HINTERNET c = s.Connect(80);
  HINTERNET r = Client().HttpOpenRequestA(c, "GET", "/", "", "", nullptr, 0, 0);
  for (auto [handle, type] : {std::pair{s.root, INTERNET_HANDLE_TYPE_INTERNET},
                              std::pair{c, INTERNET_HANDLE_TYPE_CONNECT_HTTP},
                              std::pair{r, INTERNET_HANDLE_TYPE_HTTP_REQUEST}}) {
    length = sizeof value;
    ASSERT_TRUE(Client().InternetQueryOptionA(handle, INTERNET_OPTION_HANDLE_TYPE, &value, length));
    EXPECT_EQ(value, type);
  }
  // Options reach the handles made afterwards.
  length = sizeof value;
  // CONNECT_TIME was set on the root before the request existed, yet the request reports the same
  // 30 seconds.
  ASSERT_TRUE(Client().InternetQueryOptionA(r, INTERNET_OPTION_CONNECT_TIME, &value, length));
  EXPECT_EQ(value, 30u);
}

// A handle closes only once; closing a connection closes its requests, and closing null fails.
TEST(InternetClientHandles, CloseOnceAndCloseWithParent) {
  Session s;
  HINTERNET c = s.Connect(80);
  HINTERNET r = Client().HttpOpenRequestA(c, "GET", "/", "", "", nullptr, 0, 0);
  ASSERT_TRUE(c && r);
  ASSERT_TRUE(Client().InternetCloseHandle(c));
  EXPECT_FALSE(Client().InternetCloseHandle(c));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INVALID_HANDLE));
  // The request went with its connection.
  EXPECT_FALSE(Client().InternetCloseHandle(r));
  EXPECT_FALSE(Client().HttpSendRequestW(r, u"", nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(Client().InternetCloseHandle(nullptr));
}

TEST(InternetClientFile, LocalFilesThroughTheGenericOpen) {
  // The pid keeps parallel runs apart, and the blanks in the names exercise decoding of the path.
  auto dir = std::filesystem::temp_directory_path() / ("kal client test " + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = dir / "data file.bin";
  const std::string content = Pattern(40000);
  std::ofstream(path, std::ios::binary) << content;
  Session s;
  // %20 in the URL must decode to the blank in the file's name.
  String url = u"file://" + kal::fw::FromUtf8(dir.string()) + u"/data%20file.bin";
  HINTERNET f = Client().InternetOpenUrlW(s.root, url, u"", INTERNET_FLAG_EXISTING_CONNECT, 0);
  ASSERT_TRUE(f) << GetLastError();
  uint32_t type = 0, length = sizeof type;
  ASSERT_TRUE(Client().InternetQueryOptionA(f, INTERNET_OPTION_HANDLE_TYPE, &type, length));
  EXPECT_EQ(type, INTERNET_HANDLE_TYPE_FILE_REQUEST);
  std::string body;
  ASSERT_TRUE(ReadAll(f, body));
  EXPECT_EQ(body, content);
  EXPECT_TRUE(Client().InternetCloseHandle(f));

  EXPECT_FALSE(Client().InternetOpenUrlW(s.root, u"file://" + kal::fw::FromUtf8(dir.string()) + u"/absent", u"", 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  // Removes the directory and the file inside it.
  std::filesystem::remove_all(dir);
}

// Starts an FTP server for each test and skips the test, with the server's error, when the server
// cannot run.
class InternetClientFtp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ftp.Ok()) GTEST_SKIP() << ftp.Error();
  }
  FtpTestServer ftp;
};

// Finding, reading and failing on FTP files, with the server's own reply as the text of a failure.
TEST_F(InternetClientFtp, FindReadAndServerErrorText) {
  const std::string content = Pattern(70000);
  // The blank in the name checks that names with blanks survive both the listing and the transfer.
  ASSERT_TRUE(ftp.PutFile("dir/file one.bin", content));
  Session s;
  HINTERNET c = s.Connect(ftp.Port(), INTERNET_SERVICE_FTP, ftp.Settings().user, ftp.Settings().password);
  ASSERT_TRUE(c) << GetLastError();

  WIN32_FIND_DATAA found;
  // Wine's listing parser cuts a name at its first blank (and takes a missing file for an internal
  // error); real Windows does not.
  if (!kWineFtpListing) {
    HINTERNET find = Client().FtpFindFirstFileA(c, "/dir/file one.bin", found, INTERNET_FLAG_RELOAD, 0);
    ASSERT_TRUE(find) << GetLastError();
    EXPECT_EQ(found.nFileSizeLow, content.size());
    EXPECT_EQ(found.nFileSizeHigh, 0u);
    EXPECT_STREQ(found.cFileName, "file one.bin");
    // The server's time, as 100 ns units since 1601: within a day of now.
    uint64_t ticks = (uint64_t{found.ftLastWriteTime.dwHighDateTime} << 32) | found.ftLastWriteTime.dwLowDateTime;
    // The tick count becomes whole seconds, and the constant shifts them to the same scale as
    // time(), which the next check compares against.
    int64_t seconds = static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
    EXPECT_LT(std::llabs(seconds - static_cast<int64_t>(::time(nullptr))), 86400);
    EXPECT_TRUE(Client().InternetCloseHandle(find));
  }

  HINTERNET file = Client().FtpOpenFileA(c, "/dir/file one.bin", GENERIC_READ,
                                         FTP_TRANSFER_TYPE_BINARY | INTERNET_FLAG_RELOAD, 0);
  ASSERT_TRUE(file) << GetLastError();
  uint32_t type = 0, length = sizeof type;
  ASSERT_TRUE(Client().InternetQueryOptionA(file, INTERNET_OPTION_HANDLE_TYPE, &type, length));
  EXPECT_EQ(type, INTERNET_HANDLE_TYPE_FTP_FILE);
  std::string body;
  ASSERT_TRUE(ReadAll(file, body));
  EXPECT_EQ(body, content);
  Client().InternetCloseHandle(file);

  // A missing file: the server's own reply explains it.
  if (!kWineFtpListing) {
    EXPECT_FALSE(Client().FtpFindFirstFileA(c, "/absent.bin", found, INTERNET_FLAG_RELOAD, 0));
    // An extended error means the details come from the last response info.
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INTERNET_EXTENDED_ERROR));
  }
  EXPECT_FALSE(Client().FtpOpenFileA(c, "/absent.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INTERNET_EXTENDED_ERROR));
  uint32_t code = 0;
  std::string text = LastResponseText(code);
  // The code is the server's reply number, and the text begins with the same number.
  EXPECT_EQ(code, 550u);
  EXPECT_EQ(text.rfind("550", 0), 0u) << text;

  // The generic open reads FTP URLs too (Wine's sends the path still escaped: "RETR /dir/file%20one.bin").
  if (kWineFtpListing) return;
  // The credentials travel in the URL, and %20 must be decoded before the file is requested.
  HINTERNET viaUrl = Client().InternetOpenUrlW(s.root, kal::fw::FromAnsi(ftp.UrlWithCredentials("/dir/file%20one.bin")),
                                               u"", 0, 0);
  ASSERT_TRUE(viaUrl) << GetLastError();
  body.clear();
  ASSERT_TRUE(ReadAll(viaUrl, body));
  EXPECT_EQ(body, content);
}

// A resume offset set on the connection starts the next file there (a REST before the RETR), and
// the file handle tells where its transfer really started, so its bytes are never taken for
// another part of the file. WinInet has no way to restart (its file then starts at 0).
TEST_F(InternetClientFtp, ResumeOffsetStartsTheFileWhereItSays) {
  const std::string content = Pattern(50000);
  ASSERT_TRUE(ftp.PutFile("resume.bin", content));
  Session s;
  HINTERNET c = s.Connect(ftp.Port(), INTERNET_SERVICE_FTP, ftp.Settings().user, ftp.Settings().password);
  ASSERT_TRUE(c) << GetLastError();
  // 12345 first, then 0.
  for (uint64_t at : {uint64_t{12345}, uint64_t{0}}) {
    SCOPED_TRACE(at);
    // The offset is a 64-bit value set on the connection.
    ASSERT_TRUE(Client().InternetSetOptionW(c, INTERNET_OPTION_FTP_RESUME_OFFSET, &at, sizeof at));
    HINTERNET file = Client().FtpOpenFileA(c, "/resume.bin", GENERIC_READ,
                                           FTP_TRANSFER_TYPE_BINARY | INTERNET_FLAG_RELOAD, 0);
    ASSERT_TRUE(file) << GetLastError();
    // 99 fills the value so that a query which writes nothing cannot pass.
    uint64_t started = 99;
    uint32_t length = sizeof started;
    ASSERT_TRUE(Client().InternetQueryOptionA(file, INTERNET_OPTION_FTP_RESUME_OFFSET, &started, length));
    EXPECT_EQ(length, sizeof started);
    EXPECT_EQ(started, kSystemFtpRestart ? 0u : at);
    std::string body;
    ASSERT_TRUE(ReadAll(file, body));
    // The body starts at the reported offset, so with 12345 the first 12345 bytes are missing.
    EXPECT_EQ(body, content.substr(static_cast<size_t>(started)));
    Client().InternetCloseHandle(file);
  }
}

// A wrong password fails the connect itself with ERROR_INTERNET_LOGIN_FAILURE.
TEST_F(InternetClientFtp, RefusedLoginFailsTheConnect) {
  Session s;
  EXPECT_FALSE(s.Connect(ftp.Port(), INTERNET_SERVICE_FTP, ftp.Settings().user, "wrong"));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INTERNET_LOGIN_FAILURE));
}

#if defined(_WIN32)
// No thread states to read here: the call counts as blocked once the caller's condition holds.
using ThreadId = int;
// Without thread states, every caller counts as asleep and the closer waits only on inside().
ThreadId CurrentThread() { return 0; }
// Always true, so only the caller's condition decides.
bool ThreadSleeps(ThreadId) { return true; }
#else
using ThreadId = pid_t;
// The kernel thread id, which names the thread's entry under /proc/self/task.
ThreadId CurrentThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }
// Whether a thread of this process sleeps in the kernel (a poll, a wait): state "S" in its stat.
bool ThreadSleeps(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The state follows the ')' that closes the command name, one blank later. rfind is used because
  // the name can itself contain ')'; for "123 (x) S ..." the character two places after it is S.
  size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'S';
}
#endif

// A close from another thread ends a blocked call at once.
class InternetClientCrossThread : public ::testing::Test {
 protected:
  // Runs `blocked` on this thread and closes `target()` from another one as soon as the call is
  // blocked inside the client: `inside()` holds (the server saw the request, the bytes before
  // the stall arrived) and this thread sleeps. Returns how long the call went on after the close.
  template <typename Blocked, typename Target, typename Inside>
  Ms CloseWhile(Blocked blocked, Target target, Inside inside) {
    // Read on the calling thread, before the closer starts, so that it names the thread that will
    // block.
    const ThreadId caller = CurrentThread();
    std::atomic<bool> started{false}, finished{false}, closed{false};
    std::chrono::steady_clock::time_point closedAt;
    std::thread closer([&] {
      auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      // Polls every millisecond until the call has started, inside() holds and the caller sleeps,
      // or the call has finished, or 30 s have passed.
      while (!finished && !(started && inside() && ThreadSleeps(caller)) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(Ms(1));
      // Stamped before the close, so the measured delay includes the close itself.
      closedAt = std::chrono::steady_clock::now();
      closed = true;
      EXPECT_TRUE(Client().InternetCloseHandle(target()));
    });
    // Set just before the call, so the closer never acts before the call has begun.
    started = true;
    blocked();
    auto returnedAt = std::chrono::steady_clock::now();
    // Stops the closer's wait when the call ends by itself.
    finished = true;
    closer.join();
    EXPECT_TRUE(closed.load()) << "the call returned before the close";
    // The time from the close to the return of the blocked call.
    return std::chrono::duration_cast<Ms>(returnedAt - closedAt);
  }
};

// The close wakes the call at once; the bound only keeps a call that waits for its poll slices
// or a time-out from passing, and is wide enough for a loaded, sanitised run.
constexpr int kCloseLatencyBoundMs = 1000;

// A close from another thread ends a blocked send, read or connect with
// ERROR_INTERNET_OPERATION_CANCELLED, well inside the bound, and the client keeps working
// afterwards.
TEST_F(InternetClientCrossThread, CloseEndsBlockedConnectSendAndRead) {
  HttpTestServer server;
  server.On("/hang", [](const HttpRequest&, HttpResponseWriter& w) { w.Hang(); });
  server.On("/stall", [](const HttpRequest&, HttpResponseWriter& w) {
    w.Raw("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(100, 'x')).Hang();
  });
  server.On("/ok", [](const HttpRequest&, HttpResponseWriter& w) { w.Body("ok"); });

  {  // Send: the server never answers.
    Session s;
    HINTERNET c = s.Connect(server.Port());
    HINTERNET r = Client().HttpOpenRequestA(c, "GET", "/hang", "", "", nullptr, 0, 0);
    Ms late = CloseWhile([&] { EXPECT_FALSE(Client().HttpSendRequestW(r, u"", nullptr, 0)); }, [&] { return r; },
                         [&] { return server.RequestCount() == 1; });
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INTERNET_OPERATION_CANCELLED));
    EXPECT_LT(late.count(), kCloseLatencyBoundMs);
  }
  {  // Read: the body stops coming; closing the root takes the request with it.
    Session s;
    HINTERNET c = s.Connect(server.Port());
    HINTERNET r = Client().HttpOpenRequestA(c, "GET", "/stall", "", "", nullptr, 0, 0);
    ASSERT_TRUE(Client().HttpSendRequestW(r, u"", nullptr, 0));
    std::string body;
    std::atomic<size_t> received{0};
    HINTERNET root = s.root;
    // Reads until a failure or the end of the body, publishing the byte count for the closer.
    auto readAll = [&] {
      char buffer[16384];
      uint32_t n = 0;
      while (Client().InternetReadFile(r, buffer, sizeof buffer, n) && n > 0) {
        body.append(buffer, n);
        received = body.size();
      }
    };
    // The read is blocked once all 100 sent bytes have arrived; closing the root then ends it.
    Ms late = CloseWhile(readAll, [&] { return root; }, [&] { return received == 100; });
    // The root is already closed, so the Session must not close it again.
    s.root = nullptr;
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INTERNET_OPERATION_CANCELLED));
    EXPECT_LT(late.count(), kCloseLatencyBoundMs);
    EXPECT_EQ(body, std::string(100, 'x'));
    // The request went with its root, so closing it again fails.
    EXPECT_FALSE(Client().InternetCloseHandle(r));  // gone with the root
  }
  if (!kSystemConnectWait) {  // Connect: an FTP server that accepts and never greets.
    int port = 0;
    // The kernel completes the connection in the listener's queue, but nothing accepts it or sends
    // a greeting.
    int listener = kal::test::ListenOnLoopback(port);
    Session s;
    HINTERNET root = s.root;
    Ms late = CloseWhile([&] { EXPECT_FALSE(s.Connect(port, INTERNET_SERVICE_FTP)); }, [&] { return root; },
                         [] { return true; });
    // The root is already closed, so the Session must not close it again.
    s.root = nullptr;
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INTERNET_OPERATION_CANCELLED));
    EXPECT_LT(late.count(), kCloseLatencyBoundMs);
    kal::test::CloseSocket(listener);
  }
  // The client is still healthy afterwards.
  Session s;
  HINTERNET r = s.Request(server.Port(), "/ok");
  ASSERT_TRUE(r);
  std::string body;
  ASSERT_TRUE(ReadAll(r, body));
  EXPECT_EQ(body, "ok");
}

// Four threads, each with its own Session, make three requests apiece; all twelve bodies must
// arrive whole.
TEST_F(InternetClientCrossThread, ParallelRequestsOnSeparateThreads) {
  HttpTestServer server;
  const std::string content = Pattern(200000);
  server.OnContent("/data", content);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      Session s;
      for (int k = 0; k < 3; ++k) {
        HINTERNET r = s.Request(server.Port(), "/data");
        std::string body;
        // A request counts only if it opened, read in full and matched the content.
        if (r && ReadAll(r, body) && body == content) ++good;
        if (r) Client().InternetCloseHandle(r);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 12);
}
