#pragma once

// ProcessRun: runs a program as a child process for benchmarks that compare whole programs, and
// reports what the system accounted for it.
//
//   kal::bench::RunResult r = kal::bench::RunProcess({"curl", "-s", "-o", "x", url}, dir, {}, errPath);
//   r.Started, r.ExitCode, r.Ok()   // started and exited with 0
//   r.Seconds                       // wall time from fork to the end of the wait
//   r.CpuSeconds                    // user + system time of the child (all its threads, wait4)
//   r.PeakKiB                       // the child's peak resident memory (wait4)
//
// - The child runs in `dir` (the caller's directory when empty), with standard input from
//   /dev/null, standard output discarded and standard error into `errPath` (truncated).
// - Its environment is the caller's less every variable whose name mentions a proxy (compared in
//   any case), plus `extraEnv` ("NAME=value" entries): the benchmarks talk to 127.0.0.1 only.
// - The program is looked up on PATH when its name has no slash.
// - OnPath(tool) says whether a program of that name is on PATH.
// - FirstLine(path) is the first line of a text file ("" when there is none), for short reports of
//   a failed run's standard error.
//
// POSIX-only and header-only.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace kal::bench {

struct RunResult {
  bool Started = false;
  int ExitCode = -1;  // -1 when the child did not exit normally (a signal ended it)
  double Seconds = 0;
  double CpuSeconds = 0;
  long PeakKiB = 0;
  bool Ok() const { return Started && ExitCode == 0; }
};

inline RunResult RunProcess(const std::vector<std::string>& args, const std::filesystem::path& dir,
                            const std::vector<std::string>& extraEnv, const std::string& errPath) {
  // Everything the child needs is prepared before the fork, so the child only calls what is safe
  // between fork and exec.
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.find("proxy") == std::string::npos) envStore.push_back(entry);
  }
  envStore.insert(envStore.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore = args;
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string dirText = dir.string();

  RunResult r;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    if (!dirText.empty() && ::chdir(dirText.c_str()) != 0) ::_exit(126);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open("/dev/null", O_WRONLY);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (child < 0) return r;
  int status = 0;
  rusage usage{};
  while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  r.Started = true;
  r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.PeakKiB = usage.ru_maxrss;
  r.CpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

inline bool OnPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  const std::string list(path);
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::filesystem::path candidate = std::filesystem::path(list.substr(start, end - start)) / tool;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

inline std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace kal::bench
