#pragma once

// ProcessRun: runs a program as a child process for benchmarks that compare whole programs, and
// reports what the system accounted for it.
//
//   int main() { kal::bench::StartLauncher(); ... }   // first, before buffers, servers, threads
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
// - The peak memory of a forked child counts the pages of the process it was forked from, up to
//   its exec. Forked from a benchmark that holds a server, its buffers and its threads, a small
//   program's peak would be the benchmark's. StartLauncher forks, at the start of main, a small
//   process that starts every later child, so a child's peak is its own or the launcher's (the
//   program as it was at the start, a few MiB), whichever is larger: a floor, which a run of
//   `true` shows. Without StartLauncher children are forked from the caller itself.
// - Not thread-safe: one thread runs the children.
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
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace kal::bench {

namespace process_run_detail {

// The caller's ends of the launcher's pipes; -1 while there is no launcher.
inline int gRequests = -1;
inline int gReplies = -1;
inline pid_t gLauncher = -1;

// At exit the launcher is told to end (its request pipe closes) and reaped, so it does not stay
// behind as a zombie where nothing reaps orphans.
inline void StopLauncher() {
  if (gRequests < 0) return;
  ::close(gRequests);
  ::close(gReplies);
  gRequests = gReplies = -1;
  while (::waitpid(gLauncher, nullptr, 0) < 0 && errno == EINTR) {
  }
}

inline bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

inline bool ReadAll(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

inline void WriteStrings(std::string& out, const std::vector<std::string>& list) {
  const std::uint32_t count = static_cast<std::uint32_t>(list.size());
  out.append(reinterpret_cast<const char*>(&count), sizeof count);
  for (const std::string& s : list) {
    const std::uint32_t size = static_cast<std::uint32_t>(s.size());
    out.append(reinterpret_cast<const char*>(&size), sizeof size);
    out += s;
  }
}

inline bool ReadStrings(int fd, std::vector<std::string>& list) {
  std::uint32_t count = 0;
  if (!ReadAll(fd, &count, sizeof count)) return false;
  list.resize(count);
  for (std::string& s : list) {
    std::uint32_t size = 0;
    if (!ReadAll(fd, &size, sizeof size)) return false;
    s.resize(size);
    if (size && !ReadAll(fd, s.data(), size)) return false;
  }
  return true;
}

}  // namespace process_run_detail

struct RunResult {
  bool Started = false;
  int ExitCode = -1;  // -1 when the child did not exit normally (a signal ended it)
  double Seconds = 0;
  double CpuSeconds = 0;
  long PeakKiB = 0;
  bool Ok() const { return Started && ExitCode == 0; }
};

namespace process_run_detail {

// Forks and execs here, waits for the child and measures it.
inline RunResult RunHere(const std::vector<std::string>& args, const std::string& dirText,
                         std::vector<std::string> envStore, const std::string& errPath) {
  // Everything the child needs is prepared before the fork, so the child only calls what is safe
  // between fork and exec.
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore = args;
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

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

}  // namespace process_run_detail

inline void StartLauncher() {
  using namespace process_run_detail;
  if (gRequests >= 0) return;
  int requests[2], replies[2];
  if (::pipe2(requests, O_CLOEXEC) != 0) return;
  if (::pipe2(replies, O_CLOEXEC) != 0) {
    ::close(requests[0]);
    ::close(requests[1]);
    return;
  }
  const pid_t launcher = ::fork();
  if (launcher < 0) {
    for (int fd : {requests[0], requests[1], replies[0], replies[1]}) ::close(fd);
    return;
  }
  if (launcher == 0) {
    // The launcher: one request at a time until the benchmark closes its end (or ends).
    ::close(requests[1]);
    ::close(replies[0]);
    for (;;) {
      std::vector<std::string> args, env, dirAndErr;
      if (!ReadStrings(requests[0], args) || !ReadStrings(requests[0], env) ||
          !ReadStrings(requests[0], dirAndErr) || dirAndErr.size() != 2) {
        ::_exit(0);
      }
      const RunResult r = RunHere(args, dirAndErr[0], std::move(env), dirAndErr[1]);
      if (!WriteAll(replies[1], &r, sizeof r)) ::_exit(0);
    }
  }
  ::close(requests[0]);
  ::close(replies[1]);
  gRequests = requests[1];
  gReplies = replies[0];
  gLauncher = launcher;
  std::atexit(StopLauncher);
}

inline RunResult RunProcess(const std::vector<std::string>& args, const std::filesystem::path& dir,
                            const std::vector<std::string>& extraEnv, const std::string& errPath) {
  using namespace process_run_detail;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.find("proxy") == std::string::npos) env.push_back(entry);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  if (gRequests < 0) return RunHere(args, dir.string(), std::move(env), errPath);

  std::string request;
  WriteStrings(request, args);
  WriteStrings(request, env);
  WriteStrings(request, {dir.string(), errPath});
  RunResult r;
  if (!WriteAll(gRequests, request.data(), request.size()) || !ReadAll(gReplies, &r, sizeof r)) return RunResult{};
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
