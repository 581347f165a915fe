// Proxies: the environment's rule, the client honouring it, a named proxy winning over it, a
// proxy's refusal, and a download item that names no proxy of its own.
#include "platform/internet/ProxyEnvironment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/internet/InternetClient.h"
#include "servers/HttpTestServer.h"
#include "servers/ProxyTestServer.h"
#include "transfer/DownloadItem.h"
#include "transfer/InternetOptions.h"

using namespace kal;
using namespace kal::platform;
using kal::fw::String;
using kal::test::HttpTestServer;
using kal::test::ProxyTestServer;

namespace {

const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "ftp_proxy",  "FTP_PROXY",  "all_proxy",   "ALL_PROXY",
                                       "no_proxy",   "NO_PROXY",   "REQUEST_METHOD"};

// Clears every proxy variable for one test and puts the machine's values back afterwards.
class ProxyEnvironmentScope {
 public:
  ProxyEnvironmentScope() {
    for (const char* name : kProxyVariables) {
      if (const char* value = getenv(name)) FSaved[name] = value;
      unsetenv(name);
    }
  }
  ~ProxyEnvironmentScope() {
    for (const char* name : kProxyVariables) unsetenv(name);
    for (const auto& [name, value] : FSaved) setenv(name.c_str(), value.c_str(), 1);
  }
  void Set(const std::map<std::string, std::string>& values) {
    for (const char* name : kProxyVariables) unsetenv(name);
    for (const auto& [name, value] : values) setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::string> FSaved;
};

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
               const String& proxyPassword = u"") {
  TOutcome out;
  HINTERNET root = Client().InternetOpenW(u"kal-test", access, fw::FromAnsi(namedProxy), u"", 0);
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

// ---------------------------------------------------------------------------------------------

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
  SetInternetClientCaFile(fw::FromAnsi(HttpTestServer::CaFile()));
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
    const int before = proxy.ForwardedCount();
    TOutcome out = Fetch(INTERNET_OPEN_TYPE_PRECONFIG, origin.Port(), "/plain");
    EXPECT_TRUE(out.Sent) << c.name << ": " << out.Error;
    EXPECT_EQ(out.Body, "plain body") << c.name;
    EXPECT_EQ(proxy.ForwardedCount() - before, c.proxied ? 1 : 0) << c.name;
    if (c.proxied) {
      EXPECT_EQ(proxy.LastRequest().target, origin.Url("/plain")) << c.name;
    }
  }

  env.Set({{"https_proxy", proxy.Url()}});
  const int before = proxy.ForwardedCount();
  TOutcome out = Fetch(INTERNET_OPEN_TYPE_PRECONFIG, secureOrigin.Port(), "/secure", true);
  EXPECT_TRUE(out.Sent) << out.Error;
  EXPECT_EQ(out.Body, "secure body");
  EXPECT_EQ(proxy.ForwardedCount() - before, 1);
  EXPECT_EQ(proxy.LastRequest().method, "CONNECT");
  EXPECT_EQ(proxy.LastRequest().target, "127.0.0.1:" + std::to_string(secureOrigin.Port()));
  SetInternetClientCaFile(u"");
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

TEST(ClientProxy, ANamedProxyWinsOverTheEnvironmentAndDirectIgnoresIt) {
  ProxyEnvironmentScope env;
  HttpTestServer origin;
  origin.OnContent("/a", "a");
  ProxyTestServer fromEnvironment, named;
  // The environment's bypass list belongs to the environment's proxy: it must not send a request
  // past the named one.
  env.Set({{"http_proxy", fromEnvironment.Url()}, {"no_proxy", "127.0.0.1"}});

  TOutcome out = Fetch(INTERNET_OPEN_TYPE_PROXY, origin.Port(), "/a", false, named.HostAndPort());
  EXPECT_EQ(out.Body, "a");
  EXPECT_EQ(named.ForwardedCount(), 1);

  env.Set({{"http_proxy", fromEnvironment.Url()}});
  out = Fetch(INTERNET_OPEN_TYPE_PROXY, origin.Port(), "/a", false, named.HostAndPort());
  EXPECT_EQ(out.Body, "a");
  EXPECT_EQ(named.ForwardedCount(), 2);

  out = Fetch(INTERNET_OPEN_TYPE_DIRECT, origin.Port(), "/a");
  EXPECT_EQ(out.Body, "a");
  EXPECT_EQ(fromEnvironment.ForwardedCount(), 0);
  EXPECT_EQ(fromEnvironment.Requests().size(), 0u);
  EXPECT_EQ(named.ForwardedCount(), 2);
}

TEST(ClientProxy, AProxyThatRefusesTheCredentialsAnswers407OnceForHttpAndHttps) {
  ProxyEnvironmentScope env;
  HttpTestServer origin;
  origin.OnContent("/a", "a");
  HttpTestServer secureOrigin(HttpTestServer::TR_TLS);
  secureOrigin.OnContent("/a", "a");
  SetInternetClientCaFile(fw::FromAnsi(HttpTestServer::CaFile()));
  ProxyTestServer proxy;
  proxy.RequireCredentials("pu", "pp");
  env.Set({{"http_proxy", proxy.Url()}, {"https_proxy", proxy.Url()}});

  for (bool secure : {false, true}) {
    const int port = secure ? secureOrigin.Port() : origin.Port();
    for (const String& password : {String(), String(u"wrong")}) {
      const size_t before = proxy.Requests().size();
      TOutcome out = Fetch(INTERNET_OPEN_TYPE_PRECONFIG, port, "/a", secure, "",
                           password.empty() ? u"" : u"pu", password);
      EXPECT_TRUE(out.Sent) << "secure " << secure << ": " << out.Error;
      EXPECT_EQ(out.Status, 407) << "secure " << secure;
      // A refused credential is not tried again, and nothing reaches the origin.
      EXPECT_EQ(proxy.Requests().size() - before, 1u) << "secure " << secure;
    }
    TOutcome out = Fetch(INTERNET_OPEN_TYPE_PRECONFIG, port, "/a", secure, "", u"pu", u"pp");
    EXPECT_EQ(out.Status, 200) << "secure " << secure;
    EXPECT_EQ(out.Body, "a");
  }
  EXPECT_EQ(proxy.ForwardedCount(), 2);
  EXPECT_EQ(origin.RequestCount() + secureOrigin.RequestCount(), 2u);
  SetInternetClientCaFile(u"");
}

// ---------------------------------------------------------------------------------------------
// A download item whose options name no proxy takes the system's; a named one wins.

TEST(ItemProxy, OptionsWithoutAProxyLeaveTheChoiceToTheEnvironment) {
  ProxyEnvironmentScope env;
  HttpTestServer origin;
  origin.OnContent("/file", "content", "text/plain");
  HttpTestServer secureOrigin(HttpTestServer::TR_TLS);
  secureOrigin.OnContent("/file", "secure content", "text/plain");
  SetInternetClientCaFile(fw::FromAnsi(HttpTestServer::CaFile()));
  ProxyTestServer fromEnvironment, named;
  env.Set({{"http_proxy", fromEnvironment.Url()}, {"https_proxy", fromEnvironment.Url()}});

  TDownloadItem viaEnvironment(nullptr);
  viaEnvironment.SetURL(fw::FromAnsi(origin.Url("/file")));
  viaEnvironment.Process();
  EXPECT_EQ(viaEnvironment.State(), DS_PROCESSED) << fw::ToAnsi(viaEnvironment.ErrorString());
  EXPECT_EQ(fromEnvironment.ForwardedCount(), 1);
  EXPECT_EQ(fromEnvironment.LastRequest().target, origin.Url("/file"));

  TDownloadItem secureViaEnvironment(nullptr);
  secureViaEnvironment.SetURL(fw::FromAnsi(secureOrigin.Url("/file")));
  secureViaEnvironment.Process();
  EXPECT_EQ(secureViaEnvironment.State(), DS_PROCESSED) << fw::ToAnsi(secureViaEnvironment.ErrorString());
  EXPECT_EQ(secureViaEnvironment.DataStream->Size(), 14);
  EXPECT_EQ(fromEnvironment.ForwardedCount(), 2);
  EXPECT_EQ(fromEnvironment.LastRequest().method, "CONNECT");
  SetInternetClientCaFile(u"");

  TDownloadItem viaNamed(nullptr);
  viaNamed.SetURL(fw::FromAnsi(origin.Url("/file")));
  TInternetOptions* options = viaNamed.InternetOptions();
  options->SetUseProxy(true);
  options->SetProxyName(u"127.0.0.1");
  options->SetProxyPort(named.Port());
  viaNamed.Process();
  EXPECT_EQ(viaNamed.State(), DS_PROCESSED) << fw::ToAnsi(viaNamed.ErrorString());
  EXPECT_EQ(named.ForwardedCount(), 1);
  EXPECT_EQ(fromEnvironment.ForwardedCount(), 2);
}

TEST(ItemProxy, RefusedProxyCredentialsEndTheItemWithTheProxysText) {
  ProxyEnvironmentScope env;
  HttpTestServer origin;
  origin.OnContent("/file", "content");
  ProxyTestServer proxy;
  proxy.RequireCredentials("pu", "pp");

  TDownloadItem item(nullptr);
  item.SetURL(fw::FromAnsi(origin.Url("/file")));
  TInternetOptions* options = item.InternetOptions();
  options->SetUseProxy(true);
  options->SetProxyName(u"127.0.0.1");
  options->SetProxyPort(proxy.Port());
  options->SetUseProxyAuth(true);
  options->SetProxyUserName(u"pu");
  options->SetProxyPassword(u"wrong");
  item.Process();
  EXPECT_EQ(item.State(), DS_ERROR);
  EXPECT_EQ(item.iStatusCode, 407);
  EXPECT_EQ(item.dwError(), 2u);
  EXPECT_EQ(item.ErrorString(), u"Proxy auth req");
  EXPECT_EQ(proxy.ForwardedCount(), 0);
  EXPECT_EQ(origin.RequestCount(), 0u);
}

}  // namespace
