#include "platform/desktop/Shell.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using namespace kal;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, const std::string& text, fs::perms mode) {
  std::ofstream(p) << text;
  fs::permissions(p, mode);
}

// A started program runs on its own; the test waits for the file it leaves when done. The wait is
// long: on a loaded machine the system's command interpreter under Wine took over ten seconds to
// start.
bool WaitFor(const fs::path& p) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(p)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

#if defined(_WIN32)
// On Windows the shell's open is the system's: a program starts, a document goes to the program
// its type is associated with, and the reasons for a refusal come back as the C library's.
class Shell : public ::testing::Test {
 protected:
  void SetUp() override { FDir = kal::test::FreshTestDirectory("kal_shell"); }
  void TearDown() override { kal::test::RemoveTree(FDir); }
  fs::path FDir;
};

TEST_F(Shell, ProgramsStartAndWhatCannotBeOpenedSaysWhy) {
  // A batch file is a program of the system's command interpreter; it says it ran, in a file
  // that appears whole (written aside, then renamed), so the wait below sees all of it or none.
  const fs::path script = FDir / "run.cmd";
  std::ofstream(script) << "@echo ran> \"" << (FDir / "ran.tmp").string() << "\"\r\n"
                        << "@move /y \"" << (FDir / "ran.tmp").string() << "\" \""
                        << (FDir / "ran.log").string() << "\" > nul\r\n";
  ASSERT_TRUE(platform::ShellOpen(fw::FromPath(script)));
  ASSERT_TRUE(WaitFor(FDir / "ran.log"));
  EXPECT_EQ(ReadFile(FDir / "ran.log"), "ran\n");

  std::ofstream(FDir / "data.kal-no-such-type") << "x";
  const struct {
    const char* Name;
    int Errno;
  } cases[] = {
      {"missing.exe", ENOENT},
      {"data.kal-no-such-type", ENOEXEC},  // no program is associated with the type
  };
  for (const auto& c : cases) {
    errno = 0;
    EXPECT_FALSE(platform::ShellOpen(fw::FromPath(FDir / c.Name))) << c.Name;
    EXPECT_EQ(errno, c.Errno) << c.Name;
  }
  EXPECT_FALSE(platform::ShellOpen(u""));
}

#else
bool OwnerExecutable(const fs::path& p) {
  return (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kal_shell_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    FDir = pattern;
    FOpener = FDir / "opener.sh";
    // The opener records what it was asked to open, then says it is done.
    WriteFile(FOpener,
              "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (FDir / "opener.log").string() +
                  "'\ntouch '" + (FDir / "opener.done").string() + "'\n",
              fs::perms::owner_all);
    ::setenv("KALVENKA_OPENER", FOpener.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("KALVENKA_OPENER");
    std::error_code ec;
    fs::remove_all(FDir, ec);
  }
  fs::path FDir;
  fs::path FOpener;
};

TEST_F(Shell, ScriptWithoutExecuteBitRunsOnceDetachedInASessionOfItsOwn) {
  const fs::path script = FDir / "launcher.sh";
  const fs::path log = FDir / "ran.log";
  const fs::path done = FDir / "ran.done";
  // Field 6 of /proc/<pid>/stat is the session; the name field of sh holds no space.
  WriteFile(script,
            "#!/bin/sh\nawk '{print $6}' /proc/$$/stat >> '" + log.string() + "'\ntouch '" +
                done.string() + "'\n",
            fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_TRUE(platform::ShellOpen(fw::FromUtf8(script.string())));
  EXPECT_TRUE(OwnerExecutable(script));
  // Nothing is left for the caller to reap: the program was handed to init.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  ASSERT_TRUE(WaitFor(done));
  const std::string sessions = ReadFile(log);
  EXPECT_EQ(std::count(sessions.begin(), sessions.end(), '\n'), 1) << sessions;
  EXPECT_NE(std::stol(sessions), static_cast<long>(::getsid(0)));
  EXPECT_FALSE(fs::exists(FDir / "opener.log"));
}

TEST_F(Shell, ProgramsStartDirectlyAndEverythingElseGoesToTheOpener) {
  fs::copy_file("/bin/true", FDir / "tool");
  fs::permissions(FDir / "tool", fs::perms::owner_read | fs::perms::owner_write);
  WriteFile(FDir / "broken.sh", "#!/nonexistent/interpreter\n", fs::perms::owner_read | fs::perms::owner_write);
  WriteFile(FDir / "notes.txt", "#not a script\n", fs::perms::owner_read | fs::perms::owner_write);

  const struct {
    const char* Name;
    bool Started;
    bool MadeExecutable;
  } cases[] = {
      {"tool", true, true},         // an ELF executable
      {"broken.sh", false, true},   // a script whose interpreter cannot run
      {"missing.exe", false, false},
      {"notes.txt", true, false},   // a document: the opener takes it
  };
  for (const auto& c : cases) {
    const fs::path p = FDir / c.Name;
    EXPECT_EQ(platform::ShellOpen(fw::FromUtf8(p.string())), c.Started) << c.Name;
    if (fs::exists(p)) {
      EXPECT_EQ(OwnerExecutable(p), c.MadeExecutable) << c.Name;
    }
  }
  ASSERT_TRUE(WaitFor(FDir / "opener.done"));
  EXPECT_EQ(ReadFile(FDir / "opener.log"), (FDir / "notes.txt").string() + "\n");

  EXPECT_FALSE(platform::ShellOpen(u""));
}

TEST_F(Shell, AnOpenerThatCannotRunIsAFailure) {
  WriteFile(FDir / "notes.txt", "text\n", fs::perms::owner_read | fs::perms::owner_write);
  for (const char* opener : {"/nonexistent/opener", "kalvenka-no-such-opener"}) {
    ::setenv("KALVENKA_OPENER", opener, 1);
    EXPECT_FALSE(platform::ShellOpen(fw::FromUtf8((FDir / "notes.txt").string()))) << opener;
  }
}

#endif

}  // namespace
