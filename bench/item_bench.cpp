// One large body into a download item against the curl command-line tool: throughput and peak
// memory. A loopback server in this process serves the body; curl and the item each fetch it in
// a child process of their own, so that each child's peak resident size is its own.
//
//   item_bench [megabytes]     (default 512)
//
// The item keeps the whole body in memory by design, so its peak is the body plus the process's
// own footprint; the figure printed is the peak above that of an idle child of the same program.

#include <netinet/in.h>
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

#include "transfer/DownloadItem.h"

namespace {

unsigned char BodyByte(uint64_t offset) { return static_cast<unsigned char>(offset * 7 + 3); }

// Serves one fixed-size body to every connection from a pre-filled buffer with large writes, so
// that the server does not limit the figures.
class LargeBodyServer {
 public:
  explicit LargeBodyServer(uint64_t size) : FSize(size), FBlock(8 << 20, '\0') {
    // The pattern repeats every 256 bytes and the buffer is a multiple of that, so it tiles.
    for (size_t i = 0; i < FBlock.size(); ++i) FBlock[i] = static_cast<char>(BodyByte(i));
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(FListen, 16) != 0) {
      std::perror("listen");
      std::exit(1);
    }
    socklen_t length = sizeof address;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
    FThread = std::thread([this] { Accept(); });
  }
  ~LargeBodyServer() {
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
    // The item always asks for a range from byte 0; the whole body is that range.
    std::string response = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                           "Content-Length: " + std::to_string(FSize) +
                           "\r\nConnection: close\r\n\r\n";
    bool ok = ::send(fd, response.data(), response.size(), MSG_NOSIGNAL) ==
              static_cast<ssize_t>(response.size());
    for (uint64_t sent = 0; ok && sent < FSize;) {
      const size_t offset = static_cast<size_t>(sent % FBlock.size());
      const size_t chunk = static_cast<size_t>(std::min<uint64_t>(FSize - sent, FBlock.size() - offset));
      ssize_t n = ::send(fd, FBlock.data() + offset, chunk, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<uint64_t>(n);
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

struct Figures {
  double wall = 0;
  long maxRssKiB = 0;
  bool ok = false;
};

// Runs argv as a child and reports its wall time and peak resident size.
Figures RunChild(const char* const* argv) {
  Figures f;
  auto start = std::chrono::steady_clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    ::execvp(argv[0], const_cast<char* const*>(argv));
    std::_Exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.maxRssKiB = usage.ru_maxrss;
  f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return f;
}

// The child side: one item fetches the body; the exit code says whether it arrived intact.
int ItemChild(int port, uint64_t size) {
  kal::TDownloadItem item(nullptr);
  item.SetURL(kal::fw::FromAnsi("http://127.0.0.1:" + std::to_string(port) + "/large"));
  item.InternetOptions()->SetForceInternetCheck(true);
  item.Process();
  if (item.State() != kal::DS_PROCESSED || item.dwError() != 0 ||
      static_cast<uint64_t>(item.DataStream->Size()) != size) {
    std::fprintf(stderr, "item failed: state %d, error %u, %lld bytes\n", item.State(),
                 item.dwError(), static_cast<long long>(item.DataStream->Size()));
    return 1;
  }
  const uint8_t* data = item.DataStream->Memory();
  for (uint64_t i = 0; i < size; i += 4093) {
    if (data[i] != BodyByte(i)) {
      std::fprintf(stderr, "byte %llu differs\n", static_cast<unsigned long long>(i));
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--item") == 0) {
    return ItemChild(std::atoi(argv[2]), std::strtoull(argv[3], nullptr, 10));
  }
  if (argc == 2 && std::strcmp(argv[1], "--idle") == 0) {
    // Loads the same libraries and touches the client, so the baseline holds what the item
    // child holds apart from the body.
    kal::TDownloadItem item(nullptr);
    (void)kal::platform::GetInternetClient();
    return 0;
  }

  const uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
  const uint64_t size = megabytes << 20;
  LargeBodyServer server(size);
  const std::string port = std::to_string(server.Port());
  const std::string url = "http://127.0.0.1:" + port + "/large";
  const std::string sizeText = std::to_string(size);

  const char* curlArgs[] = {"curl", "-s", "--noproxy", "*", "-o", "/dev/null", url.c_str(), nullptr};
  const char* itemArgs[] = {argv[0], "--item", port.c_str(), sizeText.c_str(), nullptr};
  const char* idleArgs[] = {argv[0], "--idle", nullptr};

  const Figures idle = RunChild(idleArgs);
  // Alternating runs even out the machine's other load; the best of each counts.
  Figures curl, item;
  for (int round = 0; round < 3; ++round) {
    Figures c = RunChild(curlArgs);
    Figures i = RunChild(itemArgs);
    if (!c.ok || !i.ok) {
      std::fprintf(stderr, "a fetch failed (curl %d, item %d)\n", c.ok, i.ok);
      return 1;
    }
    if (round == 0 || c.wall < curl.wall) curl = c;
    if (round == 0 || i.wall < item.wall) item = i;
  }

  const double mib = static_cast<double>(size) / (1 << 20);
  const double itemRate = mib / item.wall;
  const double curlRate = mib / curl.wall;
  const double itemPeakMiB = (item.maxRssKiB - idle.maxRssKiB) / 1024.0;
  std::printf("body                 %.0f MiB\n", mib);
  std::printf("curl tool            %8.3f s  %8.1f MiB/s\n", curl.wall, curlRate);
  std::printf("download item        %8.3f s  %8.1f MiB/s\n", item.wall, itemRate);
  std::printf("throughput ratio     %8.3f  (target >= 0.9)\n", itemRate / curlRate);
  std::printf("item peak memory     %8.1f MiB above an idle child (%ld KiB total, idle %ld KiB)\n",
              itemPeakMiB, item.maxRssKiB, idle.maxRssKiB);
  std::printf("memory ratio         %8.3f  (target <= 1.1)\n", itemPeakMiB / mib);
  return 0;
}
