/*
 * Drives forms and controls through the headless window backend, which the fixture installs before
 * each test and swaps back out after it. The backend keeps a record per shown form and control and
 * lets a test press keys and buttons or ask for a close. It also runs queued actions once a modal
 * run has started. Modal tests therefore queue their input before calling ShowModal, which throws
 * when the backend's modal timeout passes with no result set. Layout cases rely on a fixed metric
 * of 5 by 13 pixels per average character and on a screen centred at 512, 384.
 */
#include "framework/Forms.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/TestEnvironment.h"
#include "framework/Exceptions.h"
#include "framework/MessageLoop.h"
#include "framework/TickCount.h"
#include "platform/windowing/HeadlessBackend.h"
#include "platform/windowing/WindowBackends.h"

using namespace kal::fw;
using kal::platform::THeadlessBackend;

namespace {

class FormsTest : public ::testing::Test {
 protected:
  // The timeout keeps a modal run that gets no input from blocking a test forever; single tests
  // lower it where they expect that failure.
  void SetUp() override {
    auto backend = std::make_unique<THeadlessBackend>();
    B = backend.get();
    B->SetModalTimeoutMs(5000);
    FPrevious = SetWindowBackend(std::move(backend));
  }
  void TearDown() override {
    // The main form is cleared before the previous backend returns, so no test leaves a pointer to
    // a form already destroyed on its stack.
    SetMainForm(nullptr);
    SetWindowBackend(std::move(FPrevious));
  }

  THeadlessBackend* B = nullptr;

 private:
  std::unique_ptr<TWindowBackend> FPrevious;
};

// Appends its tag to a shared log whenever one of the form's events fires.
struct EventLog {
  std::vector<std::string> Lines;
  void Attach(TForm& f, const std::string& tag) {
    // Each handler captures this and a copy of the tag, so the log must outlive every event the
    // form fires.
    f.SetOnCreate(TNotifyEvent::FromFunction([this, tag](TObject*) { Lines.push_back(tag + "create"); }));
    f.SetOnShow(TNotifyEvent::FromFunction([this, tag](TObject*) { Lines.push_back(tag + "show"); }));
    f.SetOnActivate(
        TNotifyEvent::FromFunction([this, tag](TObject*) { Lines.push_back(tag + "activate"); }));
    f.SetOnHide(TNotifyEvent::FromFunction([this, tag](TObject*) { Lines.push_back(tag + "hide"); }));
    f.SetOnCloseQuery(TCloseQueryEvent::FromFunction(
        [this, tag](TObject*, bool&) { Lines.push_back(tag + "closequery"); }));
    f.SetOnClose(TCloseEvent::FromFunction(
        [this, tag](TObject*, TCloseAction&) { Lines.push_back(tag + "close"); }));
  }
};

// A dialog with an OK (default) and a Cancel (cancel) button and a plain "No" button.
struct Dialog {
  TForm* Form;
  TButton* Ok;
  TButton* Cancel;
  TButton* No;
  // The buttons are owned by the form and the form by Owner; with a null owner the caller must
  // delete the form.
  explicit Dialog(TComponent* Owner) {
    Form = new TForm(Owner);
    Form->SetCaption(u"Dialog");
    Ok = new TButton(Form);
    Ok->SetName(u"OK");
    Ok->SetModalResult(mrOk);
    Ok->SetDefault(true);
    Cancel = new TButton(Form);
    Cancel->SetName(u"Cancel");
    Cancel->SetModalResult(mrCancel);
    Cancel->SetCancel(true);
    No = new TButton(Form);
    No->SetName(u"No");
    No->SetModalResult(mrNo);
  }
};

TEST_F(FormsTest, LifecycleEventsInOrderAndFirstActivationOnlyOnce) {
  EventLog log;
  TForm main(nullptr);
  log.Attach(main, "main.");
  main.DoCreate();
  main.DoCreate();  // once per form
  SetMainForm(&main);
  main.Show();

  Dialog d(&main);
  log.Attach(*d.Form, "dlg.");
  // Runs inside ShowModal once the dialog is up, the only point where the modal state can be
  // observed; Enter then ends the run through the default OK button.
  B->QueueModalAction([&](TForm& f) {
    EXPECT_EQ(&f, d.Form);
    EXPECT_FALSE(main.Enabled()) << "the other forms take no input during a modal run";
    EXPECT_EQ(B->ActiveForm(), d.Form);
    EXPECT_TRUE(B->PressKey(&f, dkEnter));
  });
  EXPECT_EQ(d.Form->ShowModal(), mrOk);

  EXPECT_TRUE(main.Enabled());
  EXPECT_EQ(B->ActiveForm(), &main) << "focus returns to the main form";
  // The main form activates once on its first showing and not again when focus returns; the
  // dialog's close query, close and hide follow the Enter press in that order.
  const std::vector<std::string> expected = {
      "main.create", "main.show",       "main.activate", "dlg.show",
      "dlg.activate", "dlg.closequery", "dlg.close",     "dlg.hide"};
  EXPECT_EQ(log.Lines, expected) << "the dialog giving focus back is no new activation";

  // A new showing is a new first activation.
  main.Hide();
  main.Show();
  EXPECT_EQ(log.Lines.back(), "main.activate");
}

TEST_F(FormsTest, ModalResultFromKeysButtonsAndClose) {
  struct Case {
    const char* What;
    std::function<bool(Dialog&)> Act;
    TModalResult Expected;
  };
  const std::vector<Case> cases = {
      {"Enter presses the default button", [&](Dialog& d) { return B->PressKey(d.Form, dkEnter); },
       mrOk},
      {"Esc presses the cancel button", [&](Dialog& d) { return B->PressKey(d.Form, dkEscape); },
       mrCancel},
      {"a plain button", [&](Dialog& d) { return B->PressButton(d.Form, u"No"); }, mrNo},
      {"the window's close request", [&](Dialog& d) { return B->RequestClose(d.Form); },
       mrCancel},
      {"Enter with the default button disabled goes to no button, then Esc",
       [&](Dialog& d) {
         d.Ok->SetEnabled(false);
         // Neither the key nor a direct press of the disabled OK button may be taken; only then
         // does Esc end the run with mrCancel.
         const bool taken = B->PressKey(d.Form, dkEnter) || B->PressButton(d.Form, u"OK");
         return !taken && B->PressKey(d.Form, dkEscape);
       },
       mrCancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Dialog d(nullptr);
    // The stored lambda runs during ShowModal, so c and d must stay alive until ShowModal returns,
    // which they do within this iteration.
    B->QueueModalAction([&](TForm&) { EXPECT_TRUE(c.Act(d)); });
    EXPECT_EQ(d.Form->ShowModal(), c.Expected);
    EXPECT_FALSE(d.Form->Visible());
    // Dialog(nullptr) gives the form no owner, so each iteration deletes it here.
    delete d.Form;
  }
}

TEST_F(FormsTest, CloseHandlersDecideTheEndOfAModalRun) {
  Dialog d(nullptr);
  std::unique_ptr<TForm> owner(d.Form);
  int queries = 0;
  // The first close is refused; the close handler then replaces the result.
  d.Form->SetOnCloseQuery(
      TCloseQueryEvent::FromFunction([&](TObject*, bool& CanClose) { CanClose = ++queries > 1; }));
  d.Form->SetOnClose(TCloseEvent::FromFunction(
      [&](TObject*, TCloseAction&) { d.Form->SetModalResult(mrOk); }));
  B->QueueModalAction([&](TForm& f) { B->PressKey(&f, dkEscape); });
  B->QueueModalAction([&](TForm& f) {
    EXPECT_TRUE(f.Visible()) << "a refused close keeps the run going";
    EXPECT_EQ(f.ModalResult(), mrNone);
    f.Close();
  });
  EXPECT_EQ(d.Form->ShowModal(), mrOk);
  EXPECT_EQ(queries, 2);
}

// Offset from WM_USER, the start of the range for private message numbers.
constexpr uint32_t kProcessed = WM_USER + 22;

// Ends its modal run when its private message arrives.
class MessageForm : public TForm {
 public:
  using TForm::TForm;
  int Seen = 0;

 protected:
  // Setting the modal result from the message handler is what ends the ShowModal run in the test
  // below.
  LRESULT WndProc(uint32_t Msg, WPARAM, LPARAM) override {
    if (Msg == kProcessed) {
      ++Seen;
      SetModalResult(mrOk);
    }
    return 0;
  }
};

TEST_F(FormsTest, ModalLoopServesMessagesFromOtherThreads) {
  MessageForm form(nullptr);
  std::thread worker;
  B->QueueModalAction([&](TForm& f) {
    // Posted from a worker while the modal run waits: the run must wake and serve it.
    worker = std::thread([&f] {
      // The delay gives ShowModal time to start waiting, so the post has to wake the waiting run.
      Sleep(20);
      f.PostMessage(kProcessed, 0, 0);
    });
  });
  EXPECT_EQ(form.ShowModal(), mrOk);
  // The worker is started inside the queued action, so it can be joined only after ShowModal has
  // returned.
  worker.join();
  EXPECT_EQ(form.Seen, 1);
}

TEST_F(FormsTest, HeadlessModalRunWithoutInputFailsInsteadOfHanging) {
  B->SetModalTimeoutMs(50);
  Dialog d(nullptr);
  std::unique_ptr<TForm> owner(d.Form);
  // With 50 ms and no queued action nothing sets a result, so the backend ends the run with
  // EInvalidOperation.
  EXPECT_THROW(d.Form->ShowModal(), EInvalidOperation);
  EXPECT_FALSE(d.Form->Visible());
  EXPECT_FALSE(d.Form->Modal());
}

TEST_F(FormsTest, ShowModalOnAVisibleFormIsRefused) {
  TForm form(nullptr);
  form.Show();
  // ShowModal needs a hidden form; the refusal leaves the form shown.
  EXPECT_THROW(form.ShowModal(), EInvalidOperation);
  EXPECT_TRUE(form.Visible());
}

TEST_F(FormsTest, LabelSizesItselfWithTheFixedMetric) {
  TForm form(nullptr);
  auto* label = new TLabel(&form);
  // Only the top-left corner matters here; auto-size replaces the 1 by 1 size with the measured
  // one.
  label->SetBounds(10, 67, 1, 1);
  struct Case {
    String Caption;
    bool WordWrap;
    int32_t Width;  // before sizing (word wrap keeps it as the limit)
    TRect Expected;
  };
  // "Download:" is 9 characters, 45 wide, so right = 10 + 45 = 55 and bottom = 67 + 13 = 80.
  // Wrapped at 50, "aaaa bbbb" (45) fills one line and "cccc" a second, giving 26 of height. "a",
  // "bb", "cc c" make three lines (bottom 106), widest 20.
  const std::vector<Case> cases = {
      {u"Download:", false, 1, Rect(10, 67, 55, 80)},
      {u"&Close", false, 1, Rect(10, 67, 35, 80)},  // the accelerator mark takes no room
      {u"", false, 1, Rect(10, 67, 15, 80)},        // an empty label keeps one line
      {u"aaaa bbbb cccc", true, 50, Rect(10, 67, 55, 93)},
      {u"a\r\nbb\ncc c", true, 500, Rect(10, 67, 30, 106)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Caption));
    label->SetWordWrap(c.WordWrap);
    label->SetWidth(c.Width);
    label->SetCaption(c.Caption + u"x");  // make sure the caption changes
    label->SetCaption(c.Caption);
    EXPECT_EQ(label->BoundsRect(), c.Expected);
  }

  // A bigger font re-measures; a fixed-size label keeps its bounds.
  label->SetWordWrap(false);
  label->SetCaption(u"Total size:");
  label->Font().SetSize(16);
  // Eleven characters come out 110 wide and 26 tall at size 16, twice the default per-character
  // metric.
  EXPECT_EQ(label->BoundsRect(), Rect(10, 67, 10 + 110, 67 + 26));
  auto* fixed = new TLabel(&form);
  fixed->SetAutoSize(false);
  fixed->SetBounds(90, 67, 266, 13);
  fixed->SetCaption(u"a rather long file name.exe from host");
  // With auto-size off, the caption leaves the bounds set by hand unchanged.
  EXPECT_EQ(fixed->BoundsRect(), Rect(90, 67, 356, 80));

  // A right-aligned label keeps its right edge.
  auto* right = new TLabel(&form);
  right->SetAlignment(taRightJustify);
  right->SetBounds(0, 0, 100, 13);
  right->SetCaption(u"abcd");
  // "abcd" measures 20, so the label shrinks from the left: 100 - 20 = 80.
  EXPECT_EQ(right->BoundsRect(), Rect(80, 0, 100, 13));
}

TEST_F(FormsTest, TextRectLayout) {
  TFont font;
  struct Case {
    const char* What;
    std::u16string Text;
    int32_t Width;
    uint32_t Flags;
    TRect Expected;
  };
  // "ab\r\nabcd\rx\n" breaks at CR LF, a lone CR and a lone LF into "ab", "abcd", "x" and an empty
  // last line: 4 × 13 = 52 high, 4 × 5 = 20 wide. In "a\tb" the tab jumps to 8 × 5 = 40, so "b"
  // ends at 45.
  const std::vector<Case> cases = {
      {"one line", u"abc", 0, trSingleLine, Rect(0, 0, 15, 13)},
      {"line breaks without wrapping", u"ab\r\nabcd\rx\n", 0, 0, Rect(0, 0, 20, 52)},
      {"a word wider than the line widens it", u"ab abcdefgh ab", 20, trWordBreak,
       Rect(0, 0, 40, 39)},
      {"centring spaces at both ends are measured", u"    ab    \r\n  abcdef  ", 1000,
       trWordBreak, Rect(0, 0, 50, 26)},
      {"spaces at a break belong to no line", u"abc    def", 20, trWordBreak,
       Rect(0, 0, 15, 26)},
      {"tabs go to the next stop of eight average characters", u"a\tb", 0,
       trSingleLine | trExpandTabs, Rect(0, 0, 45, 13)},
      {"empty text is one line", u"", 100, trWordBreak, Rect(0, 0, 0, 13)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(TextRect(font, c.Text, c.Width, c.Flags), c.Expected);
  }
  // These pin the metric the layout cases rely on: "Download" is 8 × 5 = 40 wide.
  EXPECT_EQ(AverageCharSize(font), Point(5, 13));
  EXPECT_EQ(TextExtent(font, u"Download"), Point(40, 13));
}

TEST_F(FormsTest, AccelCharsAreStripped) {
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      {u"&Close", u"Close"}, {u"Save && exit", u"Save & exit"}, {u"end&", u"end&"}, {u"", u""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(StripAccelChar(in), out);
  char16_t accel = 0;
  // The optional out-parameter receives the character that followed the &.
  StripAccelChar(u"Ca&ncel", &accel);
  EXPECT_EQ(accel, u'n');
}

TEST_F(FormsTest, ProgressBarKeepsPositionInItsRange) {
  TForm form(nullptr);
  auto* bar = new TProgressBar(&form);
  bar->SetName(u"ProgressBar");
  form.Show();
  struct Case {
    int32_t Set;
    int32_t Expected;
  };
  // With the default range 0 to 100, values outside it are clamped to its ends.
  for (const Case& c : std::vector<Case>{{40, 40}, {-5, 0}, {101, 100}, {100, 100}}) {
    bar->SetPosition(c.Set);
    EXPECT_EQ(bar->Position(), c.Expected);
    // Find returns the backend's record for the control, so the clamped value also reaches the
    // peer.
    EXPECT_EQ(B->Find(&form, u"ProgressBar")->Position, c.Expected) << "the backend sees it";
  }
  bar->SetRange(0, 50);
  EXPECT_EQ(bar->Position(), 50) << "a smaller range takes the position along";
  // A minimum above the maximum is refused and the range stays 0 to 50.
  EXPECT_THROW(bar->SetRange(10, 5), EInvalidOperation);
  EXPECT_EQ(bar->Min(), 0);
  EXPECT_EQ(bar->Max(), 50);
}

TEST_F(FormsTest, FormPlacement) {
  TForm main(nullptr);
  main.SetClientWidth(361);
  main.SetClientHeight(168);
  // Client 361 by 168 gives outer 367 by 193, so the frame adds 6 in width and 25 in height.
  EXPECT_EQ(main.Width(), 367);
  EXPECT_EQ(main.Height(), 193);
  main.SetPosition(poScreenCenter);
  main.Show();
  // Screen centre minus half the outer size, rounded down: 367 / 2 = 183 and 193 / 2 = 96 put the
  // main form at 329, 288.
  EXPECT_EQ(Point(main.Left(), main.Top()), Point(512 - 183, 384 - 96));
  SetMainForm(&main);

  TForm dialog(nullptr);
  dialog.SetBorderStyle(bsNone);
  dialog.SetClientWidth(100);
  dialog.SetClientHeight(50);
  dialog.SetPosition(poMainFormCenter);
  dialog.Show();
  // bsNone adds no frame, so the dialog is 100 by 50 and lands at 329 + 133 = 462, 288 + 71 = 359.
  EXPECT_EQ(Point(dialog.Left(), dialog.Top()), Point(329 + (367 - 100) / 2, 288 + (193 - 50) / 2));
  dialog.Hide();

  // A main form without client area stands only for the program: dialogs go to the screen centre.
  main.Hide();
  main.SetClientWidth(0);
  main.SetClientHeight(0);
  main.Show();
  dialog.Show();
  // 512 - 50 and 384 - 25: the screen centre minus half of the dialog's 100 by 50.
  EXPECT_EQ(Point(dialog.Left(), dialog.Top()), Point(512 - 50, 384 - 25));
  dialog.Hide();

  dialog.SetPosition(poDesigned);
  dialog.SetLeft(7);
  dialog.SetTop(9);
  dialog.Show();
  EXPECT_EQ(Point(dialog.Left(), dialog.Top()), Point(7, 9));
  // poDesigned keeps Left and Top as set, and the backend's record agrees: 7 + 100 = 107, 9 + 50 =
  // 59.
  EXPECT_EQ(B->Record(&dialog)->Bounds, Rect(7, 9, 107, 59));
}

TEST_F(FormsTest, BackendRecordsControlsAndTheirPeersFollowTheForm) {
  auto form = std::make_unique<TForm>(nullptr);
  auto* label = new TLabel(form.get());
  label->SetName(u"Message");
  label->SetCaption(u"Hello &world");
  auto* image = new TImage(form.get());
  image->SetIcon(siWarning);
  EXPECT_EQ(B->Record(label), nullptr) << "peers come with the first showing";

  form->Show();
  // One record each for form, label and image, in creation order, made by the first Show.
  ASSERT_EQ(B->Records().size(), 3u);
  EXPECT_EQ(B->Records()[0].ClassName, "form");
  // The label's peer gets the caption with the accelerator mark stripped.
  EXPECT_EQ(B->Records()[1].Text, u"Hello world");
  EXPECT_EQ(B->Records()[2].Icon, siWarning);

  auto* late = new TButton(form.get());
  late->SetName(u"Late");
  late->SetEnabled(false);
  EXPECT_FALSE(B->PressButton(form.get(), u"Late")) << "a disabled button takes no press";
  // Deleting a control takes its record out of the backend, so Find returns nullptr.
  delete late;
  EXPECT_EQ(B->Find(form.get(), u"Late"), nullptr);

  // A control owned elsewhere outlives the form and loses its place.
  TLabel outside(nullptr);
  // Parenting alone gives the label a peer on the shown form, although the form does not own it.
  outside.SetParent(form.get());
  EXPECT_NE(B->Record(&outside), nullptr);
  // Destroying the form detaches the outside label instead of deleting it and leaves no records at
  // all.
  form.reset();
  EXPECT_EQ(outside.Parent(), nullptr);
  EXPECT_TRUE(B->Records().empty());
}

TEST_F(FormsTest, AnimationPlaysFramesAtTheClipRate) {
  auto clip = std::make_shared<TAnimationClip>();
  clip->Width = 2;
  clip->Height = 1;
  clip->FramesPerSecond = 100;
  // Each frame holds Width × Height = 2 pixels; three frames give StopFrame 3, so frames are
  // numbered from 1.
  for (uint32_t i = 0; i < 3; ++i) clip->Frames.push_back({i, i});
  TForm form(nullptr);
  auto* anim = new TAnimate(&form);
  anim->SetClip(clip);
  EXPECT_EQ(anim->StopFrame(), 3);

  // From frame 1 to 3 with one repetition: three steps visit 2 and 3, and the last step stays on 3
  // because the run has ended.
  anim->Play(1, 3, 1);
  std::vector<int32_t> seen = {anim->CurrentFrame()};
  for (int i = 0; i < 3; ++i) {
    anim->StepFrame();
    seen.push_back(anim->CurrentFrame());
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 3}));
  EXPECT_FALSE(anim->Active()) << "one repetition ends on the last frame";

  // Played without a count, the timer keeps going round until stopped.
  anim->SetActive(true);
  const uint32_t start = GetTickCount();
  int changes = 0;
  int32_t last = anim->CurrentFrame();
  // At 100 frames per second a frame lasts 10 ms, so four changes come well before the 2 s limit;
  // each round waits at most 50 ms.
  while (GetTickCount() - start < 2000 && changes < 4) {
    HandleMessage(50);
    if (anim->CurrentFrame() != last) ++changes;
    last = anim->CurrentFrame();
  }
  EXPECT_GE(changes, 4);
  anim->Stop();
  EXPECT_FALSE(anim->Active());

  auto bad = std::make_shared<TAnimationClip>(*clip);
  // One frame now has a pixel fewer than Width × Height, which SetClip rejects.
  bad->Frames[1].pop_back();
  EXPECT_THROW(anim->SetClip(bad), EInvalidOperation);
  EXPECT_EQ(anim->Clip(), clip) << "a bad clip keeps the old one";
}

TEST_F(FormsTest, BackendSelectionFollowsTheEnvironment) {
  using namespace kal::platform;
  struct Case {
    const char* Env;
    bool GuiAvailable;
    TUiKind Expected;
  };
#if defined(_WIN32)
  // Windows has no terminal backend: the windows, unless the headless backend is asked for.
  const std::vector<Case> cases = {
      {"headless", true, uiHeadless},   {"headless", false, uiHeadless},
      {"terminal", true, uiGui},        {"gui", true, uiGui},
      {nullptr, true, uiGui},
  };
#else
  // "headless" and "terminal" are taken as asked; "gui" or an unset variable take the GUI when its
  // factory gives a backend and fall back to the terminal otherwise.
  const std::vector<Case> cases = {
      {"headless", true, uiHeadless},   {"terminal", true, uiTerminal},
      {"gui", false, uiTerminal},       {"gui", true, uiGui},
      {nullptr, true, uiGui},           {nullptr, false, uiTerminal},
  };
#endif
  kal::test::ScopedEnv ui("KALVENKA_UI", std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Env ? c.Env : "(unset)");
    ui.Set(c.Env ? std::optional<std::string>(c.Env) : std::nullopt);
    // The factory returns nullptr when the case has no GUI, forcing the fallback; otherwise its
    // backend is reported as the GUI kind.
    RegisterGuiBackendFactory([&]() -> std::unique_ptr<TWindowBackend> {
      if (!c.GuiAvailable) return nullptr;
      return std::make_unique<THeadlessBackend>();
    });
    TUiKind kind = uiHeadless;
    // kind starts as uiHeadless, so a call that leaves it untouched fails every case expecting
    // another kind.
    auto backend = CreateWindowBackend(&kind);
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(kind, c.Expected);
  }
#if defined(_WIN32)
  // Without the windows and without the headless backend asked for, nothing can show the forms.
  ui.Set(std::nullopt);
  RegisterGuiBackendFactory([]() -> std::unique_ptr<TWindowBackend> { return nullptr; });
  EXPECT_THROW(CreateWindowBackend(nullptr), kal::fw::EInvalidOperation);
#endif
  // Clears the factory so later tests never call this lambda, which refers to a loop variable now
  // out of scope.
  RegisterGuiBackendFactory(nullptr);
}

}  // namespace
