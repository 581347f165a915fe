#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/MessageLoopWait.h"
#include "common/TestFiles.h"
#include "framework/Controls.h"
#include "framework/Exceptions.h"
#include "framework/Forms.h"
#include "framework/MessageLoop.h"
#include "framework/MessageWindow.h"
#include "platform/windowing/win32/PngImage.h"
#include "platform/windowing/win32/Win32Backend.h"
#include "resources/CopyAnimation.h"
#include "resources/StringTable.h"
#include "ui/download/WebDownloadForm.h"
#include "windows/Win32TestSupport.h"

#include "platform/base/WindowsApi.h"

namespace {

using namespace kal;

// The progress bar's queries, which the system defines from WM_USER (a name of ours here).
constexpr UINT kPbmGetRange = fw::WM_USER + 7;
constexpr UINT kPbmGetPos = fw::WM_USER + 8;

HWND Peer(const fw::TControl* Control) { return static_cast<HWND>(platform::Win32PeerWindow(Control)); }

// The control's rectangle in its parent's client area, as the system has it.
fw::TRect ChildRect(HWND Child) {
  RECT r;
  GetWindowRect(Child, &r);
  MapWindowPoints(nullptr, GetParent(Child), reinterpret_cast<POINT*>(&r), 2);
  return fw::Rect(r.left, r.top, r.right, r.bottom);
}

// ---- the PNG writer (no window needed) ----

TEST(Win32Png, ChecksumsMatchTheirPublishedCheckValues) {
  const struct {
    std::string Text;
    uint32_t Crc, Adler;
  } cases[] = {
      {"", 0x00000000u, 0x00000001u},
      {"123456789", 0xCBF43926u, 0x091E01DEu},
      {"Wikipedia", 0xADAAC02Eu, 0x11E60398u},
  };
  for (const auto& c : cases) {
    const auto* p = reinterpret_cast<const uint8_t*>(c.Text.data());
    EXPECT_EQ(platform::Crc32(p, c.Text.size()), c.Crc) << c.Text;
    EXPECT_EQ(platform::Adler32(p, c.Text.size()), c.Adler) << c.Text;
    // Continued in two pieces, the same value.
    const size_t half = c.Text.size() / 2;
    EXPECT_EQ(platform::Crc32(p + half, c.Text.size() - half, platform::Crc32(p, half)), c.Crc);
    EXPECT_EQ(platform::Adler32(p + half, c.Text.size() - half, platform::Adler32(p, half)), c.Adler);
  }
  // Long runs of 0xFF: the Adler sums are reduced before they can overflow.
  const std::vector<uint8_t> ones(1 << 20, 0xFF);
  uint32_t a = 1, b = 0;
  for (uint8_t v : ones) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  EXPECT_EQ(platform::Adler32(ones.data(), ones.size()), (b << 16) | a);
}

TEST(Win32Png, ImagesReadBackPixelForPixel) {
  // One block, exactly one full block, and many blocks with a short last one.
  const struct {
    int32_t Width, Height;
  } sizes[] = {{1, 1}, {3, 2}, {21845, 1}, {300, 200}};
  for (const auto& s : sizes) {
    std::vector<uint8_t> rgb(static_cast<size_t>(s.Width) * s.Height * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7 + i / 251);
    const test::TPngRead back = test::DecodeStoredPng(platform::EncodePngRgb(s.Width, s.Height, rgb.data()));
    ASSERT_EQ(back.Error, "") << s.Width << "x" << s.Height;
    EXPECT_EQ(back.Width, s.Width);
    EXPECT_EQ(back.Height, s.Height);
    EXPECT_TRUE(back.Rgb == rgb) << s.Width << "x" << s.Height;
  }
  const uint8_t px[3] = {1, 2, 3};
  EXPECT_TRUE(platform::EncodePngRgb(0, 1, px).empty());
  EXPECT_TRUE(platform::EncodePngRgb(1, 0, px).empty());
  EXPECT_FALSE(platform::WritePngRgb(test::ArtifactPath("no-such-dir") / "x.png", 1, 1, px));
}

// ---- windows ----

class Win32Backend : public test::Win32Test {};

// Labels measured by the framework with the backend's GDI metrics take exactly the rectangle the
// system's own text layout gives their text in their font, and a form's window has the client
// size the form asked for inside the frame the system draws.
TEST_F(Win32Backend, LayoutComesFromTheSystemsMetrics) {
  fw::TForm form(nullptr);
  form.SetBorderStyle(fw::bsDialog);
  form.SetBorderIcons({fw::biSystemMenu});
  form.SetClientWidth(360);
  form.SetClientHeight(220);
  form.SetLeft(40);
  form.SetTop(30);
  const struct {
    const char16_t* Text;
    bool WordWrap;
    int32_t Width;
  } cases[] = {
      {u"Stahuji soubor vizivoreverud.exe (1,50 kB/s)", false, 0},
      {u"Žluťoučký kůň úpěl ďábelské ódy", false, 0},
      {u"Soubor vizivoreverud.exe se nepodařil stáhnout. Běžte na www.kalvenka.cz a stáhněte jej "
       u"ručně.",
       true, 180},
      {u"První řádek\r\nDruhý, delší řádek textu", true, 300},
  };
  std::vector<fw::TLabel*> labels;
  int32_t top = 4;
  for (const auto& c : cases) {
    auto* label = new fw::TLabel(&form);
    label->SetWordWrap(c.WordWrap);
    label->SetBounds(6, top, c.Width, 13);
    label->SetCaption(c.Text);
    labels.push_back(label);
    top += label->Height() + 4;
  }
  form.Show();
  HWND window = Peer(&form);
  ASSERT_NE(window, nullptr);

  RECT client, outer;
  GetClientRect(window, &client);
  GetWindowRect(window, &outer);
  EXPECT_EQ(client.right, form.ClientWidth());
  EXPECT_EQ(client.bottom, form.ClientHeight());
  EXPECT_EQ(outer.right - outer.left, form.Width());
  EXPECT_EQ(outer.bottom - outer.top, form.Height());
  EXPECT_GT(form.Height(), form.ClientHeight()) << "a dialog frame has a title bar";

  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  for (size_t i = 0; i < labels.size(); ++i) {
    const fw::TLabel* label = labels[i];
    HWND h = Peer(label);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ChildRect(h), label->BoundsRect()) << i;
    auto font = reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    LOGFONTW lf{};
    GetObjectW(font, sizeof lf, &lf);
    EXPECT_EQ(lf.lfHeight, -::MulDiv(8, dpi, 72)) << "8 points at " << dpi << " dpi";
    EXPECT_EQ(std::wstring(lf.lfFaceName), L"Tahoma");
    HDC dc = GetDC(h);
    HGDIOBJ old = SelectObject(dc, font);
    if (i == 0) {
      wchar_t face[LF_FACESIZE] = {};
      GetTextFaceW(dc, LF_FACESIZE, face);
      std::string narrow;
      for (const wchar_t* p = face; *p != 0; ++p) narrow.push_back(static_cast<char>(*p));
      RecordProperty("DialogFace", narrow);
      std::printf("dialog font: asked for Tahoma, the system gives %s at %d dpi\n", narrow.c_str(), dpi);
    }
    // The system's layout of the text in the label's own rectangle, as the static control
    // draws it: the same lines, so nothing is cut off. (A wrapped line's width may count the
    // space it broke at, which draws nothing.)
    RECT calc = {0, 0, cases[i].WordWrap ? label->Width() : 0, 0};
    DrawTextW(dc, reinterpret_cast<const wchar_t*>(cases[i].Text), -1, &calc,
              DT_CALCRECT | DT_EXPANDTABS | (cases[i].WordWrap ? DT_WORDBREAK : DT_SINGLELINE));
    SIZE space{};
    GetTextExtentPoint32W(dc, L" ", 1, &space);
    SelectObject(dc, old);
    ReleaseDC(h, dc);
    EXPECT_EQ(label->Height(), calc.bottom) << i;
    if (cases[i].WordWrap) {
      EXPECT_LE(calc.right, label->Width() + space.cx) << i;
    } else {
      EXPECT_EQ(label->Width(), calc.right) << i;
    }
  }
  EXPECT_GT(labels[2]->Height(), 2 * labels[0]->Height()) << "the long sentence wraps";
  form.Hide();
  EXPECT_FALSE(IsWindowVisible(window));
}

constexpr uint32_t kAct = fw::WM_USER + 7;

// A form that runs Action when the message posted before its modal run arrives, that is, from
// inside the run with the window up.
class TActionForm : public fw::TForm {
 public:
  using fw::TForm::TForm;
  std::function<void()> Action;

 protected:
  fw::LRESULT WndProc(uint32_t Msg, fw::WPARAM wParam, fw::LPARAM lParam) override {
    if (Msg == kAct && Action) {
      Action();
      return 0;
    }
    return fw::TForm::WndProc(Msg, wParam, lParam);
  }
};

// The system's own input reaches the buttons and the form: a click message, Enter and Esc through
// the dialog manager, a button's accelerator key and the close box, each ending the modal run
// with its result, while the other form is disabled and the focus is on the default button.
TEST_F(Win32Backend, ClicksKeysAndTheCloseBoxEndAModalRun) {
  fw::TForm other(nullptr);
  other.SetClientWidth(120);
  other.SetClientHeight(40);
  other.Show();
  HWND otherWindow = Peer(&other);
  ASSERT_NE(otherWindow, nullptr);

  enum TTarget { tOk, tCancel, tRetry, tFocus, tForm };
  const struct {
    const char* Name;
    TTarget Target;
    UINT Msg;
    WPARAM W;
    fw::TModalResult Expected;
  } cases[] = {
      {"click OK", tOk, BM_CLICK, 0, fw::mrOk},
      {"click Storno", tCancel, BM_CLICK, 0, fw::mrAbort},
      {"Enter", tFocus, WM_KEYDOWN, VK_RETURN, fw::mrOk},
      {"Esc", tFocus, WM_KEYDOWN, VK_ESCAPE, fw::mrAbort},
      {"accelerator of Znovu", tFocus, WM_CHAR, 'z', fw::mrRetry},
      {"close box", tForm, WM_SYSCOMMAND, SC_CLOSE, fw::mrCancel},
  };
  for (const auto& c : cases) {
    TActionForm form(nullptr);
    form.SetBorderStyle(fw::bsDialog);
    form.SetBorderIcons({fw::biSystemMenu});
    form.SetCaption(u"Dotaz");
    form.SetClientWidth(280);
    form.SetClientHeight(60);
    form.SetPosition(fw::poScreenCenter);
    const struct {
      const char16_t* Caption;
      fw::TModalResult Result;
      bool Default, Cancel;
    } buttons[] = {{u"OK", fw::mrOk, true, false},
                   {u"Storno", fw::mrAbort, false, true},
                   {u"&Znovu", fw::mrRetry, false, false}};
    std::vector<fw::TButton*> made;
    for (size_t i = 0; i < 3; ++i) {
      auto* b = new fw::TButton(&form);
      b->SetBounds(10 + static_cast<int32_t>(i) * 90, 20, 80, 24);
      b->SetCaption(buttons[i].Caption);
      b->SetModalResult(buttons[i].Result);
      b->SetDefault(buttons[i].Default);
      b->SetCancel(buttons[i].Cancel);
      made.push_back(b);
    }
    bool otherDisabled = false;
    bool focusOnDefault = false;
    form.Action = [&] {
      otherDisabled = !IsWindowEnabled(otherWindow);
      focusOnDefault = GetFocus() == Peer(made[0]);
      HWND target = Peer(&form);
      switch (c.Target) {
        case tOk: target = Peer(made[0]); break;
        case tCancel: target = Peer(made[1]); break;
        case tRetry: target = Peer(made[2]); break;
        case tFocus:
          if (HWND focus = GetFocus(); focus != nullptr && GetAncestor(focus, GA_ROOT) == target) {
            target = focus;
          }
          break;
        case tForm: break;
      }
      PostMessageW(target, c.Msg, c.W, 0);
    };
    form.PostMessage(kAct, 0, 0);
    test::MessageLoopWatchdog watchdog(std::chrono::seconds(30), [&] { form.SetModalResult(fw::mrNo); });
    EXPECT_EQ(form.ShowModal(), c.Expected) << c.Name;
    EXPECT_FALSE(watchdog.Disarm()) << c.Name << " never ended the run";
    EXPECT_TRUE(otherDisabled) << c.Name;
    EXPECT_TRUE(focusOnDefault) << c.Name << ": the shown dialog's focus is on its default button";
    EXPECT_TRUE(IsWindowEnabled(otherWindow)) << c.Name;
    EXPECT_FALSE(IsWindowVisible(Peer(&form))) << c.Name;
  }
  other.Hide();
}

// The control that had the focus gets it back when its form is activated again after another
// window was active.
TEST_F(Win32Backend, FocusComesBackToItsControlWhenTheFormIsActivatedAgain) {
  fw::TForm first(nullptr);
  first.SetClientWidth(200);
  first.SetClientHeight(50);
  auto* ok = new fw::TButton(&first);
  ok->SetBounds(10, 10, 80, 24);
  ok->SetDefault(true);
  auto* other = new fw::TButton(&first);
  other->SetBounds(100, 10, 80, 24);
  first.Show();
  ASSERT_EQ(GetFocus(), Peer(ok)) << "shown with the focus on the default button";
  SetFocus(Peer(other));
  fw::TForm second(nullptr);
  second.SetClientWidth(100);
  second.SetClientHeight(30);
  second.Show();
  EXPECT_EQ(GetActiveWindow(), Peer(&second));
  second.Hide();
  SetActiveWindow(Peer(&first));
  platform::Win32PumpOnce(0);
  EXPECT_EQ(GetFocus(), Peer(other));
  first.Hide();
}

// A form moved and resized on the system's side (as the user's dragging ends) takes the new
// position and client size.
TEST_F(Win32Backend, FormMovedAndResizedByTheSystemTakesTheNewPlace) {
  fw::TForm form(nullptr);
  form.SetBorderStyle(fw::bsSizeable);
  form.SetClientWidth(200);
  form.SetClientHeight(100);
  form.SetLeft(50);
  form.SetTop(40);
  form.Show();
  HWND window = Peer(&form);
  ASSERT_NE(window, nullptr);
  SetWindowPos(window, nullptr, 77, 66, form.Width() + 40, form.Height() + 20,
               SWP_NOZORDER | SWP_NOACTIVATE);
  platform::Win32PumpOnce(0);
  EXPECT_EQ(form.Left(), 77);
  EXPECT_EQ(form.Top(), 66);
  EXPECT_EQ(form.ClientWidth(), 240);
  EXPECT_EQ(form.ClientHeight(), 120);
  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, 240) << "the form's answer did not move the window back";
  form.Hide();
}

// An exception from a click handler, raised inside the system's dispatch, comes out of the modal
// run on the main thread as it would with any other backend, and the run cleans up after itself.
TEST_F(Win32Backend, ExceptionFromAHandlerLeavesTheModalRun) {
  fw::TForm other(nullptr);
  other.SetClientWidth(100);
  other.SetClientHeight(30);
  other.Show();
  TActionForm form(nullptr);
  form.SetClientWidth(120);
  form.SetClientHeight(50);
  auto* button = new fw::TButton(&form);
  button->SetBounds(10, 10, 80, 24);
  button->SetOnClick(fw::TNotifyEvent::FromFunction(
      [](fw::TObject*) { throw fw::EInvalidOperation(u"refused by the handler"); }));
  form.Action = [&] { PostMessageW(Peer(button), BM_CLICK, 0, 0); };
  form.PostMessage(kAct, 0, 0);
  test::MessageLoopWatchdog watchdog(std::chrono::seconds(30), [&] { form.SetModalResult(fw::mrAbort); });
  EXPECT_THROW(form.ShowModal(), fw::EInvalidOperation);
  EXPECT_FALSE(watchdog.Disarm());
  EXPECT_FALSE(IsWindowVisible(Peer(&form)));
  EXPECT_TRUE(IsWindowEnabled(Peer(&other)));
  other.Hide();
}

// Range and position go to the common control as the bar has them, also after it is shown.
TEST_F(Win32Backend, ProgressBarRangeAndPositionReachTheCommonControl) {
  fw::TForm form(nullptr);
  form.SetClientWidth(200);
  form.SetClientHeight(40);
  auto* bar = new fw::TProgressBar(&form);
  bar->SetBounds(8, 12, 184, 12);
  bar->SetRange(0, 200);
  bar->SetPosition(150);
  form.Show();
  HWND h = Peer(bar);
  ASSERT_NE(h, nullptr);
  wchar_t cls[64] = {};
  GetClassNameW(h, cls, 64);
  EXPECT_EQ(std::wstring(cls), std::wstring(PROGRESS_CLASSW));
  auto check = [&](int lo, int hi, int pos, const char* what) {
    EXPECT_EQ(SendMessageW(h, kPbmGetRange, TRUE, 0), lo) << what;
    EXPECT_EQ(SendMessageW(h, kPbmGetRange, FALSE, 0), hi) << what;
    EXPECT_EQ(SendMessageW(h, kPbmGetPos, 0, 0), pos) << what;
  };
  check(0, 200, 150, "before showing");
  bar->SetPosition(37);
  check(0, 200, 37, "moved");
  bar->SetRange(50, 100);
  check(50, 100, 50, "narrowed below the position");
  bar->SetPosition(1000);
  check(50, 100, 100, "beyond the end");
  form.Hide();
}

// The animation's control shows the current frame's pixels, and playing advances the frames on
// the framework's timer while only the system's loop runs.
TEST_F(Win32Backend, AnimationPaintsItsFramesAndAdvancesWhilePlaying) {
  fw::TForm form(nullptr);
  form.SetClientWidth(kCopyClipWidth + 20);
  form.SetClientHeight(kCopyClipHeight + 20);
  auto* anim = new fw::TAnimate(&form);
  anim->SetBounds(10, 10, kCopyClipWidth, kCopyClipHeight);
  anim->SetClip(CopyFileClip());
  form.Show();
  HWND h = Peer(anim);
  ASSERT_NE(h, nullptr);

  // Every tenth pixel of the control against the frame.
  auto mismatches = [&](int32_t Frame) {
    const std::vector<uint32_t>& px = CopyFileClip()->Frames[static_cast<size_t>(Frame - 1)];
    UpdateWindow(h);
    HDC dc = GetDC(h);
    int bad = 0;
    for (int32_t i = 0; i < kCopyClipWidth * kCopyClipHeight; i += 10) {
      const COLORREF c = GetPixel(dc, i % kCopyClipWidth, i / kCopyClipWidth);
      const uint32_t want = px[static_cast<size_t>(i)];
      const uint32_t got = (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
      if (got != want) ++bad;
    }
    ReleaseDC(h, dc);
    return bad;
  };
  for (int32_t frame : {1, 12, kCopyClipFrames}) {
    anim->Seek(frame);
    EXPECT_EQ(mismatches(frame), 0) << "frame " << frame;
  }
  anim->Play(1, kCopyClipFrames, 0);
  int32_t seen = 0;
  // Only the backend's loop serves messages here, as in a modal run.
  ASSERT_TRUE(test::PumpUntil([&] {
    if (anim->CurrentFrame() != 1 && anim->CurrentFrame() != seen) seen = anim->CurrentFrame();
    return anim->CurrentFrame() >= 4;
  })) << "the animation stayed at frame " << anim->CurrentFrame();
  anim->Stop();
  EXPECT_EQ(mismatches(anim->CurrentFrame()), 0) << "frame " << anim->CurrentFrame();
  form.Hide();
}

constexpr uint32_t kAsk = fw::WM_USER + 30;
constexpr uint32_t kNote = fw::WM_USER + 31;

// A hidden message window of the main thread, while the system's loop runs: a worker's send
// returns the handler's result computed on the main thread, a message posted before it waits
// (and is pending) until the send is served, and timers fire; then the same inside a modal run.
TEST_F(Win32Backend, WorkersSendToAHiddenWindowWhileTheSystemsLoopRuns) {
  const std::thread::id mainThread = std::this_thread::get_id();
  std::vector<std::string> order;
  bool pendingDuringSend = false;
  bool onMainThread = true;
  std::mutex lock;
  std::condition_variable ticked;
  int ticks = 0;
  std::unique_ptr<fw::TMessageWindow> hidden;
  hidden = std::make_unique<fw::TMessageWindow>([&](uint32_t Msg, fw::WPARAM w, fw::LPARAM) -> fw::LRESULT {
    onMainThread = onMainThread && std::this_thread::get_id() == mainThread;
    if (Msg == kAsk) {
      order.push_back("send " + std::to_string(w));
      pendingDuringSend = hidden->HasPending(kNote);
      return static_cast<fw::LRESULT>(w) * 3 + 1;
    }
    if (Msg == kNote) order.push_back("post " + std::to_string(w));
    if (Msg == fw::WM_TIMER) {
      std::lock_guard guard(lock);
      ++ticks;
      ticked.notify_all();
    }
    return 0;
  });

  // The worker posts and then sends while the main thread serves nothing, so both wait in the
  // queue; the send is served first, with the post still pending.
  fw::LRESULT answer = 0;
  bool sent = false;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    hidden->Post(kNote, 1, 0);
    sent = hidden->Send(kAsk, 14, 0, &answer);
    done = true;
    fw::WakeThread(mainThread);
  });
  while (!hidden->HasPending(kAsk)) std::this_thread::yield();
  {
    // Beside the guard, no framework timer is set: the system's loop waits for its wake-up
    // message, which the worker's messages post to the hidden wake window.
    test::MessageLoopWatchdog watchdog(std::chrono::seconds(30), [] {});
    while (!done) platform::Win32PumpOnce(-1);
    EXPECT_FALSE(watchdog.Disarm()) << "the worker's messages did not wake the system's loop";
  }
  worker.join();
  platform::Win32PumpOnce(0);
  EXPECT_TRUE(sent);
  EXPECT_EQ(answer, 43);
  EXPECT_TRUE(pendingDuringSend) << "the earlier post waits while the send is served";
  EXPECT_EQ(order, (std::vector<std::string>{"send 14", "post 1"}));

  // Inside a modal run: timers tick, and a worker's send and post arrive.
  TActionForm form(nullptr);
  form.SetClientWidth(160);
  form.SetClientHeight(40);
  order.clear();
  hidden->SetTimer(5, 15);
  std::thread worker2([&] {
    {
      std::unique_lock guard(lock);
      ticked.wait(guard, [&] { return ticks >= 3; });
    }
    fw::LRESULT r = 0;
    hidden->Send(kAsk, 2, 0, &r);
    hidden->Post(kNote, 3, 0);
    form.SendMessage(kAct, 0, 0);
  });
  form.Action = [&] { form.SetModalResult(fw::mrOk); };
  test::MessageLoopWatchdog watchdog(std::chrono::seconds(30), [&] { form.SetModalResult(fw::mrAbort); });
  EXPECT_EQ(form.ShowModal(), fw::mrOk);
  EXPECT_FALSE(watchdog.Disarm());
  worker2.join();
  hidden->KillTimer(5);
  platform::Win32PumpOnce(0);
  EXPECT_GE(ticks, 3);
  EXPECT_EQ(order, (std::vector<std::string>{"send 2", "post 3"}));
  EXPECT_TRUE(onMainThread);
  hidden.reset();
}

// The download window as it looks in the middle of a transfer, in Czech, saved for the artifacts:
// the picture must show the animation, the texts, the bar and the two buttons.
TEST_F(Win32Backend, DownloadWindowScreenshot) {
  namespace fs = std::filesystem;
  const fs::path shot = test::ArtifactPath("win32_download_window.png");
  ReplaceStringTable(CzechStringTable());
  struct TRestore {
    ~TRestore() { ReplaceStringTable(DefaultStringTable()); }
  } restore;
  TWebDownload form(nullptr);
  // Shown without a queue: the figures are set here as the queue's reports would set them.
  form.SetOnShow({});
  form.DownloadLabel->SetCaption(u"vizivoreverud.exe " + LoadResString(SDownloadFrom) + u" 127.0.0.1");
  form.CPSLabel->SetCaption(FormatKilobytes(187'392, u',') + u" " + LoadResString(SDownloadRateUnit));
  form.SizeLabel->SetCaption(FormatKilobytes(4'718'592, u',') + u" " + LoadResString(SDownloadSizeUnit));
  form.ProgressBar->SetPosition(45);
  form.CopyAnimate->Seek(14);
  form.CloseBtn->SetEnabled(false);
  form.Show();
  HWND window = Peer(&form);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(SendMessageW(Peer(form.ProgressBar), kPbmGetPos, 0, 0), 45);
  platform::Win32PumpOnce(0);
  ASSERT_TRUE(platform::Win32SaveWindowPng(window, shot));
  const test::TPngRead png = test::ReadPngFile(shot);
  ASSERT_EQ(png.Error, "");
  // The whole window, its frame included.
  EXPECT_EQ(png.Width, form.Width());
  EXPECT_EQ(png.Height, form.Height());
  // Text, the animation's colours and the bar: more than a background and a frame.
  EXPECT_GT(test::DistinctColours(png.Rgb), 8u);
  // The bar is filled to 45 %: its start and its end differ.
  POINT client = {0, 0};
  ClientToScreen(window, &client);
  RECT outer;
  GetWindowRect(window, &outer);
  const int32_t barY = client.y - outer.top + form.ProgressBar->Top() + form.ProgressBar->Height() / 2;
  auto pixel = [&](int32_t x) {
    const size_t at = (static_cast<size_t>(barY) * png.Width + (client.x - outer.left + x)) * 3;
    return std::vector<uint8_t>(png.Rgb.begin() + static_cast<ptrdiff_t>(at),
                                png.Rgb.begin() + static_cast<ptrdiff_t>(at + 3));
  };
  EXPECT_NE(pixel(form.ProgressBar->Left() + 10), pixel(form.ProgressBar->Left() + form.ProgressBar->Width() - 10));
  form.Hide();
}

}  // namespace
