// Throughput and CPU cost of the internet client against the curl command-line tool: both fetch
// the same large body from a loopback server in this process, one after the other.
//
//   client_bench [megabytes]     (default 1024)
//
// Our figures count only the thread that drives the client (the server runs on other threads);
// curl's come from the child's own resource usage.

#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/InternetClient.h"

using namespace kal::platform;

namespace {

// Serves one fixed-size body to every connection, written from a pre-filled buffer.
class StreamServer {
 public:
  explicit StreamServer(uint64_t size) : FSize(size), FBlock(1 << 20, 'k') {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(FListen, 16) != 0) {
      std::perror("listen");
      std::exit(1);
    }
    socklen_t length = sizeof address;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
    FThread = std::thread([this] { Accept(); });
  }
  ~StreamServer() {
    FStop = true;
    ::shutdown(FListen, SHUT_RDWR);
    ::close(FListen);
    FThread.join();
  }
  int Port() const { return FPort; }

 private:
  void Accept() {
    while (!FStop) {
      int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::thread([this, fd] { Serve(fd); }).detach();
    }
  }
  void Serve(int fd) {
    // The request head ends with an empty line; nothing in it matters here.
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        ::close(fd);
        return;
      }
      head.append(buffer, static_cast<size_t>(n));
    }
    std::string response = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                           std::to_string(FSize) + "\r\nConnection: close\r\n\r\n";
    bool ok = ::send(fd, response.data(), response.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(response.size());
    for (uint64_t left = FSize; ok && left > 0;) {
      size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, FBlock.size()));
      ssize_t n = ::send(fd, FBlock.data(), chunk, MSG_NOSIGNAL);
      if (n <= 0) break;
      left -= static_cast<uint64_t>(n);
    }
    ::close(fd);
  }

  uint64_t FSize;
  std::string FBlock;
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

struct Figures {
  double wall = 0;
  double cpu = 0;
  uint64_t bytes = 0;
};

Figures FetchWithClient(int port) {
  TInternetClient& client = GetInternetClient();
  rusage before{}, after{};
  getrusage(RUSAGE_THREAD, &before);
  auto start = std::chrono::steady_clock::now();
  HINTERNET root = client.InternetOpenW(u"bench", INTERNET_OPEN_TYPE_DIRECT, u"", u"", 0);
  HINTERNET connection = client.InternetConnectA(root, "127.0.0.1", static_cast<uint16_t>(port), "", "",
                                                 INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = client.HttpOpenRequestA(connection, "GET", "/large", "", "", nullptr,
                                              INTERNET_FLAG_KEEP_CONNECTION, 0);
  Figures f;
  if (!request || !client.HttpSendRequestW(request, u"", nullptr, 0)) {
    std::fprintf(stderr, "request failed: %u\n", GetLastError());
    std::exit(1);
  }
  std::vector<char> buffer(16384);
  for (;;) {
    uint32_t n = 0;
    if (!client.InternetReadFile(request, buffer.data(), static_cast<uint32_t>(buffer.size()), n)) {
      std::fprintf(stderr, "read failed: %u\n", GetLastError());
      std::exit(1);
    }
    if (n == 0) break;
    f.bytes += n;
  }
  client.InternetCloseHandle(root);
  f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  getrusage(RUSAGE_THREAD, &after);
  f.cpu = Seconds(after.ru_utime) - Seconds(before.ru_utime) + Seconds(after.ru_stime) - Seconds(before.ru_stime);
  return f;
}

Figures FetchWithCurlTool(int port) {
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/large";
  auto start = std::chrono::steady_clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    ::execlp("curl", "curl", "-s", "--noproxy", "*", "-o", "/dev/null", url.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  Figures f;
  f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "curl failed (status %d)\n", status);
    std::exit(1);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  uint64_t size = megabytes << 20;
  StreamServer server(size);

  Figures ours = FetchWithClient(server.Port());
  if (ours.bytes != size) {
    std::fprintf(stderr, "client read %llu of %llu bytes\n", static_cast<unsigned long long>(ours.bytes),
                 static_cast<unsigned long long>(size));
    return 1;
  }
  Figures curl = FetchWithCurlTool(server.Port());

  double mb = static_cast<double>(size) / 1e6;
  std::printf("body: %llu MiB over loopback\n", static_cast<unsigned long long>(megabytes));
  std::printf("client: %8.1f MB/s  %6.2f s wall  %6.2f s CPU\n", mb / ours.wall, ours.wall, ours.cpu);
  std::printf("curl:   %8.1f MB/s  %6.2f s wall  %6.2f s CPU\n", mb / curl.wall, curl.wall, curl.cpu);
  std::printf("throughput ratio (client/curl): %.2f  (target >= 0.9)\n", curl.wall / ours.wall);
  std::printf("CPU ratio (client/curl):        %.2f  (target <= 1.2)\n", ours.cpu / curl.cpu);
  return 0;
}
