// startkalvenka.exe of the Windows build under Wine against curl on this machine, on the same
// 100 MiB launcher from one loopback server: wall time and peak resident memory of each run as
// ratios, with Wine's own cost beside them (a trivial program of the Windows build, started the
// same way, which does nothing but end) and the program's own floor (the same run fetching the bare
// launcher, without the padding: what Wine, the system's libraries and the program take whatever
// the size).
//
//   startkalvenka_wine_bench [MiB] [runs]       defaults: 100 MiB, 3 runs each
//
// The Windows build is looked for in build-windows/ of this source tree (KAL_WINDOWS_BUILD
// names another); startkalvenka.exe and the suites' marker_launcher.exe must be built there. The
// launcher served is marker_launcher.exe followed by padding (the system's loader ignores bytes
// after a program's image), so starting it costs next to nothing and the figures are the
// download's. Wine runs in the build's prefix (WINEPREFIX when set). Wine's server process, shared
// by every program of the prefix, is not counted in the peak memory.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/LoopbackBodyServer.h"
#include "bench/ProcessRun.h"

namespace {

namespace fs = std::filesystem;

unsigned char Padding(std::uint64_t offset) { return static_cast<unsigned char>(offset % 251); }

std::string ReadAllBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Best {
  double Seconds = 1e300;
  double Cpu = 1e300;
  long PeakKiB = 0;
  void Add(const kal::bench::RunResult& r) {
    Seconds = std::min(Seconds, r.Seconds);
    Cpu = std::min(Cpu, r.CpuSeconds);
    PeakKiB = std::max(PeakKiB, r.PeakKiB);
  }
};

}  // namespace

int main(int argc, char** argv) {
#ifndef KAL_SOURCE_DIR
  (void)argc;
  (void)argv;
  std::fprintf(stderr, "startkalvenka_wine_bench: built without the source tree's location\n");
  return 1;
#else
  kal::bench::StartLauncher();
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::uint64_t size = mib << 20;
  const std::string name = "vizivoreverud.exe";

  const char* buildSetting = std::getenv("KAL_WINDOWS_BUILD");
  const fs::path build = buildSetting != nullptr && *buildSetting != '\0' ? fs::path(buildSetting)
                                                                            : fs::path(KAL_SOURCE_DIR) / "build-windows";
  const fs::path program = build / "startup" / "startkalvenka.exe";
  const fs::path trivial = build / "tests" / "marker_launcher.exe";
  if (!fs::exists(program) || !fs::exists(trivial)) {
    std::fprintf(stderr,
                 "startkalvenka_wine_bench: build startkalvenka.exe and marker_launcher.exe in %s first "
                 "(cmake --build %s --target startkalvenka marker_launcher)\n",
                 build.c_str(), build.c_str());
    return 1;
  }
  for (const char* tool : {"wine", "curl"}) {
    if (!kal::bench::OnPath(tool)) {
      std::fprintf(stderr, "startkalvenka_wine_bench: %s is not on PATH\n", tool);
      return 1;
    }
  }
  const std::string launcherImage = ReadAllBytes(trivial);
  if (launcherImage.empty() || launcherImage.size() >= size) {
    std::fprintf(stderr, "startkalvenka_wine_bench: the launcher image does not fit into %llu MiB\n",
                 static_cast<unsigned long long>(mib));
    return 1;
  }

  const fs::path work = fs::temp_directory_path() / ("startkalvenka_wine_bench." + std::to_string(::getpid()));
  fs::create_directories(work / "app");
  fs::create_directories(work / "trivial");
  fs::copy_file(program, work / "app" / "startkalvenka.exe");
  fs::copy_file(trivial, work / "trivial" / "trivial.exe");
  const fs::path target = work / "app" / name;
  const fs::path curlTarget = work / "curl.out";
  const std::string errPath = (work / "stderr.txt").string();

  const kal::bench::LoopbackBodyServer server(size, 0, launcherImage, &Padding);
  const std::string baseUrl = server.Url("/");
  const kal::bench::LoopbackBodyServer bareServer(launcherImage.size(), 0, launcherImage, &Padding);
  const char* prefixSetting = std::getenv("WINEPREFIX");
  const std::string prefix = prefixSetting != nullptr && *prefixSetting != '\0' ? prefixSetting
                                                                               : (build / "wine-prefix").string();
  const std::vector<std::string> wineEnv = {"WINEPREFIX=" + prefix, "WINEDEBUG=-all",
                                            "WINEDLLOVERRIDES=mscoree,mshtml="};
  std::vector<std::string> programEnv = wineEnv;
  programEnv.push_back("KALVENKA_UI=headless");
  std::vector<std::string> bareEnv = programEnv;
  programEnv.push_back("KALVENKA_BASE_URL=" + baseUrl);
  bareEnv.push_back("KALVENKA_BASE_URL=" + bareServer.Url("/"));

  using kal::bench::RunProcess;
  using kal::bench::RunResult;
  // The first start of a prefix sets Wine up; it is no program's cost.
  (void)RunProcess({"wine", (work / "trivial" / "trivial.exe").string()}, {}, wineEnv, errPath);

  Best bestProgram, bestCurl, bestWine, bestBare;
  for (int run = 0; run < runs; ++run) {
    std::error_code ec;
    // Wine's own cost, measured right before the program in the same state of Wine's server.
    const RunResult w = RunProcess({"wine", (work / "trivial" / "trivial.exe").string()}, {}, wineEnv, errPath);
    if (!w.Ok()) {
      std::fprintf(stderr, "trivial program run %d failed: %s\n", run + 1, kal::bench::FirstLine(errPath).c_str());
      fs::remove_all(work, ec);
      return 1;
    }
    fs::remove(target, ec);
    const RunResult p = RunProcess({"wine", (work / "app" / "startkalvenka.exe").string()}, {}, programEnv, errPath);
    const bool complete = fs::exists(target, ec) && fs::file_size(target, ec) == size;
    if (!p.Ok() || !complete) {
      std::fprintf(stderr, "startkalvenka.exe run %d failed (exit %d, file %s): %s\n", run + 1, p.ExitCode,
                   complete ? "complete" : "missing or short", kal::bench::FirstLine(errPath).c_str());
      fs::remove_all(work, ec);
      return 1;
    }
    fs::remove(target, ec);
    const RunResult b = RunProcess({"wine", (work / "app" / "startkalvenka.exe").string()}, {}, bareEnv, errPath);
    if (!b.Ok() || !fs::exists(target, ec)) {
      std::fprintf(stderr, "startkalvenka.exe run %d with the bare launcher failed (exit %d): %s\n", run + 1,
                   b.ExitCode, kal::bench::FirstLine(errPath).c_str());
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

    std::printf("run %d: startkalvenka.exe %.3f s (cpu %.3f s, %ld KiB peak), curl %.3f s (cpu %.3f s, %ld KiB "
                "peak), trivial program under Wine %.3f s (%ld KiB peak), startkalvenka.exe with the bare launcher "
                "%.3f s (%ld KiB peak)\n",
                run + 1, p.Seconds, p.CpuSeconds, p.PeakKiB, c.Seconds, c.CpuSeconds, c.PeakKiB, w.Seconds,
                w.PeakKiB, b.Seconds, b.PeakKiB);
    bestBare.Add(b);
    bestProgram.Add(p);
    bestCurl.Add(c);
    bestWine.Add(w);
  }

  std::printf("file: %llu MiB launcher from 127.0.0.1, best of %d\n", static_cast<unsigned long long>(mib), runs);
  std::printf("wall time: startkalvenka.exe under Wine %.3f s, curl %.3f s, ratio %.2fx\n", bestProgram.Seconds,
              bestCurl.Seconds, bestProgram.Seconds / bestCurl.Seconds);
  const double net = std::max(bestProgram.Seconds - bestWine.Seconds, 0.0);
  std::printf("Wine's own start and end (a program that does nothing): %.3f s; startkalvenka.exe without it "
              "%.3f s, ratio %.2fx\n",
              bestWine.Seconds, net, net / bestCurl.Seconds);
  std::printf("startkalvenka.exe fetching the bare launcher (%zu KiB): %.3f s; the %llu MiB cost it %.3f s more, "
              "ratio to curl %.2fx\n",
              launcherImage.size() / 1024, bestBare.Seconds, static_cast<unsigned long long>(mib),
              std::max(bestProgram.Seconds - bestBare.Seconds, 0.0),
              std::max(bestProgram.Seconds - bestBare.Seconds, 0.0) / bestCurl.Seconds);
  std::printf("cpu time (best): startkalvenka.exe %.3f s, curl %.3f s, ratio %.2fx\n", bestProgram.Cpu, bestCurl.Cpu,
              bestProgram.Cpu / bestCurl.Cpu);
  std::printf("peak memory: startkalvenka.exe %.1f MiB, curl %.1f MiB, ratio %.2fx; a program that does nothing "
              "under Wine %.1f MiB; startkalvenka.exe with the bare launcher %.1f MiB (the %llu MiB add %.1f MiB)\n",
              bestProgram.PeakKiB / 1024.0, bestCurl.PeakKiB / 1024.0,
              static_cast<double>(bestProgram.PeakKiB) / static_cast<double>(bestCurl.PeakKiB),
              bestWine.PeakKiB / 1024.0, bestBare.PeakKiB / 1024.0, static_cast<unsigned long long>(mib),
              (bestProgram.PeakKiB - bestBare.PeakKiB) / 1024.0);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
#endif
}
