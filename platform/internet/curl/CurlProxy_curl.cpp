#include "platform/internet/curl/CurlProxy.h"

#include <string>

#include "platform/internet/ProxyEnvironment.h"
#include "platform/internet/ProxyLists.h"

namespace kal::platform::curlclient {

void ApplyProxy(CURL* easy, const TOptions& options, std::string_view scheme) {
  // Proxy and bypass list are always set explicitly, so libcurl never consults the environment on
  // its own: its reading differs from ours (it skips HTTP_PROXY, and applies no_proxy to a named
  // proxy too).
  std::string proxy, bypass;
  switch (options.ProxyAccess) {
    case INTERNET_OPEN_TYPE_DIRECT:
      break;
    case INTERNET_OPEN_TYPE_PROXY:
      proxy = ProxyForScheme(options.ProxyList, scheme);
      bypass = BypassAsHostList(options.ProxyBypass);
      break;
    default: {
      if (!InternetClientUsesSystemProxy()) break;
      TEnvironmentProxy system = EnvironmentProxyFor(scheme);
      proxy = std::move(system.Proxy);
      bypass = std::move(system.Bypass);
      break;
    }
  }
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());  // "" is no proxy at all
  curl_easy_setopt(easy, CURLOPT_NOPROXY, bypass.c_str());
  if (!options.ProxyUserName.empty()) {
    std::string user = fw::ToAnsi(options.ProxyUserName);
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, user.c_str());
  }
  if (!options.ProxyPassword.empty()) {
    std::string password = fw::ToAnsi(options.ProxyPassword);
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, password.c_str());
  }
}

int RefusedTunnelStatus(CURL* easy) {
  long status = 0;
  if (curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &status) != CURLE_OK) return 0;
  return status >= 300 && status <= 999 ? static_cast<int>(status) : 0;
}

}  // namespace kal::platform::curlclient
