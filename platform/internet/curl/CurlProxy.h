// The proxy set-up of one transfer: which proxy (or none) carries it, what it bypasses, and the
// credentials sent to it, from the handle's options.
#pragma once

#include <curl/curl.h>

#include <string_view>

#include "platform/internet/curl/CurlHandles.h"

namespace kal::platform::curlclient {

// Sets the proxy of an easy handle for a transfer of `scheme` ("http", "https" or "ftp"). The
// strings are copied by libcurl. Called under the multi's lock.
void ApplyProxy(CURL* easy, const TOptions& options, std::string_view scheme);

}  // namespace kal::platform::curlclient
