/*
 * Implements the connection-settings holder and the routines that push its values into
 * internet-client handles. TInternetOptions owns a path list that it creates in the constructor
 * and deletes in the destructor. Assign copies settings only between two options objects.
 * ApplyInternetOptions configures a session, ApplyProxyAuth then adds credentials on a connection
 * handle, and CheckInternetConnection opens a short-lived session just to ask whether the machine
 * is online.
 */
#include "transfer/InternetOptions.h"

namespace kal {

using platform::GetInternetClient;

TInternetOptions::TInternetOptions() : FPathList(new fw::TStringList) {}

TInternetOptions::~TInternetOptions() { delete FPathList; }

void TInternetOptions::Assign(fw::TPersistent* Source) {
  auto* source = dynamic_cast<TInternetOptions*>(Source);
  if (source == nullptr) {
    // Any source that is not an options object goes to the base class, which does not copy it.
    fw::TPersistent::Assign(Source);
    return;
  }
  // The thread count, the path list and the SOCKS settings belong to the holder, not to the
  // connection, so they stay.
  FConnectRetries = source->FConnectRetries;
  FTries = source->FTries;
  FConnectTimeOut = source->FConnectTimeOut;
  FDataTimeout = source->FDataTimeout;
  FUseProxy = source->FUseProxy;
  FProxyName = source->FProxyName;
  FProxyPort = source->FProxyPort;
  FUseProxyAuth = source->FUseProxyAuth;
  FProxyUserName = source->FProxyUserName;
  FProxyPassword = source->FProxyPassword;
  FUserAgent = source->FUserAgent;
  FModemConnection = source->FModemConnection;
  FUseDefaultOptions = source->FUseDefaultOptions;
  FAutoDial = source->FAutoDial;
  FAutoClose = source->FAutoClose;
  FUseIEDUNSettings = source->FUseIEDUNSettings;
  FDUN = source->FDUN;
  FUseDefaultBows = source->FUseDefaultBows;
  FForceInternetCheck = source->FForceInternetCheck;
  FOnInteractiveEvent = source->FOnInteractiveEvent;
}

// FPathList is created in the constructor and never replaced, so it is never null here and the
// caller keeps ownership of value.
void TInternetOptions::SetPathList(fw::TStrings* value) { FPathList->Assign(value); }

namespace {

void SetNumberOption(platform::HINTERNET handle, uint32_t option, int32_t value) {
  // The client reads the option through a pointer, so the value is passed as the address of this
  // local copy with its size of 4 bytes; the copy lives until the call returns.
  GetInternetClient().InternetSetOptionW(handle, option, &value, sizeof value);
}

void SetTextOption(platform::HINTERNET handle, uint32_t option, const fw::String& value) {
  GetInternetClient().InternetSetOptionW(handle, option, value.c_str(),
                                         static_cast<uint32_t>(value.size()));
}

}  // namespace

void ApplyInternetOptions(platform::HINTERNET hSession, const TInternetOptions& Options) {
  SetNumberOption(hSession, platform::INTERNET_OPTION_CONNECT_RETRIES, Options.ConnectRetries());
  SetNumberOption(hSession, platform::INTERNET_OPTION_CONNECT_TIME, Options.ConnectTimeout());
  // One DataTimeout value feeds all four send and receive options, so both directions and both
  // levels share one limit.
  SetNumberOption(hSession, platform::INTERNET_OPTION_RECEIVE_TIMEOUT, Options.DataTimeout());
  SetNumberOption(hSession, platform::INTERNET_OPTION_SEND_TIMEOUT, Options.DataTimeout());
  SetNumberOption(hSession, platform::INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, Options.DataTimeout());
  SetNumberOption(hSession, platform::INTERNET_OPTION_DATA_SEND_TIMEOUT, Options.DataTimeout());

  // A named proxy wins. Without one the session takes the system's proxy settings (the
  // environment on POSIX), so users behind a mandatory proxy can download at all; a session
  // that must go direct is opened with direct access by its caller instead.
  platform::INTERNET_PROXY_INFO proxy;
  // proxyList is declared outside the branch because lpszProxy points into its buffer, which must
  // still exist when the proxy option is set below. For example, name "gate" with port 3128 gives
  // "gate:3128".
  fw::AnsiString proxyList;
  if (Options.UseProxy()) {
    proxyList = fw::ToAnsi(Options.ProxyName() + u":" + fw::IntToStr(Options.ProxyPort()));
    proxy.dwAccessType = platform::INTERNET_OPEN_TYPE_PROXY;
    proxy.lpszProxy = proxyList.c_str();
  } else {
    proxy.dwAccessType = platform::INTERNET_OPEN_TYPE_PRECONFIG;
  }
  GetInternetClient().InternetSetOptionW(hSession, platform::INTERNET_OPTION_PROXY, &proxy,
                                         sizeof proxy);
}

void ApplyProxyAuth(platform::HINTERNET hConnect, const TInternetOptions& Options) {
  // Credentials are set only when both flags are on; UseProxyAuth alone changes nothing.
  if (!Options.UseProxy() || !Options.UseProxyAuth()) return;
  SetTextOption(hConnect, platform::INTERNET_OPTION_PROXY_USERNAME, Options.ProxyUserName());
  SetTextOption(hConnect, platform::INTERNET_OPTION_PROXY_PASSWORD, Options.ProxyPassword());
}

bool IsInternetConnected(platform::HINTERNET /*hSession*/, bool /*ModemConnection*/) {
  uint32_t flags = 0;
  return GetInternetClient().InternetGetConnectedState(&flags, 0);
}

bool CheckInternetConnection(bool ModemConnection) {
  auto& client = GetInternetClient();
  platform::HINTERNET session =
      client.InternetOpenW(u"VEZEVA20", platform::INTERNET_OPEN_TYPE_PRECONFIG, u"", u"", 0);
  const bool online = IsInternetConnected(session, ModemConnection);
  // The open may fail and return null. The check still runs, because IsInternetConnected ignores
  // the handle, and only a real handle is closed.
  if (session != nullptr) client.InternetCloseHandle(session);
  return online;
}

}  // namespace kal
