// Many small files through the download queue against the wget and curl command-line tools, all
// fetching the same list from a loopback server in this process that waits a fixed time before
// every response (a stand-in for a distant server).
//
//   queue_bench [files] [kibibytes] [latency-ms] [workers]     (default 1000 20 5 8)
//
// The tools run sequentially over the list (one process each, keeping its connections); the
// queue runs its workers in parallel. Prints the three times and the ratios, and the TCP
// connections the queue opened against its worker count; the queue is meant to be at least 4
// times faster than wget.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/LoopbackBodyServer.h"
#include "bench/ProcessRun.h"
#include "framework/Text.h"
#include "transfer/Downloads.h"

namespace {

using Clock = std::chrono::steady_clock;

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

  kal::bench::LoopbackBodyServer server(static_cast<std::uint64_t>(kib) * 1024, latencyMs);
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
    const long connectionsBefore = server.Connections();
    const auto start = Clock::now();
    queue.Process();
    queueSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    int failed = 0;
    int64_t bytes = 0;
    for (int i = 0; i < queue.Count(); ++i) {
      if (queue.Items(i)->State() != kal::DS_PROCESSED) ++failed;
      bytes += queue.Items(i)->DataSize();
    }
    std::printf("queue: %.3f s, %lld bytes, %d failed, %ld connections for %d workers\n", queueSeconds,
                static_cast<long long>(bytes), failed, server.Connections() - connectionsBefore, workers);
    if (failed) return 1;
  }

  double wgetSeconds = -1;
  if (kal::bench::OnPath("wget")) {
    wgetSeconds = RunTool({"wget", "-q", "--no-proxy", "-i", (work / "list").string(), "-P",
                           (work / "wget").string()},
                          work);
    if (wgetSeconds >= 0) std::printf("wget -q -i list: %.3f s\n", wgetSeconds);
  } else {
    std::printf("wget: not installed, skipped\n");
  }

  double curlSeconds = -1;
  if (kal::bench::OnPath("curl")) {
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
