// Log-off, power-off and restart through ExitWindowsEx.
#include "platform/desktop/PowerControl.h"

#include "platform/base/WindowsApi.h"

namespace kal::platform {

namespace {

class TWindowsPowerControl : public IPowerControl {
 public:
  bool LogOff() override { return ExitWindowsEx(EWX_LOGOFF, 0) != 0; }

  bool EnableShutdownPrivilege() override {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
      return false;
    }
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    bool ok = LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &privileges.Privileges[0].Luid);
    // AdjustTokenPrivileges succeeds without granting when the account lacks the right.
    ok = ok && AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
         ::GetLastError() == ERROR_SUCCESS;
    CloseHandle(token);
    return ok;
  }

  bool PowerOff() override { return ExitWindowsEx(EWX_POWEROFF | EWX_FORCE, 0) != 0; }
  bool Reboot() override { return ExitWindowsEx(EWX_REBOOT | EWX_FORCE, 0) != 0; }
};

}  // namespace

std::shared_ptr<IPowerControl> SystemPowerControl() {
  static const std::shared_ptr<IPowerControl> instance = std::make_shared<TWindowsPowerControl>();
  return instance;
}

}  // namespace kal::platform
