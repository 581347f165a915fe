// The download window on a real display (the FLTK backend under a virtual X server): an
// interactive run against a slow loopback server shows the window with its texts and animation,
// leaves a screenshot in the build's artifacts, and the window closes itself at the end.

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "common/FltkTestFixture.h"
#include "common/MessageLoopWait.h"
#include "common/TestFiles.h"
#include "framework/MessageWindow.h"
#include "framework/Text.h"
#include "platform/windowing/fltk/FltkDisplay.h"
#include "servers/HttpTestServer.h"
#include "ui/download/WebDownloadForm.h"
#include "web/WebHTTPGet.h"

// Last: it brings in Xlib, whose macros clash with names in the headers above.
#include "common/FltkWindowWait.h"

// Fontconfig keeps the patterns it matched for Xft in caches that it never frees; the leak checker
// of the sanitizer builds reads them as leaks of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace kal {
namespace {

namespace fs = std::filesystem;
using test::HttpRequest;
using test::HttpResponseWriter;

constexpr uint32_t kTakeShot = fw::WM_USER + 1;

class WebDownloadGui : public test::FltkTest {};

TEST_F(WebDownloadGui, WindowShowsTheRunAndClosesItself) {
  const fs::path shot = test::ArtifactPath("download_window.png");
  const fs::path dir = test::FreshTestDirectory("kal_download_gui");

  // About two seconds of transfer, so the window is seen with the run under way. Until the picture
  // is taken the second half comes in small pieces: the run goes on and reports progress, but a
  // loaded machine cannot let it end, and the window close, before the window is on the screen.
  std::string body(96 * 1024, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + 3);
  std::atomic<bool> shotTaken{false};
  test::HttpTestServer server;
  server.On("/files/vizivoreverud.exe", [&](const HttpRequest& r, HttpResponseWriter& w) {
    w.Raw("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    if (r.method == "HEAD") return;
    for (size_t at = 0; at < body.size();) {
      const size_t piece = std::min<size_t>(at >= body.size() / 2 && !shotTaken ? 256 : 4096, body.size() - at);
      w.Raw(body.substr(at, piece));
      at += piece;
      w.Delay(80);
    }
    w.Close();
  });

  TWebHTTPGet get(nullptr);
  get.SetURL(fw::FromUtf8(server.Url("/files/vizivoreverud.exe")));
  get.SetDownloadDir(fw::FromPath(dir));
  get.SetDestinationName(u"vizivoreverud.exe");

  TWebDownload* window = nullptr;
  get.SetOnCustomizeForm(TOnCustomizeForm::FromFunction(
      [&](TWebHTTPGet*, TWebDownload* w) { window = w; }));

  // The picture is taken from the modal loop, not inside a notification, with a third of the
  // body in.
  bool saved = false;
  fw::String fileText, rateText, sizeText;
  int barAtShot = -1;
  bool playingAtShot = false;
  fw::TMessageWindow shooter([&](uint32_t Msg, fw::WPARAM, fw::LPARAM) -> fw::LRESULT {
    if (Msg != kTakeShot || window == nullptr) return 0;
    if (Fl_Window* win = Fl::first_window(); win != nullptr && test::ServeUntilOnScreen(win))
      saved = platform::FltkSaveWindowPng(win, shot.string());
    fileText = window->DownloadLabel->Caption();
    rateText = window->CPSLabel->Caption();
    sizeText = window->SizeLabel->Caption();
    barAtShot = window->ProgressBar->Position();
    playingAtShot = window->CopyAnimate->Active();
    shotTaken = true;
    return 0;
  });
  bool posted = false;
  get.SetOnProgress(TOnWebProgress::FromFunction([&](TWebHTTPGet*, TDownloadItem* item) {
    if (posted || item->State() != DS_PROCESSING || item->Progress() < 30) return;
    posted = true;
    shooter.Post(kTakeShot, 0, 0);
  }));

  // A window that failed to close itself would keep the loop (and the test) going for ever.
  test::MessageLoopWatchdog watchdog(std::chrono::seconds(30), [&] {
    get.Stop();
    if (window != nullptr) window->CloseBtnClick(window);
  });
  EXPECT_TRUE(get.InteractiveProcess());
  EXPECT_FALSE(watchdog.Disarm());

  EXPECT_TRUE(posted);
  EXPECT_TRUE(saved);
  if (saved) {
    EXPECT_GT(fs::file_size(shot), 1000u);
  }
  EXPECT_EQ(fileText, u"vizivoreverud.exe from 127.0.0.1");
  EXPECT_TRUE(rateText.ends_with(u" Kb/s")) << fw::ToUtf8(rateText);
  EXPECT_TRUE(sizeText.ends_with(u" Kb")) << fw::ToUtf8(sizeText);
  EXPECT_GT(barAtShot, 0);
  EXPECT_LT(barAtShot, 100);
  EXPECT_TRUE(playingAtShot);
  // The window closed itself, and the file arrived whole.
  EXPECT_EQ(Fl::first_window(), nullptr);
  EXPECT_EQ(test::ReadFile(dir / "vizivoreverud.exe"), body);
  test::RemoveTree(dir);
}

}  // namespace
}  // namespace kal
