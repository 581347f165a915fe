// The bootstrapper with real windows on an X display: the download window while a slow transfer
// runs (in English, and in Czech for a Czech locale), then, once the server goes away, the Czech
// dialog with its cause, confirmed with Enter as a person would.
// Both windows are found from outside the program, the way a person sees them, and saved as
// pictures under artifacts/ beside the tests' build directory.
#include <gtest/gtest.h>

// Before Xlib, whose macros (Status among them) would rewrite names in these headers.
#include "common/ProgramRunner.h"
#include "common/TestFiles.h"
#include "servers/HttpTestServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpRequest;
using test::HttpResponseWriter;
using test::HttpTestServer;
using test::ReadFile;

constexpr const char* kFileName = "vizivoreverud.exe";

// The title a window shows: the UTF-8 name where the client set one, else the plain name.
std::string WindowTitle(Display* display, Window window) {
  const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr && type == utf8) {
    title.assign(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  if (title.empty()) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name != nullptr) {
      title = name;
      XFree(name);
    }
  }
  return title;
}

// The process that created a window, as its client announced it; 0 when unknown.
long WindowPid(Display* display, Window window) {
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = 0;
  if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr && format == 32 && count == 1) {
    pid = *reinterpret_cast<long*>(data);
  }
  if (data != nullptr) XFree(data);
  return pid;
}

// A viewable window of this process with this title among the top-level windows (and their
// children, in case a window manager has framed them); None when there is none yet. Other suites
// may show windows with the same titles on the same display at the same time.
Window FindWindow(Display* display, Window parent, const std::string& title, pid_t owner, int depth = 0) {
  Window root = None, up = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return None;
  Window found = None;
  for (unsigned int i = 0; i < count && found == None; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    if (WindowTitle(display, children[i]) == title && WindowPid(display, children[i]) == owner) {
      found = children[i];
    } else if (depth < 2) {
      found = FindWindow(display, children[i], title, owner, depth + 1);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

Window WaitForWindow(Display* display, const std::string& title, pid_t owner, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Window w = FindWindow(display, DefaultRootWindow(display), title, owner)) return w;
    std::this_thread::sleep_for(50ms);
  }
  return None;
}

void PutBE32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void PutChunk(std::string& out, const char* type, const std::string& data) {
  PutBE32(out, static_cast<uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  PutBE32(out, static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(body.data()),
                                           static_cast<uInt>(body.size()))));
}

// What a window shows, read from the screen: its rows of RGB pixels and how many colours occur.
struct Picture {
  int Width = 0;
  int Height = 0;
  std::string Rgb;
  std::size_t Colours = 0;  // a drawn window has more than its background
};

// Reads the window's picture from the screen. The window is raised first, since the display is
// shared and the picture is read from the screen; empty when the window cannot be read.
Picture Capture(Display* display, Window window) {
  XRaiseWindow(display, window);
  XSync(display, False);
  Picture picture;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return picture;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return picture;
  const auto channel = [](unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0u;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0) ++shift;
    const unsigned long max = mask >> shift;
    return static_cast<unsigned>(((pixel & mask) >> shift) * 255 / max);
  };
  std::set<uint32_t> colours;
  picture.Width = image->width;
  picture.Height = image->height;
  picture.Rgb.reserve(static_cast<std::size_t>(image->width) * image->height * 3);
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      const unsigned r = channel(pixel, image->red_mask), g = channel(pixel, image->green_mask),
                     b = channel(pixel, image->blue_mask);
      picture.Rgb.push_back(static_cast<char>(r));
      picture.Rgb.push_back(static_cast<char>(g));
      picture.Rgb.push_back(static_cast<char>(b));
      colours.insert((r << 16) | (g << 8) | b);
    }
  }
  XDestroyImage(image);
  picture.Colours = colours.size();
  return picture;
}

// Reads the window again and again until its picture satisfies Done (given this reading and the
// one before), so that a picture is taken once the program has drawn what the case is after, however
// long a loaded machine takes; the last reading either way.
Picture CaptureWhen(Display* display, Window window, std::chrono::seconds limit,
                    const std::function<bool(const Picture& now, const Picture& before)>& Done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Picture before;
  for (;;) {
    Picture now = Capture(display, window);
    if (Done(now, before) || std::chrono::steady_clock::now() > deadline) return now;
    before = std::move(now);
    std::this_thread::sleep_for(50ms);
  }
}

bool Drawn(const Picture& picture) { return picture.Colours > 2; }

// Saves the picture as an RGB PNG; false when it is empty or cannot be written.
bool SavePng(const Picture& picture, const fs::path& path) {
  if (picture.Rgb.empty()) return false;
  std::string raw;
  raw.reserve(picture.Rgb.size() + static_cast<std::size_t>(picture.Height));
  const std::size_t row = static_cast<std::size_t>(picture.Width) * 3;
  for (int y = 0; y < picture.Height; ++y) {
    raw.push_back(0);  // filter: none
    raw.append(picture.Rgb, static_cast<std::size_t>(y) * row, row);
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 6) != Z_OK)
    return false;
  packed.resize(packedSize);
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  PutBE32(header, static_cast<uint32_t>(picture.Width));
  PutBE32(header, static_cast<uint32_t>(picture.Height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter set, no interlace
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", packed);
  PutChunk(png, "IEND", "");
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << png;
  return static_cast<bool>(out);
}

// Whether the window holds the keyboard focus, as the server sees it.
bool HasFocus(Display* display, Window window) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  return focus == window;
}

// Gives the window the keyboard focus (there may be no window manager to do that) and waits until
// the server has moved it there, so the program sees the focus arrive before the key; then presses
// and releases the key in the window. False when the focus never arrived.
bool PressKey(Display* display, Window window, KeySym key) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  while (!HasFocus(display, window)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
  }
  XKeyEvent event{};
  event.display = display;
  event.window = window;
  event.root = DefaultRootWindow(display);
  event.subwindow = None;
  event.time = CurrentTime;
  event.same_screen = True;
  event.keycode = XKeysymToKeycode(display, key);
  event.type = KeyPress;
  XSendEvent(display, window, True, KeyPressMask, reinterpret_cast<XEvent*>(&event));
  event.type = KeyRelease;
  XSendEvent(display, window, True, KeyReleaseMask, reinterpret_cast<XEvent*>(&event));
  XFlush(display);
  return true;
}

class StartKalvenkaWindows : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef KAL_STARTKALVENKA_BINARY
    GTEST_SKIP() << "the startkalvenka program is not built in this tree";
#else
    FDisplay = XOpenDisplay(nullptr);
    if (FDisplay == nullptr)
      GTEST_SKIP() << "no X display can be reached (run under xvfb-run, as scripts/test.sh does)";
    // Other suites' windows come and go on the shared display between listing them and asking
    // about them. Xlib's own handler ends the process on the error about a window that has gone
    // (and the program under test would live on); here the call just fails and the search goes on.
    FPreviousHandler = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    FCase = test::FreshTestDirectory("startkalvenka_gui");
    ASSERT_TRUE(test::CopyProgram(KAL_STARTKALVENKA_BINARY, FCase / "startkalvenka"));
#endif
  }
  void TearDown() override {
    if (FChild > 0) {
      ::kill(FChild, SIGKILL);
      ::waitpid(FChild, nullptr, 0);
    }
    if (FDisplay != nullptr) {
      XCloseDisplay(FDisplay);
      XSetErrorHandler(FPreviousHandler);
    }
    test::RemoveTree(FCase);
  }

  void Start(const std::string& baseUrl, const std::string& locale = "C") {
    // Fontconfig keeps the fonts it matched in caches that it never frees; in the sanitizer
    // builds the leak checker would read them as leaks of the program and change its exit code.
    const fs::path suppressions = FCase / "lsan.supp";
    std::ofstream(suppressions) << "leak:libfontconfig.so\n";
    const char* lsan = std::getenv("LSAN_OPTIONS");
    std::vector<std::string> env = test::ProgramEnvironment([](const std::string& name) {
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return lower.rfind("kalvenka_", 0) == 0 || name == "LSAN_OPTIONS" || name == "LANG" ||
             name == "LANGUAGE" || name.rfind("LC_", 0) == 0;
    });
    env.push_back("LANG=" + locale);
    env.push_back(lsan != nullptr ? "LSAN_OPTIONS=" + std::string(lsan) + ":suppressions=" + suppressions.string()
                                  : "LSAN_OPTIONS=suppressions=" + suppressions.string());
    env.push_back("KALVENKA_BASE_URL=" + baseUrl);
    env.push_back("KALVENKA_SITE_HOST=kalvenka.test");
    env.push_back("KALVENKA_UI=gui");
    const test::ProgramImage image({(FCase / "startkalvenka").string()}, std::move(env));
    // Output to a file, not the suite's own: a program left behind must not hold the pipe that
    // the test runner reads to its end.
    FChild = test::SpawnProgram(image, {"/dev/null", (FCase / "stdout.txt").string(), (FCase / "stderr.txt").string()});
    ASSERT_GT(FChild, 0);
  }

  // The exit code once the program has ended by itself, -1 when it had to be killed.
  int WaitForExit(std::chrono::seconds limit) {
    const int code = test::ReapProgram(FChild, limit, "startkalvenka");
    FChild = -1;
    return code;
  }

  std::string Errors() const { return ReadFile(FCase / "stderr.txt"); }

  Display* FDisplay = nullptr;
  XErrorHandler FPreviousHandler = nullptr;
  fs::path FCase;
  pid_t FChild = -1;
};

TEST_F(StartKalvenkaWindows, DownloadWindowThenFailureDialogConfirmedWithEnter) {
  const struct {
    const char* Locale;
    const char* Title;    // the download window's title in that language
    const char* Picture;  // its picture under artifacts/
  } languages[] = {
      {"C", "Download", "startkalvenka_download.png"},
      {"cs_CZ.UTF-8", "Stahování", "startkalvenka_download_cs.png"},
  };
  for (const auto& language : languages) {
    SCOPED_TRACE(language.Locale);
    std::string body = "#!/bin/sh\nexit 0\n";
    body.resize(2 * 1024 * 1024, 'x');
    // Slow enough that the window stays up until the test takes the server away; the bytes sent
    // so far are counted, so the picture can wait until a good part has arrived.
    std::atomic<std::size_t> sent{0};
    std::atomic<bool> ending{false};
    HttpTestServer server;
    server.On(std::string("/") + kFileName, [&](const HttpRequest& r, HttpResponseWriter& w) {
      w.Raw("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n");
      if (r.method == "HEAD") return;
      for (std::size_t at = 0; at < body.size() && !ending; at += 4096) {
        w.Raw(body.substr(at, 4096));
        sent += 4096;
        w.Delay(100);
      }
      w.Close();
    });
    ASSERT_NO_FATAL_FAILURE(Start(server.Url("/"), language.Locale));

    const Window download = WaitForWindow(FDisplay, language.Title, FChild, 30s);
    ASSERT_NE(download, None) << "no download window appeared\n" << Errors();
    // A few progress reports: 64 KiB sent, then the window drawn anew twice since.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (sent < 64 * 1024 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_GE(sent.load(), 64u * 1024) << "the transfer did not go on\n" << Errors();
    int changes = 0;
    const Picture progress =
        CaptureWhen(FDisplay, download, 30s, [&changes](const Picture& now, const Picture& before) {
          if (Drawn(now) && Drawn(before) && now.Rgb != before.Rgb) ++changes;
          return changes >= 2;
        });
    EXPECT_TRUE(Drawn(progress)) << "the download window shows nothing";
    EXPECT_GE(changes, 2) << "the download window shows no progress";
    EXPECT_TRUE(SavePng(progress, test::ArtifactPath(language.Picture)));

    ending = true;
    server.Stop();  // the transfer breaks off and its further tries find no server
    const Window dialog = WaitForWindow(FDisplay, "Špatně", FChild, 30s);
    ASSERT_NE(dialog, None) << "no dialog appeared\n" << Errors();
    // Drawn and settled: the same picture twice in a row, so the program is serving its dialog.
    const Picture shown = CaptureWhen(FDisplay, dialog, 30s, [](const Picture& now, const Picture& before) {
      return Drawn(now) && now.Rgb == before.Rgb;
    });
    EXPECT_TRUE(Drawn(shown)) << "the dialog shows nothing";
    // The dialog with its cause below the sentence.
    EXPECT_TRUE(SavePng(shown, test::ArtifactPath("startkalvenka_dialog.png")));
    EXPECT_EQ(FindWindow(FDisplay, DefaultRootWindow(FDisplay), language.Title, FChild), None)
        << "the download window is still shown";

    EXPECT_TRUE(PressKey(FDisplay, dialog, XK_Return)) << "the dialog never got the keyboard focus";
    EXPECT_EQ(WaitForExit(20s), 1) << Errors();
    // The transfer broke off and its tries found no server any more: the last cause is told.
    EXPECT_NE(Errors().find("Nepodařilo se spojit se serverem 127.0.0.1."), std::string::npos) << Errors();
    EXPECT_FALSE(fs::exists(FCase / kFileName));
  }
}

}  // namespace
}  // namespace kal
