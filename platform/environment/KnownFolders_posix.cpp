#include "platform/environment/KnownFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace kal::platform {

namespace {

// getpwuid_r needs a scratch buffer whose size the system may not announce; it grows on ERANGE
// up to a bound that no real account entry reaches.
constexpr size_t kPasswdBufferStart = 1024;
constexpr size_t kPasswdBufferLimit = size_t{1} << 20;

// Runs `use` on the password entry of the effective user; false when there is none.
template <typename F>
bool WithPasswdEntry(F&& use) {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  size_t size = hint > 0 ? static_cast<size_t>(hint) : kPasswdBufferStart;
  std::vector<char> scratch(size);
  for (;;) {
    passwd entry{};
    passwd* result = nullptr;
    const int rc = getpwuid_r(geteuid(), &entry, scratch.data(), scratch.size(), &result);
    if (rc == ERANGE && scratch.size() < kPasswdBufferLimit) {
      scratch.resize(scratch.size() * 2);
      continue;
    }
    if (rc != 0 || result == nullptr) return false;
    use(*result);
    return true;
  }
}

std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// An absolute directory from the environment, or empty when unset, empty or relative.
std::string AbsoluteFromEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::string();
  return StripTrailingSlashes(value);
}

std::string HomeDirectory() {
  std::string home = AbsoluteFromEnv("HOME");
  if (!home.empty()) return home;
  WithPasswdEntry([&](const passwd& entry) {
    if (entry.pw_dir != nullptr && entry.pw_dir[0] == '/') home = StripTrailingSlashes(entry.pw_dir);
  });
  return home;
}

// $<variable> when it is absolute, else the home directory followed by `fallback`.
String BaseDirectory(const char* variable, const char* fallback) {
  std::string dir = AbsoluteFromEnv(variable);
  if (dir.empty()) {
    const std::string home = HomeDirectory();
    if (home.empty()) return String();
    dir = (home == "/" ? std::string() : home) + fallback;
  }
  return fw::FromUtf8(dir);
}

String ConfigHome() { return BaseDirectory("XDG_CONFIG_HOME", "/.config"); }

}  // namespace

String WindowsDirectory() { return ConfigHome(); }

String SystemDirectory() { return u"/etc/xdg"; }

String AppDataDirectory() { return ConfigHome(); }

String LocalAppDataDirectory() { return BaseDirectory("XDG_DATA_HOME", "/.local/share"); }

String ProgramFile() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return String();
    // readlink truncates silently; a result that fills the buffer may be cut short.
    if (static_cast<size_t>(n) < buffer.size()) {
      return fw::FromUtf8(std::string_view(buffer.data(), static_cast<size_t>(n)));
    }
    if (buffer.size() >= (size_t{1} << 16)) return String();
    buffer.resize(buffer.size() * 2);
  }
}

String ProgramDirectory() {
  const String file = ProgramFile();
  const size_t slash = file.rfind(u'/');
  if (slash == String::npos) return String();
  return slash == 0 ? String(u"/") : file.substr(0, slash);
}

TUserNameStatus CurrentUserName(std::span<fw::Char> buffer, uint32_t& room) {
  String name;
  WithPasswdEntry([&](const passwd& entry) {
    if (entry.pw_name != nullptr) name = fw::FromUtf8(entry.pw_name);
  });
  // Accounts without an entry (containers started under a bare uid) still have a name in the
  // login environment.
  for (const char* variable : {"USER", "LOGNAME"}) {
    if (!name.empty()) break;
    if (const char* value = std::getenv(variable)) name = fw::FromUtf8(value);
  }
  if (name.empty()) return unFailed;
  const size_t needed = name.size() + 1;
  if (buffer.size() < needed) {
    room = static_cast<uint32_t>(needed);
    return unMoreRoom;
  }
  name.copy(buffer.data(), name.size());
  buffer[name.size()] = u'\0';
  room = static_cast<uint32_t>(needed);
  return unOk;
}

}  // namespace kal::platform
