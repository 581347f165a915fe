#include "platform/desktop/Shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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

// A started program runs on its own; the test waits for the file it leaves when done.
bool WaitFor(const fs::path& p) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(p)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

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

}  // namespace
