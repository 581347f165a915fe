// Many small files through the download queue against the wget and curl command-line tools, all
// fetching the same list from a loopback server in this process that waits a fixed time before
// every response (a stand-in for a distant server).
//
//   queue_bench [files] [kibibytes] [latency-ms] [workers]     (default 1000 20 5 8)
//
// The tools run sequentially over the list (one process each, keeping its connections); the
// queue runs its workers in parallel, each item on a connection of its own. Prints the three
// times and the ratios; the queue is meant to be at least 4 times faster than wget.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/Text.h"
#include "transfer/Downloads.h"

namespace {

using Clock = std::chrono::steady_clock;

// An HTTP/1.1 server on 127.0.0.1: keep-alive, one thread per connection, every GET answered with
// the same body after the latency.
class LatencyServer {
 public:
  LatencyServer(std::size_t bodySize, int latencyMs)
      : FBody(bodySize, 'q'), FLatencyMs(latencyMs) {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(FListen, 128) != 0) {
      std::perror("listen");
      std::exit(1);
    }
    socklen_t length = sizeof address;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
    FAccept = std::thread([this] { Accept(); });
  }

  ~LatencyServer() {
    FStop = true;
    ::shutdown(FListen, SHUT_RDWR);
    ::close(FListen);
    FAccept.join();
    std::lock_guard guard(FLock);
    for (int fd : FOpen) ::shutdown(fd, SHUT_RDWR);
    for (std::thread& t : FConnections) t.join();
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(FPort) + path;
  }
  long Requests() const { return FRequests.load(); }

 private:
  void Accept() {
    while (!FStop) {
      const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (FStop) return;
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
    std::string buffer;
    char chunk[4096];
    for (;;) {
      std::size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return Close(fd);
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      const std::string head = buffer.substr(0, end);
      buffer.erase(0, end + 4);
      ++FRequests;
      std::this_thread::sleep_for(std::chrono::milliseconds(FLatencyMs));
      const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                   "Content-Length: " + std::to_string(FBody.size()) + "\r\n\r\n" + FBody;
      std::size_t sent = 0;
      while (sent < response.size()) {
        const ssize_t n = ::send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return Close(fd);
        sent += static_cast<std::size_t>(n);
      }
      if (head.find("Connection: close") != std::string::npos) return Close(fd);
    }
  }

  void Close(int fd) {
    std::lock_guard guard(FLock);
    std::erase(FOpen, fd);
    ::close(fd);
  }

  std::string FBody;
  int FLatencyMs;
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<long> FRequests{0};
  std::thread FAccept;
  std::mutex FLock;
  std::vector<int> FOpen;
  std::list<std::thread> FConnections;
};

bool OnPath(const char* tool) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string list(path);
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

// Runs a command line (no shell) in dir and returns its wall time in seconds, or -1 on failure.
double RunTool(const std::vector<std::string>& argv, const std::filesystem::path& dir) {
  const auto start = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s exited with status %d\n", argv[0].c_str(),
                 WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return -1;
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int kib = argc > 2 ? std::atoi(argv[2]) : 20;
  const int latencyMs = argc > 3 ? std::atoi(argv[3]) : 5;
  const int workers = argc > 4 ? std::atoi(argv[4]) : 8;

  // Every client here talks to 127.0.0.1 only, never through a proxy from the environment.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "ftp_proxy", "FTP_PROXY"}) {
    ::unsetenv(name);
  }

  LatencyServer server(static_cast<std::size_t>(kib) * 1024, latencyMs);
  std::vector<std::string> urls;
  for (int i = 0; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/f%05d.bin", i);
    urls.push_back(server.Url(name));
  }

  const std::filesystem::path work =
      std::filesystem::temp_directory_path() / ("queue_bench." + std::to_string(::getpid()));
  std::filesystem::create_directories(work / "wget");
  {
    std::ofstream list(work / "list");
    for (const std::string& url : urls) list << url << "\n";
    std::ofstream config(work / "curl.conf");
    for (const std::string& url : urls) config << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
  }
  std::printf("%d files of %d KiB, %d ms latency per request, queue with %d workers\n", files, kib,
              latencyMs, workers);

  // The queue.
  double queueSeconds = 0;
  {
    kal::TDownloads queue;
    queue.SetServerThreads(workers);
    for (const std::string& url : urls) {
      kal::TDownloadItem* item = queue.Add();
      item->SetURL(kal::fw::FromUtf8(url));
      item->SetReady(true);
    }
    const auto start = Clock::now();
    queue.Process();
    queueSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    int failed = 0;
    int64_t bytes = 0;
    for (int i = 0; i < queue.Count(); ++i) {
      if (queue.Items(i)->State() != kal::DS_PROCESSED) ++failed;
      bytes += queue.Items(i)->DataSize();
    }
    std::printf("queue: %.3f s, %lld bytes, %d failed\n", queueSeconds,
                static_cast<long long>(bytes), failed);
    if (failed) return 1;
  }

  double wgetSeconds = -1;
  if (OnPath("wget")) {
    wgetSeconds = RunTool({"wget", "-q", "--no-proxy", "-i", (work / "list").string(), "-P",
                           (work / "wget").string()},
                          work);
    if (wgetSeconds >= 0) std::printf("wget -q -i list: %.3f s\n", wgetSeconds);
  } else {
    std::printf("wget: not installed, skipped\n");
  }

  double curlSeconds = -1;
  if (OnPath("curl")) {
    curlSeconds = RunTool({"curl", "-s", "--noproxy", "*", "-K", (work / "curl.conf").string()}, work);
    if (curlSeconds >= 0) std::printf("curl (sequential): %.3f s\n", curlSeconds);
  } else {
    std::printf("curl: not installed, skipped\n");
  }

  if (wgetSeconds > 0) {
    const double ratio = wgetSeconds / queueSeconds;
    std::printf("queue vs wget: %.2fx faster (target >= 4x: %s)\n", ratio, ratio >= 4 ? "met" : "missed");
  }
  if (curlSeconds > 0) std::printf("queue vs curl: %.2fx faster\n", curlSeconds / queueSeconds);

  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
  return 0;
}
