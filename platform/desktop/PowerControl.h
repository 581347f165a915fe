// Ending the user's session and shutting the computer down or restarting it. The application
// services reach the system only through this interface, so tests install a fake and nothing
// they run can end a session or power a machine off.
#pragma once

#include <memory>

namespace kal::platform {

class IPowerControl {
 public:
  virtual ~IPowerControl() = default;

  // Ends the user's session. True when the system accepted the request.
  virtual bool LogOff() = 0;
  // Enables the right to shut the computer down for this process, on systems that need one.
  // False when the right cannot be obtained.
  virtual bool EnableShutdownPrivilege() = 0;
  // Shuts the computer down, respectively restarts it, closing programs without asking them.
  virtual bool PowerOff() = 0;
  virtual bool Reboot() = 0;
};

// The system's session manager: on POSIX `loginctl terminate-session` for the current session
// and `systemctl poweroff` / `systemctl reboot`, overriding programs that hold the shutdown
// back. Shared and created on first use.
std::shared_ptr<IPowerControl> SystemPowerControl();

}  // namespace kal::platform
