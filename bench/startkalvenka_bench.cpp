// The whole bootstrapper against curl on the same 100 MiB launcher from a loopback server: wall
// time of each run (best of several, the two programs alternating so both see the same machine)
// and the peak resident memory of each process. The launcher is a two-line script followed by
// padding, so that starting it costs next to nothing and the figures are the download's.
//
//   startkalvenka_bench [MiB] [runs]      defaults: 100 MiB, 3 runs each
//
// Targets: startkalvenka within curl's time (1.0x), and at most 40 MiB resident. The bootstrapper
// flushes the launcher before it names it, curl does not: `curl -o FILE && sync FILE` is measured
// beside them with its own ratio. CPU time is printed too, since wall time on a shared machine
// varies from run to run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/LoopbackBodyServer.h"
#include "bench/ProcessRun.h"

namespace {

namespace fs = std::filesystem;

// The launcher: a script that ends at once, padded with comment lines to the size asked for.
constexpr const char* kLauncherStart = "#!/bin/sh\nexit 0\n";
unsigned char LauncherPadding(std::uint64_t offset) { return offset % 64 == 63 ? '\n' : '#'; }

}  // namespace

int main(int argc, char** argv) {
#ifndef KAL_STARTKALVENKA_BINARY
  (void)argc;
  (void)argv;
  std::fprintf(stderr, "startkalvenka_bench: the startkalvenka program is not built in this tree\n");
  return 1;
#else
  kal::bench::StartLauncher();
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

  const kal::bench::LoopbackBodyServer server(size, 0, kLauncherStart, &LauncherPadding);
  const std::string baseUrl = server.Url("/");
  const std::vector<std::string> programEnv = {"KALVENKA_BASE_URL=" + baseUrl, "KALVENKA_UI=terminal"};

  using kal::bench::RunProcess;
  using kal::bench::RunResult;
  RunResult bestProgram, bestCurl;
  bestProgram.Seconds = bestCurl.Seconds = 1e300;
  double cpuProgram = 1e300, cpuCurl = 1e300;
  long peakProgram = 0, peakCurl = 0;
  double bestSynced = 1e300;
  for (int run = 0; run < runs; ++run) {
    std::error_code ec;
    fs::remove(target, ec);
    const RunResult p = RunProcess({(work / "app" / "startkalvenka").string()}, {}, programEnv, errPath);
    const bool complete = fs::exists(target, ec) && fs::file_size(target, ec) == size;
    if (!p.Ok() || !complete) {
      std::fprintf(stderr, "startkalvenka run %d failed (exit %s, file %s): %s\n", run + 1, p.Ok() ? "0" : "non-zero",
                   complete ? "complete" : "missing or short", kal::bench::FirstLine(errPath).c_str());
      fs::remove_all(work, ec);
      return 1;
    }
    fs::remove(target, ec);

    fs::remove(curlTarget, ec);
    const RunResult c = RunProcess({"curl", "-s", "-o", curlTarget.string(), baseUrl + name}, {}, {}, errPath);
    if (!c.Ok() || fs::file_size(curlTarget, ec) != size) {
      std::fprintf(stderr, "curl run %d failed\n", run + 1);
      fs::remove_all(work, ec);
      return 1;
    }
    fs::remove(curlTarget, ec);
    // The bootstrapper flushes the launcher to stable storage before it names it; curl followed by
    // a flush of its file does the same work.
    const RunResult cs = RunProcess(
        {"sh", "-c", "curl -s -o \"$0\" \"$1\" && sync \"$0\"", curlTarget.string(), baseUrl + name}, {}, {},
        errPath);
    if (!cs.Ok() || fs::file_size(curlTarget, ec) != size) {
      std::fprintf(stderr, "curl+sync run %d failed\n", run + 1);
      fs::remove_all(work, ec);
      return 1;
    }
    fs::remove(curlTarget, ec);

    std::printf("run %d: startkalvenka %.3f s (cpu %.3f s, %ld KiB peak), curl %.3f s (cpu %.3f s, %ld KiB peak), "
                "curl+sync %.3f s\n",
                run + 1, p.Seconds, p.CpuSeconds, p.PeakKiB, c.Seconds, c.CpuSeconds, c.PeakKiB, cs.Seconds);
    bestSynced = std::min(bestSynced, cs.Seconds);
    if (p.Seconds < bestProgram.Seconds) bestProgram = p;
    if (c.Seconds < bestCurl.Seconds) bestCurl = c;
    cpuProgram = std::min(cpuProgram, p.CpuSeconds);
    cpuCurl = std::min(cpuCurl, c.CpuSeconds);
    peakProgram = std::max(peakProgram, p.PeakKiB);
    peakCurl = std::max(peakCurl, c.PeakKiB);
  }

  const double ratio = bestProgram.Seconds / bestCurl.Seconds;
  std::printf("file: %llu MiB launcher from 127.0.0.1, best of %d\n", static_cast<unsigned long long>(mib), runs);
  std::printf("wall time: startkalvenka %.3f s, curl %.3f s, ratio %.2fx (target <= 1.00x: %s)\n", bestProgram.Seconds,
              bestCurl.Seconds, ratio, ratio <= 1.0 ? "met" : "missed");
  std::printf("wall time against curl+sync (the same work, flush included): %.3f s, ratio %.2fx\n", bestSynced,
              bestProgram.Seconds / bestSynced);
  std::printf("cpu time (best): startkalvenka %.3f s, curl %.3f s, ratio %.2fx\n", cpuProgram, cpuCurl,
              cpuProgram / cpuCurl);
  std::printf("peak memory: startkalvenka %.1f MiB (target <= 40 MiB: %s), curl %.1f MiB\n",
              peakProgram / 1024.0, peakProgram <= 40 * 1024 ? "met" : "missed", peakCurl / 1024.0);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
#endif
}
