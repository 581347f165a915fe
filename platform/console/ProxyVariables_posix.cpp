/*
 * Unsets each proxy variable in both cases, since POSIX environment names are case-sensitive;
 * unsetenv succeeds quietly for absent names.
 */
#include "platform/console/ProxyVariables.h"

#include <stdlib.h>

namespace kal {

void ClearProxyVariables() {
  static const char* const kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "ftp_proxy",  "FTP_PROXY",  "all_proxy",   "ALL_PROXY",
                                       "no_proxy",   "NO_PROXY"};
  for (const char* name : kNames) ::unsetenv(name);
}

}  // namespace kal
