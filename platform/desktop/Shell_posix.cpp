#include "platform/desktop/Shell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace kal::platform {

namespace {

// Programs are recognised by their first bytes, not by their name or mode: what was just
// downloaded carries no execute bit.
bool IsProgram(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char head[4] = {};
  ssize_t got = 0;
  while (got < 4) {
    const ssize_t n = ::read(fd, head + got, static_cast<size_t>(4 - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  ::close(fd);
  if (got >= 2 && head[0] == '#' && head[1] == '!') return true;
  return got == 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The opener command as a path that execve can take: a name without a slash is looked up in
// PATH here, before forking, because the search allocates.
std::string ResolveOpener() {
  const char* chosen = std::getenv("KALVENKA_OPENER");
  const std::string command = chosen != nullptr && *chosen != '\0' ? chosen : "xdg-open";
  if (command.find('/') != std::string::npos) return IsExecutableFile(command) ? command : "";
  const char* pathVar = std::getenv("PATH");
  const std::string dirs = pathVar != nullptr ? pathVar : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    const size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + command;
    if (IsExecutableFile(candidate)) return candidate;
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

void WriteErrno(int fd, int err) {
  const char* p = reinterpret_cast<const char*>(&err);
  size_t left = sizeof err;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Starts argv[0] detached: a first child starts a new session and forks the program, then ends at
// once and is reaped here, so the program is adopted by init and never becomes our zombie. A
// close-on-exec pipe brings back the error of a failed exec; it reaches end-of-file without data
// when the exec succeeded. Between fork and exec only async-signal-safe calls are made, since
// other threads of this process may hold locks.
bool StartDetached(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) return false;
  const bool keepOut = IsTerminal(STDOUT_FILENO);
  const bool keepErr = IsTerminal(STDERR_FILENO);
  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0) {
    ::close(devNull);
    return false;
  }

  const pid_t first = ::fork();
  if (first < 0) {
    ::close(devNull);
    ::close(status[0]);
    ::close(status[1]);
    return false;
  }
  if (first == 0) {
    ::close(status[0]);
    if (::setsid() < 0) {
      WriteErrno(status[1], errno);
      ::_exit(1);
    }
    const pid_t program = ::fork();
    if (program < 0) {
      WriteErrno(status[1], errno);
      ::_exit(1);
    }
    if (program > 0) ::_exit(0);
    // The program starts with a clean signal state: nothing blocked, nothing ignored that it
    // would not expect.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) ::sigaction(sig, &dfl, nullptr);
    ::dup2(devNull, STDIN_FILENO);
    if (!keepOut) ::dup2(devNull, STDOUT_FILENO);
    if (!keepErr) ::dup2(devNull, STDERR_FILENO);
    ::execve(argv[0], argv.data(), environ);
    WriteErrno(status[1], errno);
    ::_exit(127);
  }

  ::close(devNull);
  ::close(status[1]);
  int childStatus = 0;
  while (::waitpid(first, &childStatus, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t got = 0;
  for (;;) {
    got = ::read(status[0], &err, sizeof err);
    if (got < 0 && errno == EINTR) continue;
    break;
  }
  ::close(status[0]);
  const bool firstOk = WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0;
  // The caller learns why the program could not be run.
  if (got == static_cast<ssize_t>(sizeof err)) errno = err;
  return firstOk && got == 0;
}

}  // namespace

bool ShellOpen(const fw::String& Path) {
  if (Path.empty()) return false;
  const std::string path = fw::ToPath(Path).string();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (S_ISREG(st.st_mode) && IsProgram(path)) {
    if ((st.st_mode & S_IXUSR) == 0) {
      // A failure here shows as a failed exec below.
      ::chmod(path.c_str(), (st.st_mode & 07777) | S_IXUSR);
    }
    return StartDetached({path});
  }
  const std::string opener = ResolveOpener();
  if (opener.empty()) {
    // Neither a program nor anything that opens other files.
    errno = ENOEXEC;
    return false;
  }
  return StartDetached({opener, path});
}

}  // namespace kal::platform
