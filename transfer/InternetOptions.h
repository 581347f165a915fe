// The connection settings that the web download component, the download queue, every download
// item and the web configuration store carry: proxy, time-outs, retries, user agent and dial-up
// behaviour, and the routines that turn them into options of an internet session.
//
// Several settings are only carried and stored and change no transfer: SocksProxy, SocksVersion,
// ServerThreads, UseDefaultBrowser, UseIEDUNSettings, DUN, PathList and OnInteractiveEvent.
//
// Time-out units, as the internet client reads them: ConnectTimeout goes to the client's
// connect-time option in seconds; DataTimeout goes to the send and receive time-out options in
// milliseconds, 0 meaning no limit. So the defaults (30 and 0) give a 30-second connect limit and
// no limit on a slow body.
#pragma once

#include <cstdint>

#include "framework/Method.h"
#include "framework/Persistent.h"
#include "framework/StringList.h"
#include "platform/internet/InternetClient.h"

namespace kal {

enum TSocksVersion : uint8_t { sv4 = 0, sv4A = 1, sv5 = 2 };
enum TInternetOptionsInteractiveAction : uint8_t { IA_DIAL_QUERY = 0 };
enum TInternetOptionsInteractiveResult : uint8_t { IR_YES = 0, IR_NO = 1 };

class TInternetOptions;
using TInternetOptionsInteractiveEvent =
    fw::TMethod<TInternetOptionsInteractiveResult(TInternetOptions* Sender,
                                                  TInternetOptionsInteractiveAction Action)>;

// The agent of a new options object, which every item's session announces unless changed.
inline constexpr char16_t kDefaultUserAgent[] = u"Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)";

class TInternetOptions : public fw::TPersistent {
 public:
  TInternetOptions();
  ~TInternetOptions() override;

  // Copies the connection settings of another options object. ServerThreads, PathList,
  // SocksProxy and SocksVersion stay as they are; any other kind of source cannot be assigned.
  void Assign(fw::TPersistent* Source) override;

  int32_t ConnectRetries() const { return FConnectRetries; }
  void SetConnectRetries(int32_t v) { FConnectRetries = v; }
  // How many times a download job tries its transfer when it fails for a passing reason (a
  // refused or cut connection, a time-out, 429, 500, 502, 503, 504), with growing waits between
  // tries; 0 and 1 mean one try. Copied by Assign; not stored with the other settings.
  int32_t Tries() const { return FTries; }
  void SetTries(int32_t v) { FTries = v; }
  int32_t ConnectTimeout() const { return FConnectTimeOut; }
  void SetConnectTimeout(int32_t v) { FConnectTimeOut = v; }
  int32_t DataTimeout() const { return FDataTimeout; }
  void SetDataTimeout(int32_t v) { FDataTimeout = v; }
  bool UseProxy() const { return FUseProxy; }
  void SetUseProxy(bool v) { FUseProxy = v; }
  bool SocksProxy() const { return FSocksProxy; }
  void SetSocksProxy(bool v) { FSocksProxy = v; }
  TSocksVersion SocksVersion() const { return FSocksVersion; }
  void SetSocksVersion(TSocksVersion v) { FSocksVersion = v; }
  const fw::String& ProxyName() const { return FProxyName; }
  void SetProxyName(const fw::String& v) { FProxyName = v; }
  int32_t ProxyPort() const { return FProxyPort; }
  void SetProxyPort(int32_t v) { FProxyPort = v; }
  bool UseProxyAuth() const { return FUseProxyAuth; }
  void SetUseProxyAuth(bool v) { FUseProxyAuth = v; }
  const fw::String& ProxyUserName() const { return FProxyUserName; }
  void SetProxyUserName(const fw::String& v) { FProxyUserName = v; }
  const fw::String& ProxyPassword() const { return FProxyPassword; }
  void SetProxyPassword(const fw::String& v) { FProxyPassword = v; }
  const fw::String& UserAgent() const { return FUserAgent; }
  void SetUserAgent(const fw::String& v) { FUserAgent = v; }
  bool UseDefaultOptions() const { return FUseDefaultOptions; }
  void SetUseDefaultOptions(bool v) { FUseDefaultOptions = v; }
  int32_t ServerThreads() const { return FServerThreads; }
  void SetServerThreads(int32_t v) { FServerThreads = v; }
  bool ModemConnection() const { return FModemConnection; }
  void SetModemConnection(bool v) { FModemConnection = v; }
  bool UseDefaultBrowser() const { return FUseDefaultBows; }
  void SetUseDefaultBrowser(bool v) { FUseDefaultBows = v; }
  bool AutoDial() const { return FAutoDial; }
  void SetAutoDial(bool v) { FAutoDial = v; }
  bool AutoClose() const { return FAutoClose; }
  void SetAutoClose(bool v) { FAutoClose = v; }
  bool ForceInternetCheck() const { return FForceInternetCheck; }
  void SetForceInternetCheck(bool v) { FForceInternetCheck = v; }
  bool UseIEDUNSettings() const { return FUseIEDUNSettings; }
  void SetUseIEDUNSettings(bool v) { FUseIEDUNSettings = v; }
  const fw::String& DUN() const { return FDUN; }
  void SetDUN(const fw::String& v) { FDUN = v; }
  const TInternetOptionsInteractiveEvent& OnInteractiveEvent() const { return FOnInteractiveEvent; }
  void SetOnInteractiveEvent(const TInternetOptionsInteractiveEvent& v) { FOnInteractiveEvent = v; }

  fw::TStringList* PathList() { return FPathList; }
  const fw::TStringList* PathList() const { return FPathList; }
  // Copies the lines of value; the options keep their own list.
  void SetPathList(fw::TStrings* value);

  // The automatic hang-up after a download run: when ModemConnection, AutoDial and AutoClose are
  // all set, hangs up through the dial-up wrapper; otherwise touches no dial-up support. It is
  // built with that wrapper (kal_config), so callers link that library.
  void AutoCloseConnection();

 private:
  bool FUseProxy = false;
  bool FUseProxyAuth = false;
  int32_t FConnectTimeOut = 30;
  int32_t FDataTimeout = 0;
  int32_t FProxyPort = 0;
  fw::String FUserAgent = kDefaultUserAgent;
  fw::String FProxyName;
  fw::String FProxyPassword;
  fw::String FProxyUserName;
  int32_t FConnectRetries = 2;
  int32_t FTries = 1;
  bool FModemConnection = false;
  bool FUseDefaultOptions = false;
  int32_t FServerThreads = 4;
  bool FUseDefaultBows = true;
  bool FUseIEDUNSettings = true;
  bool FAutoDial = false;
  bool FAutoClose = false;
  fw::String FDUN;
  fw::TStringList* FPathList;
  bool FSocksProxy = false;
  TSocksVersion FSocksVersion = sv4;
  bool FForceInternetCheck = false;
  TInternetOptionsInteractiveEvent FOnInteractiveEvent;
};

// Sets retries, time-outs and the proxy on an internet session: the named proxy when UseProxy is
// set, otherwise the system's proxy settings (on POSIX the proxy environment variables). Results are ignored: a rejected option leaves the client's value.
void ApplyInternetOptions(platform::HINTERNET hSession, const TInternetOptions& Options);

// Sets the proxy user name and password on a connection when the proxy and its authentication
// are both in use.
void ApplyProxyAuth(platform::HINTERNET hConnect, const TInternetOptions& Options);

// Whether the machine is online, answered through a session of its own (agent "VEZEVA20").
bool CheckInternetConnection(bool ModemConnection);

// Whether the machine is online. The answer depends on neither argument.
bool IsInternetConnected(platform::HINTERNET hSession, bool ModemConnection);

}  // namespace kal
