// The bootstrapper as a person runs it: a copy of the program in a directory of its own, started
// as a separate process against a loopback server, judged by the file it leaves next to itself,
// whether the launcher it fetched really ran, its exit status and what the terminal shows.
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
#include "common/SigningKeys.h"
#include "common/TestFiles.h"
#include "servers/HttpTestServer.h"
#include "servers/LoopbackSocket.h"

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

// The dialog as the terminal prints it: its title line, then the text, then the cause when one is
// given. Runs of spaces and line breaks count as one space, so that a wrapped or centred line
// still matches.
bool ShowsDialog(const std::string& output, const std::string& reason = "") {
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
  const std::size_t text = rest.find(DialogText());
  if (text == std::string::npos) return false;
  return reason.empty() || rest.find(reason, text + DialogText().size()) != std::string::npos;
}

// The last line the program wrote.
std::string LastLine(std::string output) {
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  const std::size_t lf = output.find_last_of('\n');
  return lf == std::string::npos ? output : output.substr(lf + 1);
}

constexpr const char* kSignatureReason = "Stažený soubor nemá platný podpis výrobce, proto nebyl spuštěn.";
constexpr const char* kWebPageReason =
    "Místo programu přišla webová stránka; možná se musíte nejprve přihlásit do sítě.";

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
    FExtraEnv.clear();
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
  // Where the launcher goes when the program's directory cannot be written.
  fs::path DataTarget() const { return FCase / "home" / ".local" / "share" / "kalvenka" / kFileName; }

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
    // A case's own settings replace the ones above.
    for (const std::string& extra : FExtraEnv) {
      const std::string name = extra.substr(0, extra.find('=') + 1);
      std::erase_if(env, [&name](const std::string& e) { return e.rfind(name, 0) == 0; });
      env.push_back(extra);
    }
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
  Outcome RunOnTerminal(const std::function<std::string(const std::string&)>& react, unsigned short columns = 160) {
    const test::ProgramImage image({Program().string()}, Environment());
    winsize size{};
    size.ws_row = 40;
    size.ws_col = columns;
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

  // Makes a directory the program may not write in.
  void MakeUnwritable(const fs::path& dir) {
    fs::create_directories(dir);
    if (FAsOther) {
      ASSERT_EQ(::chown(dir.c_str(), 0, 0), 0);
      ::chmod(dir.c_str(), 0755);
    } else {
      ::chmod(dir.c_str(), 0555);
    }
  }

  // Serves Body as the launcher and, when a signer is given, its signature beside it; the
  // program gets the signer's key (or Key when not empty).
  void ServeSigned(const std::string& Body, const std::string& Signature, const std::string& Key) {
    FServer->On(std::string("/") + kFileName,
                [Body](const HttpRequest& request, HttpResponseWriter& w) { w.Ranged(request, Body); });
    if (!Signature.empty()) {
      FServer->On(std::string("/") + kFileName + ".minisig",
                  [Signature](const HttpRequest&, HttpResponseWriter& w) { w.Body(Signature); });
    }
    FExtraEnv.push_back("KALVENKA_PUBLIC_KEY=" + Key);
  }

  // Requests the server got for the launcher itself.
  std::size_t LauncherRequests() const {
    std::size_t n = 0;
    for (const HttpRequest& r : FServer->Requests()) n += r.Path() == std::string("/") + kFileName;
    return n;
  }

  bool FAsOther = false;
  std::vector<std::string> FExtraEnv;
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
  // The last line says where the launcher was started from.
  EXPECT_EQ(LastLine(run.err), "Spuštěno: " + Target().string());
  // Only the launcher itself sits next to the program.
  EXPECT_EQ(std::distance(fs::directory_iterator(App()), fs::directory_iterator()), 2);

  // Without a key no signature is asked for.
  ASSERT_EQ(FServer->RequestCount(), 1u);
  const HttpRequest request = FServer->LastRequest();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.Path(), std::string("/") + kFileName);
  EXPECT_EQ(request.Header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)");
  // The server goes before the bodies its handlers send, which live in this case.
  if (FServer) FServer->Stop();
}

// With the maker's key set, the launcher starts only with a valid signature beside it; every
// other signature leaves no file at all and names the signature as the cause.
TEST_F(StartKalvenkaProgram, OnlyALauncherSignedWithTheMakersKeyIsStarted) {
  KAL_REQUIRE_SIGNING_TOOL();
  const fs::path keys = test::FreshTestDirectory("startkalvenka_keys");
  const test::SigningKey maker(keys / "maker");
  const test::SigningKey other(keys / "other");
  ASSERT_TRUE(maker.Ok() && other.Ok());
  const std::string body = Launcher(120000);
  test::WriteFile(keys / kFileName, body);
  const std::string prehashed = maker.Sign(keys / kFileName);
  const std::string legacy = maker.Sign(keys / kFileName, true);
  const std::string byOther = other.Sign(keys / kFileName);
  ASSERT_FALSE(prehashed.empty() || legacy.empty() || byOther.empty());
  std::string tampered = body;
  tampered[body.size() - 10] ^= 0x20;
  std::string commentChanged = prehashed;
  commentChanged.replace(commentChanged.find("test build"), 10, "evil build");

  const struct {
    const char* Name;
    const std::string& Served;
    const std::string& Signature;  // empty: the server has none
    bool Starts;
  } cases[] = {
      {"prehashed signature", body, prehashed, true},
      {"legacy signature", body, legacy, true},
      {"launcher changed after signing", tampered, prehashed, false},
      {"no signature on the server", body, "", false},
      {"signed with another key", body, byOther, false},
      {"trusted comment changed", body, commentChanged, false},
      {"an HTML page as the signature", body, "<html>log in</html>\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_NO_FATAL_FAILURE(StartCase());
    ServeSigned(c.Served, c.Signature, maker.PublicLine());
    ASSERT_NO_FATAL_FAILURE(Prepare(DIR_WRITABLE));

    const Outcome run = Run();
    if (c.Starts) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(ReadFile(Target()) == body);
      EXPECT_EQ(LauncherStarts(true), 1u);
    } else {
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_TRUE(ShowsDialog(run.err, kSignatureReason)) << run.err;
      EXPECT_EQ(LastLine(run.err), kSignatureReason);
      EXPECT_FALSE(fs::exists(fs::symlink_status(Target())));
      // Nothing under any other name either.
      EXPECT_EQ(std::distance(fs::directory_iterator(App()), fs::directory_iterator()), 1);
      EXPECT_EQ(LauncherStarts(false), 0u);
    }
  }
  test::RemoveTree(keys);
}

// Each failure names its cause below the unchanged sentence, leaves nothing next to the
// program, starts nothing and ends with status 1.
TEST_F(StartKalvenkaProgram, EachFailureSaysWhyLeavesNoFileAndEndsWithStatusOne) {
  const std::string body = Launcher(100000);
  const struct {
    const char* Name;
    std::function<void(const HttpRequest&, HttpResponseWriter&)> Serve;
    std::string Reason;
  } cases[] = {
      {"server answers 404", [](const HttpRequest&, HttpResponseWriter& w) { w.Status(404).Body("not here"); },
       "Server soubor nenašel (HTTP 404)."},
      {"server answers 503", [](const HttpRequest&, HttpResponseWriter& w) { w.Status(503).Body("busy"); },
       "Server odpověděl chybou (HTTP 503)."},
      {"proxy wants credentials", [](const HttpRequest&, HttpResponseWriter& w) { w.Status(407).Body("who"); },
       "Proxy server odmítl požadavek."},
      {"connection dropped in the body",
       [&body](const HttpRequest&, HttpResponseWriter& w) { w.DropAfter(body, body.size() / 2); },
       "Spojení se serverem se přerušilo."},
      {"captive portal page",
       [](const HttpRequest&, HttpResponseWriter& w) {
         w.Header("Content-Type", "text/html")
             .Body("<html><body><img src=\"bg.gif\"><a href=\"login.html\">Log in</a></body></html>");
       },
       kWebPageReason},
      {"captive portal page sent as a program",
       [](const HttpRequest&, HttpResponseWriter& w) {
         w.Header("Content-Type", "application/octet-stream")
             .Body("<!DOCTYPE html>\n<html><img src=\"bg.gif\"></html>");
       },
       kWebPageReason},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_NO_FATAL_FAILURE(StartCase());
    FServer->On(std::string("/") + kFileName, c.Serve);
    ASSERT_NO_FATAL_FAILURE(Prepare(DIR_STALE_DELETABLE));

    const Outcome run = Run();
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(ShowsDialog(run.err, c.Reason)) << run.err;
    EXPECT_EQ(LastLine(run.err), c.Reason);
    // The stale copy went before the request, and nothing else was left.
    EXPECT_EQ(std::distance(fs::directory_iterator(App()), fs::directory_iterator()), 1);
    EXPECT_EQ(LauncherStarts(false), 0u);
    // A page is never analysed: nothing it links to is fetched.
    EXPECT_EQ(FServer->RequestCount(), LauncherRequests());
  }
}

TEST_F(StartKalvenkaProgram, UnreachableOrUntrustedServerIsNamedAsTheCause) {
  const struct {
    const char* Name;
    bool Tls;
    std::string Reason;
  } cases[] = {
      {"nothing listens", false, "Nepodařilo se spojit se serverem 127.0.0.1."},
      {"certificate not trusted", true, "Zabezpečené spojení se serverem se nepodařilo ověřit."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_NO_FATAL_FAILURE(StartCase());
    ASSERT_NO_FATAL_FAILURE(Prepare(DIR_WRITABLE));
    test::ClosedLoopbackPort closed;
    std::unique_ptr<HttpTestServer> tls;
    if (c.Tls) {
      tls = std::make_unique<HttpTestServer>(HttpTestServer::TR_TLS);
      tls->On(std::string("/") + kFileName, [](const HttpRequest&, HttpResponseWriter& w) { w.Body(Launcher(10)); });
      FExtraEnv.push_back("KALVENKA_BASE_URL=" + tls->Url("/"));
    } else {
      FExtraEnv.push_back("KALVENKA_BASE_URL=" + closed.Url("/"));
    }
    const Outcome run = Run();
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(ShowsDialog(run.err, c.Reason)) << run.err;
    EXPECT_FALSE(fs::exists(Target()));
    EXPECT_EQ(LauncherStarts(false), 0u);
    if (tls) tls->Stop();
  }
}

// A program directory the user may not write: the launcher goes to the user's own data
// directory and starts from there; an old copy in the program directory is neither touched nor
// started. When neither can be written, the message names the program directory, and nothing is
// downloaded in vain.
TEST_F(StartKalvenkaProgram, ReadOnlyProgramDirectoryFallsBackToTheDataDirectory) {
  const std::string body = Launcher(150000);
  const std::string stale = Launcher(0) + "old";
  ASSERT_NO_FATAL_FAILURE(StartCase());
  FServer->On(std::string("/") + kFileName,
              [&body](const HttpRequest& request, HttpResponseWriter& w) { w.Ranged(request, body); });
  ASSERT_NO_FATAL_FAILURE(Prepare(DIR_STALE_UNDELETABLE, stale));

  Outcome run = Run();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFile(DataTarget()) == body);
  EXPECT_TRUE(ReadFile(Target()) == stale);
  EXPECT_EQ(LauncherStarts(true), 1u);
  EXPECT_EQ(LastLine(run.err), "Spuštěno: " + DataTarget().string());

  ASSERT_NO_FATAL_FAILURE(StartCase());
  FServer->On(std::string("/") + kFileName,
              [&body](const HttpRequest& request, HttpResponseWriter& w) { w.Ranged(request, body); });
  ASSERT_NO_FATAL_FAILURE(Prepare(DIR_READ_ONLY));
  ASSERT_NO_FATAL_FAILURE(MakeUnwritable(FCase / "home" / ".local"));
  run = Run();
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(ShowsDialog(run.err, "Soubor se nepodařilo uložit do složky " + App().string() + " (")) << run.err;
  EXPECT_EQ(FServer->RequestCount(), 0u);
  EXPECT_EQ(LauncherStarts(false), 0u);
}

// A file that arrives whole but cannot be started is no longer passed over in silence.
TEST_F(StartKalvenkaProgram, StartThatFailsShowsTheDialogAndEndsWithStatusOne) {
  ASSERT_NO_FATAL_FAILURE(StartCase());
  // Not a program, and the opener for other files does not exist.
  FServer->On(std::string("/") + kFileName,
              [](const HttpRequest&, HttpResponseWriter& w) { w.Body(test::BinaryBody(5000)); });
  FExtraEnv.push_back("KALVENKA_OPENER=" + (FCase / "no-such-opener").string());
  ASSERT_NO_FATAL_FAILURE(Prepare(DIR_WRITABLE));

  const Outcome run = Run();
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(ShowsDialog(run.err, "Stažený soubor se nepodařilo spustit (")) << run.err;
  EXPECT_EQ(LauncherStarts(false), 0u);
}

// Two starts at once: the later one hands over to the running one and ends; the launcher is
// fetched once and started once.
TEST_F(StartKalvenkaProgram, SecondStartHandsOverToTheRunningOne) {
  ASSERT_NO_FATAL_FAILURE(StartCase());
  const std::string body = Launcher(60000);
  FServer->On(std::string("/") + kFileName,
              [&body](const HttpRequest&, HttpResponseWriter& w) { w.Trickle(body, 4096, 40); });
  ASSERT_NO_FATAL_FAILURE(Prepare(DIR_WRITABLE));

  const test::ProgramImage image({Program().string()}, Environment());
  const pid_t first = test::SpawnProgram(
      image, {"/dev/null", (FCase / "stdout1.txt").string(), (FCase / "stderr1.txt").string()}, FAsOther);
  ASSERT_GT(first, 0);
  // The second start comes while the first is downloading.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (FServer->RequestCount() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  const pid_t second = test::SpawnProgram(
      image, {"/dev/null", (FCase / "stdout2.txt").string(), (FCase / "stderr2.txt").string()}, FAsOther);
  ASSERT_GT(second, 0);
  EXPECT_EQ(Reap(second), 0) << ReadFile(FCase / "stderr2.txt");
  EXPECT_EQ(Reap(first), 0) << ReadFile(FCase / "stderr1.txt");
  EXPECT_EQ(LauncherRequests(), 1u);
  EXPECT_EQ(LauncherStarts(true), 1u);
}

// On a narrow terminal the progress line keeps within the width: the file and host text gives way,
// the percentage, rate and size stay whole. The last line says where the launcher started from.
TEST_F(StartKalvenkaProgram, ProgressLineFitsANarrowTerminal) {
  ASSERT_NO_FATAL_FAILURE(StartCase());
  const std::string body = Launcher(150000);
  FServer->On(std::string("/") + kFileName,
              [&body](const HttpRequest&, HttpResponseWriter& w) { w.Trickle(body, 8192, 20); });
  ASSERT_NO_FATAL_FAILURE(Prepare(DIR_WRITABLE));
  constexpr unsigned short kColumns = 64;
  const Outcome run = RunOnTerminal([](const std::string&) { return std::string(); }, kColumns);
  EXPECT_EQ(run.status, 0) << run.err;
  std::size_t lines = 0;
  std::string last;
  std::size_t at = 0;
  while ((at = run.err.find("\r[", at)) != std::string::npos) {
    const std::size_t end = run.err.find("\x1b[K", at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = run.err.substr(at + 1, end - at - 1);
    at = end;
    std::size_t characters = 0;
    for (unsigned char c : line) characters += (c & 0xC0) != 0x80;
    EXPECT_LT(characters, kColumns) << line;
    ++lines;
    last = line;
  }
  ASSERT_GT(lines, 0u) << run.err;
  // The last state drawn: both figures whole, with their units, and the file still named.
  EXPECT_NE(last.find(" Kb/s  "), std::string::npos) << last;
  EXPECT_EQ(last.substr(last.size() - 3), " Kb") << last;
  EXPECT_NE(last.find("vizi"), std::string::npos) << last;
  EXPECT_EQ(LastLine(run.err), "Spuštěno: " + Target().string());
  EXPECT_EQ(LauncherStarts(true), 1u);
  // The server goes before the bodies its handlers send, which live in this case.
  if (FServer) FServer->Stop();
}

// The download window is cancelled from the keyboard while a slow transfer runs; the dialog that
// follows waits for Enter because a person is at the terminal, gives the cancel as its cause, and
// the program ends with status 2.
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
      if (cancelled && !confirmed && ShowsDialog(screen, "Stahování bylo zrušeno.") &&
          screen.find("[Enter") != std::string::npos) {
        confirmed = true;
        return "\r";
      }
      return {};
    });
    EXPECT_TRUE(cancelled) << "no progress line appeared:\n" << run.err;
    EXPECT_TRUE(confirmed) << "the dialog did not wait for Enter:\n" << run.err;
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_FALSE(fs::exists(Target()));
    EXPECT_EQ(LauncherStarts(false), 0u);
  }
  // The server goes before the bodies its handlers send, which live in this case.
  if (FServer) FServer->Stop();
}

}  // namespace
}  // namespace kal
