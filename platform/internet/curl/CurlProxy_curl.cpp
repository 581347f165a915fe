#include "platform/internet/curl/CurlProxy.h"

#include <string>

#include "platform/internet/ProxyLists.h"

namespace kal::platform::curlclient {

void ApplyProxy(CURL* easy, const TOptions& options, std::string_view scheme) {
  switch (options.ProxyAccess) {
    case INTERNET_OPEN_TYPE_DIRECT:
      curl_easy_setopt(easy, CURLOPT_PROXY, "");
      break;
    case INTERNET_OPEN_TYPE_PROXY: {
      std::string proxy = ProxyForScheme(options.ProxyList, scheme);
      curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
      std::string bypass = BypassAsHostList(options.ProxyBypass);
      if (!bypass.empty()) curl_easy_setopt(easy, CURLOPT_NOPROXY, bypass.c_str());
      break;
    }
    default:
      break;  // libcurl reads the proxy environment variables itself
  }
  if (!options.ProxyUserName.empty()) {
    std::string user = fw::ToAnsi(options.ProxyUserName);
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, user.c_str());
  }
  if (!options.ProxyPassword.empty()) {
    std::string password = fw::ToAnsi(options.ProxyPassword);
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, password.c_str());
  }
}

}  // namespace kal::platform::curlclient
