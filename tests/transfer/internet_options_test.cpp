/*
 * Tests the internet options holder and the routines that apply it to a session through the
 * swappable internet client. TRecordingClient takes that client's place: it logs every option set,
 * agent and closed handle and checks the open arguments. A test can then read back what the
 * routines asked for and in what order. The fixture installs a fresh recorder with
 * SetInternetClient before each test and restores the previous client afterwards, so no test sees
 * another's calls. The plain TEST cases use TInternetOptions alone and need no client.
 */
#include "transfer/InternetOptions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "framework/Exceptions.h"

using namespace kal;
using namespace kal::platform;
using kal::fw::String;

namespace {

// Records what the options routines ask of the internet client.
class TRecordingClient : public TInternetClient {
 public:
  // One logged InternetSetOptionW call; which fields are filled depends on the option, as
  // InternetSetOptionW below decodes the buffer.
  struct SetOption {
    HINTERNET Handle = nullptr;
    uint32_t Option = 0;
    int32_t Number = 0;                 // 32-bit options
    uint32_t AccessType = 0;            // the proxy record
    std::string ProxyList;              // with its NUL, when there is one
    bool HasProxyList = false;
    bool HasBypass = false;
    String Text;                        // text options
  };
  std::vector<SetOption> Options;
  std::vector<String> Agents;
  std::vector<HINTERNET> Closed;
  // Returned by InternetGetConnectedState, so a test chooses the answer the connection check
  // receives.
  bool Online = true;
  // Its address is the handle InternetOpenW returns, so a test can compare closed handles with it.
  int Session = 0;

  // Every open through this client must ask for preconfigured access with no flags; the agent is
  // logged for the test to check.
  HINTERNET InternetOpenW(const String& agent, uint32_t accessType, const String&, const String&,
                          uint32_t flags) override {
    Agents.push_back(agent);
    EXPECT_EQ(accessType, INTERNET_OPEN_TYPE_PRECONFIG);
    EXPECT_EQ(flags, 0u);
    return &Session;
  }
  bool InternetSetOptionW(HINTERNET handle, uint32_t option, const void* buffer,
                          uint32_t length) override {
    SetOption s;
    s.Handle = handle;
    s.Option = option;
    // The proxy option carries a whole INTERNET_PROXY_INFO record. Only the access type, the
    // presence of each of its two strings and the proxy list's bytes are kept.
    if (option == INTERNET_OPTION_PROXY) {
      EXPECT_EQ(length, sizeof(INTERNET_PROXY_INFO));
      const auto* info = static_cast<const INTERNET_PROXY_INFO*>(buffer);
      s.AccessType = info->dwAccessType;
      s.HasProxyList = info->lpszProxy != nullptr;
      if (s.HasProxyList) s.ProxyList.assign(info->lpszProxy, std::strlen(info->lpszProxy) + 1);
      s.HasBypass = info->lpszProxyBypass != nullptr;
    } else if (option == INTERNET_OPTION_PROXY_USERNAME || option == INTERNET_OPTION_PROXY_PASSWORD) {
      s.Text.assign(static_cast<const char16_t*>(buffer), length);  // length in characters
    } else {
      // Every other option must arrive as a 4-byte number, copied out byte for byte.
      EXPECT_EQ(length, 4u);
      std::memcpy(&s.Number, buffer, 4);
    }
    Options.push_back(s);
    return true;
  }
  bool InternetCloseHandle(HINTERNET handle) override {
    Closed.push_back(handle);
    return true;
  }
  bool InternetGetConnectedState(uint32_t*, uint32_t) override { return Online; }

  // Not used by the options routines.
  HINTERNET InternetConnectA(HINTERNET, const fw::AnsiString&, uint16_t, const fw::AnsiString&,
                             const fw::AnsiString&, uint32_t, uint32_t, uintptr_t) override { return nullptr; }
  HINTERNET HttpOpenRequestA(HINTERNET, const fw::AnsiString&, const fw::AnsiString&,
                             const fw::AnsiString&, const fw::AnsiString&, const char* const*,
                             uint32_t, uintptr_t) override { return nullptr; }
  bool HttpAddRequestHeadersA(HINTERNET, const fw::AnsiString&, uint32_t) override { return false; }
  bool HttpSendRequestW(HINTERNET, const String&, const void*, uint32_t) override { return false; }
  bool HttpQueryInfoA(HINTERNET, uint32_t, void*, uint32_t&, uint32_t*) override { return false; }
  bool InternetQueryOptionA(HINTERNET, uint32_t, void*, uint32_t&) override { return false; }
  bool InternetReadFile(HINTERNET, void*, uint32_t, uint32_t&) override { return false; }
  bool InternetGetLastResponseInfoW(uint32_t&, char16_t*, uint32_t&) override { return false; }
  HINTERNET FtpFindFirstFileA(HINTERNET, const fw::AnsiString&, WIN32_FIND_DATAA&, uint32_t,
                              uintptr_t) override { return nullptr; }
  HINTERNET FtpOpenFileA(HINTERNET, const fw::AnsiString&, uint32_t, uint32_t, uintptr_t) override {
    return nullptr;
  }
  HINTERNET InternetOpenUrlW(HINTERNET, const String&, const String&, uint32_t, uintptr_t) override {
    return nullptr;
  }
};

class InternetOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client = std::make_shared<TRecordingClient>();
    previous = SetInternetClient(client);
  }
  void TearDown() override { SetInternetClient(previous); }

  std::shared_ptr<TRecordingClient> client;
  std::shared_ptr<TInternetClient> previous;
  // Only its address matters: it is the handle passed to the routines and logged with each option.
  int session = 0;
};

}  // namespace

// A new holder has two retries, a connect timeout of 30, no data timeout, four server threads and
// SOCKS version 4. Every other flag is off except the default browser and dial-up settings.
TEST(InternetOptions, NewOptionsHoldTheirDefaults) {
  TInternetOptions o;
  EXPECT_EQ(o.ConnectRetries(), 2);
  EXPECT_EQ(o.ConnectTimeout(), 30);
  EXPECT_EQ(o.DataTimeout(), 0);
  EXPECT_EQ(o.ServerThreads(), 4);
  EXPECT_TRUE(o.UseDefaultBrowser());
  EXPECT_TRUE(o.UseIEDUNSettings());
  for (bool b : {o.UseProxy(), o.SocksProxy(), o.UseProxyAuth(), o.UseDefaultOptions(),
                 o.ModemConnection(), o.AutoDial(), o.AutoClose(), o.ForceInternetCheck()}) {
    EXPECT_FALSE(b);
  }
  EXPECT_EQ(o.SocksVersion(), sv4);
  EXPECT_EQ(o.UserAgent(), u"Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)");
  EXPECT_EQ(o.PathList()->Count(), 0);
  EXPECT_FALSE(o.OnInteractiveEvent());
}

// Every connection, proxy, dial-up, browser and event setting is changed on the source. The target
// also gets a path entry of its own, to show which values Assign overwrites and which it leaves.
TEST(InternetOptions, AssignCopiesTheConnectionButNotTheHoldersSettings) {
  TInternetOptions source, target;
  source.SetConnectRetries(7);
  source.SetConnectTimeout(9);
  source.SetDataTimeout(11);
  source.SetUseProxy(true);
  source.SetProxyName(u"proxy");
  source.SetProxyPort(3128);
  source.SetUseProxyAuth(true);
  source.SetProxyUserName(u"u");
  source.SetProxyPassword(u"p");
  source.SetUserAgent(u"agent");
  source.SetModemConnection(true);
  source.SetUseDefaultOptions(true);
  source.SetAutoDial(true);
  source.SetAutoClose(true);
  source.SetUseIEDUNSettings(false);
  source.SetDUN(u"dun");
  source.SetUseDefaultBrowser(false);
  source.SetForceInternetCheck(true);
  source.SetOnInteractiveEvent(TInternetOptionsInteractiveEvent::FromFunction(
      [](TInternetOptions*, TInternetOptionsInteractiveAction) { return IR_NO; }));
  source.SetServerThreads(12);
  source.SetSocksProxy(true);
  source.SetSocksVersion(sv5);
  source.PathList()->Add(u"/a");
  target.PathList()->Add(u"/mine");

  target.Assign(&source);
  EXPECT_EQ(target.ConnectRetries(), 7);
  EXPECT_EQ(target.ConnectTimeout(), 9);
  EXPECT_EQ(target.DataTimeout(), 11);
  EXPECT_TRUE(target.UseProxy() && target.UseProxyAuth() && target.ModemConnection() &&
              target.UseDefaultOptions() && target.AutoDial() && target.AutoClose() &&
              target.ForceInternetCheck());
  EXPECT_FALSE(target.UseIEDUNSettings() || target.UseDefaultBrowser());
  EXPECT_EQ(target.ProxyName() + target.ProxyUserName() + target.ProxyPassword() +
                target.UserAgent() + target.DUN(),
            u"proxyupagentdun");
  EXPECT_EQ(target.ProxyPort(), 3128);
  // The handler is copied as the same callable, so the two compare equal.
  EXPECT_TRUE(target.OnInteractiveEvent() == source.OnInteractiveEvent());
  // Kept: thread count, path list and SOCKS settings.
  EXPECT_EQ(target.ServerThreads(), 4);
  EXPECT_FALSE(target.SocksProxy());
  EXPECT_EQ(target.SocksVersion(), sv4);
  ASSERT_EQ(target.PathList()->Count(), 1);
  EXPECT_EQ(target.PathList()->Strings(0), u"/mine");

  class TOther : public fw::TPersistent {} other;
  // Assign accepts only another TInternetOptions; any other TPersistent throws EConvertError.
  EXPECT_THROW(target.Assign(&other), fw::EConvertError);
}

// ApplyInternetOptions sets seven options on the given handle in a fixed order. The retry count
// comes first and then the connect timeout; the data timeout goes into the next four, and the
// proxy record comes last.
TEST_F(InternetOptionsTest, SessionOptionsInOrderWithANamedProxy) {
  TInternetOptions o;
  o.SetConnectRetries(5);
  o.SetDataTimeout(1500);
  o.SetUseProxy(true);
  o.SetProxyName(u"P");
  o.SetProxyPort(3128);
  ApplyInternetOptions(&session, o);
  const uint32_t order[] = {3, 55, 6, 5, 8, 7, 38};
  ASSERT_EQ(client->Options.size(), std::size(order));
  for (size_t i = 0; i < std::size(order); ++i) {
    EXPECT_EQ(client->Options[i].Option, order[i]);
    EXPECT_EQ(client->Options[i].Handle, &session);
  }
  EXPECT_EQ(client->Options[0].Number, 5);
  EXPECT_EQ(client->Options[1].Number, 30);  // unchanged, no unit conversion
  for (size_t i = 2; i < 6; ++i) EXPECT_EQ(client->Options[i].Number, 1500);
  EXPECT_EQ(client->Options[6].AccessType, INTERNET_OPEN_TYPE_PROXY);
  // With UseProxy the record names the proxy as name:port; the expected string has length 7, so
  // its trailing NUL is compared too.
  EXPECT_EQ(client->Options[6].ProxyList, std::string("P:3128", 7));  // NUL-terminated
  EXPECT_FALSE(client->Options[6].HasBypass);
}

// Without UseProxy the proxy record asks for preconfigured settings and passes no proxy list, even
// though a name and port are set.
TEST_F(InternetOptionsTest, WithoutProxyTheSessionTakesTheSystemsSettingsWhateverTheName) {
  TInternetOptions o;
  o.SetProxyName(u"P");
  o.SetProxyPort(3128);
  ApplyInternetOptions(&session, o);
  const auto& proxy = client->Options.back();
  EXPECT_EQ(proxy.Option, INTERNET_OPTION_PROXY);
  EXPECT_EQ(proxy.AccessType, INTERNET_OPEN_TYPE_PRECONFIG);
  EXPECT_FALSE(proxy.HasProxyList);
}

// ApplyProxyAuth sets the user name and then the password only when both UseProxy and UseProxyAuth
// are on; the other three combinations set nothing.
TEST_F(InternetOptionsTest, ProxyCredentialsOnlyWithProxyAndAuthentication) {
  const struct {
    bool useProxy, useAuth, expectCredentials;
  } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
  for (const auto& c : cases) {
    // All four cases share one recorder, so its log is cleared before each.
    client->Options.clear();
    TInternetOptions o;
    o.SetUseProxy(c.useProxy);
    o.SetUseProxyAuth(c.useAuth);
    o.SetProxyUserName(u"us\u00e9r");
    o.SetProxyPassword(u"pw");
    ApplyProxyAuth(&session, o);
    if (!c.expectCredentials) {
      EXPECT_TRUE(client->Options.empty());
      continue;
    }
    ASSERT_EQ(client->Options.size(), 2u);
    EXPECT_EQ(client->Options[0].Option, INTERNET_OPTION_PROXY_USERNAME);
    EXPECT_EQ(client->Options[0].Text, u"us\u00e9r");
    EXPECT_EQ(client->Options[1].Option, INTERNET_OPTION_PROXY_PASSWORD);
    EXPECT_EQ(client->Options[1].Text, u"pw");
  }
}

// For both answers, CheckInternetConnection opens one session with a fixed agent, returns the
// client's connected state and closes exactly that session's handle.
TEST_F(InternetOptionsTest, OnlineCheckUsesASessionOfItsOwn) {
  for (bool online : {true, false}) {
    client->Online = online;
    client->Agents.clear();
    client->Closed.clear();
    EXPECT_EQ(CheckInternetConnection(true), online);
    ASSERT_EQ(client->Agents.size(), 1u);
    EXPECT_EQ(client->Agents[0], u"VEZEVA20");
    ASSERT_EQ(client->Closed.size(), 1u);
    EXPECT_EQ(client->Closed[0], static_cast<HINTERNET>(&client->Session));
    // IsInternetConnected, called with a null handle and false, gives the same answer as the
    // direct check in both states.
    EXPECT_EQ(IsInternetConnected(nullptr, false), online);
  }
}
