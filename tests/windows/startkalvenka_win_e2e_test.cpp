// startkalvenka.exe as a person starts it on Windows: a copy of the program in a directory of its
// own, started as a separate process against a loopback server, judged by the file it leaves next
// to itself, whether the launcher it fetched really ran (a small program of the suite's that notes
// each start in a file beside itself), its exit status, the last line on its error stream and,
// where it fails, the dialog it shows: found among the desktop's windows from outside, read, saved
// as a picture under artifacts/ and confirmed with its button as a person would.
//
// The launcher and its signature are made when the suite is built, by the signing tool the maker
// uses, with a key of the build's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/ProgramRunner.h"
#include "common/TestFiles.h"
#include "framework/Text.h"
#include "platform/base/WindowsApi.h"
#include "servers/HttpTestServer.h"
#include "servers/LoopbackSocket.h"
#include "windows/Win32TestSupport.h"

namespace kal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpRequest;
using test::HttpResponseWriter;
using test::HttpTestServer;
using test::ReadFile;

constexpr const char* kFileName = "vizivoreverud.exe";
constexpr const char* kSiteHost = "kalvenka.test";
constexpr const char* kMarkerName = "launcher-started.txt";
constexpr const char* kSignatureReason = "Stažený soubor nemá platný podpis výrobce, proto nebyl spuštěn.";

std::string Utf8(const std::wstring& Text) { return fw::ToUtf8(fw::String(Text.begin(), Text.end())); }

// Runs of spaces and line breaks as one space, so that a centred or wrapped text still matches.
std::string Squeezed(const std::string& Text) {
  std::string out;
  for (const char c : Text) {
    const bool space = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (!space) {
      out.push_back(c);
    } else if (!out.empty() && out.back() != ' ') {
      out.push_back(' ');
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The last line a program wrote.
std::string LastLine(std::string Output) {
  while (!Output.empty() && (Output.back() == '\n' || Output.back() == '\r')) Output.pop_back();
  const std::size_t lf = Output.find_last_of('\n');
  std::string line = lf == std::string::npos ? Output : Output.substr(lf + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

const std::string& DialogSentence() {
  static const std::string text = std::string("Soubor ") + kFileName + " se nepodařil stáhnout. Běžte na " +
                                  kSiteHost + " a stáhněte jej ručně.";
  return text;
}

// ---- Windows of another process, as a person sees them ----

std::wstring WindowText(HWND Window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(Window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length)) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(Window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                           2000, &copied)) {
    return {};
  }
  text.resize(static_cast<std::size_t>(copied));
  return text;
}

std::wstring ClassOf(HWND Window) {
  wchar_t name[128] = {};
  const int length = GetClassNameW(Window, name, 128);
  return std::wstring(name, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// The visible top-level windows of a process.
std::vector<HWND> WindowsOf(DWORD Pid) {
  struct Search {
    DWORD Pid;
    std::vector<HWND> Found;
  } search{Pid, {}};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == s.Pid && IsWindowVisible(window)) s.Found.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.Found;
}

std::vector<HWND> ChildrenOf(HWND Window) {
  std::vector<HWND> found;
  EnumChildWindows(
      Window,
      [](HWND child, LPARAM data) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(data)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Whether this desktop can show windows at all (Wine needs an X display for that).
bool DesktopShowsWindows() {
  // Wine then draws the frames and title bars itself, for the program started after this too.
  test::PrepareWineDesktop();
  const HWND probe = CreateWindowExW(0, L"STATIC", L"probe", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), nullptr);
  if (probe == nullptr) return false;
  DestroyWindow(probe);
  return true;
}

// ---- The program as a separate process ----

struct Outcome {
  int Status = -1;      // exit code; -1 when it had to be ended or did not start
  std::string Err;      // its error stream
  std::string Dialog;   // the failure dialog's title and texts, squeezed; empty when none was shown
};

// Saves the window as Picture and checks that the picture shows something: a blank capture has a
// colour or two, a window with its text, icon and buttons dozens.
void ExpectPicture(HWND Window, const fs::path& Picture) {
  std::error_code ec;
  fs::create_directories(Picture.parent_path(), ec);  // a fresh build has no artifacts folder yet
  ASSERT_TRUE(platform::Win32SaveWindowPng(Window, Picture)) << Picture;
  const test::TPngRead read = test::ReadPngFile(Picture);
  EXPECT_GT(test::DistinctColours(read.Rgb), 16u) << Picture << " looks blank";
}

// The failure dialog among the process's windows: its title is the Czech caption. Reads its
// texts and presses its button; false while it is not shown.
bool ConfirmFailureDialog(DWORD Pid, std::string& Texts, const fs::path& Picture) {
  for (HWND window : WindowsOf(Pid)) {
    const std::string title = Utf8(WindowText(window));
    if (title != "Špatně") continue;
    std::string texts = title;
    HWND button = nullptr;
    for (HWND child : ChildrenOf(window)) {
      if (!IsWindowVisible(child)) continue;
      const std::wstring kind = ClassOf(child);
      const std::string text = Utf8(WindowText(child));
      if (_wcsicmp(kind.c_str(), L"Button") == 0) {
        if (text == "OK" || text == "&OK") button = child;
      } else {
        texts += " " + text;
      }
    }
    if (button == nullptr) return false;
    Texts = Squeezed(texts);
    if (!Picture.empty()) ExpectPicture(window, Picture);
    PostMessageW(button, BM_CLICK, 0, 0);
    return true;
  }
  return false;
}

// How many pixels of an icon have the colour of the program's own icon (the front of its folder,
// 0xF4C95D in the copy animation); the system's default program icon has none.
int ProgramIconPixels(HICON Icon) {
  ICONINFO info{};
  if (Icon == nullptr || !GetIconInfo(Icon, &info)) return 0;
  int matching = 0;
  BITMAP bitmap{};
  if (info.hbmColor != nullptr && GetObjectW(info.hbmColor, sizeof bitmap, &bitmap) != 0) {
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    format.bmiHeader.biWidth = bitmap.bmWidth;
    format.bmiHeader.biHeight = -bitmap.bmHeight;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    std::vector<uint8_t> pixels(static_cast<std::size_t>(bitmap.bmWidth) * bitmap.bmHeight * 4);
    HDC screen = GetDC(nullptr);
    if (GetDIBits(screen, info.hbmColor, 0, static_cast<UINT>(bitmap.bmHeight), pixels.data(), &format,
                  DIB_RGB_COLORS) != 0) {
      const auto near = [](int value, int wanted) { return value >= wanted - 12 && value <= wanted + 12; };
      for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        matching += near(pixels[i + 2], 0xF4) && near(pixels[i + 1], 0xC9) && near(pixels[i], 0x5D);
      }
    }
    ReleaseDC(nullptr, screen);
  }
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  return matching;
}

// The bytes of one of a module's resources; empty when it has none such.
std::string ResourceBytes(HMODULE Module, const wchar_t* Name, const wchar_t* Type) {
  HRSRC found = FindResourceW(Module, Name, Type);
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(Module, found);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  return data != nullptr ? std::string(static_cast<const char*>(data), SizeofResource(Module, found)) : std::string();
}

// The common controls' progress bar answers this with its position (PBM_GETPOS).
constexpr UINT kProgressPosition = fw::WM_USER + 8;

// The download window among the process's windows, once its progress bar has moved: its caption
// and its controls' texts go to Texts (when given), it is saved as Picture, then cancelled with
// its button; false while it is not that far.
bool CancelDownloadWindow(DWORD Pid, const fs::path& Picture, std::vector<std::string>* Texts = nullptr) {
  for (HWND window : WindowsOf(Pid)) {
    HWND progress = nullptr;
    HWND button = nullptr;
    std::vector<std::string> texts{Utf8(WindowText(window))};
    for (HWND child : ChildrenOf(window)) {
      const std::wstring kind = ClassOf(child);
      if (_wcsicmp(kind.c_str(), L"msctls_progress32") == 0) progress = child;
      // The Cancel button (in English or Czech): the window's other button stays disabled meanwhile.
      const std::string text = Utf8(WindowText(child));
      texts.push_back(text);
      if (_wcsicmp(kind.c_str(), L"Button") == 0 && IsWindowVisible(child) && IsWindowEnabled(child) &&
          (text == "Cancel" || text == "Zrušit")) {
        button = child;
      }
    }
    DWORD_PTR position = 0;
    if (progress == nullptr || button == nullptr ||
        !SendMessageTimeoutW(progress, kProgressPosition, 0, 0, SMTO_ABORTIFHUNG, 2000, &position) || position == 0) {
      continue;
    }
    if (Texts != nullptr) *Texts = texts;
    ExpectPicture(window, Picture);
    PostMessageW(button, BM_CLICK, 0, 0);
    return true;
  }
  return false;
}

fs::path Artifact(const char* Name) {
#ifdef KAL_ARTIFACTS_DIR
  return fs::path(KAL_ARTIFACTS_DIR) / Name;
#else
  return fs::temp_directory_path() / Name;
#endif
}

class StartKalvenkaWindows : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(KAL_STARTKALVENKA_BINARY) || !defined(KAL_WIN_E2E_SIGNED_DIR)
    GTEST_SKIP() << "startkalvenka.exe or the signed launcher is not built in this tree";
#else
    FSigned = KAL_WIN_E2E_SIGNED_DIR;
    FLauncher = ReadFile(FSigned / kFileName);
    FSignature = ReadFile(FSigned / (std::string(kFileName) + ".minisig"));
    const std::string key = ReadFile(FSigned / "maker.pub");
    const std::size_t lf = key.find('\n');
    FKey = lf == std::string::npos ? std::string() : key.substr(lf + 1, key.find_first_of("\r\n", lf + 1) - lf - 1);
    ASSERT_FALSE(FLauncher.empty() || FSignature.empty() || FKey.empty()) << "the signed launcher is missing";
#endif
  }

  void TearDown() override { EndCase(); }

  // A fresh server and a fresh directory with a copy of the program, for one case.
  void StartCase(HttpTestServer::Transport Transport = HttpTestServer::TR_PLAIN) {
#ifdef KAL_STARTKALVENKA_BINARY
    EndCase();
    static int cases = 0;
    FCase = test::FreshTestDirectory("startkalvenka_win_e2e");
    fs::create_directories(App());
    fs::create_directories(FCase / "local");
    // A program name of the case's own: one copy runs at a time per name, and the suite's cases
    // may run side by side.
    FProgram = App() / ("startkalvenka-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++cases) + ".exe");
    std::error_code ec;
    fs::copy_file(KAL_STARTKALVENKA_BINARY, FProgram, ec);
    ASSERT_FALSE(ec) << ec.message();
    FServer = std::make_unique<HttpTestServer>(Transport);
#endif
  }

  void EndCase() {
    if (FServer) FServer->Stop();
    FServer.reset();
    if (FCase.empty()) return;
    // A launcher that is still running keeps its file open: give it a moment to end.
    for (int attempt = 0; attempt < 50 && fs::exists(FCase); ++attempt) {
      test::RemoveTree(FCase);
      if (fs::exists(FCase)) std::this_thread::sleep_for(100ms);
    }
    FCase.clear();
  }

  fs::path App() const { return FCase / "app"; }
  fs::path Target() const { return App() / kFileName; }
  fs::path Marker() const { return App() / kMarkerName; }

  void ServeLauncher(const std::string& Body, bool WithSignature) {
    FServer->On(std::string("/") + kFileName,
                [Body](const HttpRequest& request, HttpResponseWriter& w) { w.Ranged(request, Body); });
    if (WithSignature) {
      FServer->On(std::string("/") + kFileName + ".minisig",
                  [this](const HttpRequest&, HttpResponseWriter& w) { w.Body(FSignature); });
    }
  }

  // A launcher eight times the size, served slowly, so the download window shows for a while.
  void ServeSlowLauncher() {
    std::string slow = FLauncher;
    slow.resize(slow.size() * 8, '\0');
    FServer->On(std::string("/") + kFileName,
                [slow](const HttpRequest&, HttpResponseWriter& w) { w.Trickle(slow, 16384, 100); });
  }

  std::vector<std::string> Environment(const std::string& BaseUrl, const std::string& Ui) const {
    std::vector<std::string> env = test::ProgramEnvironment([](const std::string& name) {
      std::string upper = name;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // The case's own settings replace these; the locale variables go too, as a Windows
      // program has none (its language is the system's, which Wine takes from the host).
      return upper.rfind("KALVENKA_", 0) == 0 || upper == "LOCALAPPDATA" || upper == "LC_ALL" ||
             upper == "LC_MESSAGES" || upper == "LANG";
    });
    env.push_back("KALVENKA_BASE_URL=" + BaseUrl);
    env.push_back(std::string("KALVENKA_SITE_HOST=") + kSiteHost);
    env.push_back("KALVENKA_PUBLIC_KEY=" + FKey);
    env.push_back("KALVENKA_UI=" + Ui);
    // The folder the program falls back to stays inside the case.
    env.push_back("LOCALAPPDATA=" + (FCase / "local").string());
    return env;
  }

  // Runs the program to its end. With windows, a failure dialog is read, saved as Picture (when
  // named) and confirmed as soon as it shows.
  // Drive, when given, is called with the program's process id while it runs, until it returns
  // true.
  Outcome Run(const std::string& BaseUrl, const std::string& Ui, const fs::path& Picture = {},
              const std::function<bool(DWORD)>& Drive = {}) {
    const test::ProgramImage image({FProgram.string()}, Environment(BaseUrl, Ui));
    const fs::path errPath = FCase / "stderr.txt";
    Outcome outcome;
    const pid_t child = test::SpawnProgram(image, {"/dev/null", (FCase / "stdout.txt").string(), errPath.string()});
    if (child == -1) return outcome;
    const HANDLE process = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(child));
    if (Ui == "gui") {
      const DWORD pid = GetProcessId(process);
      const auto deadline = std::chrono::steady_clock::now() + 60s;
      bool driven = !Drive;
      while (WaitForSingleObject(process, 50) == WAIT_TIMEOUT && std::chrono::steady_clock::now() < deadline) {
        if (!driven) {
          driven = Drive(pid);
          continue;
        }
        if (outcome.Dialog.empty()) ConfirmFailureDialog(pid, outcome.Dialog, Picture);
      }
    }
    outcome.Status = test::ReapProgram(child, 60s, "startkalvenka");
    outcome.Err = ReadFile(errPath);
    return outcome;
  }

  // Lines in the marker file: waits for the first when a start is expected, then long enough for
  // a second start, or one that should not happen, to show.
  std::size_t LauncherStarts(bool ExpectStart) const {
    if (ExpectStart) {
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (!fs::exists(Marker()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(300ms);
    const std::string text = ReadFile(Marker());
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  std::size_t LauncherRequests() const {
    std::size_t n = 0;
    for (const HttpRequest& r : FServer->Requests()) n += r.Path() == std::string("/") + kFileName;
    return n;
  }

  fs::path FSigned;
  std::string FLauncher;
  std::string FSignature;
  std::string FKey;
  fs::path FCase;
  fs::path FProgram;
  std::unique_ptr<HttpTestServer> FServer;
};

// The program file as the system sees it: a windowed program that carries its manifest (the
// invoker's rights, the common controls 6, no screen-density awareness), its version 1.0.0.0 and
// its own icon under the number the window backend loads.
TEST_F(StartKalvenkaWindows, ProgramCarriesItsManifestVersionAndIcon) {
#ifdef KAL_STARTKALVENKA_BINARY
  const HMODULE program = LoadLibraryExW(fs::path(KAL_STARTKALVENKA_BINARY).wstring().c_str(), nullptr,
                                         LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(program, nullptr) << GetLastError();

  const std::string manifest = ResourceBytes(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  for (const char* part : {"level=\"asInvoker\"", "uiAccess=\"false\"", "name=\"Microsoft.Windows.Common-Controls\"",
                           "version=\"6.0.0.0\"", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
                           "{e2011457-1546-43c5-a5fe-008deee3d3f0}"}) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part << " in\n" << manifest;
  }
  EXPECT_EQ(manifest.find("dpiAware"), std::string::npos) << manifest;

  // The fixed part of the version resource follows its key and padding; it starts with a
  // signature of its own.
  const std::string version = ResourceBytes(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));
  const std::size_t fixed = version.find(std::string("\xBD\x04\xEF\xFE", 4));
  ASSERT_NE(fixed, std::string::npos);
  ASSERT_GE(version.size(), fixed + 24);
  const auto word = [&](std::size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, version.data() + fixed + at, sizeof value);
    return value;
  };
  EXPECT_EQ(word(8), 0x00010000u);   // file version 1.0
  EXPECT_EQ(word(12), 0x00000000u);  // .0.0
  EXPECT_EQ(word(16), 0x00010000u);  // product version 1.0
  EXPECT_EQ(word(20), 0x00000000u);  // .0.0

  const auto icon = static_cast<HICON>(LoadImageW(program, MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0));
  EXPECT_GT(ProgramIconPixels(icon), 20) << "not the program's own icon";
  if (icon != nullptr) DestroyIcon(icon);
  FreeLibrary(program);
#endif
}

// The signed launcher is fetched, checked against the maker's key, written next to the program
// byte for byte and started once; nothing else is left there. Over https the program trusts what
// the system's store trusts (the suite's authority, put there for the run's prefix).
TEST_F(StartKalvenkaWindows, SignedLauncherIsFetchedVerifiedAndStarted) {
  for (HttpTestServer::Transport transport : {HttpTestServer::TR_PLAIN, HttpTestServer::TR_TLS}) {
    SCOPED_TRACE(transport == HttpTestServer::TR_TLS ? "https" : "http");
    if (transport == HttpTestServer::TR_TLS) test::TrustTestAuthorityInSystemStore();
    ASSERT_NO_FATAL_FAILURE(StartCase(transport));
    ServeLauncher(FLauncher, true);
    const Outcome run = Run(FServer->Url("/"), "headless");
    EXPECT_EQ(run.Status, 0) << run.Err;
    ASSERT_TRUE(fs::exists(Target())) << run.Err;
    EXPECT_TRUE(ReadFile(Target()) == FLauncher) << "the launcher differs from the served bytes";
    EXPECT_EQ(LauncherStarts(true), 1u);
    EXPECT_EQ(LastLine(run.Err), "Spuštěno: " + Target().string());
    // The program, the launcher and the launcher's own note: no part file, no probe.
    EXPECT_EQ(std::distance(fs::directory_iterator(App()), fs::directory_iterator()), 3);
    EXPECT_EQ(LauncherRequests(), 1u);
    EXPECT_EQ(FServer->RequestCount(), 2u);
  }
}

// A second start while the first one downloads hands over to it (through the instance channel)
// and ends: the launcher is fetched once and started once.
TEST_F(StartKalvenkaWindows, SecondStartHandsOverToTheRunningOne) {
  ASSERT_NO_FATAL_FAILURE(StartCase());
  FServer->On(std::string("/") + kFileName,
              [this](const HttpRequest&, HttpResponseWriter& w) { w.Trickle(FLauncher, 16384, 20); });
  FServer->On(std::string("/") + kFileName + ".minisig",
              [this](const HttpRequest&, HttpResponseWriter& w) { w.Body(FSignature); });
  const test::ProgramImage image({FProgram.string()}, Environment(FServer->Url("/"), "headless"));
  const pid_t first =
      test::SpawnProgram(image, {"/dev/null", (FCase / "out1.txt").string(), (FCase / "err1.txt").string()});
  ASSERT_NE(first, -1);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (LauncherRequests() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(LauncherRequests(), 1u) << "the first start never asked for the launcher";
  const pid_t second =
      test::SpawnProgram(image, {"/dev/null", (FCase / "out2.txt").string(), (FCase / "err2.txt").string()});
  ASSERT_NE(second, -1);
  EXPECT_EQ(test::ReapProgram(second, 60s, "the second startkalvenka"), 0) << ReadFile(FCase / "err2.txt");
  EXPECT_EQ(test::ReapProgram(first, 60s, "the first startkalvenka"), 0) << ReadFile(FCase / "err1.txt");
  EXPECT_TRUE(ReadFile(Target()) == FLauncher);
  EXPECT_EQ(LauncherStarts(true), 1u);
  EXPECT_EQ(LauncherRequests(), 1u);
}

// Whatever stops the start, the program says so in its dialog with the cause below the sentence,
// ends with status 1, and leaves and starts nothing.
TEST_F(StartKalvenkaWindows, RefusedOrFailedDownloadShowsTheDialogWithItsCause) {
  if (!DesktopShowsWindows()) GTEST_SKIP() << "no window can be shown here (Wine needs an X display)";
  std::string tampered = FLauncher;
  tampered[tampered.size() / 2] ^= 0x01;
  test::ClosedLoopbackPort closed;
  const struct {
    const char* Name;
    std::function<void()> Serve;
    bool Unreachable;
    std::string Reason;
    fs::path Picture = {};  // where the dialog is saved as a picture, when named
    HttpTestServer::Transport Transport = HttpTestServer::TR_PLAIN;
  } cases[] = {
      {"launcher changed after signing", [&] { ServeLauncher(tampered, true); }, false, kSignatureReason,
       Artifact("startkalvenka_win_dialog.png")},
      {"no signature on the server", [&] { ServeLauncher(FLauncher, false); }, false, kSignatureReason},
      {"nothing listens", [] {}, true, "Nepodařilo se spojit se serverem 127.0.0.1."},
      {"server answers 404",
       [&] {
         FServer->On(std::string("/") + kFileName,
                     [](const HttpRequest&, HttpResponseWriter& w) { w.Status(404).Body("not here"); });
       },
       false, "Server soubor nenašel (HTTP 404)."},
      // A certificate no one vouches for, though the suite's authority may be trusted already.
      {"certificate not trusted", [&] { ServeLauncher(FLauncher, true); }, false,
       "Zabezpečené spojení se serverem se nepodařilo ověřit.", {}, HttpTestServer::TR_TLS_UNTRUSTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_NO_FATAL_FAILURE(StartCase(c.Transport));
    c.Serve();
    const Outcome run = Run(c.Unreachable ? closed.Url("/") : FServer->Url("/"), "gui", c.Picture);
    EXPECT_EQ(run.Status, 1) << run.Err;
    EXPECT_NE(run.Dialog.find(DialogSentence()), std::string::npos) << run.Dialog;
    EXPECT_NE(run.Dialog.find(c.Reason), std::string::npos) << run.Dialog;
    EXPECT_EQ(LastLine(run.Err), c.Reason);
    EXPECT_FALSE(fs::exists(Target()));
    // Only the program itself: no part file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(App()), fs::directory_iterator()), 1);
    EXPECT_EQ(LauncherStarts(false), 0u);
  }
}

// The download window shows the launcher arriving; cancelled with its button, the program says so
// in its dialog, writes nothing and ends with status 2.
TEST_F(StartKalvenkaWindows, DownloadWindowShowsProgressAndItsCancelEndsTheRun) {
  if (!DesktopShowsWindows()) GTEST_SKIP() << "no window can be shown here (Wine needs an X display)";
  ASSERT_NO_FATAL_FAILURE(StartCase());
  ServeSlowLauncher();
  const Outcome run = Run(FServer->Url("/"), "gui", {},
                          [](DWORD pid) { return CancelDownloadWindow(pid, Artifact("startkalvenka_win_download.png")); });
  EXPECT_EQ(run.Status, 2) << run.Err;
  EXPECT_NE(run.Dialog.find("Stahování bylo zrušeno."), std::string::npos) << run.Dialog;
  EXPECT_EQ(LastLine(run.Err), "Stahování bylo zrušeno.");
  EXPECT_FALSE(fs::exists(Target()));
  EXPECT_EQ(std::distance(fs::directory_iterator(App()), fs::directory_iterator()), 1);
}

// A user whose Windows speaks Czech reads the download window in Czech. The suite runs this case
// once more with a Czech interface language (its own test entry); elsewhere it skips.
TEST_F(StartKalvenkaWindows, CzechUserReadsTheDownloadWindowInCzech) {
  if (PRIMARYLANGID(GetUserDefaultUILanguage()) != LANG_CZECH) {
    GTEST_SKIP() << "the user's interface language is not Czech (the suite's Czech entry runs this)";
  }
  if (!DesktopShowsWindows()) GTEST_SKIP() << "no window can be shown here (Wine needs an X display)";
  ASSERT_NO_FATAL_FAILURE(StartCase());
  ServeSlowLauncher();
  std::vector<std::string> texts;
  const Outcome run = Run(FServer->Url("/"), "gui", {}, [&texts](DWORD pid) {
    return CancelDownloadWindow(pid, Artifact("startkalvenka_win_download_cs.png"), &texts);
  });
  EXPECT_EQ(run.Status, 2) << run.Err;
  std::string shown;
  for (const std::string& text : texts) shown += "[" + text + "]";
  for (const char* czech : {"Stahování", "Stahování:", "Rychlost přenosu:", "Celková velikost:", "Zrušit"}) {
    EXPECT_NE(shown.find("[" + std::string(czech) + "]"), std::string::npos) << czech << " not in " << shown;
  }
}

}  // namespace
}  // namespace kal
