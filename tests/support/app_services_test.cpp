// The application services: log file lines, exception logging, application timers, stopwatch,
// the power interface (always a fake here), registry path, pictures, themes and the earlier-
// instance detection with data exchange between two real processes (this binary runs itself
// again as the later instance).
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include "common/ProgramRunner.h"
#endif
#include "common/TestEnvironment.h"
#include "common/TestFiles.h"
#include "framework/Exceptions.h"
#include "framework/MessageLoop.h"
#include "framework/TickCount.h"
#include "platform/desktop/PowerControl.h"
#include "platform/instance/SharedMemory.h"
#include "platform/environment/KnownFolders.h"
#include "support/AppServices.h"
#include "support/Strings.h"

#if defined(_WIN32)
#include "platform/base/WindowsApi.h"
#else
extern char** environ;
#endif

namespace kal {
namespace {

namespace fs = std::filesystem;

// The lines of a file without their line breaks, which are CR LF on Windows.
std::vector<std::string> ReadLines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
#if defined(_WIN32)
    if (!line.empty() && line.back() == '\r') line.pop_back();
#endif
    lines.push_back(line);
  }
  return lines;
}

std::string Stars() { return std::string(80, '*'); }

class TempDir {
 public:
  TempDir() {
    FPath = fs::temp_directory_path() / ("kal_app_" + std::to_string(getpid()) + "_" +
                                         std::to_string(Next++));
    fs::create_directories(FPath);
  }
  ~TempDir() { fs::remove_all(FPath); }
  const fs::path& Path() const { return FPath; }

 private:
  static inline int Next = 0;
  fs::path FPath;
};

// An application object without instance detection, logging into a file of the test's own.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App.SetLogPrefix(ppFixed);
    App.SetLogName(fw::FromPath(Log));
  }

  TempDir Dir;
  fs::path Log = Dir.Path() / "run.LOG";
  TApplication App{String()};
};

// The header as written for this program, without its time-stamped second line.
void ExpectHeader(const std::vector<std::string>& lines, const std::string& extra = {}) {
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1].rfind("LogFile started: ", 0), 0u) << lines[1];
  const std::string program = fw::ToUtf8(platform::ProgramFile());
  const std::string title = fs::path(program).stem().string();
  EXPECT_EQ(lines[2], "Application    : " + title);
  EXPECT_EQ(lines[3], "Path/ExeName   : " + program);
  size_t next = 4;
  if (!extra.empty()) {
    EXPECT_EQ(lines[next++], extra);
  }
  EXPECT_EQ(lines[next], Stars());
  EXPECT_EQ(lines[next + 1], "");
  EXPECT_EQ(lines[next + 2], "Entries:");
}

TEST_F(LogTest, FirstWriteReplacesTheFileWithHeaderThenNumberedLines) {
  std::ofstream(Log) << "left over from the last run\n";
  App.LogWrite(u"started");
  App.LogWrite(u"#Line");
  App.LogWrite(u"#CR");
  App.LogWrite(u"second");
  const auto lines = ReadLines(Log);
  ExpectHeader(lines);
  const std::vector<std::string> tail(lines.end() - 4, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"00001: started", Stars(), "", "00002: second"}));
  EXPECT_EQ(lines.size(), 11u);
}

TEST_F(LogTest, MaskAndOptionsShapeTheLine) {
  struct Case {
    const char16_t* mask;
    std::vector<TApplicationOption> options;
    std::string line;
  };
  // Time and date depend on the clock, so only the layout around them is fixed here.
  const std::vector<Case> cases{
      {u"#tdl", {aoLogNr}, "00001: text"},
      {u"l#", {aoLogNr}, "text00002: "},
      {u"#tdl", {}, "text"},
      {u"xyl", {aoLogNr}, "text"},
  };
  for (const Case& c : cases) {
    TApplicationOptions options;
    for (auto o : c.options) options.Include(o);
    App.SetOptions(options);
    App.SetLogMask(c.mask);
    App.LogWrite(u"text");
    EXPECT_EQ(ReadLines(Log).back(), c.line) << fw::ToUtf8(c.mask);
  }
  App.SetOptions({aoLogNr, aoLogTime, aoLogDate});
  App.SetLogMask(u"#tdl");
  App.LogWrite(u"stamped");
  const std::string line = ReadLines(Log).back();
  EXPECT_EQ(line.rfind("00005:  [", 0), 0u) << line;
  EXPECT_NE(line.find("] ["), std::string::npos) << line;
  EXPECT_EQ(line.substr(line.size() - 8), "]stamped") << line;
}

TEST_F(LogTest, HeaderCarriesVersionAndHandlerLines) {
  App.SetVersion(u"2.1");
  App.SetOnHeaderWrite(TOnHeaderWrite::FromFunction([](fw::TObject*, fw::TStrings& target) {
    target.Add(u"Build: test");
    target.Add(u"Mode : quiet");
  }));
  App.LogWrite(u"go");
  const auto lines = ReadLines(Log);
  ASSERT_GE(lines.size(), 12u);
  EXPECT_EQ(lines[4], "Version        : 2.1");
  EXPECT_EQ(lines[5], "Build: test");
  EXPECT_EQ(lines[6], "Mode : quiet");
  EXPECT_EQ(lines[7], "");  // the block's own line break
  EXPECT_EQ(lines[8], Stars());
  EXPECT_EQ(lines.back(), "00001: go");
}

TEST_F(LogTest, WithoutAlwaysClearANewRunAppends) {
  App.SetOptions({aoLogNr});
  std::ofstream(Log) << "earlier\n";
  App.LogWrite(u"one");
  EXPECT_EQ(ReadLines(Log), (std::vector<std::string>{"earlier", "00001: one"}));
}

TEST_F(LogTest, SizeLimit) {
  const std::string filler(1500, 'x');
  App.SetOptions({aoLogNr});

  // 100 is below the smallest limit that is checked.
  std::ofstream(Log) << filler << "\n";
  App.SetLogMaxsize(100);
  App.SetLogMaxAction(laClearLog);
  App.LogWrite(u"a");
  EXPECT_EQ(ReadLines(Log).size(), 2u);

  // Clearing starts the file anew with the header.
  App.SetLogMaxsize(1000);
  App.LogWrite(u"b");
  auto lines = ReadLines(Log);
  ExpectHeader(lines);
  EXPECT_EQ(lines.back(), "00002: b");

  // Backups take the first free name of the series.
  std::ofstream(Log) << filler << "\n";
  std::ofstream(Dir.Path() / "run.l0") << "older backup\n";
  App.SetLogMaxAction(laBackupLog);
  App.LogWrite(u"c");
  EXPECT_EQ(ReadLines(Dir.Path() / "run.l1"), std::vector<std::string>{filler});
  EXPECT_EQ(ReadLines(Dir.Path() / "run.l0"), std::vector<std::string>{"older backup"});
  lines = ReadLines(Log);
  ExpectHeader(lines);
  EXPECT_EQ(lines.back(), "00003: c");

  // The handler may refuse the write.
  std::ofstream(Log) << filler << "\n";
  String askedFor;
  App.SetOnMaxLogSize(TMaxLogSizeEvent::FromFunction(
      [&](fw::TObject*, const String& name, bool& cancel) {
        askedFor = name;
        cancel = true;
      }));
  App.LogWrite(u"d");
  EXPECT_EQ(askedFor, fw::FromPath(Log));
  EXPECT_EQ(ReadLines(Log), std::vector<std::string>{filler});
  EXPECT_FALSE(fs::exists(Dir.Path() / "run.l2"));
}

// A directory that refuses the rename is made with POSIX's directory modes (and, as root, another
// user): the case and its child are POSIX's.
#if !defined(_WIN32)
// The write of the case below, in a process of its own, configured as that case configures it;
// runs only when started by it.
TEST(LogChild, WriteBeyondTheLimitWithBackup) {
  const char* log = std::getenv("KAL_LOG_CHILD");
  if (log == nullptr) GTEST_SKIP() << "started by LogTest.BackupThatCannotBeMadeKeepsTheLog only";
  TApplication app{String()};
  app.SetLogPrefix(ppFixed);
  app.SetLogName(fw::FromUtf8(log));
  app.SetOptions({aoLogNr});
  app.SetLogMaxsize(1000);
  app.SetLogMaxAction(laBackupLog);
  app.LogWrite(u"kept");
}

TEST_F(LogTest, BackupThatCannotBeMadeKeepsTheLog) {
  // A directory the writer may not change refuses the rename. Directory rights do not stop root,
  // so as root the write runs as the unprivileged user in a directory that belongs to root (under
  // /tmp, which that user can reach), with a log that user may write; otherwise the directory is
  // made read-only.
  const bool asNobody = geteuid() == 0;
  const fs::path scratch =
      test::FreshTestDirectory("kal_app_backup", asNobody ? fs::path("/tmp") : fs::temp_directory_path());
  const fs::path dir = scratch / "logs";
  fs::create_directories(dir);
  ASSERT_EQ(::chmod(scratch.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  const fs::path log = dir / "run.LOG";
  const std::string filler(1500, 'x');
  std::ofstream(log) << filler << "\n";
  if (asNobody) {
    ASSERT_EQ(::chown(log.c_str(), test::kNobody, test::kNoGroup), 0) << std::strerror(errno);
  } else {
    fs::permissions(dir, fs::perms::owner_write, fs::perm_options::remove);
  }
  const fs::path program = scratch / "app_services_test";
  ASSERT_TRUE(test::CopyProgram(fs::read_symlink("/proc/self/exe"), program));
  const test::ProgramImage image(
      {program.string(), "--gtest_filter=LogChild.WriteBeyondTheLimitWithBackup"},
      [&] {
        // The suite's own test framework settings (an XML report, say) are not the child's.
        std::vector<std::string> env =
            test::ProgramEnvironment([](const std::string& name) { return name.rfind("GTEST_", 0) == 0; });
        env.push_back("KAL_LOG_CHILD=" + log.string());
        return env;
      }());
  const pid_t child = test::SpawnProgram(image, {"/dev/null", (scratch / "out.txt").string(), ""}, asNobody);
  ASSERT_GT(child, 0);
  const int code = test::ReapProgram(child, std::chrono::seconds(60), "the writing process");
  fs::permissions(dir, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(code, 0) << test::ReadFile(scratch / "out.txt");
  EXPECT_EQ(ReadLines(log), (std::vector<std::string>{filler, "00001: kept"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no backup was made";
  test::RemoveTree(scratch);
}
#endif

TEST_F(LogTest, UnopenableLogIsIgnoredSilently) {
  App.SetLogName(fw::FromPath(Dir.Path() / "missing" / "run.LOG"));
  EXPECT_NO_THROW(App.LogWrite(u"nowhere"));
  EXPECT_FALSE(fs::exists(Dir.Path() / "missing"));
  // Nothing was written, so the next log still gets the first number and the header.
  App.SetLogName(fw::FromPath(Log));
  App.LogWrite(u"here");
  ExpectHeader(ReadLines(Log));
  EXPECT_EQ(ReadLines(Log).back(), "00001: here");
}

TEST(LogNameTest, DerivedFromProgramAndPrefix) {
  TApplication app{String()};
  const String program = platform::ProgramFile();
  const String stem = fw::FromPath(fs::path(fw::ToPath(program)).stem());
  const String programDir = GetPrefixPath(ppProgram);
  EXPECT_EQ(app.LogName(), programDir + stem + u".LOG");

  app.SetLogName(u"/somewhere/else/trace");
  EXPECT_EQ(app.LogName(), programDir + u"trace.LOG") << "the prefix replaces the directory";
  app.SetLogName(u"  ");
  EXPECT_EQ(app.LogName(), programDir + stem + u".LOG");
  app.SetLogPrefix(ppFixed);
  app.SetLogName(u"/somewhere/else/trace.txt");
  EXPECT_EQ(app.LogName(), u"/somewhere/else/trace.txt");
  app.SetLogPrefix(ppProgram);
  EXPECT_EQ(app.LogName(), programDir + u"trace.txt");
}

class NamedThing : public fw::TComponent {
 public:
  NamedThing() : fw::TComponent(nullptr) {}
};

TEST_F(LogTest, ExceptionLinesNameTheSender) {
  App.SetOptions({aoLogException});
  NamedThing named;
  named.SetName(u"Worker1");
  NamedThing unnamed;
  std::vector<String> shown;
  App.SetShowExceptionHook([&](const String& m) { shown.push_back(m); });
  try {
    throw fw::EConvertError(u"bad value");
  } catch (...) {
    App.LogException(&named);
    App.LogException(&unnamed);
    App.LogException(nullptr);
  }
  App.HandleException(&named, std::runtime_error("from std"));
  bool cancelled = false;
  App.SetOnException(TExceptionEvent::FromFunction(
      [&](fw::TObject*, const std::exception&, bool& cancel) { cancel = cancelled = true; }));
  App.HandleException(&named, std::runtime_error("cancelled"));
  EXPECT_TRUE(cancelled);

  const auto lines = ReadLines(Log);
  ASSERT_EQ(lines.size(), 4u);
  const std::string address = ", Address: [0-9A-F]{16}";
  const std::string expected[] = {"NamedThing \\(Name: Worker1\\): bad value", "NamedThing: bad value",
                                  "bad value", "NamedThing \\(Name: Worker1\\): from std"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i] + address))) << lines[i];
  }
  EXPECT_EQ(shown, std::vector<String>{u"from std"});
}

TEST(AppTimerTest, SlotsFromFD01AndNoneWhenAllAreUsed) {
  fw::SetMainThread();
  TApplication app{String()};
  std::vector<uint16_t> ids;
  for (int i = 0; i < kAppTimerSlots; ++i) ids.push_back(app.AddTimerExt(1000, -1, false, nullptr));
  EXPECT_EQ(ids.front(), 0xFD01);
  EXPECT_EQ(ids.back(), 0xFDFA);
  EXPECT_EQ(app.Timers()->Count(), 250);
  EXPECT_EQ(app.AddTimer(1000, nullptr), 0) << "the 251st timer";
  EXPECT_EQ(app.Timers()->Count(), 250);

  app.RemoveTimer(0xFD05);
  app.RemoveTimer(0xFD00);  // outside the range: ignored
  app.RemoveTimer(0xFDFB);
  EXPECT_EQ(app.Timers()->Count(), 249);
  EXPECT_THROW(app.AddTimer(75, nullptr), fw::EInvalidOperation);
  EXPECT_EQ(app.AddTimer(100, nullptr), 0xFD05) << "a refused timer takes no slot";
  EXPECT_EQ(app.GetTimer(0xFD05)->HitValue(), 2);
}

TEST(AppTimerTest, SlotsReturnWithTheApplication) {
  {
    TApplication first{String()};
    EXPECT_EQ(first.AddTimer(50, nullptr), 0xFD01);
  }
  TApplication second{String()};
  EXPECT_EQ(second.AddTimer(50, nullptr), 0xFD01);
}

// The stopwatch runs on the monotonic clock, so each reading lies between what that clock shows
// just inside and just outside the calls around it, however long this thread waits between them.
TEST(StopwatchTest, MeasuresFromTheLastStart) {
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) {
    return static_cast<int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  TApplication app{String()};
  EXPECT_GT(app.TimerFrequency(), 0);
  const Clock::time_point beforeStart = Clock::now();
  app.STWStart();
  const Clock::time_point afterStart = Clock::now();
  const int32_t fresh = app.STWStop();
  EXPECT_GE(fresh, 0);
  EXPECT_LE(fresh, ms(Clock::now() - beforeStart));
  fw::Sleep(30);
  const Clock::time_point beforeStop = Clock::now();
  const int32_t first = app.STWStop();
  const Clock::time_point afterStop = Clock::now();
  EXPECT_GE(first, ms(beforeStop - afterStart));
  EXPECT_LE(first, ms(afterStop - beforeStart));
  // Readable again after one start, and the two forms agree: one in seconds, one in whole
  // milliseconds cut down.
  const double seconds = app.STWStopExt();
  EXPECT_GE(seconds * 1000, first);
  const int32_t later = app.STWStop();
  EXPECT_LE(seconds * 1000, later + 1);
  EXPECT_LE(later, ms(Clock::now() - beforeStart));
}

class FakePower : public platform::IPowerControl {
 public:
  bool Privilege = true;
  bool Accept = true;
  std::vector<std::string> Calls;

  bool LogOff() override { return Record("logoff"); }
  bool EnableShutdownPrivilege() override {
    Calls.push_back("privilege");
    return Privilege;
  }
  bool PowerOff() override { return Record("poweroff"); }
  bool Reboot() override { return Record("reboot"); }

 private:
  bool Record(const char* what) {
    Calls.push_back(what);
    return Accept;
  }
};

TEST(QuitWindowsTest, GoesThroughThePowerInterface) {
  struct Case {
    TExitCode code;
    bool privilege;
    bool accept;
    std::vector<std::string> calls;
    bool result;
  };
  const std::vector<Case> cases{
      {ecRestart, true, true, {"logoff"}, true},
      {ecRestart, false, false, {"logoff"}, false},
      {ecQuit, true, true, {"privilege", "poweroff"}, true},
      {ecReboot, true, true, {"privilege", "reboot"}, true},
      {ecQuit, false, true, {"privilege"}, false},
      {ecReboot, true, false, {"privilege", "reboot"}, false},
  };
  for (const Case& c : cases) {
    TApplication app{String()};
    auto power = std::make_shared<FakePower>();
    power->Privilege = c.privilege;
    power->Accept = c.accept;
    app.SetPowerControl(power);
    EXPECT_EQ(app.QuitWindows(c.code), c.result) << int(c.code);
    EXPECT_EQ(power->Calls, c.calls) << int(c.code);
    EXPECT_EQ(app.Terminated(), c.result) << int(c.code);
  }
}

TEST(RegPathTest, BuiltFromCompanyTitleAndVersion) {
  TApplication app{String()};
  struct Case {
    const char16_t* company;
    const char16_t* title;
    const char16_t* version;
    const char16_t* path;
  };
  for (const Case& c : {Case{u"", u"Tool", u"", u"Software\\Tool\\"},
                        Case{u"Acme", u"Tool", u"1.0", u"Software\\Acme\\Tool\\1.0\\"},
                        Case{u"Acme\\", u"Tool", u" ", u"Software\\Acme\\Tool\\"}}) {
    app.SetCompany(c.company);
    app.SetUnicodeTitle(c.title);
    app.SetVersion(c.version);
    EXPECT_EQ(app.GetDefaultRegPath(), c.path);
  }
  // The settings control of the application falls back to this path.
  ASSERT_EQ(Application(), &app);
  EXPECT_TRUE(app.Ini()->RegPath().empty());
  EXPECT_EQ(DefaultRegPath(), u"Software\\Acme\\Tool\\");
  app.SetCompany(u"");
  app.SetVersion(u"");
  app.SetUnicodeTitle(u"");
  EXPECT_EQ(app.GetDefaultRegPath(), u"Software\\" + platform::ProgramFile() + u"\\");
}

TEST(PictureTest, BrushBitmapIsACheckerOfTheColour) {
  TApplication app{String()};
  TBitmap* red = app.GetBrushBitmap(fw::clRed);
  ASSERT_EQ(red->Width(), 8);
  ASSERT_EQ(red->Height(), 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(red->Pixel(x, y), (x % 2 != y % 2) ? fw::clRed : fw::clWhite) << x << "," << y;
    }
  }
  EXPECT_EQ(app.GetBrushBitmap(fw::clBlue), red) << "one picture object, rebuilt";
  EXPECT_EQ(red->Pixel(1, 0), fw::clBlue);
  EXPECT_EQ(app.PatternBitmap()->Pixel(0, 1), fw::clBlack);
  EXPECT_EQ(app.PatternBitmap()->Pixel(1, 1), fw::clWhite);

  EXPECT_EQ(app.CheckCustomWidth(), 0);
  TBitmap checks(6 * 16, 16);
  app.SetCheckBitmap(&checks);
  EXPECT_EQ(app.CheckCustomWidth(), 16);
  EXPECT_EQ(app.CheckCustomHeight(), 16);
}

TEST(ThemeTest, NoPlatformStylesToSwitch) {
  TApplication app{String()};
  EXPECT_FALSE(app.UseXPThemes());
  app.SetUseXPThemes(true);
  EXPECT_FALSE(app.UseXPThemes());
  EXPECT_FALSE(app.XPThemesSupported());
  EXPECT_TRUE(app.GetThemeModeSupported(ttmNone));
  EXPECT_FALSE(app.GetThemeModeSupported(ttmPlatform));
  EXPECT_FALSE(app.GetThemeModeSupported(ttmNative));
  int rethemed = 0;
  app.SetThemeChangeHook([&](bool) { ++rethemed; });
  app.SetThemeGlobalMode(ttmPlatform);
  EXPECT_EQ(rethemed, 0) << "same mode";
  app.SetThemeGlobalMode(ttmNone);
  EXPECT_EQ(rethemed, 1);
}

TEST(EditModeTest, ChangeFiresOnlyForADifferentValue) {
  TApplication app{String()};
  int changes = 0;
  app.SetOnEditModeChange(fw::TNotifyEvent::FromFunction([&](fw::TObject*) { ++changes; }));
  app.SetEditMode({emInsert});
  app.SetEditMode({emInsert, emCaps});
  EXPECT_EQ(changes, 1);
}

// ---- earlier instance, across processes

String UniqueInstanceName(const char* what) {
  static int next = 0;
  return fw::FromUtf8("kaltest_" + std::string(what) + "_" + std::to_string(getpid()) + "_" +
                      std::to_string(next++));
}

// Runs this test binary again with only `test` selected and the given variables set.
#if defined(_WIN32)
using ChildProcess = ::HANDLE;

ChildProcess SpawnSelf(const std::string& test, const std::vector<std::string>& variables) {
  // The child inherits the environment, which holds the case's variables while it starts.
  std::vector<std::unique_ptr<test::ScopedEnv>> set;
  for (const std::string& v : variables) {
    const size_t eq = v.find('=');
    set.push_back(std::make_unique<test::ScopedEnv>(v.substr(0, eq).c_str(), v.substr(eq + 1)));
  }
  const String self = platform::ProgramFile();
  std::wstring command = L"\"" + std::wstring(self.begin(), self.end()) + L"\" --gtest_filter=" +
                         std::wstring(test.begin(), test.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &started));
  if (started.hThread) CloseHandle(started.hThread);
  return started.hProcess;
}

// The child's exit code once it has ended, serving messages meanwhile when asked to (at most
// 20 s); -1 when it did not end in time.
int WaitChild(ChildProcess child, bool serve) {
  if (child == nullptr) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (WaitForSingleObject(child, serve ? 0 : 20) == WAIT_TIMEOUT) {
    if (std::chrono::steady_clock::now() > deadline) {
      TerminateProcess(child, 1);
      WaitForSingleObject(child, fw::INFINITE);
      CloseHandle(child);
      return -1;
    }
    if (serve) fw::HandleMessage(10);
  }
  DWORD code = 0;
  GetExitCodeProcess(child, &code);
  CloseHandle(child);
  return static_cast<int>(code);
}
#else
using ChildProcess = pid_t;

ChildProcess SpawnSelf(const std::string& test, const std::vector<std::string>& variables) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), variables.begin(), variables.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=" + test;
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t child = 0;
  EXPECT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  return child;
}

// The child's exit status once it has ended, serving messages meanwhile when asked to (at most
// 20 s); -1 when it did not end in time or did not exit.
int WaitChild(ChildProcess child, bool serve) {
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (waitpid(child, &status, WNOHANG) != child) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    if (serve) fw::HandleMessage(10);
    else std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

// Lock files stay in the instance directory for the names a program uses; the tests' names are
// their own, so they take theirs away again.
void RemoveTestLockFiles() {
  const std::string mark = "_" + std::to_string(getpid()) + "_";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fw::ToPath(platform::InstanceDirectory()), ec)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind("KALTEST_", 0) == 0 && file.find(mark) != std::string::npos) {
      fs::remove(entry.path(), ec);
    }
  }
}

const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

// The later instance's side; runs only when started by the tests below.
TEST(InstanceChild, LaterInstance) {
  if (*Env("KAL_CHILD_INSTANCE") == '\0') GTEST_SKIP() << "started by InstanceTest only";
  fw::SetMainThread();
  TApplication app(fw::FromUtf8(Env("KAL_CHILD_INSTANCE")));
  ASSERT_TRUE(app.IsPrevRunning());
  EXPECT_EQ(app.PreviouseAppWin(), static_cast<uint32_t>(std::atoi(Env("KAL_PARENT_PID"))));
  const std::string payload = Env("KAL_CHILD_PAYLOAD");
  EXPECT_TRUE(app.SendDataToPrevApp(payload.data(), static_cast<int32_t>(payload.size())));
  EXPECT_TRUE(app.SendDataToPrevApp(nullptr, 0));
}

// A first instance that ends without cleaning up, as a crash would.
TEST(InstanceChild, CrashingFirstInstance) {
  if (*Env("KAL_CRASH_INSTANCE") == '\0') GTEST_SKIP() << "started by InstanceTest only";
  TApplication app(fw::FromUtf8(Env("KAL_CRASH_INSTANCE")));
  std::_Exit(app.IsPrevRunning() ? 3 : 0);
}

TEST(InstanceTest, LaterInstanceReachesReceiversNewestFirst) {
  fw::SetMainThread();
  const String name = UniqueInstanceName("send");
  TApplication app(name);
  ASSERT_FALSE(app.IsPrevRunning());
  EXPECT_THROW(
      {
        try {
          app.SendDataToPrevApp("x", 1);
        } catch (const fw::EInvalidOperation& e) {
          EXPECT_EQ(e.Message(), u"No previous app instance running.");
          throw;
        }
      },
      fw::EInvalidOperation);

  std::vector<std::string> calls;
  auto receiver = [&](const char* who) {
    return TOnReceiveData::FromFunction([&calls, who, &app](fw::TObject* sender, const void* data,
                                                            int32_t size) {
      EXPECT_EQ(sender, &app);
      calls.push_back(std::string(who) + ":" +
                      std::string(static_cast<const char*>(data), static_cast<size_t>(size)));
    });
  };
  const TOnReceiveData older = receiver("older");
  const TOnReceiveData newer = receiver("newer");
  const TOnReceiveData gone = receiver("gone");
  app.RegisterDataReceiver(older);
  app.RegisterDataReceiver(newer);
  app.RegisterDataReceiver(older);  // already there: not twice
  app.RegisterDataReceiver(gone);
  app.UnregisterDataReceiver(gone);

  const ChildProcess child =
      SpawnSelf("InstanceChild.LaterInstance",
                {"KAL_CHILD_INSTANCE=" + fw::ToUtf8(name), "KAL_CHILD_PAYLOAD=hello first",
                 "KAL_PARENT_PID=" + std::to_string(getpid())});
  EXPECT_EQ(WaitChild(child, true), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"newer:hello first", "older:hello first", "newer:",
                                             "older:"}));
  RemoveTestLockFiles();
}

TEST(InstanceTest, EndedOrCrashedFirstInstanceLeavesNoMark) {
  fw::SetMainThread();
  const String name = UniqueInstanceName("end");
  {
    TApplication first(name);
    ASSERT_FALSE(first.IsPrevRunning());
    TApplication second(name);  // the same program started again (here: in one process)
    EXPECT_TRUE(second.IsPrevRunning());
    EXPECT_EQ(second.PreviouseAppWin(), static_cast<uint32_t>(getpid()));
  }
  {
    TApplication again(name);
    EXPECT_FALSE(again.IsPrevRunning()) << "the first instance has ended";
  }
  // The name is the program's name upper-cased: a different case is the same program.
  {
    TApplication first(name);
    TApplication second(fw::AsciiLower(name));
    EXPECT_TRUE(second.IsPrevRunning());
  }

  const String crashed = UniqueInstanceName("crash");
  const ChildProcess child = SpawnSelf("InstanceChild.CrashingFirstInstance",
                                       {"KAL_CRASH_INSTANCE=" + fw::ToUtf8(crashed)});
  ASSERT_EQ(WaitChild(child, false), 0);
  TApplication next(crashed);
  EXPECT_FALSE(next.IsPrevRunning()) << "a block left by a crashed instance marks nothing";
  RemoveTestLockFiles();
}

}  // namespace
}  // namespace kal
