// One large body into a download item against the curl command-line tool: throughput and peak
// memory. A loopback server in this process serves the body; curl and the item each fetch it in
// a child process of their own, so that each child's peak resident size is its own.
//
//   item_bench [megabytes]     (default 512)
//
// The item keeps the whole body in memory by design, so its peak is the body plus the process's
// own footprint; the figure printed is the peak above that of an idle child of the same program.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/LoopbackBodyServer.h"
#include "transfer/DownloadItem.h"

namespace {

using kal::bench::LoopbackBodyServer;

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
    if (data[i] != LoopbackBodyServer::BodyByte(i)) {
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
  LoopbackBodyServer server(size);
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
