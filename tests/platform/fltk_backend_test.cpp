#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "common/FltkTestFixture.h"
#include "common/MessageLoopWait.h"
#include "common/TestFiles.h"
#include "framework/Controls.h"
#include "framework/Forms.h"
#include "framework/MessageLoop.h"
#include "platform/windowing/fltk/FltkBackend.h"
#include "platform/windowing/fltk/FltkDisplay.h"

// After the test framework: these pull in X11 headers whose macros clash with its names.
#include <FL/fl_draw.H>

#include "common/FltkWindowWait.h"

// Fontconfig keeps the patterns it matched for Xft in caches that it never frees; the leak checker
// of the sanitizer builds reads them as leaks of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using namespace kal;

constexpr uint32_t kPressCancel = fw::WM_USER + 7;

// A form that, when told so by a message from a worker, waits until its window is on the screen,
// saves its picture and then presses its button through the button's native callback, as a click
// would.
class TShotForm : public fw::TForm {
 public:
  using fw::TForm::TForm;
  std::filesystem::path Shot;
  bool OnScreen = false;
  bool Saved = false;

 protected:
  fw::LRESULT WndProc(uint32_t Msg, fw::WPARAM wParam, fw::LPARAM lParam) override {
    if (Msg != kPressCancel) return fw::TForm::WndProc(Msg, wParam, lParam);
    Fl_Window* win = Fl::first_window();
    if (win == nullptr) return 0;
    OnScreen = test::ServeUntilOnScreen(win);
    Saved = OnScreen && platform::FltkSaveWindowPng(win, Shot.string());
    for (int i = 0; i < win->children(); ++i) {
      if (auto* b = dynamic_cast<Fl_Button*>(win->child(i))) b->do_callback();
    }
    return 0;
  }
};

class FltkBackend : public test::FltkTest {};

TEST_F(FltkBackend, FormWithLabelButtonAndBarRunsModalUntilTheButtonIsPressed) {
  namespace fs = std::filesystem;
  TShotForm form(nullptr);
  form.Shot = test::ArtifactPath("fltk_backend_form.png");
  form.SetBorderStyle(fw::bsDialog);
  form.SetCaption(u"Stahování");
  form.SetClientWidth(360);
  form.SetClientHeight(120);
  auto* label = new fw::TLabel(&form);
  label->SetParent(&form);
  label->SetLeft(8);
  label->SetTop(8);
  label->SetCaption(u"Stahuji soubor vizivoreverud.exe (1.50 kB/s)");
  auto* bar = new fw::TProgressBar(&form);
  bar->SetParent(&form);
  bar->SetBounds(8, 40, 344, 16);
  bar->SetPosition(60);
  auto* button = new fw::TButton(&form);
  button->SetParent(&form);
  button->SetBounds(142, 80, 75, 25);
  button->SetCaption(u"Storno");
  button->SetModalResult(fw::mrCancel);

  // The label measured itself with the backend's font: a non-empty run of text on one line.
  EXPECT_GT(label->Width(), 100);
  EXPECT_GT(label->Height(), 8);

  // The message waits in the queue until the modal run serves it, after the window is shown.
  std::thread worker([&] { form.PostMessage(kPressCancel, 0, 0); });
  test::MessageLoopWatchdog watchdog(std::chrono::seconds(60), [&] { form.SetModalResult(fw::mrAbort); });
  const fw::TModalResult result = form.ShowModal();
  EXPECT_FALSE(watchdog.Disarm()) << "the press never ended the modal run";
  worker.join();
  EXPECT_EQ(result, fw::mrCancel);
  EXPECT_TRUE(form.OnScreen) << "the window was never mapped";
  EXPECT_TRUE(form.Saved);
  EXPECT_GT(fs::file_size(form.Shot), 100u);
}

TEST_F(FltkBackend, TextMetricsGrowWithTextAndFont) {
  fw::TWindowBackend& b = fw::WindowBackend();
  fw::TFont small;
  fw::TFont large;
  large.SetSize(16);
  EXPECT_EQ(b.TextWidth(small, u""), 0);
  EXPECT_GT(b.TextWidth(small, u"WW"), b.TextWidth(small, u"W"));
  EXPECT_GT(b.TextWidth(large, u"Žluťoučký"), b.TextWidth(small, u"Žluťoučký"));
  EXPECT_GT(b.LineHeight(large), b.LineHeight(small));
  EXPECT_GE(b.LineHeight(small), 11);
}

// A form that presses a key in its own window when a worker's message arrives and the window is
// on the screen, the way FLTK delivers a key to the window of the focused widget.
class TKeyForm : public fw::TForm {
 public:
  using fw::TForm::TForm;
  int Key = 0;

 protected:
  fw::LRESULT WndProc(uint32_t Msg, fw::WPARAM wParam, fw::LPARAM lParam) override {
    if (Msg != kPressCancel) return fw::TForm::WndProc(Msg, wParam, lParam);
    if (Fl_Window* win = Fl::first_window(); win != nullptr && test::ServeUntilOnScreen(win)) {
      Fl::e_keysym = Key;
      win->handle(FL_KEYBOARD);
    }
    return 0;
  }
};

TEST_F(FltkBackend, EnterAndEscGoToTheDefaultAndCancelButtons) {
  const struct {
    int Key;
    fw::TModalResult Expected;
  } cases[] = {{FL_Enter, fw::mrOk}, {FL_Escape, fw::mrCancel}, {FL_KP_Enter, fw::mrOk}};
  for (const auto& c : cases) {
    TKeyForm form(nullptr);
    form.Key = c.Key;
    form.SetBorderStyle(fw::bsDialog);
    form.SetClientWidth(200);
    form.SetClientHeight(60);
    auto* ok = new fw::TButton(&form);
    ok->SetParent(&form);
    ok->SetBounds(10, 20, 75, 25);
    ok->SetCaption(u"OK");
    ok->SetModalResult(fw::mrOk);
    ok->SetDefault(true);
    auto* cancel = new fw::TButton(&form);
    cancel->SetParent(&form);
    cancel->SetBounds(110, 20, 75, 25);
    cancel->SetCaption(u"Storno");
    cancel->SetModalResult(fw::mrCancel);
    cancel->SetCancel(true);
    std::thread worker([&] { form.PostMessage(kPressCancel, 0, 0); });
    test::MessageLoopWatchdog watchdog(std::chrono::seconds(60), [&] { form.SetModalResult(fw::mrAbort); });
    EXPECT_EQ(form.ShowModal(), c.Expected) << "key " << c.Key;
    EXPECT_FALSE(watchdog.Disarm()) << "key " << c.Key << " never ended the modal run";
    worker.join();
  }
}

// A control destroyed while its window is up leaves no peer that input could still reach.
TEST_F(FltkBackend, ControlFreedWhileShownIsGone) {
  fw::TForm form(nullptr);
  form.SetClientWidth(200);
  form.SetClientHeight(80);
  auto* button = new fw::TButton(&form);
  button->SetParent(&form);
  button->SetBounds(10, 10, 75, 25);
  button->SetCaption(u"OK");
  form.Show();
  for (int i = 0; i < 3; ++i) platform::FltkPumpOnce(20);
  Fl_Window* win = Fl::first_window();
  ASSERT_NE(win, nullptr);
  ASSERT_EQ(win->children(), 1);
  delete button;
  for (int i = 0; i < 3; ++i) platform::FltkPumpOnce(20);
  EXPECT_EQ(win->children(), 0);
  form.Hide();
}

}  // namespace

namespace {

// The pixels of a rectangle of a shown window, RGB.
std::vector<unsigned char> ReadPixels(Fl_Window* win, const fw::TRect& r) {
  Fl::flush();
  win->make_current();
  std::unique_ptr<uchar[]> p(fl_read_image(nullptr, r.Left, r.Top, r.Width(), r.Height()));
  if (!p) return {};
  return std::vector<unsigned char>(p.get(), p.get() + static_cast<size_t>(r.Width()) * r.Height() * 3);
}

// A label whose text becomes shorter leaves none of the old text behind, whether it keeps its
// size or shrinks to the new text.
TEST_F(FltkBackend, ShortenedLabelTextLeavesNoTraceOfTheOldText) {
  for (bool autoSize : {false, true}) {
    fw::TForm form(nullptr);
    form.SetBorderStyle(fw::bsDialog);
    form.SetClientWidth(300);
    form.SetClientHeight(60);
    auto* label = new fw::TLabel(&form);
    label->SetParent(&form);
    label->SetAutoSize(autoSize);
    label->SetBounds(10, 20, 250, 16);
    label->SetCaption(u"WWWWWWWWWWWWWWWWWWWW 42.50 Kb/s");
    form.Show();
    Fl_Window* win = nullptr;
    const fw::TRect old = label->BoundsRect();
    std::vector<unsigned char> before;
    // The window is mapped and drawn when the X server gets to it, later on a loaded machine:
    // wait until the text shows (the check below then fails only when it never does).
    for (int i = 0; i < 250; ++i) {
      platform::FltkPumpOnce(20);
      win = Fl::first_window();
      if (win == nullptr) continue;
      before = ReadPixels(win, old);
      if (!before.empty() &&
          std::count(before.begin(), before.end(), before[0]) != static_cast<long>(before.size()))
        break;
    }
    ASSERT_NE(win, nullptr);
    ASSERT_FALSE(before.empty());
    label->SetCaption(u"");
    auto isUniform = [](const std::vector<unsigned char>& px) {
      for (size_t i = 3; i + 2 < px.size(); i += 3)
        if (px[i] != px[0] || px[i + 1] != px[1] || px[i + 2] != px[2]) return false;
      return !px.empty();
    };
    std::vector<unsigned char> after;
    // As above, the redraw comes when the server gets to it; a trace that stays is the fault.
    for (int i = 0; i < 250 && !isUniform(after); ++i) {
      platform::FltkPumpOnce(20);
      after = ReadPixels(win, old);
    }
    ASSERT_FALSE(after.empty());
    // The old text was drawn; now the whole rectangle is the window's one colour.
    EXPECT_FALSE(isUniform(before)) << "auto size " << autoSize;
    EXPECT_TRUE(isUniform(after)) << "auto size " << autoSize;
    form.Hide();
  }
}

}  // namespace
