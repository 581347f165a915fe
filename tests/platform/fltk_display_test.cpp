#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Window.H>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "framework/MessageLoop.h"
#include "framework/MessageWindow.h"
#include "platform/windowing/fltk/FltkDisplay.h"

// Last: it brings in Xlib, whose macros clash with names in the headers above.
#include "common/FltkWindowWait.h"

// Fontconfig keeps the patterns it matched for Xft in caches that it never frees; the leak checker
// of the sanitizer builds reads them as leaks of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// A display that does not exist must be reported, not end the process the way FLTK's own
// opening does. Run in a child because the display is opened once per process.
TEST(FltkDisplay, MissingDisplayIsReportedInsteadOfExiting) {
  EXPECT_FALSE(kal::platform::FltkDisplayReachable(":987"));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("DISPLAY", ":987", 1);
    _exit(kal::platform::FltkOpenDisplay() ? 3 : 42);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

TEST(FltkDisplay, NoFamilyInstalledGivesEmpty) {
  const char* none[] = {"No Such Family Kal 1", "No Such Family Kal 2"};
  EXPECT_EQ(kal::platform::FltkFirstInstalledFamily(none, 2), "");
}

// A window with a label, a progress bar and a button on the real display: the screenshot is kept
// as an artefact, and a button press that arrives as a framework message from a worker thread
// wakes FLTK's wait long before its time-out and ends the modal run.
TEST(FltkDisplay, WindowShowsAndWorkerPressEndsModalRun) {
  if (!kal::platform::FltkDisplayReachable(nullptr)) {
    GTEST_SKIP() << "no X display can be reached (run under xvfb-run, as scripts/test.sh does)";
  }
  kal::fw::SetMainThread();
  ASSERT_TRUE(kal::platform::FltkOpenDisplay());
  const auto font = kal::platform::FltkLoadUiFont();
  EXPECT_TRUE(font.Family == "Tahoma" || font.Family == "DejaVu Sans") << font.Family;
  EXPECT_EQ(font.PixelSize, 11);
  kal::platform::FltkInstallWakeHook();

  Fl_Window win(320, 110, "Kalvenka");
  Fl_Box label(10, 10, 300, 20, "Soubor se nepodařil stáhnout. Žluťoučký kůň");
  label.align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
  label.labelfont(FL_HELVETICA);
  label.labelsize(font.PixelSize);
  Fl_Progress bar(10, 40, 300, 16);
  bar.minimum(0);
  bar.maximum(100);
  bar.value(40);
  bar.selection_color(FL_BLUE);
  Fl_Button button(120, 70, 75, 25, "Storno");
  button.labelsize(font.PixelSize);
  bool pressed = false;
  button.callback([](Fl_Widget*, void* flag) { *static_cast<bool*>(flag) = true; }, &pressed);
  win.end();
  win.show();

  // The window is mapped and painted when the X server gets to it: wait for that, not a while.
  ASSERT_TRUE(kal::test::ServeUntilOnScreen(&win)) << "the window was never mapped";

  namespace fs = std::filesystem;
  const fs::path dir = fs::current_path().parent_path() / "artifacts";
  fs::create_directories(dir);
  const fs::path shot = dir / "fltk_display_window.png";
  ASSERT_TRUE(kal::platform::FltkSaveWindowPng(&win, shot.string()));
  ASSERT_GT(fs::file_size(shot), 100u);
  std::FILE* f = std::fopen(shot.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  unsigned char sig[8] = {};
  EXPECT_EQ(std::fread(sig, 1, 8, f), 8u);
  std::fclose(f);
  EXPECT_EQ(sig[0], 0x89);
  EXPECT_EQ(sig[1], 'P');

  kal::fw::TMessageWindow target([&](uint32_t Msg, kal::fw::WPARAM, kal::fw::LPARAM) -> kal::fw::LRESULT {
    if (Msg == kal::fw::WM_USER + 1) button.do_callback();
    return 0;
  });
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    target.Post(kal::fw::WM_USER + 1, 0, 0);
  });
  // Each wait may last a minute; only a wake-up ends one early. Half of that is beyond any load,
  // and a lost wake-up shows as a full minute.
  const auto modalStart = std::chrono::steady_clock::now();
  while (!pressed && std::chrono::steady_clock::now() - modalStart < std::chrono::seconds(120)) {
    kal::platform::FltkPumpOnce(60000);
  }
  worker.join();
  EXPECT_TRUE(pressed);
  EXPECT_LT(std::chrono::steady_clock::now() - modalStart, std::chrono::seconds(30));
  win.hide();
  kal::fw::SetMessageWakeHook({});
}

}  // namespace
