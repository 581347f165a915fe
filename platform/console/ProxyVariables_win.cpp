#include "platform/console/ProxyVariables.h"

#include <stdlib.h>

#include "platform/base/WindowsApi.h"

namespace kal {

void ClearProxyVariables() {
  // Names of the environment do not depend on case here; both the process's block and the C
  // library's copy are cleared, since either may be read.
  static const wchar_t* const kNames[] = {L"http_proxy", L"https_proxy", L"ftp_proxy",
                                          L"all_proxy", L"no_proxy"};
  for (const wchar_t* name : kNames) {
    SetEnvironmentVariableW(name, nullptr);
    std::wstring assignment = std::wstring(name) + L"=";
    _wputenv(assignment.c_str());
  }
}

}  // namespace kal
