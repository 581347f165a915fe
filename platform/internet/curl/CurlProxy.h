// The proxy set-up of one transfer: which proxy (or none) carries it, what it bypasses, and the
// credentials sent to it, from the handle's options; and a proxy's refusal of a tunnel.
//
// Which proxy: a named one (access type PROXY) with its own bypass list; none (DIRECT); or the
// system's settings (PRECONFIG), which on POSIX are the proxy environment variables read by the
// rule of platform/internet/ProxyEnvironment.h, afresh for every transfer.
#pragma once

#include <curl/curl.h>

#include <string_view>

#include "platform/internet/curl/CurlHandles.h"

namespace kal::platform::curlclient {

// Sets the proxy of an easy handle for a transfer of `scheme` ("http", "https" or "ftp"). The
// strings are copied by libcurl. Called under the multi's lock.
void ApplyProxy(CURL* easy, const TOptions& options, std::string_view scheme);

// The status with which a proxy refused to open a tunnel (CONNECT answered with anything but
// 2xx) for a transfer that failed; 0 when no tunnel was refused.
int RefusedTunnelStatus(CURL* easy);

}  // namespace kal::platform::curlclient
