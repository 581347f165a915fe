#include "platform/desktop/PowerControl.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace kal::platform {

namespace {

// Runs a program found on the PATH and waits for it; true when it exits with status 0.
bool RunTool(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class TSessionManagerPower final : public IPowerControl {
 public:
  bool LogOff() override {
    // Without a session id there is no session of ours that the manager could end; ending
    // every session of the user instead would reach further than asked.
    const char* session = std::getenv("XDG_SESSION_ID");
    if (session == nullptr || session[0] == '\0') return false;
    return RunTool({"loginctl", "terminate-session", session});
  }
  // The session manager decides by its own policy; no per-process right has to be enabled.
  bool EnableShutdownPrivilege() override { return true; }
  bool PowerOff() override { return RunTool({"systemctl", "--ignore-inhibitors", "poweroff"}); }
  bool Reboot() override { return RunTool({"systemctl", "--ignore-inhibitors", "reboot"}); }
};

}  // namespace

std::shared_ptr<IPowerControl> SystemPowerControl() {
  static const std::shared_ptr<IPowerControl> instance = std::make_shared<TSessionManagerPower>();
  return instance;
}

}  // namespace kal::platform
