// Proxies: the system's proxy settings (on POSIX the environment's rule, on Windows the user's
// internet settings), the client honouring them, a named proxy winning over them, a proxy's
// refusal, and a download item that names no proxy of its own.
#include "platform/internet/ProxyEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/TestEnvironment.h"
#include "common/TestTrust.h"
#include "platform/internet/InternetClient.h"
#include "servers/HttpTestServer.h"
#include "servers/ProxyTestServer.h"
#include "transfer/DownloadItem.h"
#include "transfer/InternetOptions.h"

#if defined(_WIN32)
#include <process.h>

#include "common/WineHost_win.h"
#include "platform/registry/Registry.h"
#endif

using namespace kal;
using namespace kal::platform;
using kal::fw::String;
using kal::test::HttpTestServer;
using kal::test::ProxyTestServer;

namespace {

using test::TrustTestAuthority;

// Our names, where the system's headers (on Windows) have their own.
using platform::GetLastError;
using platform::HINTERNET;

const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "ftp_proxy",  "FTP_PROXY",  "all_proxy",   "ALL_PROXY",
                                       "no_proxy",   "NO_PROXY",   "REQUEST_METHOD"};

// Clears every proxy variable for one test and puts the machine's values back afterwards.
class ProxyEnvironmentScope {
 public:
  ProxyEnvironmentScope() {
    for (const char* name : kProxyVariables) {
      FSaved[name] = test::GetEnv(name);
      test::UnsetEnv(name);
    }
  }
  ~ProxyEnvironmentScope() {
    for (const auto& [name, value] : FSaved) {
      if (value) test::SetEnv(name.c_str(), *value);
      else test::UnsetEnv(name.c_str());
    }
  }
  void Set(const std::map<std::string, std::string>& values) {
    for (const char* name : kProxyVariables) test::UnsetEnv(name);
    for (const auto& [name, value] : values) test::SetEnv(name.c_str(), value);
  }

 private:
  std::map<std::string, std::optional<std::string>> FSaved;
};

// The system's proxy settings for one test, put back afterwards. On POSIX they are the proxy
// variables. On Windows they are the user's internet settings; the process's current-user root
// is turned to a scratch key for the test, so the settings are seen by this process alone (other
// suites run beside it on the same machine) and go with the test. The proxy variables are cleared
// there too: Wine's library reads http_proxy and no_proxy, which Windows does not.
class SystemProxyScope {
 public:
  SystemProxyScope() {
#if defined(_WIN32)
    FPath = L"Software\\kalvenka-tests\\" + std::to_wstring(::_getpid()) + L"-proxy-" +
            Wide(::testing::UnitTest::GetInstance()->current_test_info()->name());
    RegDeleteTreeW(System(HKEY_CURRENT_USER), FPath.c_str());
    DWORD disposition = 0;
    EXPECT_EQ(RegCreateKeyExW(System(HKEY_CURRENT_USER), FPath.c_str(), 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &FScratch,
                              &disposition),
              ERROR_SUCCESS);
    // The cases' TLS requests trust the test authority through the user's root store: it goes
    // there first, and the user's certificate stores are copied below the scratch key, so the
    // system finds it whether it reads the stores before the case or during it.
    TrustTestAuthority();
    const wchar_t* const certificates = L"Software\\Microsoft\\SystemCertificates";
    ::HKEY from = nullptr, to = nullptr;
    if (RegOpenKeyExW(System(HKEY_CURRENT_USER), certificates, 0, KEY_READ, &from) == ERROR_SUCCESS) {
      EXPECT_EQ(RegCreateKeyExW(FScratch, certificates, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_ALL_ACCESS, nullptr, &to, &disposition),
                ERROR_SUCCESS);
      EXPECT_EQ(RegCopyTreeW(from, nullptr, to), ERROR_SUCCESS);
      RegCloseKey(to);
      RegCloseKey(from);
    }
    EXPECT_EQ(RegOverridePredefKey(System(HKEY_CURRENT_USER), FScratch), ERROR_SUCCESS);
#endif
  }
  ~SystemProxyScope() {
#if defined(_WIN32)
    RegOverridePredefKey(System(HKEY_CURRENT_USER), nullptr);
    if (FScratch) RegCloseKey(FScratch);
    RegDeleteTreeW(System(HKEY_CURRENT_USER), FPath.c_str());
    RegDeleteKeyW(System(HKEY_CURRENT_USER), L"Software\\kalvenka-tests");
#endif
  }
  SystemProxyScope(const SystemProxyScope&) = delete;
  SystemProxyScope& operator=(const SystemProxyScope&) = delete;

  // One proxy ("host:port") for every scheme, and the hosts that go direct in the system's own
  // list form ("127.0.0.1" reads the same on both).
  void Use(const std::string& hostAndPort, const std::string& bypass = "") {
#if defined(_WIN32)
    SetInternetSettings(1, hostAndPort, bypass);
#else
    std::map<std::string, std::string> values = {{"http_proxy", "http://" + hostAndPort},
                                                 {"https_proxy", "http://" + hostAndPort}};
    if (!bypass.empty()) values["no_proxy"] = bypass;
    FEnvironment.Set(values);
#endif
  }

#if defined(_WIN32)
  // The user's settings as the system keeps them: ProxyEnable, ProxyServer ("host:port" or
  // "scheme=host:port;..."), ProxyOverride (hosts separated by ";", "<local>", wildcards). An
  // empty text leaves the value out.
  void SetInternetSettings(uint32_t enable, const std::string& server, const std::string& bypass) {
    platform::HKEY key = 0;
    ASSERT_EQ(RegistryCreateKey(HKEY_CURRENT_USER,
                                u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                                KEY_ALL_ACCESS, key),
              0);
    RegistrySetValue(key, u"ProxyEnable", REG_DWORD, &enable, sizeof enable);
    // Windows sends loopback addresses past the proxy unless the list says "<-loopback>"; the
    // cases' proxy and origins are all on loopback. (Wine has no such rule and no such entry.)
    const std::string override = bypass.empty() ? "<-loopback>" : bypass + ";<-loopback>";
    for (const auto& [name, text] : {std::pair<const char16_t*, std::string>{u"ProxyServer", server},
                                     {u"ProxyOverride", override}}) {
      const String value = fw::FromAnsi(text);
      if (value.empty()) {
        RegistryDeleteValue(key, name);
      } else {
        RegistrySetValue(key, name, REG_SZ, value.c_str(), (value.size() + 1) * sizeof(char16_t));
      }
    }
    RegistryCloseKey(key);
  }
#endif

 private:
  ProxyEnvironmentScope FEnvironment;
#if defined(_WIN32)
  // The system's roots are our numbers sign-extended into a pointer.
  static ::HKEY System(platform::HKEY root) {
    return reinterpret_cast<::HKEY>(static_cast<intptr_t>(static_cast<int32_t>(root)));
  }
  static std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }
  std::wstring FPath;
  ::HKEY FScratch = nullptr;
#endif
};

void ForgetTestAuthority() { SetInternetClientCaFile(u""); }

TInternetClient& Client() { return GetInternetClient(); }

// Opens a root with the given access type, connects to 127.0.0.1:port and sends a GET; returns
// the status code, or nullopt with the last error when a step fails. The handles are closed.
struct TOutcome {
  bool Sent = false;
  uint32_t Error = 0;
  int Status = 0;
  std::string Body;
};

TOutcome Fetch(uint32_t access, int port, const std::string& path, bool secure = false,
               const std::string& namedProxy = "", const String& proxyUser = u"",
               const String& proxyPassword = u"", const std::string& namedBypass = "") {
  TOutcome out;
  HINTERNET root = Client().InternetOpenW(u"kal-test", access, fw::FromAnsi(namedProxy),
                                          fw::FromAnsi(namedBypass), 0);
  EXPECT_TRUE(root);
  const uint32_t flags = secure ? INTERNET_FLAG_SECURE : 0;
  HINTERNET c = Client().InternetConnectA(root, "127.0.0.1", static_cast<uint16_t>(port), "", "",
                                          INTERNET_SERVICE_HTTP, flags, 0);
  EXPECT_TRUE(c);
  if (!proxyUser.empty()) {
    Client().InternetSetOptionW(c, INTERNET_OPTION_PROXY_USERNAME, proxyUser.c_str(),
                                static_cast<uint32_t>(proxyUser.size()));
    Client().InternetSetOptionW(c, INTERNET_OPTION_PROXY_PASSWORD, proxyPassword.c_str(),
                                static_cast<uint32_t>(proxyPassword.size()));
  }
  HINTERNET r = Client().HttpOpenRequestA(c, "GET", path, "", "", nullptr, flags, 0);
  EXPECT_TRUE(r);
  out.Sent = Client().HttpSendRequestW(r, u"", nullptr, 0);
  if (!out.Sent) {
    out.Error = GetLastError();
  } else {
    char status[16] = {};
    uint32_t length = sizeof status;
    if (Client().HttpQueryInfoA(r, HTTP_QUERY_STATUS_CODE, status, length, nullptr))
      out.Status = std::atoi(status);
    char buffer[16384];
    uint32_t n = 0;
    while (Client().InternetReadFile(r, buffer, sizeof buffer, n) && n > 0) out.Body.append(buffer, n);
  }
  Client().InternetCloseHandle(root);
  return out;
}

// A plain request with preconfigured access reaches the origin's "/plain" ("plain body"), through
// the proxy or past it as Proxied says.
void ExpectPreconfiguredPlain(const ProxyTestServer& proxy, const HttpTestServer& origin, bool Proxied,
                              const char* Name) {
  const int before = proxy.ForwardedCount();
  const TOutcome out = Fetch(INTERNET_OPEN_TYPE_PRECONFIG, origin.Port(), "/plain");
  EXPECT_TRUE(out.Sent) << Name << ": " << out.Error;
  EXPECT_EQ(out.Body, "plain body") << Name;
  EXPECT_EQ(proxy.ForwardedCount() - before, Proxied ? 1 : 0) << Name;
  if (Proxied) {
    EXPECT_EQ(proxy.LastRequest().target, origin.Url("/plain")) << Name;
  }
}

// An https request with preconfigured access goes through one CONNECT tunnel of the proxy, to
// the origin's "/secure" ("secure body").
void ExpectPreconfiguredHttpsTunnelled(const ProxyTestServer& proxy, const HttpTestServer& origin) {
  const int before = proxy.ForwardedCount();
  const TOutcome out = Fetch(INTERNET_OPEN_TYPE_PRECONFIG, origin.Port(), "/secure", true);
  EXPECT_TRUE(out.Sent) << out.Error;
  EXPECT_EQ(out.Body, "secure body");
  EXPECT_EQ(proxy.ForwardedCount() - before, 1);
  EXPECT_EQ(proxy.LastRequest().method, "CONNECT");
  EXPECT_EQ(proxy.LastRequest().target, "127.0.0.1:" + std::to_string(origin.Port()));
}

// ---------------------------------------------------------------------------------------------

#if defined(_WIN32)
// The user's internet settings decide where a preconfigured root goes (the system reads them
// when the root is opened): the proxy when it is enabled and names one for the scheme.
TEST(ClientProxy, TheUsersSettingsCarryHttpThroughTheProxyAndHttpsThroughATunnel) {
  SystemProxyScope settings;
  ProxyTestServer proxy;

  struct Case {
    const char* name;
    uint32_t enable;
    std::string server;
    bool proxied;
  };
  const Case cases[] = {
      {"enabled", 1, proxy.HostAndPort(), true},
      {"one per scheme", 1, "http=" + proxy.HostAndPort() + ";https=" + proxy.HostAndPort(), true},
      {"another scheme's only", 1, "https=" + proxy.HostAndPort(), false},
      {"not enabled", 0, proxy.HostAndPort(), false},
      {"enabled without a server", 1, "", false},
  };
  for (const Case& c : cases) {
    // An origin of the row's own (a kept connection to it would go direct, as below).
    HttpTestServer origin;
    origin.OnContent("/plain", "plain body");
    settings.SetInternetSettings(c.enable, c.server, "");
    ExpectPreconfiguredPlain(proxy, origin, c.proxied, c.name);
  }

  HttpTestServer secureOrigin(HttpTestServer::TR_TLS);
  secureOrigin.OnContent("/secure", "secure body");
  TrustTestAuthority();
  settings.Use(proxy.HostAndPort());
  ExpectPreconfiguredHttpsTunnelled(proxy, secureOrigin);
  ForgetTestAuthority();
}

// The settings' bypass list (ProxyOverride): the hosts that go direct. Each row has an origin of
// its own: Wine's library takes a kept connection to the origin for a request that its proxy
// should carry, so a direct row would turn the rows after it direct.
TEST(ClientProxy, TheBypassListNamesTheHostsThatGoDirect) {
  SystemProxyScope settings;
  ProxyTestServer proxy;
  const struct {
    const char* bypass;
    bool proxied;
    bool wildcard;  // a wildcard that is not a leading "*." of a domain
  } cases[] = {
      {"127.0.0.1", false, false},
      {"example.org;127.0.0.1", false, false},
      {"*.0.0.1", false, false},
      {"127.0.0.*", false, true},
      {"*", false, true},
      {"<local>", true, false},
      {"example.org", true, false},
      {"127.0.0.10", true, false},
  };
  std::string notRun;
  for (const auto& c : cases) {
    if (c.wildcard && test::UnderWine()) {
      notRun += std::string(notRun.empty() ? "" : ", ") + "\"" + c.bypass + "\"";
      continue;
    }
    HttpTestServer origin;
    origin.OnContent("/a", "a");
    settings.SetInternetSettings(1, proxy.HostAndPort(), c.bypass);
    const int before = proxy.ForwardedCount();
    TOutcome out = Fetch(INTERNET_OPEN_TYPE_PRECONFIG, origin.Port(), "/a");
    EXPECT_EQ(out.Body, "a") << c.bypass;
    EXPECT_EQ(proxy.ForwardedCount() - before, c.proxied ? 1 : 0) << c.bypass;
  }
  if (!notRun.empty()) {
    GTEST_SKIP() << "the other rows passed; not run: " << notRun
                 << " (Wine matches a wildcard only as the leading \"*.\" of a domain)";
  }
}
#else
// The environment's rule is the system's settings on POSIX only (the curl client).
TEST(ProxyEnvironment, TheRuleForEachScheme) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* scheme;
    const char* proxy;
    const char* bypass;
  };
  const Case cases[] = {
      {"nothing set", {}, "http", "", ""},
      {"lower case", {{"http_proxy", "p:1"}}, "http", "p:1", ""},
      {"upper case", {{"HTTP_PROXY", "P:2"}}, "http", "P:2", ""},
      {"lower before upper", {{"https_proxy", "p:1"}, {"HTTPS_PROXY", "P:2"}}, "https", "p:1", ""},
      {"scheme case ignored", {{"https_proxy", "p:1"}}, "HTTPS", "p:1", ""},
      {"other scheme's variable", {{"http_proxy", "p:1"}}, "https", "", ""},
      {"all_proxy as fallback", {{"all_proxy", "a:1"}, {"ftp_proxy", "f:1"}}, "http", "a:1", ""},
      {"ALL_PROXY", {{"ALL_PROXY", "A:1"}}, "ftp", "A:1", ""},
      {"scheme before all", {{"all_proxy", "a:1"}, {"FTP_PROXY", "F:1"}}, "ftp", "F:1", ""},
      {"blank counts as unset", {{"http_proxy", "  "}, {"HTTP_PROXY", "P:2"}}, "http", "P:2", ""},
      {"value trimmed", {{"http_proxy", " http://u:p@p:1 "}}, "http", "http://u:p@p:1", ""},
      {"HTTP_PROXY ignored under CGI", {{"HTTP_PROXY", "evil:1"}, {"REQUEST_METHOD", "GET"}}, "http", "", ""},
      {"lower case read under CGI", {{"http_proxy", "p:1"}, {"REQUEST_METHOD", "GET"}}, "http", "p:1", ""},
      {"HTTPS_PROXY read under CGI", {{"HTTPS_PROXY", "P:2"}, {"REQUEST_METHOD", "GET"}}, "https", "P:2", ""},
      {"no_proxy list", {{"no_proxy", " a.org, *.b.org  10.0.0.0/8,,.c.org "}}, "http", "",
       "a.org,.b.org,10.0.0.0/8,.c.org"},
      {"NO_PROXY when no_proxy is unset", {{"NO_PROXY", "*"}}, "http", "", "*"},
      {"no_proxy before NO_PROXY", {{"no_proxy", "a"}, {"NO_PROXY", "b"}}, "http", "", "a"},
  };
  for (const Case& c : cases) {
    TEnvironmentProxy got = EnvironmentProxyFor(c.scheme, [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(got.Proxy, c.proxy) << c.name;
    EXPECT_EQ(got.Bypass, c.bypass) << c.name;
  }
}

TEST(ClientProxy, TheEnvironmentCarriesHttpThroughTheProxyAndHttpsThroughATunnel) {
  ProxyEnvironmentScope env;
  HttpTestServer origin;
  origin.OnContent("/plain", "plain body");
  HttpTestServer secureOrigin(HttpTestServer::TR_TLS);
  secureOrigin.OnContent("/secure", "secure body");
  TrustTestAuthority();
  ProxyTestServer proxy;

  // Each spelling the rule reads, and one it must not (HTTP_PROXY in a CGI-like setting).
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool proxied;
  };
  const Case cases[] = {
      {"http_proxy", {{"http_proxy", proxy.Url()}}, true},
      {"HTTP_PROXY", {{"HTTP_PROXY", proxy.HostAndPort()}}, true},
      {"all_proxy", {{"all_proxy", proxy.Url()}}, true},
      {"HTTP_PROXY under CGI", {{"HTTP_PROXY", proxy.Url()}, {"REQUEST_METHOD", "GET"}}, false},
      {"https_proxy only", {{"https_proxy", proxy.Url()}}, false},
  };
  for (const Case& c : cases) {
    env.Set(c.env);
    ExpectPreconfiguredPlain(proxy, origin, c.proxied, c.name);
  }

  env.Set({{"https_proxy", proxy.Url()}});
  ExpectPreconfiguredHttpsTunnelled(proxy, secureOrigin);
  ForgetTestAuthority();
}

TEST(ClientProxy, NoProxyListsTheHostsThatGoDirect) {
  ProxyEnvironmentScope env;
  HttpTestServer origin;
  origin.OnContent("/a", "a");
  ProxyTestServer proxy;
  const struct {
    const char* noProxy;
    bool proxied;
  } cases[] = {
      {"127.0.0.1", false},
      {"example.org, 127.0.0.1", false},
      {"example.org 127.0.0.1", false},
      {"127.0.0.0/8", false},
      {"*", false},
      {"example.org", true},
      {"127.0.0.10", true},
  };
  for (const auto& c : cases) {
    env.Set({{"http_proxy", proxy.Url()}, {"NO_PROXY", c.noProxy}});
    const int before = proxy.ForwardedCount();
    TOutcome out = Fetch(INTERNET_OPEN_TYPE_PRECONFIG, origin.Port(), "/a");
    EXPECT_EQ(out.Body, "a") << c.noProxy;
    EXPECT_EQ(proxy.ForwardedCount() - before, c.proxied ? 1 : 0) << c.noProxy;
  }
}

#endif

// A named proxy wins over the system's settings, whose bypass list belongs to the system's proxy
// and must not send a request past the named one; direct access ignores the settings.
TEST(ClientProxy, ANamedProxyWinsOverTheSystemsAndDirectIgnoresIt) {
  SystemProxyScope settings;
  HttpTestServer origin;
  origin.OnContent("/a", "a");
  ProxyTestServer fromSystem, named;
  settings.Use(fromSystem.HostAndPort(), "127.0.0.1");

  TOutcome out = Fetch(INTERNET_OPEN_TYPE_PROXY, origin.Port(), "/a", false, named.HostAndPort());
  EXPECT_EQ(out.Body, "a");
  EXPECT_EQ(named.ForwardedCount(), 1);

  settings.Use(fromSystem.HostAndPort());
  out = Fetch(INTERNET_OPEN_TYPE_PROXY, origin.Port(), "/a", false, named.HostAndPort());
  EXPECT_EQ(out.Body, "a");
  EXPECT_EQ(named.ForwardedCount(), 2);

  // The named proxy's own bypass list does send its hosts direct.
  out = Fetch(INTERNET_OPEN_TYPE_PROXY, origin.Port(), "/a", false, named.HostAndPort(), u"", u"",
              "example.org;127.0.0.1");
  EXPECT_EQ(out.Body, "a");
  EXPECT_EQ(named.ForwardedCount(), 2);

  out = Fetch(INTERNET_OPEN_TYPE_DIRECT, origin.Port(), "/a");
  EXPECT_EQ(out.Body, "a");
  EXPECT_EQ(fromSystem.ForwardedCount(), 0);
  EXPECT_EQ(fromSystem.Requests().size(), 0u);
  EXPECT_EQ(named.ForwardedCount(), 2);
}

// With the system's settings turned off for the process (a program's "no proxy" switch), the
// preconfigured access goes direct, for a root and for a download item (which also sets it as an
// option); a named proxy still carries its requests. Turned on again, the system's proxy is back.
TEST(ClientProxy, TurnedOffTheSystemsSettingsSendPreconfiguredAccessDirect) {
  SystemProxyScope settings;
  // An origin for each way, since Wine's library lets a kept connection to an origin carry a later
  // request that should go through a proxy.
  HttpTestServer direct, viaNamed, viaSystem;
  for (HttpTestServer* origin : {&direct, &viaNamed, &viaSystem}) origin->OnContent("/a", "a");
  ProxyTestServer fromSystem, named;
  settings.Use(fromSystem.HostAndPort());
  struct TurnedOff {
    TurnedOff() { SetInternetClientUsesSystemProxy(false); }
    ~TurnedOff() { SetInternetClientUsesSystemProxy(true); }
  };
  {
    TurnedOff off;
    TOutcome out = Fetch(INTERNET_OPEN_TYPE_PRECONFIG, direct.Port(), "/a");
    EXPECT_EQ(out.Body, "a");
    TDownloadItem item(nullptr);
    item.SetURL(fw::FromAnsi(direct.Url("/a")));
    item.Process();
    EXPECT_EQ(item.State(), DS_PROCESSED) << fw::ToAnsi(item.ErrorString());
    EXPECT_EQ(direct.RequestCount(), 2u);
    EXPECT_EQ(fromSystem.Requests().size(), 0u);
    out = Fetch(INTERNET_OPEN_TYPE_PROXY, viaNamed.Port(), "/a", false, named.HostAndPort());
    EXPECT_EQ(out.Body, "a");
    EXPECT_EQ(named.ForwardedCount(), 1);
  }
  const TOutcome out = Fetch(INTERNET_OPEN_TYPE_PRECONFIG, viaSystem.Port(), "/a");
  EXPECT_EQ(out.Body, "a");
  EXPECT_EQ(fromSystem.ForwardedCount(), 1);
}

// The proxy's requests that carried credentials.
size_t WithCredentials(const std::vector<test::HttpRequest>& requests, size_t from) {
  size_t count = 0;
  for (size_t i = from; i < requests.size(); ++i) count += !requests[i].Header("Proxy-Authorization").empty();
  return count;
}

TEST(ClientProxy, AProxyThatRefusesTheCredentialsAnswers407OnceForHttpAndHttps) {
  SystemProxyScope settings;
  HttpTestServer origin;
  origin.OnContent("/a", "a");
  HttpTestServer secureOrigin(HttpTestServer::TR_TLS);
  secureOrigin.OnContent("/a", "a");
  TrustTestAuthority();
  ProxyTestServer proxy;
  proxy.RequireCredentials("pu", "pp");
  settings.Use(proxy.HostAndPort());

  for (bool secure : {false, true}) {
    const int port = secure ? secureOrigin.Port() : origin.Port();
    for (const String& password : {String(), String(u"wrong")}) {
      const std::vector<test::HttpRequest> earlier = proxy.Requests();
      TOutcome out = Fetch(INTERNET_OPEN_TYPE_PRECONFIG, port, "/a", secure, "",
                           password.empty() ? u"" : u"pu", password);
      EXPECT_TRUE(out.Sent) << "secure " << secure << ": " << out.Error;
      EXPECT_EQ(out.Status, 407) << "secure " << secure;
      // A refused credential is not tried again, and nothing reaches the origin. WinInet sends
      // credentials only when the proxy asks for them, so there the first request goes without.
      const std::vector<test::HttpRequest> now = proxy.Requests();
      const size_t tried = password.empty() ? 0u : 1u;
      EXPECT_EQ(WithCredentials(now, earlier.size()), tried) << "secure " << secure;
#if defined(_WIN32)
      EXPECT_EQ(now.size() - earlier.size(), 1u + tried) << "secure " << secure;
#else
      EXPECT_EQ(now.size() - earlier.size(), 1u) << "secure " << secure;
#endif
    }
    TOutcome out = Fetch(INTERNET_OPEN_TYPE_PRECONFIG, port, "/a", secure, "", u"pu", u"pp");
    EXPECT_EQ(out.Status, 200) << "secure " << secure;
    EXPECT_EQ(out.Body, "a");
  }
  EXPECT_EQ(proxy.ForwardedCount(), 2);
  EXPECT_EQ(origin.RequestCount() + secureOrigin.RequestCount(), 2u);
  ForgetTestAuthority();
}

// Proxy credentials are the given number of characters of the caller's text, which need not end
// there; a NUL inside them is refused and leaves the credentials as they were.
TEST(ClientProxy, ProxyCredentialsAreTheTextOfTheGivenLength) {
  HttpTestServer origin;
  origin.OnContent("/a", "a");
  ProxyTestServer proxy;
  proxy.RequireCredentials("pu", "pp");
  HINTERNET root = Client().InternetOpenW(u"kal-test", INTERNET_OPEN_TYPE_PROXY,
                                          fw::FromAnsi(proxy.HostAndPort()), u"", 0);
  ASSERT_TRUE(root);
  HINTERNET c = Client().InternetConnectA(root, "127.0.0.1", static_cast<uint16_t>(origin.Port()), "",
                                          "", INTERNET_SERVICE_HTTP, 0, 0);
  ASSERT_TRUE(c);
  const char16_t user[] = u"pu-and-more", password[] = u"pp-and-more", inner[] = u"p\0p";
  EXPECT_TRUE(Client().InternetSetOptionW(c, INTERNET_OPTION_PROXY_USERNAME, user, 2));
  EXPECT_TRUE(Client().InternetSetOptionW(c, INTERNET_OPTION_PROXY_PASSWORD, password, 2));
  EXPECT_FALSE(Client().InternetSetOptionW(c, INTERNET_OPTION_PROXY_PASSWORD, inner, 3));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));

  HINTERNET r = Client().HttpOpenRequestA(c, "GET", "/a", "", "", nullptr, 0, 0);
  ASSERT_TRUE(r);
  ASSERT_TRUE(Client().HttpSendRequestW(r, u"", nullptr, 0)) << GetLastError();
  char status[16] = {};
  uint32_t length = sizeof status;
  ASSERT_TRUE(Client().HttpQueryInfoA(r, HTTP_QUERY_STATUS_CODE, status, length, nullptr));
  EXPECT_STREQ(status, "200");
  EXPECT_EQ(proxy.ForwardedCount(), 1);
  EXPECT_EQ(proxy.LastRequest().Header("Proxy-Authorization"), "Basic cHU6cHA=");  // pu:pp
  Client().InternetCloseHandle(root);
}

// ---------------------------------------------------------------------------------------------
// A download item whose options name no proxy takes the system's; a named one wins.

TEST(ItemProxy, OptionsWithoutAProxyLeaveTheChoiceToTheSystemsSettings) {
  SystemProxyScope settings;
  HttpTestServer origin;
  origin.OnContent("/file", "content", "text/plain");
  ProxyTestServer fromSystem, named;
  settings.Use(fromSystem.HostAndPort());

  TDownloadItem viaSystem(nullptr);
  viaSystem.SetURL(fw::FromAnsi(origin.Url("/file")));
  viaSystem.Process();
  EXPECT_EQ(viaSystem.State(), DS_PROCESSED) << fw::ToAnsi(viaSystem.ErrorString());
  EXPECT_EQ(fromSystem.ForwardedCount(), 1);
  EXPECT_EQ(fromSystem.LastRequest().target, origin.Url("/file"));

  HttpTestServer secureOrigin(HttpTestServer::TR_TLS);
  secureOrigin.OnContent("/file", "secure content", "text/plain");
  TrustTestAuthority();
  TDownloadItem secureViaSystem(nullptr);
  secureViaSystem.SetURL(fw::FromAnsi(secureOrigin.Url("/file")));
  secureViaSystem.Process();
  EXPECT_EQ(secureViaSystem.State(), DS_PROCESSED) << fw::ToAnsi(secureViaSystem.ErrorString());
  EXPECT_EQ(secureViaSystem.DataStream->Size(), 14);
  EXPECT_EQ(fromSystem.ForwardedCount(), 2);
  EXPECT_EQ(fromSystem.LastRequest().method, "CONNECT");
  ForgetTestAuthority();

  // Default options set nothing on the session: the system's proxy stays, even where the options
  // name one of their own.
  TDownloadItem byDefault(nullptr);
  byDefault.SetURL(fw::FromAnsi(origin.Url("/file")));
  TInternetOptions* options = byDefault.InternetOptions();
  options->SetUseDefaultOptions(true);
  options->SetUseProxy(true);
  options->SetProxyName(u"127.0.0.1");
  options->SetProxyPort(named.Port());
  byDefault.Process();
  EXPECT_EQ(byDefault.State(), DS_PROCESSED) << fw::ToAnsi(byDefault.ErrorString());
  EXPECT_EQ(fromSystem.ForwardedCount(), 3);
  EXPECT_EQ(named.ForwardedCount(), 0);

  TDownloadItem viaNamed(nullptr);
  viaNamed.SetURL(fw::FromAnsi(origin.Url("/file")));
  options = viaNamed.InternetOptions();
  options->SetUseProxy(true);
  options->SetProxyName(u"127.0.0.1");
  options->SetProxyPort(named.Port());
  viaNamed.Process();
  EXPECT_EQ(viaNamed.State(), DS_PROCESSED) << fw::ToAnsi(viaNamed.ErrorString());
  EXPECT_EQ(named.ForwardedCount(), 1);
  EXPECT_EQ(fromSystem.ForwardedCount(), 3);
}

TEST(ItemProxy, RefusedProxyCredentialsEndTheItemWithTheProxysText) {
  SystemProxyScope settings;
  HttpTestServer origin;
  origin.OnContent("/file", "content");
  HttpTestServer secureOrigin(HttpTestServer::TR_TLS);
  secureOrigin.OnContent("/file", "content");
  TrustTestAuthority();
  ProxyTestServer proxy;
  proxy.RequireCredentials("pu", "pp");

  // A plain request and a tunnel, each refused by the proxy.
  for (HttpTestServer* server : {&origin, &secureOrigin}) {
    const size_t before = proxy.Requests().size();
    TDownloadItem item(nullptr);
    item.SetURL(fw::FromAnsi(server->Url("/file")));
    TInternetOptions* options = item.InternetOptions();
    options->SetUseProxy(true);
    options->SetProxyName(u"127.0.0.1");
    options->SetProxyPort(proxy.Port());
    options->SetUseProxyAuth(true);
    options->SetProxyUserName(u"pu");
    options->SetProxyPassword(u"wrong");
    item.Process();
    const std::string url = server->Url("/file");
    EXPECT_EQ(item.State(), DS_ERROR) << url;
    EXPECT_EQ(item.iStatusCode, 407) << url;
    EXPECT_EQ(item.dwError(), 2u) << url;
    EXPECT_EQ(item.ErrorString(), u"Proxy auth req") << url;
    EXPECT_EQ(WithCredentials(proxy.Requests(), before), 1u) << url;
  }
  EXPECT_EQ(proxy.ForwardedCount(), 0);
  EXPECT_EQ(origin.RequestCount() + secureOrigin.RequestCount(), 0u);
  ForgetTestAuthority();
}

}  // namespace
