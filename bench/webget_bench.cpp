// webget against the download tools people compare it with, each fetching the same thing from a
// loopback server in this process, in the same run:
//
//   page   a page with 100 requisites (style sheets, scripts, images), 5 ms latency per request:
//          webget -p against wget2 -p --max-threads=8. Targets: wall time at most 1.0x wget2's,
//          CPU time at most 1.5x, TCP connections opened by webget at most its worker count.
//   small  one small file, no added latency: webget against curl -o. Target: wall time at most
//          1.5x curl's.
//   list   1000 URLs of 20 KiB, 5 ms latency per request: webget -i against the fastest of
//          aria2c -j8 -i, wget2 --max-threads=8 -i and curl -Z --parallel-max 8. Target: wall time
//          at most 1.0x. A webget without -i is reported as such and only the peers are measured.
//
//   large  512 MiB, no added latency, written to a file: webget -O against curl -s -o. Targets:
//          wall time at most 1.0x curl's, webget's peak resident memory at most 64 MiB. webget
//          flushes the file to stable storage before naming it, curl does not: curl followed by
//          `sync FILE` (the same work) is measured beside them.
//   huge   4 GiB to a file, one run of each: webget completes with a peak resident memory of at
//          most 64 MiB; curl's figures beside it. Needs 5 GiB free where the work directory is (the
//          system's temporary directory, or --work DIR); it says so and skips otherwise.
//
//   webget_bench [--webget PATH] [--runs N] [--work DIR] [page] [small] [list] [large] [huge]
//                (default: page, small, list and large)
//
// Each program runs as a child process in a fresh directory (wall time from fork to exit, CPU time
// of the child and all its threads from wait4). After one warm-up run of each, the programs take
// turns, the order reversed every other round so none always runs on the heels of the same other;
// medians are printed with the ratio, the targets beside them. The server counts the connections
// each run opened and the requests it made, and every run's files are counted, so a program that
// fetched less than the others shows.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/LoopbackBodyServer.h"
#include "bench/ProcessRun.h"

namespace {

namespace fs = std::filesystem;
using kal::bench::LoopbackBodyServer;

constexpr int kWorkers = 8;  // webget's default number of parallel transfers, the peers' setting

struct Tool {
  std::string Label;
  std::vector<std::string> Args;  // run in a fresh directory, writing into it
};

struct Sample {
  double Wall = 0;
  double Cpu = 0;
  long PeakKiB = 0;
  long Connections = 0;
  long Requests = 0;
  long Files = 0;
  std::uint64_t Bytes = 0;
};

struct Figures {
  std::vector<Sample> Samples;
  bool Failed = false;
};

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <typename Field>
double MedianOf(const Figures& f, Field field) {
  std::vector<double> values;
  for (const Sample& s : f.Samples) values.push_back(static_cast<double>(s.*field));
  return Median(values);
}

// The median of the round-by-round ratios: steadier than the ratio of medians when the machine's
// speed drifts during the run, since both runs of a round see the same machine.
template <typename Field>
double PairedRatio(const Figures& ours, const Figures& peer, Field field) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours.Samples.size() && i < peer.Samples.size(); ++i) {
    ratios.push_back(static_cast<double>(ours.Samples[i].*field) / static_cast<double>(peer.Samples[i].*field));
  }
  return Median(ratios);
}

std::string Verdict(double ratio, double target) {
  return ratio <= target ? "met" : "missed";
}

// The command line as printed: long absolute paths (the program's, the list's) by their last part.
std::string CommandLine(const Tool& tool) {
  std::string line;
  for (const std::string& a : tool.Args) {
    if (!line.empty()) line += ' ';
    line += a.size() > 24 && a[0] == '/' ? fs::path(a).filename().string() : a;
  }
  return line;
}

class Bench {
 public:
  Bench(fs::path work, int runs) : FWork(std::move(work)), FRuns(runs) {}

  // One run of a tool in a fresh directory, counted against the server; the directory is removed
  // afterwards. Returns false (after saying why) when the program failed.
  bool RunOnce(const Tool& tool, const LoopbackBodyServer& server, Sample& sample) {
    const fs::path dir = FWork / ("run." + std::to_string(++FRunNumber));
    fs::create_directories(dir);
    const std::string errPath = (FWork / "stderr.txt").string();
    const long connections = server.Connections();
    const long requests = server.Requests();
    const kal::bench::RunResult r = kal::bench::RunProcess(tool.Args, dir, {}, errPath);
    sample.Wall = r.Seconds;
    sample.Cpu = r.CpuSeconds;
    sample.PeakKiB = r.PeakKiB;
    sample.Connections = server.Connections() - connections;
    sample.Requests = server.Requests() - requests;
    sample.Files = 0;
    sample.Bytes = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_regular_file(ec)) {
        ++sample.Files;
        sample.Bytes += it->file_size(ec);
      }
    }
    fs::remove_all(dir, ec);
    if (!r.Ok()) {
      std::printf("  %s failed (exit %d): %s\n", tool.Label.c_str(), r.ExitCode,
                  kal::bench::FirstLine(errPath).c_str());
      return false;
    }
    return true;
  }

  // A warm-up run of each tool, then FRuns rounds with the tools taking turns.
  std::vector<Figures> Measure(const std::vector<Tool>& tools, const LoopbackBodyServer& server) {
    std::vector<Figures> figures(tools.size());
    Sample ignored;
    for (std::size_t t = 0; t < tools.size(); ++t) figures[t].Failed = !RunOnce(tools[t], server, ignored);
    for (int round = 0; round < FRuns; ++round) {
      std::printf("  round %d:", round + 1);
      for (std::size_t i = 0; i < tools.size(); ++i) {
        const std::size_t t = round % 2 ? tools.size() - 1 - i : i;
        if (figures[t].Failed) continue;
        Sample s;
        if (!RunOnce(tools[t], server, s)) {
          figures[t].Failed = true;
          continue;
        }
        figures[t].Samples.push_back(s);
        std::printf(" %s %.3f s (cpu %.3f s, %ld conn)", tools[t].Label.c_str(), s.Wall, s.Cpu, s.Connections);
      }
      std::printf("\n");
      std::fflush(stdout);
    }
    return figures;
  }

  fs::path Work() const { return FWork; }

 private:
  fs::path FWork;
  int FRuns;
  int FRunNumber = 0;
};

void PrintWork(const Tool& tool, const Figures& f) {
  if (f.Samples.empty()) return;
  const Sample& s = f.Samples.back();
  std::printf("  %-8s %ld files, %llu bytes, %ld requests, peak memory %.1f MiB, connections median %.0f (max %ld)   [%s]\n",
              tool.Label.c_str(), s.Files, static_cast<unsigned long long>(s.Bytes), s.Requests,
              MedianOf(f, &Sample::PeakKiB) / 1024,
              MedianOf(f, &Sample::Connections),
              std::max_element(f.Samples.begin(), f.Samples.end(),
                               [](const Sample& a, const Sample& b) { return a.Connections < b.Connections; })
                  ->Connections,
              CommandLine(tool).c_str());
}

// Byte i of an image in the page fixture: not compressible, the same on every run.
std::string ImageBytes(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// The page: 100 requisites over three folders, each name used once, in the mix a page has (one in
// five a style sheet, one in five a script, the rest images), and one link that is not a requisite.
void AddPage(LoopbackBodyServer& server, int resources) {
  std::string page = "<!DOCTYPE html>\n<html><head><title>Requisites</title>\n";
  std::string body = "<body>\n";
  for (int i = 0; i < resources; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 5) {
      case 0:
        page += "<link rel=\"stylesheet\" href=\"css/s" + n + ".css\">\n";
        server.AddDocument("/css/s" + n + ".css", "text/css",
                           "body { margin: 0 }\n/*" + std::string(1000 + i * 37, 'c') + "*/\n");
        break;
      case 1:
        page += "<script src=\"js/j" + n + ".js\"></script>\n";
        server.AddDocument("/js/j" + n + ".js", "application/javascript",
                           "var x" + n + " = 1;\n//" + std::string(1500 + i * 41, 'j') + "\n");
        break;
      default:
        body += "<img src=\"img/i" + n + ".png\" alt=\"\">\n";
        server.AddDocument("/img/i" + n + ".png", "image/png", ImageBytes(4000 + i * 97, i));
        break;
    }
  }
  page += "</head>\n" + body + "<a href=\"elsewhere.html\">not a requisite</a>\n</body></html>\n";
  server.AddDocument("/index.html", "text/html; charset=utf-8", page);
}

bool PagePeers(Bench& bench, const std::string& webget) {
  constexpr int kResources = 100;
  constexpr int kLatencyMs = 5;
  std::printf("\n== page: %d requisites, %d ms latency per request\n", kResources, kLatencyMs);
  if (!kal::bench::OnPath("wget2")) {
    std::printf("  wget2 is not installed: skipped\n");
    return true;
  }
  LoopbackBodyServer server(0, kLatencyMs);
  AddPage(server, kResources);
  const std::string url = server.Url("/index.html");
  const std::vector<Tool> tools = {
      {"wget2", {"wget2", "-q", "--no-config", "-p", "--max-threads=" + std::to_string(kWorkers), url}},
      {"webget", {webget, "-q", "-p", url}},
  };
  const std::vector<Figures> f = bench.Measure(tools, server);
  for (std::size_t t = 0; t < tools.size(); ++t) PrintWork(tools[t], f[t]);
  if (f[0].Samples.empty() || f[1].Samples.empty()) {
    std::printf("  no figures: a program failed\n");
    return false;
  }
  const double wall = MedianOf(f[1], &Sample::Wall) / MedianOf(f[0], &Sample::Wall);
  const double cpu = MedianOf(f[1], &Sample::Cpu) / MedianOf(f[0], &Sample::Cpu);
  const double connections = MedianOf(f[1], &Sample::Connections);
  std::printf("  wall time (median of %zu): webget %.3f s, wget2 %.3f s: %.2fx, paired %.2fx (target <= 1.00x: %s)\n",
              f[1].Samples.size(), MedianOf(f[1], &Sample::Wall), MedianOf(f[0], &Sample::Wall), wall,
              PairedRatio(f[1], f[0], &Sample::Wall), Verdict(wall, 1.0).c_str());
  std::printf("  cpu time (median): webget %.3f s, wget2 %.3f s: %.2fx, paired %.2fx (target <= 1.50x: %s)\n",
              MedianOf(f[1], &Sample::Cpu), MedianOf(f[0], &Sample::Cpu), cpu, PairedRatio(f[1], f[0], &Sample::Cpu),
              Verdict(cpu, 1.5).c_str());
  std::printf("  connections opened by webget (median): %.0f for %d workers (target <= %d: %s)\n", connections,
              kWorkers, kWorkers, Verdict(connections, kWorkers).c_str());
  return true;
}

bool SmallFile(Bench& bench, const std::string& webget) {
  constexpr int kBytes = 4096;
  std::printf("\n== small: one file of %d bytes, no added latency\n", kBytes);
  if (!kal::bench::OnPath("curl")) {
    std::printf("  curl is not installed: skipped\n");
    return true;
  }
  LoopbackBodyServer server(kBytes);
  const std::string url = server.Url("/small.bin");
  const std::vector<Tool> tools = {
      {"curl", {"curl", "-s", "-o", "small.bin", url}},
      {"webget", {webget, "-q", "-O", "small.bin", url}},
  };
  const std::vector<Figures> f = bench.Measure(tools, server);
  for (std::size_t t = 0; t < tools.size(); ++t) PrintWork(tools[t], f[t]);
  if (f[0].Samples.empty() || f[1].Samples.empty()) {
    std::printf("  no figures: a program failed\n");
    return false;
  }
  const double wall = MedianOf(f[1], &Sample::Wall) / MedianOf(f[0], &Sample::Wall);
  std::printf("  wall time (median of %zu): webget %.4f s, curl %.4f s: %.2fx, paired %.2fx (target <= 1.50x: %s)\n",
              f[1].Samples.size(), MedianOf(f[1], &Sample::Wall), MedianOf(f[0], &Sample::Wall), wall,
              PairedRatio(f[1], f[0], &Sample::Wall), Verdict(wall, 1.5).c_str());
  std::printf("  cpu time (median): webget %.4f s, curl %.4f s: %.2fx, paired %.2fx\n", MedianOf(f[1], &Sample::Cpu),
              MedianOf(f[0], &Sample::Cpu), MedianOf(f[1], &Sample::Cpu) / MedianOf(f[0], &Sample::Cpu),
              PairedRatio(f[1], f[0], &Sample::Cpu));
  return true;
}

// One file of Bytes to a file on the disk, webget against curl -o: wall time, and the peak resident
// memory that shows whether the body went through memory. Every run's file is counted, so a short
// file fails the run instead of passing as fast.
bool BigFile(Bench& bench, const std::string& webget, std::uint64_t bytes, bool compareWall) {
  constexpr double kPeakTargetMiB = 64;
  const double mib = static_cast<double>(bytes) / (1 << 20);
  std::printf("\n== %s: one file of %.0f MiB to the disk in %s, no added latency\n", compareWall ? "large" : "huge",
              mib, bench.Work().string().c_str());
  if (!kal::bench::OnPath("curl")) {
    std::printf("  curl is not installed: skipped\n");
    return true;
  }
  std::error_code ec;
  const fs::space_info space = fs::space(bench.Work(), ec);
  if (ec || space.available < bytes + (std::uint64_t{1} << 30)) {
    std::printf("  %.1f GiB free in %s, not enough for the file and a GiB more: skipped\n",
                static_cast<double>(space.available) / (1 << 30), bench.Work().string().c_str());
    return true;
  }
  LoopbackBodyServer server(bytes);
  const std::string url = server.Url("/big.bin");
  // webget flushes a result to stable storage before it gives it its name, curl does not; curl
  // followed by a flush of its file (sync FILE) does the same work, and is measured beside it.
  const std::vector<Tool> tools = {
      {"curl", {"curl", "-s", "-o", "big.bin", url}},
      {"curl+sync", {"sh", "-c", "curl -s -o big.bin \"$0\" && sync big.bin", url}},
      {"webget", {webget, "-q", "-O", "big.bin", url}},
  };
  const std::vector<Figures> f = bench.Measure(tools, server);
  for (std::size_t t = 0; t < tools.size(); ++t) PrintWork(tools[t], f[t]);
  bool whole = true;
  for (std::size_t t = 0; t < tools.size(); ++t) {
    if (f[t].Samples.empty()) whole = false;
    for (const Sample& s : f[t].Samples) {
      if (s.Files != 1 || s.Bytes != bytes) whole = false;
    }
  }
  if (!whole) {
    std::printf("  no figures: a program failed or left something else than the one whole file\n");
    return false;
  }
  const Figures& curl = f[0];
  const Figures& synced = f[1];
  const Figures& ours = f[2];
  double peak = 0;
  for (const Sample& s : ours.Samples) peak = std::max(peak, s.PeakKiB / 1024.0);
  double curlPeak = 0;
  for (const Sample& s : curl.Samples) curlPeak = std::max(curlPeak, s.PeakKiB / 1024.0);
  const double wall = MedianOf(ours, &Sample::Wall) / MedianOf(curl, &Sample::Wall);
  std::printf("  wall time (median of %zu): webget %.3f s, curl %.3f s: %.2fx, paired %.2fx", ours.Samples.size(),
              MedianOf(ours, &Sample::Wall), MedianOf(curl, &Sample::Wall), wall, PairedRatio(ours, curl, &Sample::Wall));
  if (compareWall)
    std::printf(" (target <= 1.00x: %s)\n", Verdict(wall, 1.0).c_str());
  else
    std::printf("\n");
  std::printf("  wall time against curl+sync (the same work, flush included): %.3f s: %.2fx, paired %.2fx\n",
              MedianOf(synced, &Sample::Wall), MedianOf(ours, &Sample::Wall) / MedianOf(synced, &Sample::Wall),
              PairedRatio(ours, synced, &Sample::Wall));
  std::printf("  cpu time (median): webget %.3f s, curl %.3f s: %.2fx\n", MedianOf(ours, &Sample::Cpu),
              MedianOf(curl, &Sample::Cpu), MedianOf(ours, &Sample::Cpu) / MedianOf(curl, &Sample::Cpu));
  std::printf("  peak memory (largest of the runs): webget %.1f MiB (target <= %.0f MiB: %s), curl %.1f MiB: %.2fx\n",
              peak, kPeakTargetMiB, Verdict(peak, kPeakTargetMiB).c_str(), curlPeak, peak / curlPeak);
  return true;
}

// Whether this webget takes a list of URLs with -i: one run over a list of one URL.
bool WebgetTakesList(Bench& bench, const std::string& webget, const LoopbackBodyServer& server,
                     std::string& why) {
  const fs::path list = bench.Work() / "probe.list";
  std::ofstream(list) << server.Url("/probe.bin") << "\n";
  const fs::path dir = bench.Work() / "probe";
  fs::create_directories(dir);
  const std::string errPath = (bench.Work() / "probe.err").string();
  const kal::bench::RunResult r = kal::bench::RunProcess({webget, "-q", "-i", list.string()}, dir, {}, errPath);
  std::error_code ec;
  const bool fetched = r.Ok() && !fs::is_empty(dir, ec);
  fs::remove_all(dir, ec);
  if (!fetched) {
    why = "exit " + std::to_string(r.ExitCode) + ": " + kal::bench::FirstLine(errPath);
  }
  return fetched;
}

bool UrlList(Bench& bench, const std::string& webget) {
  constexpr int kFiles = 1000;
  constexpr int kKiB = 20;
  constexpr int kLatencyMs = 5;
  std::printf("\n== list: %d URLs of %d KiB, %d ms latency per request\n", kFiles, kKiB, kLatencyMs);
  LoopbackBodyServer server(static_cast<std::uint64_t>(kKiB) * 1024, kLatencyMs);
  const fs::path list = bench.Work() / "urls.list";
  const fs::path curlConfig = bench.Work() / "urls.curl";
  {
    std::ofstream urls(list);
    std::ofstream config(curlConfig);
    for (int i = 0; i < kFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "f%05d.bin", i);
      urls << server.Url(std::string("/") + name) << "\n";
      config << "url = \"" << server.Url(std::string("/") + name) << "\"\noutput = \"" << name << "\"\n";
    }
  }
  const std::string j = std::to_string(kWorkers);
  std::vector<Tool> tools;
  if (kal::bench::OnPath("aria2c"))
    tools.push_back({"aria2c", {"aria2c", "-q", "--no-conf", "-j" + j, "-i", list.string()}});
  if (kal::bench::OnPath("wget2"))
    tools.push_back({"wget2", {"wget2", "-q", "--no-config", "--max-threads=" + j, "-i", list.string()}});
  if (kal::bench::OnPath("curl"))
    tools.push_back({"curl", {"curl", "-s", "-Z", "--parallel-max", j, "-K", curlConfig.string()}});
  std::string why;
  const bool withWebget = WebgetTakesList(bench, webget, server, why);
  if (withWebget) {
    tools.push_back({"webget", {webget, "-q", "-i", list.string()}});
  } else {
    std::printf("  webget -i: not supported by this webget (%s); its side is skipped, the peers run alone\n",
                why.c_str());
  }
  if (tools.empty()) return true;

  const std::vector<Figures> f = bench.Measure(tools, server);
  for (std::size_t t = 0; t < tools.size(); ++t) PrintWork(tools[t], f[t]);
  std::size_t fastest = tools.size();
  for (std::size_t t = 0; t < tools.size(); ++t) {
    if (tools[t].Label == "webget" || f[t].Samples.empty()) continue;
    std::printf("  %-8s wall time median %.3f s, cpu %.3f s\n", tools[t].Label.c_str(), MedianOf(f[t], &Sample::Wall),
                MedianOf(f[t], &Sample::Cpu));
    if (fastest == tools.size() || MedianOf(f[t], &Sample::Wall) < MedianOf(f[fastest], &Sample::Wall)) fastest = t;
  }
  if (!withWebget) return true;
  const Figures& ours = f.back();
  if (ours.Samples.empty()) {
    std::printf("  no figures for webget: it failed\n");
    return false;
  }
  std::printf("  webget   wall time median %.3f s, cpu %.3f s\n", MedianOf(ours, &Sample::Wall),
              MedianOf(ours, &Sample::Cpu));
  if (fastest == tools.size()) {
    std::printf("  no peer finished: no ratio\n");
    return true;
  }
  const double wall = MedianOf(ours, &Sample::Wall) / MedianOf(f[fastest], &Sample::Wall);
  std::printf("  wall time against the fastest peer (%s): %.2fx, paired %.2fx (target <= 1.00x: %s)\n",
              tools[fastest].Label.c_str(), wall, PairedRatio(ours, f[fastest], &Sample::Wall),
              Verdict(wall, 1.0).c_str());
  std::printf("  cpu time against the same peer: %.2fx\n",
              MedianOf(ours, &Sample::Cpu) / MedianOf(f[fastest], &Sample::Cpu));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  kal::bench::StartLauncher();
#ifdef KAL_WEBGET_BINARY
  std::string webget = KAL_WEBGET_BINARY;
#else
  std::string webget;
#endif
  int runs = 0;
  fs::path workBase = fs::temp_directory_path();
  std::vector<std::string> parts;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--webget" && i + 1 < argc) {
      webget = argv[++i];
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
      if (runs < 1) {
        std::fprintf(stderr, "webget_bench: --runs needs a number of at least 1\n");
        return 2;
      }
    } else if (arg == "--work" && i + 1 < argc) {
      workBase = argv[++i];
    } else if (arg == "page" || arg == "small" || arg == "list" || arg == "large" || arg == "huge") {
      parts.push_back(arg);
    } else {
      std::fprintf(stderr,
                   "usage: webget_bench [--webget PATH] [--runs N] [--work DIR] [page] [small] [list] [large] "
                   "[huge]\n");
      return 2;
    }
  }
  if (parts.empty()) parts = {"page", "small", "list", "large"};
  if (webget.empty() || ::access(webget.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "webget_bench: no webget program at '%s' (build the webget target or give --webget)\n",
                 webget.c_str());
    return 1;
  }
  webget = fs::absolute(webget).string();

  const fs::path work = fs::absolute(workBase) / ("webget_bench." + std::to_string(::getpid()));
  fs::create_directories(work);
  std::printf("webget: %s\n", webget.c_str());
  std::printf("each program runs once to warm up, then in turn; medians of the counted runs\n");
  const kal::bench::RunResult idle = kal::bench::RunProcess({"true"}, work, {}, (work / "stderr.txt").string());
  std::printf("peak memory floor (a run of true): %.1f MiB\n", idle.PeakKiB / 1024.0);
  bool ok = true;
  for (const std::string& part : parts) {
    // The page and the list cost about a second a run; the small file is cheap, so it gets more;
    // the 4 GiB file runs once.
    Bench bench(work, runs ? runs : part == "small" ? 21 : part == "page" ? 9 : part == "huge" ? 1 : 5);
    if (part == "page") ok = PagePeers(bench, webget) && ok;
    if (part == "small") ok = SmallFile(bench, webget) && ok;
    if (part == "list") ok = UrlList(bench, webget) && ok;
    if (part == "large") ok = BigFile(bench, webget, std::uint64_t{512} << 20, true) && ok;
    if (part == "huge") ok = BigFile(bench, webget, std::uint64_t{4} << 30, false) && ok;
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return ok ? 0 : 1;
}
