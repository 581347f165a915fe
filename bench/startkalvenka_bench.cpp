// The whole bootstrapper against curl on the same 100 MiB launcher from a loopback server: wall
// time of each run (best of several, the two programs alternating so both see the same machine)
// and the peak resident memory of each process. The launcher is a two-line script followed by
// padding, so that starting it costs next to nothing and the figures are the download's.
//
//   startkalvenka_bench [MiB] [runs]      defaults: 100 MiB, 3 runs each
//
// Targets: startkalvenka within 1.1 times curl's time, and at most 140 MiB resident. CPU time is
// printed too, since wall time on a shared machine varies from run to run.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Serves one file, whatever the request, as 200 with Content-Length; each connection on its own
// thread, one response per connection. The body is written from a pre-filled buffer with large
// writes, so the server does not limit the clients.
class LauncherServer {
 public:
  explicit LauncherServer(std::uint64_t size) : FSize(size) {
    const std::string head = "#!/bin/sh\nexit 0\n";
    FBlock.assign(std::min<std::uint64_t>(size, 8 << 20), '#');
    for (std::size_t i = 0; i < FBlock.size(); ++i)
      if (i % 64 == 63) FBlock[i] = '\n';
    FFirst = FBlock;
    FFirst.replace(0, std::min(head.size(), FFirst.size()), head.substr(0, FFirst.size()));

    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(FListen, 16) != 0) {
      std::perror("launcher server: listen");
      std::exit(1);
    }
    socklen_t length = sizeof address;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
    FAccept = std::thread([this] { Accept(); });
  }

  ~LauncherServer() {
    FStop = true;
    ::shutdown(FListen, SHUT_RDWR);
    ::close(FListen);
    FAccept.join();
    std::list<std::thread> connections;
    {
      std::lock_guard guard(FLock);
      for (int fd : FOpen) ::shutdown(fd, SHUT_RDWR);
      connections.swap(FConnections);
    }
    for (std::thread& t : connections) t.join();
  }

  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/"; }

 private:
  void Accept() {
    while (!FStop) {
      const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (FStop) return;
        if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard guard(FLock);
      FOpen.push_back(fd);
      FConnections.emplace_back([this, fd] { Serve(fd); });
    }
  }

  void Serve(int fd) {
    std::string request;
    char chunk[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return Close(fd);
      request.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(FSize) + "\r\nConnection: close\r\n\r\n";
    if (SendAll(fd, head.data(), head.size())) {
      std::uint64_t sent = 0;
      while (sent < FSize) {
        const std::string& block = sent == 0 ? FFirst : FBlock;
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(FSize - sent, block.size()));
        if (!SendAll(fd, block.data(), size)) break;
        sent += size;
      }
    }
    Close(fd);
  }

  static bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  void Close(int fd) {
    std::lock_guard guard(FLock);
    std::erase(FOpen, fd);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  const std::uint64_t FSize;
  std::string FBlock;  // padding lines
  std::string FFirst;  // the script's start, then padding
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FAccept;
  std::mutex FLock;
  std::vector<int> FOpen;
  std::list<std::thread> FConnections;
};

struct Measure {
  bool Ok = false;
  double Seconds = 0;
  double CpuSeconds = 0;  // user and system time: steadier than wall time on a busy machine
  long PeakKiB = 0;
};

// Runs a program with standard input from /dev/null and its output discarded (standard error
// into errPath), waiting for it with wait4 so that its own peak memory is reported.
[[maybe_unused]] Measure RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                   const std::string& errPath) {
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    std::string name = std::string(*e).substr(0, std::string(*e).find('='));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.find("proxy") == std::string::npos) envStore.emplace_back(*e);
  }
  envStore.insert(envStore.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore = args;
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  Measure m;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open("/dev/null", O_WRONLY);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (child < 0) return m;
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  m.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.PeakKiB = usage.ru_maxrss;
  m.CpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  m.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
#ifndef KAL_STARTKALVENKA_BINARY
  (void)argc;
  (void)argv;
  std::fprintf(stderr, "startkalvenka_bench: the startkalvenka program is not built in this tree\n");
  return 1;
#else
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::uint64_t size = mib << 20;
  const std::string name = "vizivoreverud.exe";

  const fs::path work = fs::temp_directory_path() / ("startkalvenka_bench." + std::to_string(::getpid()));
  fs::create_directories(work / "app");
  fs::copy_file(KAL_STARTKALVENKA_BINARY, work / "app" / "startkalvenka");
  fs::permissions(work / "app" / "startkalvenka", fs::perms::owner_all, fs::perm_options::add);
  const fs::path target = work / "app" / name;
  const fs::path curlTarget = work / "curl.out";
  const std::string errPath = (work / "stderr.txt").string();

  LauncherServer server(size);
  const std::vector<std::string> programEnv = {"KALVENKA_BASE_URL=" + server.BaseUrl(), "KALVENKA_UI=terminal"};

  Measure bestProgram{false, 1e300, 0, 0}, bestCurl{false, 1e300, 0, 0};
  double cpuProgram = 1e300, cpuCurl = 1e300;
  long peakProgram = 0, peakCurl = 0;
  for (int run = 0; run < runs; ++run) {
    std::error_code ec;
    fs::remove(target, ec);
    const Measure p = RunProgram({(work / "app" / "startkalvenka").string()}, programEnv, errPath);
    const bool complete = fs::exists(target, ec) && fs::file_size(target, ec) == size;
    if (!p.Ok || !complete) {
      std::fprintf(stderr, "startkalvenka run %d failed (exit %s, file %s)\n", run + 1, p.Ok ? "0" : "non-zero",
                   complete ? "complete" : "missing or short");
      fs::remove_all(work, ec);
      return 1;
    }
    fs::remove(target, ec);

    fs::remove(curlTarget, ec);
    const Measure c = RunProgram({"curl", "-s", "-o", curlTarget.string(), server.BaseUrl() + name}, {}, errPath);
    if (!c.Ok || fs::file_size(curlTarget, ec) != size) {
      std::fprintf(stderr, "curl run %d failed\n", run + 1);
      fs::remove_all(work, ec);
      return 1;
    }
    fs::remove(curlTarget, ec);

    std::printf("run %d: startkalvenka %.3f s (cpu %.3f s, %ld KiB peak), curl %.3f s (cpu %.3f s, %ld KiB peak)\n",
                run + 1, p.Seconds, p.CpuSeconds, p.PeakKiB, c.Seconds, c.CpuSeconds, c.PeakKiB);
    if (p.Seconds < bestProgram.Seconds) bestProgram = p;
    if (c.Seconds < bestCurl.Seconds) bestCurl = c;
    cpuProgram = std::min(cpuProgram, p.CpuSeconds);
    cpuCurl = std::min(cpuCurl, c.CpuSeconds);
    peakProgram = std::max(peakProgram, p.PeakKiB);
    peakCurl = std::max(peakCurl, c.PeakKiB);
  }

  const double ratio = bestProgram.Seconds / bestCurl.Seconds;
  std::printf("file: %llu MiB launcher from 127.0.0.1, best of %d\n", static_cast<unsigned long long>(mib), runs);
  std::printf("wall time: startkalvenka %.3f s, curl %.3f s, ratio %.2fx (target <= 1.10x)\n", bestProgram.Seconds,
              bestCurl.Seconds, ratio);
  std::printf("cpu time (best): startkalvenka %.3f s, curl %.3f s, ratio %.2fx\n", cpuProgram, cpuCurl,
              cpuProgram / cpuCurl);
  std::printf("peak memory: startkalvenka %.1f MiB (target <= 140 MiB), curl %.1f MiB\n", peakProgram / 1024.0,
              peakCurl / 1024.0);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
#endif
}
