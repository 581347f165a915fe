#pragma once

// Included through ProgramRunner.h.

#include <gtest/gtest.h>

#include <cerrno>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kal::test {

// The unprivileged user a program runs as when the suite runs as root, since directory rights do
// not stop root.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// Copies the program to To, executable for everyone.
inline ::testing::AssertionResult CopyProgram(const std::filesystem::path& From, const std::filesystem::path& To) {
  std::error_code ec;
  std::filesystem::copy_file(From, To, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return ::testing::AssertionFailure() << "cannot copy " << From << ": " << ec.message();
  if (::chmod(To.c_str(), 0755) != 0)
    return ::testing::AssertionFailure() << "cannot make " << To << " executable: " << std::strerror(errno);
  return ::testing::AssertionSuccess();
}

// This process's environment for a program under test: proxy settings are left out, whatever
// their spelling, since no test reaches beyond 127.0.0.1; so is every variable whose name Drop
// accepts.
inline std::vector<std::string> ProgramEnvironment(const std::function<bool(const std::string& Name)>& Drop = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("proxy") != std::string::npos || (Drop && Drop(name))) continue;
    env.push_back(entry);
  }
  return env;
}

// The arguments and environment of a program in the form execve takes, built before a fork: in
// the child of a process with threads only calls that are safe after forking may follow.
class ProgramImage {
 public:
  ProgramImage(std::vector<std::string> Args, std::vector<std::string> Env)
      : FArgs(std::move(Args)), FEnv(std::move(Env)) {
    for (std::string& a : FArgs) FArgv.push_back(a.data());
    FArgv.push_back(nullptr);
    for (std::string& e : FEnv) FEnvp.push_back(e.data());
    FEnvp.push_back(nullptr);
  }
  ProgramImage(const ProgramImage&) = delete;
  ProgramImage& operator=(const ProgramImage&) = delete;

  // In the forked child only: becomes the unprivileged user when AsNobody says so, then starts
  // the program. A child that cannot do either ends with 126 or 127, as a shell's would.
  [[noreturn]] void ExecInChild(bool AsNobody) const {
    if (AsNobody) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0) ::_exit(126);
    }
    ::execve(FArgv[0], FArgv.data(), FEnvp.data());
    ::_exit(127);
  }

 private:
  std::vector<std::string> FArgs;
  std::vector<std::string> FEnv;
  std::vector<char*> FArgv;
  std::vector<char*> FEnvp;
};

// Where a program's standard streams come from and go to; an empty name keeps the suite's own.
struct ProgramStreams {
  std::string In = "/dev/null";
  std::string Out;
  std::string Err;
};

// Starts the program with its streams redirected (output files are created or emptied); its
// process id, or -1 with a failure added.
inline pid_t SpawnProgram(const ProgramImage& Image, const ProgramStreams& Streams, bool AsNobody = false) {
  struct Redirect {
    const std::string& Path;
    int Flags;
    int Target;
    int Fd = -1;
  } redirects[] = {
      {Streams.In, O_RDONLY, STDIN_FILENO},
      {Streams.Out, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO},
      {Streams.Err, O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO},
  };
  const auto closeAll = [&] {
    for (Redirect& r : redirects)
      if (r.Fd >= 0) ::close(r.Fd);
  };
  for (Redirect& r : redirects) {
    if (r.Path.empty()) continue;
    r.Fd = ::open(r.Path.c_str(), r.Flags | O_CLOEXEC, 0644);
    if (r.Fd < 0) {
      ADD_FAILURE() << "cannot open " << r.Path << ": " << std::strerror(errno);
      closeAll();
      return -1;
    }
  }
  const pid_t child = ::fork();
  if (child == 0) {
    for (const Redirect& r : redirects)
      if (r.Fd >= 0) ::dup2(r.Fd, r.Target);
    Image.ExecInChild(AsNobody);
  }
  const int error = errno;
  closeAll();
  if (child < 0) ADD_FAILURE() << "fork: " << std::strerror(error);
  return child;
}

// Ends the program at once, without its own say (SIGKILL); ReapProgram then reports -1.
inline void KillProgram(pid_t Child) { ::kill(Child, SIGKILL); }

// Waits for the child to end: its exit code, or -1 when a signal ended it or it cannot be waited
// for. A child still running after Limit is killed and reaped, and the failure names What.
inline int ReapProgram(pid_t Child, std::chrono::milliseconds Limit, const std::string& What) {
  const auto deadline = std::chrono::steady_clock::now() + Limit;
  int status = 0;
  for (;;) {
    const pid_t ended = ::waitpid(Child, &status, WNOHANG);
    if (ended == Child) break;
    // Without this, a status never filled in would read as a clean exit.
    if (ended < 0 && errno != EINTR) {
      ADD_FAILURE() << "cannot wait for " << What << ": " << std::strerror(errno);
      return -1;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(Child, SIGKILL);
      ::waitpid(Child, &status, 0);
      ADD_FAILURE() << What << " did not end within "
                    << std::chrono::duration_cast<std::chrono::seconds>(Limit).count() << " s";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kal::test
