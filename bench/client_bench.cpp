// Throughput and CPU cost of the internet client against the curl command-line tool: both fetch
// the same large body from a loopback server in this process, one after the other.
//
//   client_bench [megabytes]     (default 1024)
//
// Our figures count only the thread that drives the client (the server runs on other threads);
// curl's come from the child's own resource usage.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/LoopbackBodyServer.h"
#include "platform/internet/InternetClient.h"

using namespace kal::platform;

namespace {

// Converts a timeval to seconds: 2 s and 500000 µs give 2.5.
double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// wall and cpu are in seconds; bytes is only counted by the client fetch, which main checks
// against the body size.
struct Figures {
  double wall = 0;
  double cpu = 0;
  uint64_t bytes = 0;
};

// CPU time comes from RUSAGE_THREAD, so only this thread's work counts and the server's threads
// are left out; any failed call ends the process.
Figures FetchWithClient(int port) {
  TInternetClient& client = GetInternetClient();
  rusage before{}, after{};
  // Sampled before the handles are opened, so their setup is in both the CPU and wall figures.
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
    // A successful read of zero bytes marks the end of the body.
    if (n == 0) break;
    f.bytes += n;
  }
  client.InternetCloseHandle(root);
  // Taken after the close, so closing counts toward the wall time.
  f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  getrusage(RUSAGE_THREAD, &after);
  f.cpu = Seconds(after.ru_utime) - Seconds(before.ru_utime) + Seconds(after.ru_stime) - Seconds(before.ru_stime);
  return f;
}

// Wall time runs from fork to the end of wait4; CPU is the child's user plus system time as wait4
// reports it.
Figures FetchWithCurlTool(int port) {
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/large";
  auto start = std::chrono::steady_clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    ::execlp("curl", "curl", "-s", "--noproxy", "*", "-o", "/dev/null", url.c_str(), static_cast<char*>(nullptr));
    // When exec fails, exit status 127 is reported below as a curl failure.
    std::_Exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  Figures f;
  f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  // A signal or a non-zero exit ends the benchmark; the raw wait status is printed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "curl failed (status %d)\n", status);
    std::exit(1);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  // The argument is in MiB: 1024 gives 1073741824 bytes; text that is not a number parses as 0.
  uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  uint64_t size = megabytes << 20;
  kal::bench::LoopbackBodyServer server(size);

  Figures ours = FetchWithClient(server.Port());
  if (ours.bytes != size) {
    std::fprintf(stderr, "client read %llu of %llu bytes\n", static_cast<unsigned long long>(ours.bytes),
                 static_cast<unsigned long long>(size));
    return 1;
  }
  Figures curl = FetchWithCurlTool(server.Port());

  // Rates use decimal megabytes, so 1024 MiB is 1073.7 MB.
  double mb = static_cast<double>(size) / 1e6;
  std::printf("body: %llu MiB over loopback\n", static_cast<unsigned long long>(megabytes));
  std::printf("client: %8.1f MB/s  %6.2f s wall  %6.2f s CPU\n", mb / ours.wall, ours.wall, ours.cpu);
  std::printf("curl:   %8.1f MB/s  %6.2f s wall  %6.2f s CPU\n", mb / curl.wall, curl.wall, curl.cpu);
  // Above 1 means the client was faster: curl 2.0 s against client 1.6 s gives 1.25.
  std::printf("throughput ratio (client/curl): %.2f  (target >= 0.9)\n", curl.wall / ours.wall);
  std::printf("CPU ratio (client/curl):        %.2f  (target <= 1.2)\n", ours.cpu / curl.cpu);
  return 0;
}
