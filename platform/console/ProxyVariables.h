// The proxy settings a program inherits from its environment.
#pragma once

namespace kal {

// Removes http_proxy, https_proxy, ftp_proxy, all_proxy and no_proxy, in lower and upper case,
// from this process's environment, so that transfers started afterwards go direct unless a proxy
// is named to them. Call before any other thread reads the environment.
void ClearProxyVariables();

}  // namespace kal
