// The bootstrapper with real windows on an X display: the download window while a slow transfer
// runs, then, once the server goes away, the Czech dialog, confirmed with Enter as a person would.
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

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

struct Shot {
  bool Saved = false;
  std::size_t Colours = 0;  // distinct colours: a drawn window has more than its background
};

// Saves what the window shows as an RGB PNG. The window is raised first and given time to
// redraw, since the display is shared and the picture is read from the screen.
Shot SaveWindowPng(Display* display, Window window, const fs::path& path) {
  XRaiseWindow(display, window);
  XSync(display, False);
  std::this_thread::sleep_for(300ms);
  Shot shot;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return shot;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return shot;
  const auto channel = [](unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0u;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0) ++shift;
    const unsigned long max = mask >> shift;
    return static_cast<unsigned>(((pixel & mask) >> shift) * 255 / max);
  };
  std::string raw;
  std::set<uint32_t> colours;
  for (int y = 0; y < image->height; ++y) {
    raw.push_back(0);  // filter: none
    for (int x = 0; x < image->width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      const unsigned r = channel(pixel, image->red_mask), g = channel(pixel, image->green_mask),
                     b = channel(pixel, image->blue_mask);
      raw.push_back(static_cast<char>(r));
      raw.push_back(static_cast<char>(g));
      raw.push_back(static_cast<char>(b));
      colours.insert((r << 16) | (g << 8) | b);
    }
  }
  const int width = image->width, height = image->height;
  XDestroyImage(image);

  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 6) != Z_OK)
    return shot;
  packed.resize(packedSize);
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  PutBE32(header, static_cast<uint32_t>(width));
  PutBE32(header, static_cast<uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter set, no interlace
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", packed);
  PutChunk(png, "IEND", "");
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << png;
  shot.Saved = static_cast<bool>(out);
  shot.Colours = colours.size();
  return shot;
}

// Presses and releases a key in the window, with the keyboard focus given to it first (there may
// be no window manager to do that).
void PressKey(Display* display, Window window, KeySym key) {
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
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
    FCase = test::FreshTestDirectory("startkalvenka_gui");
    ASSERT_TRUE(test::CopyProgram(KAL_STARTKALVENKA_BINARY, FCase / "startkalvenka"));
#endif
  }
  void TearDown() override {
    if (FChild > 0) {
      ::kill(FChild, SIGKILL);
      ::waitpid(FChild, nullptr, 0);
    }
    if (FDisplay != nullptr) XCloseDisplay(FDisplay);
    test::RemoveTree(FCase);
  }

  void Start(const std::string& baseUrl) {
    // Fontconfig keeps the fonts it matched in caches that it never frees; in the sanitizer
    // builds the leak checker would read them as leaks of the program and change its exit code.
    const fs::path suppressions = FCase / "lsan.supp";
    std::ofstream(suppressions) << "leak:libfontconfig.so\n";
    const char* lsan = std::getenv("LSAN_OPTIONS");
    std::vector<std::string> env = test::ProgramEnvironment([](const std::string& name) {
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return lower.rfind("kalvenka_", 0) == 0 || name == "LSAN_OPTIONS";
    });
    env.push_back(lsan != nullptr ? "LSAN_OPTIONS=" + std::string(lsan) + ":suppressions=" + suppressions.string()
                                  : "LSAN_OPTIONS=suppressions=" + suppressions.string());
    env.push_back("KALVENKA_BASE_URL=" + baseUrl);
    env.push_back("KALVENKA_SITE_HOST=kalvenka.test");
    env.push_back("KALVENKA_UI=gui");
    const test::ProgramImage image({(FCase / "startkalvenka").string()}, std::move(env));
    FChild = test::SpawnProgram(image, {"/dev/null", "", (FCase / "stderr.txt").string()});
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
  fs::path FCase;
  pid_t FChild = -1;
};

TEST_F(StartKalvenkaWindows, DownloadWindowThenFailureDialogConfirmedWithEnter) {
  std::string body = "#!/bin/sh\nexit 0\n";
  body.resize(2 * 1024 * 1024, 'x');
  HttpTestServer server;
  // Slow enough that the window stays up until the test takes the server away.
  server.On(std::string("/") + kFileName,
            [&body](const HttpRequest&, HttpResponseWriter& w) { w.Trickle(body, 4096, 100); });
  ASSERT_NO_FATAL_FAILURE(Start(server.Url("/")));

  const Window download = WaitForWindow(FDisplay, "Download", FChild, 30s);
  ASSERT_NE(download, None) << "no download window appeared\n" << Errors();
  ASSERT_TRUE(server.WaitForRequests(1, 30s));
  std::this_thread::sleep_for(1500ms);  // a few progress reports and animation frames
  const Shot progress = SaveWindowPng(FDisplay, download, test::ArtifactPath("startkalvenka_download.png"));
  EXPECT_TRUE(progress.Saved);
  EXPECT_GT(progress.Colours, 2u) << "the download window shows nothing";

  server.Stop();  // the transfer breaks off, so no file arrives
  const Window dialog = WaitForWindow(FDisplay, "Špatně", FChild, 30s);
  ASSERT_NE(dialog, None) << "no dialog appeared\n" << Errors();
  std::this_thread::sleep_for(500ms);  // drawn
  const Shot shown = SaveWindowPng(FDisplay, dialog, test::ArtifactPath("startkalvenka_dialog.png"));
  EXPECT_TRUE(shown.Saved);
  EXPECT_GT(shown.Colours, 2u) << "the dialog shows nothing";
  EXPECT_EQ(FindWindow(FDisplay, DefaultRootWindow(FDisplay), "Download", FChild), None)
      << "the download window is still shown";

  PressKey(FDisplay, dialog, XK_Return);
  EXPECT_EQ(WaitForExit(20s), 0) << Errors();
  EXPECT_FALSE(fs::exists(FCase / kFileName));
}

}  // namespace
}  // namespace kal
