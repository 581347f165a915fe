// The bootstrapper as a person runs it: a copy of the program in a directory of its own, started
// as a separate process against a loopback server, judged by the file it leaves next to itself,
// whether the launcher it fetched really ran, and what the terminal shows.
//
// Directory rights only stop root through ownership, so when the suite runs as root the program
// runs as the unprivileged "nobody" user with the directories prepared for that user.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/ProgramRunner.h"
#include "common/TestFiles.h"
#include "servers/HttpTestServer.h"

namespace kal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpRequest;
using test::HttpResponseWriter;
using test::HttpTestServer;
using test::kNobody;
using test::kNoGroup;
using test::ReadFile;
using test::WriteFile;

constexpr const char* kFileName = "vizivoreverud.exe";
constexpr const char* kSiteHost = "kalvenka.test";
constexpr const char* kMarkerVariable = "KAL_E2E_LAUNCHER_MARKER";

const std::string& DialogText() {
  static const std::string text = std::string("Soubor ") + kFileName +
                                  " se nepodařil stáhnout. Běžte na " + kSiteHost +
                                  " a stáhněte jej ručně.";
  return text;
}

// A launcher the shell can start: it notes each start in the marker file and stops before the
// binary tail, which holds every byte value so that any text conversion on the way shows.
std::string Launcher(std::size_t tailBytes) {
  std::string body = std::string("#!/bin/sh\necho started >> \"$") + kMarkerVariable + "\"\nexit 0\n";
  for (std::size_t i = 0; i < tailBytes; ++i) body.push_back(static_cast<char>((i * 7 + 3) & 0xFF));
  return body;
}

// The dialog as the terminal prints it: its title line, then the text. Runs of spaces and line
// breaks count as one space, so that a wrapped or centred line still matches.
bool ShowsDialog(const std::string& output) {
  const std::string title = "== Špatně ==";
  const std::size_t at = output.find(title);
  if (at == std::string::npos) return false;
  std::string rest;
  for (std::size_t i = at + title.size(); i < output.size(); ++i) {
    const char c = output[i];
    const bool space = c == ' ' || c == '\n' || c == '\r';
    if (!space) {
      rest.push_back(c);
    } else if (!rest.empty() && rest.back() != ' ') {
      rest.push_back(' ');
    }
  }
  return rest.find(DialogText()) != std::string::npos;
}

struct Outcome {
  int status = -1;   // exit code; -1 when killed or not started
  std::string err;   // standard error (or the whole terminal for a pseudo-terminal run)
};

class StartKalvenkaProgram : public ::testing::Test {
 protected:
  enum DirSetup : unsigned char {
    DIR_WRITABLE,            // the program may create files next to itself
    DIR_READ_ONLY,           // the program may not create or delete files there
    DIR_STALE_DELETABLE,     // writable, with an old launcher in it
    DIR_STALE_UNDELETABLE,   // read-only, with an old launcher the program may write to
  };

  void SetUp() override {
#ifndef KAL_STARTKALVENKA_BINARY
    GTEST_SKIP() << "the startkalvenka program is not built in this tree";
#endif
    FAsOther = ::geteuid() == 0;
  }

  void TearDown() override { EndCase(); }

  // A fresh server and a fresh directory with a copy of the program, for one case.
  void StartCase() {
#ifdef KAL_STARTKALVENKA_BINARY
    EndCase();
    FServer = std::make_unique<HttpTestServer>();
    // The unprivileged user must be able to reach the case, which a private TMPDIR may not allow.
    FCase = test::FreshTestDirectory("startkalvenka_e2e", FAsOther ? fs::path("/tmp") : fs::temp_directory_path());
    ::chmod(FCase.c_str(), 0755);
    for (const char* sub : {"app", "marker", "home", "run"}) {
      fs::create_directories(FCase / sub);
      ::chmod((FCase / sub).c_str(), sub == std::string("run") ? 0700 : 0755);
      GiveToChild(FCase / sub);
    }
    ASSERT_TRUE(test::CopyProgram(KAL_STARTKALVENKA_BINARY, Program()));
#endif
  }

  void EndCase() {
    if (FServer) FServer->Stop();
    FServer.reset();
    test::RemoveTree(FCase);
  }

  fs::path App() const { return FCase / "app"; }
  fs::path Program() const { return App() / "startkalvenka"; }
  fs::path Target() const { return App() / kFileName; }
  fs::path Marker() const { return FCase / "marker" / "started.log"; }

  void GiveToChild(const fs::path& path) {
    if (FAsOther) {
      ASSERT_EQ(::chown(path.c_str(), kNobody, kNoGroup), 0) << path << ": " << std::strerror(errno);
    }
  }

  // Prepares the program's directory. A stale copy is a launcher of its own, so that starting it
  // would show in the marker file as well.
  void Prepare(DirSetup setup, const std::string& stale = Launcher(0)) {
    if (setup == DIR_STALE_DELETABLE || setup == DIR_STALE_UNDELETABLE) {
      WriteFile(Target(), stale);
      ::chmod(Target().c_str(), 0644);
      GiveToChild(Target());
    }
    if (setup == DIR_READ_ONLY || setup == DIR_STALE_UNDELETABLE) {
      if (FAsOther) {
        ASSERT_EQ(::chown(App().c_str(), 0, 0), 0);
      } else {
        ::chmod(App().c_str(), 0555);
      }
    }
  }

  std::vector<std::string> Environment() const {
    std::vector<std::string> env = test::ProgramEnvironment([](const std::string& name) {
      return name.rfind("KALVENKA_", 0) == 0 || name.rfind("XDG_", 0) == 0 || name == "HOME" ||
             name == "DISPLAY" || name == kMarkerVariable;
    });
    env.push_back("KALVENKA_BASE_URL=" + FServer->Url("/"));
    env.push_back(std::string("KALVENKA_SITE_HOST=") + kSiteHost);
    env.push_back("KALVENKA_UI=terminal");
    env.push_back(std::string(kMarkerVariable) + "=" + Marker().string());
    // Settings and run-time files of the program stay inside the case.
    env.push_back("HOME=" + (FCase / "home").string());
    env.push_back("XDG_CONFIG_HOME=" + (FCase / "home" / ".config").string());
    env.push_back("XDG_DATA_HOME=" + (FCase / "home" / ".local" / "share").string());
    env.push_back("XDG_RUNTIME_DIR=" + (FCase / "run").string());
    return env;
  }

  // Waits for the child, killing it after a minute.
  static int Reap(pid_t child) { return test::ReapProgram(child, 60s, "startkalvenka"); }

  // Runs the program with standard input from /dev/null and standard error into a file.
  Outcome Run() {
    const test::ProgramImage image({Program().string()}, Environment());
    const fs::path errPath = FCase / "stderr.txt";
    const pid_t child =
        test::SpawnProgram(image, {"/dev/null", (FCase / "stdout.txt").string(), errPath.string()}, FAsOther);
    Outcome outcome;
    if (child < 0) return outcome;
    outcome.status = Reap(child);
    outcome.err = ReadFile(errPath);
    return outcome;
  }

  // Runs the program on a pseudo-terminal. React sees everything the terminal has shown so far
  // each time more arrives and returns the keys to type (empty for none).
  Outcome RunOnTerminal(const std::function<std::string(const std::string&)>& react) {
    const test::ProgramImage image({Program().string()}, Environment());
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 160;
    int master = -1;
    const bool asOther = FAsOther;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
    if (child == 0) image.ExecInChild(asOther);
    Outcome outcome;
    if (child < 0) {
      ADD_FAILURE() << "forkpty: " << std::strerror(errno);
      return outcome;
    }
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      pollfd fd{master, POLLIN, 0};
      const int ready = ::poll(&fd, 1, 100);
      if (ready > 0) {
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // the program and everything it started have let go of the terminal
        outcome.err.append(buffer, static_cast<std::size_t>(n));
        const std::string keys = react(outcome.err);
        if (!keys.empty() && ::write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
          ADD_FAILURE() << "cannot type on the terminal";
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the terminal was still open after 60 s:\n" << outcome.err;
        ::kill(child, SIGKILL);
        break;
      }
    }
    ::close(master);
    outcome.status = Reap(child);
    return outcome;
  }

  // Lines in the marker file once the launcher, which runs detached, had time to start.
  std::size_t LauncherStarts(bool expectStart) const {
    if (expectStart) {
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (!fs::exists(Marker()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    }
    // Long enough for a second start, or a start that should not happen, to show.
    std::this_thread::sleep_for(300ms);
    const std::string text = ReadFile(Marker());
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  bool FAsOther = false;
  fs::path FCase;
  std::unique_ptr<HttpTestServer> FServer;
};

TEST_F(StartKalvenkaProgram, DownloadedLauncherIsWrittenByteForByteAndStartedOnce) {
  ASSERT_NO_FATAL_FAILURE(StartCase());
  const std::string body = Launcher(200000);
  FServer->On(std::string("/") + kFileName,
             [&body](const HttpRequest& request, HttpResponseWriter& w) { w.Ranged(request, body); });
  ASSERT_NO_FATAL_FAILURE(Prepare(DIR_WRITABLE));

  const Outcome run = Run();
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(fs::exists(Target())) << run.err;
  EXPECT_TRUE(ReadFile(Target()) == body) << "the launcher differs from the served bytes";
  EXPECT_EQ(LauncherStarts(true), 1u);
  EXPECT_EQ(run.err.find("Špatně"), std::string::npos) << run.err;

  ASSERT_EQ(FServer->RequestCount(), 1u);
  const HttpRequest request = FServer->LastRequest();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.Path(), std::string("/") + kFileName);
  EXPECT_EQ(request.Header("Range"), "bytes=0-");
  EXPECT_EQ(request.Header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)");
}

// Every failure ends the same way: no file next to the program, nothing started, the Czech
// dialog, and a normal end of the process.
TEST_F(StartKalvenkaProgram, FailedDownloadLeavesNoFileAndShowsTheDialog) {
  const std::string body = Launcher(100000);
  const struct {
    const char* Name;
    DirSetup Dir;
    std::function<void(const HttpRequest&, HttpResponseWriter&)> Serve;
  } cases[] = {
      {"server answers 404", DIR_WRITABLE,
       [](const HttpRequest&, HttpResponseWriter& w) { w.Status(404).Body("not here"); }},
      {"connection dropped in the body", DIR_WRITABLE,
       [&body](const HttpRequest&, HttpResponseWriter& w) { w.DropAfter(body, body.size() / 2); }},
      {"directory not writable", DIR_READ_ONLY,
       [&body](const HttpRequest& request, HttpResponseWriter& w) { w.Ranged(request, body); }},
      {"stale copy is deleted before a failing download", DIR_STALE_DELETABLE,
       [](const HttpRequest&, HttpResponseWriter& w) { w.Status(404).Body("not here"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_NO_FATAL_FAILURE(StartCase());
    FServer->On(std::string("/") + kFileName, c.Serve);
    ASSERT_NO_FATAL_FAILURE(Prepare(c.Dir));

    const Outcome run = Run();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(fs::exists(Target())) << run.err;
    EXPECT_TRUE(ShowsDialog(run.err)) << run.err;
    EXPECT_EQ(LauncherStarts(false), 0u);
    ASSERT_GE(FServer->RequestCount(), 1u);
    // The stale copy was gone before the request, so nothing was resumed.
    EXPECT_EQ(FServer->Requests().front().Header("Range"), "bytes=0-");
  }
}

// A stale copy that stays is continued from its last byte, and whatever is there afterwards is
// what gets started. A server that ignores the range sends the whole file, which must replace the
// stale bytes rather than follow them.
TEST_F(StartKalvenkaProgram, StaleCopyThatCannotBeDeletedIsResumedFromItsLastByteAndStarted) {
  const std::string body = Launcher(150000);
  const std::string stale = body.substr(0, 1000);
  const struct {
    const char* Name;
    std::function<void(const HttpRequest&, HttpResponseWriter&)> Serve;
    const std::string& Expected;
  } cases[] = {
      {"server sends the rest", [&body](const HttpRequest& request, HttpResponseWriter& w) { w.Ranged(request, body); },
       body},
      {"server ignores the range", [&body](const HttpRequest&, HttpResponseWriter& w) { w.Body(body); }, body},
      {"server has no file", [](const HttpRequest&, HttpResponseWriter& w) { w.Status(404).Body("not here"); }, stale},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_NO_FATAL_FAILURE(StartCase());
    FServer->On(std::string("/") + kFileName, c.Serve);
    ASSERT_NO_FATAL_FAILURE(Prepare(DIR_STALE_UNDELETABLE, stale));

    const Outcome run = Run();
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_GE(FServer->RequestCount(), 1u);
    EXPECT_EQ(FServer->Requests().front().Header("Range"), "bytes=" + std::to_string(stale.size() - 1) + "-");
    ASSERT_TRUE(fs::exists(Target()));
    EXPECT_TRUE(ReadFile(Target()) == c.Expected)
        << "the file has " << fs::file_size(Target()) << " bytes, expected " << c.Expected.size();
    EXPECT_EQ(LauncherStarts(true), 1u);
    EXPECT_FALSE(ShowsDialog(run.err)) << run.err;
  }
}

// The download window is cancelled from the keyboard while a slow transfer runs; the dialog that
// follows waits for Enter because a person is at the terminal.
TEST_F(StartKalvenkaProgram, CancelFromTheWindowLeavesNoFileAndShowsTheDialog) {
  const std::string body = Launcher(400000);
  const struct {
    const char* Name;
    const char* Key;
  } cases[] = {{"Esc", "\x1b"}, {"Ctrl-C", "\x03"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_NO_FATAL_FAILURE(StartCase());
    FServer->On(std::string("/") + kFileName, [&body](const HttpRequest&, HttpResponseWriter& w) {
      w.Trickle(body, 2048, 50);
    });
    ASSERT_NO_FATAL_FAILURE(Prepare(DIR_WRITABLE));

    bool cancelled = false;
    bool confirmed = false;
    const Outcome run = RunOnTerminal([&](const std::string& screen) -> std::string {
      // The progress line names the file once the transfer has reported.
      if (!cancelled && screen.find("%") != std::string::npos && screen.find(kFileName) != std::string::npos) {
        cancelled = true;
        return c.Key;
      }
      if (cancelled && !confirmed && ShowsDialog(screen) && screen.find("[Enter") != std::string::npos) {
        confirmed = true;
        return "\r";
      }
      return {};
    });
    EXPECT_TRUE(cancelled) << "no progress line appeared:\n" << run.err;
    EXPECT_TRUE(confirmed) << "the dialog did not wait for Enter:\n" << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(fs::exists(Target()));
    EXPECT_EQ(LauncherStarts(false), 0u);
  }
}

}  // namespace
}  // namespace kal
