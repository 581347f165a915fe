#include "startup/Prompt.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/HeadlessTestFixture.h"
#include "framework/Exceptions.h"
#include "framework/MessageLoop.h"
#include "platform/windowing/HeadlessBackend.h"
#include "resources/StringTable.h"
#include "support/AppServices.h"
#include "support/Strings.h"

namespace kal {
namespace {

using fw::Rect;
using fw::TRect;
using platform::THeadlessBackend;

const String kFailureText =
    u"Soubor vizivoreverud.exe se nepodařil stáhnout. Běžte na www.kalvenka.cz a stáhněte jej "
    u"ručně.";

// What the backend showed of a dialog while it ran.
struct TShownDialog {
  String Title;
  String TitleDuringCall;  // PromptTitle() seen from inside the modal run
  TRect Form;              // left and top, then the client size
  fw::TFormBorderStyle BorderStyle = fw::bsSizeable;
  fw::TBorderIcons BorderIcons;
  int32_t HelpContext = 0;
  String HelpFile;
  std::vector<String> ControlNames;  // in creation order
  bool HasImage = false;
  TRect Image;
  fw::TSystemIcon Icon = fw::siNone;
  TRect Message;
  String Text;
  bool MessageRightToLeft = false;
  TRect Button;
  String ButtonText;
  bool ButtonDefault = false;
  bool ButtonCancel = false;
};

class PromptTest : public test::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    Backend->SetModalTimeoutMs(5000);
  }
  void TearDown() override {
    SetPromptRightToLeft(false);
    fw::SetMainForm(nullptr);
    ResetStringTable();
    HeadlessTest::TearDown();
  }

  // Inside the next modal run: records the dialog into Shown, then closes it with Close (the OK
  // button unless told otherwise).
  void WatchDialog(std::function<void(fw::TForm&)> Close = {}) {
    Shown.reset();
    Backend->QueueModalAction([this, Close](fw::TForm& f) {
      Shown = Capture(f);
      if (Close) {
        Close(f);
      } else {
        EXPECT_TRUE(Backend->PressButton(&f, u"OK"));
      }
    });
  }

  // Shows one dialog that is closed with OK and returns what it looked like.
  TShownDialog ShowDialog(const String& Caption, const std::vector<String>& Lines, int32_t Kind,
                          int32_t X = -1, int32_t Y = -1) {
    WatchDialog();
    EXPECT_EQ(PromptDlg(Caption, Lines, Kind, X, Y, 0, u""), fw::mrOk);
    EXPECT_TRUE(Shown.has_value());
    return Shown.value_or(TShownDialog{});
  }

  TShownDialog Capture(fw::TForm& f) const {
    TShownDialog d;
    d.TitleDuringCall = PromptTitle();
    const auto* form = Backend->Record(&f);
    EXPECT_NE(form, nullptr);
    if (form) {
      d.Title = form->Text;
      d.Form = form->Bounds;
    }
    d.BorderStyle = f.BorderStyle();
    d.BorderIcons = f.BorderIcons();
    d.HelpContext = f.HelpContext();
    d.HelpFile = f.HelpFile();
    for (int32_t i = 0; i < f.ControlCount(); ++i) d.ControlNames.push_back(f.Controls(i)->Name());
    if (const auto* image = Backend->Find(&f, u"Image")) {
      d.HasImage = true;
      d.Image = image->Bounds;
      d.Icon = image->Icon;
    }
    if (const auto* message = Backend->Find(&f, u"Message")) {
      d.Message = message->Bounds;
      d.Text = message->Text;
      d.MessageRightToLeft = static_cast<const fw::TLabel*>(message->Control)->RightToLeft();
    }
    if (const auto* button = Backend->Find(&f, u"OK")) {
      d.Button = button->Bounds;
      d.ButtonText = button->Text;
      d.ButtonDefault = button->Default;
      d.ButtonCancel = button->Cancel;
    }
    return d;
  }

  std::optional<TShownDialog> Shown;
};

// The headless metric makes the average character 5 x 13 pixels, so: margins 10 and 13, icon
// spacing 13, vertical spacing 16, button 63 x 23, text wrapped within 512 pixels, and a dialog
// frame of 3 pixels with a 22-pixel title bar on a 1024 x 768 screen.
TEST_F(PromptTest, LayoutFollowsTheMessageFontAndTheScreen) {
  std::vector<String> thirtyWords(1);
  for (int i = 0; i < 30; ++i) thirtyWords[0] += i == 0 ? u"word" : u" word";
  const struct {
    const char* What;
    int32_t Kind;
    bool RightToLeft;
    std::vector<String> Lines;
    TRect Form;   // left, top, left + client width, top + client height
    TRect Image;  // empty: no image
    TRect Message;
    TRect Button;
  } cases[] = {
      // 94 characters: 470 x 13 text, 515 x 32 with the icon, client 535 x 97, outer 541 x 122.
      {"warning", pkWarning, false, {kFailureText}, Rect(242, 323, 777, 420),
       Rect(10, 13, 42, 45), Rect(55, 13, 525, 26), Rect(236, 61, 299, 84)},
      // No icon: the text starts at the margin; client 490 x 78.
      {"custom", pkCustom, false, {kFailureText}, Rect(264, 333, 754, 411), TRect{},
       Rect(10, 13, 480, 26), Rect(213, 42, 276, 65)},
      // Right to left: the text block is mirrored and the icon goes to the right edge with it.
      {"warning, right to left", pkWarning, true, {kFailureText}, Rect(242, 323, 777, 420),
       Rect(493, 13, 525, 45), Rect(10, 13, 480, 26), Rect(236, 61, 299, 84)},
      // 149 characters wrap after the twentieth word: 495 x 26.
      {"wrapped", pkError, false, thirtyWords, Rect(229, 323, 789, 420), Rect(10, 13, 42, 45),
       Rect(55, 13, 550, 39), Rect(248, 61, 311, 84)},
      // The button is wider than icon and text: the client is the button plus the margins.
      {"short", pkInformation, false, {u"Hi"}, Rect(468, 323, 551, 420), Rect(10, 13, 42, 45),
       Rect(55, 13, 65, 26), Rect(10, 61, 73, 84)},
      // Text taller than the icon pushes the button down.
      {"three lines", pkConfirmation, false, {u"a", u"b", u"c"}, Rect(468, 320, 551, 424),
       Rect(10, 13, 42, 45), Rect(55, 13, 60, 52), Rect(10, 68, 73, 91)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    SetPromptRightToLeft(c.RightToLeft);
    const TShownDialog d = ShowDialog(u"", c.Lines, c.Kind);
    EXPECT_EQ(d.Form, c.Form);
    EXPECT_EQ(d.HasImage, c.Image != TRect{});
    if (d.HasImage) {
      EXPECT_EQ(d.Image, c.Image);
    }
    EXPECT_EQ(d.Message, c.Message);
    EXPECT_EQ(d.MessageRightToLeft, c.RightToLeft);
    EXPECT_EQ(d.Button, c.Button);
  }
  EXPECT_EQ(OKButtonWidth(), 18);  // "OK" is 10 pixels wide
}

TEST_F(PromptTest, DialogHasAFixedFrameAndOneOkButtonThatEnterAndEscPress) {
  const TShownDialog d = ShowDialog(u"Špatně", {kFailureText}, pkWarning);
  EXPECT_EQ(d.Title, u"Špatně");
  EXPECT_EQ(d.Text, kFailureText);
  EXPECT_EQ(d.BorderStyle, fw::bsDialog);
  EXPECT_EQ(d.BorderIcons, (fw::TBorderIcons{fw::biMinimize, fw::biMaximize}));
  EXPECT_EQ(d.ControlNames, (std::vector<String>{u"Image", u"Message", u"OK"}));
  EXPECT_EQ(d.ButtonText, u"OK");
  EXPECT_TRUE(d.ButtonDefault);
  EXPECT_TRUE(d.ButtonCancel);
  EXPECT_TRUE(Backend->Records().empty()) << "the dialog outlived the call";
}

TEST_F(PromptTest, LinesAreTrimmedAndCentredAgainstTheLongest) {
  const struct {
    std::vector<String> Lines;
    String Text;
  } cases[] = {
      {{u"Hotovo."}, u"Hotovo."},
      {{u"ab", u"    abcdef"}, u"    ab    \r\n  abcdef  "},
      {{u"\tx\t", u"yyyy"}, u" x \r\nyyyy"},
      {{u"a", u"bc", u"def"}, u" a \r\nbc\r\ndef"},
      {{u"Tom & Jerry"}, u"Tom & Jerry"},  // an ampersand is text, not an accelerator
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShowDialog(u"", c.Lines, pkInformation).Text, c.Text);
  }
}

TEST_F(PromptTest, TitleIsTheTrimmedCaptionOrTheKindsOwn) {
  const struct {
    String Caption;
    int32_t Kind;
    String Title;
    fw::TSystemIcon Icon;
  } cases[] = {
      {u"", pkWarning, u"Upozornění", fw::siWarning},
      {u" \t\r\n", pkWarning, u"Upozornění", fw::siWarning},
      {u"", pkError, u"Chyba", fw::siError},
      {u"", pkInformation, u"Informace", fw::siInformation},
      {u"", pkConfirmation, u"Potvrzení", fw::siQuestion},
      {u"  Špatně \r\n", pkWarning, u"Špatně", fw::siWarning},
      {u"", pkCustom, u"prompt_test", fw::siNone},  // the program's name without an application
      {u" Vlastní", pkCustom, u"Vlastní", fw::siNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fw::ToUtf8(c.Caption));
    const TShownDialog d = ShowDialog(c.Caption, {u"text"}, c.Kind);
    EXPECT_EQ(d.Title, c.Title);
    EXPECT_EQ(d.TitleDuringCall, Trim(c.Caption));
    EXPECT_EQ(d.Icon, c.Icon);
    EXPECT_EQ(PromptTitle(), u"");
  }

  TApplication app(u"");
  app.SetUnicodeTitle(u"Kalvenka");
  EXPECT_EQ(ShowDialog(u"", {u"text"}, pkCustom).Title, u"Kalvenka");
}

TEST_F(PromptTest, PositionTakesTheGivenCoordinatesOrCentres) {
  const struct {
    int32_t X, Y;
    bool OverMainForm;
    int32_t Left, Top;
  } cases[] = {
      {-1, -1, false, 242, 323},  // the screen's centre
      {100, -1, false, 100, 323},
      {-5, 40, false, 242, 40},
      {0, 0, false, 0, 0},
      // Main form 406 x 325 at (100, 50): (406 - 541) / 2 + 100, (325 - 122) / 2 + 50.
      {-1, -1, true, 33, 151},
      {100, -1, true, 100, 323},  // one coordinate given: no centring over the main form
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.X << ", " << c.Y << (c.OverMainForm ? " over" : ""));
    std::unique_ptr<fw::TForm> main;
    int activations = 0;
    if (c.OverMainForm) {
      main = std::make_unique<fw::TForm>(nullptr);
      main->SetClientWidth(400);
      main->SetClientHeight(300);
      main->SetLeft(100);
      main->SetTop(50);
      main->SetOnActivate(fw::TNotifyEvent::FromFunction([&](fw::TObject*) { ++activations; }));
      main->Show();
      fw::SetMainForm(main.get());
    }
    bool mainDisabled = false;
    WatchDialog([&](fw::TForm& f) {
      mainDisabled = main && !main->Enabled();
      Backend->PressButton(&f, u"OK");
    });
    EXPECT_EQ(PromptDlg(u"", {kFailureText}, pkWarning, c.X, c.Y, 0, u""), fw::mrOk);
    ASSERT_TRUE(Shown.has_value());
    EXPECT_EQ(Shown->Form.Left, c.Left);
    EXPECT_EQ(Shown->Form.Top, c.Top);
    if (main) {
      EXPECT_TRUE(mainDisabled);
      EXPECT_TRUE(main->Enabled());
      // The focus coming back from the dialog is not a new activation of the main form.
      EXPECT_EQ(activations, 1);
      fw::SetMainForm(nullptr);
    }
  }
}

TEST_F(PromptTest, EveryWayOfClosingAnswersOk) {
  const struct {
    const char* What;
    std::function<bool(THeadlessBackend&, fw::TForm&)> Close;
  } cases[] = {
      {"OK clicked", [](THeadlessBackend& b, fw::TForm& f) { return b.PressButton(&f, u"OK"); }},
      {"Enter", [](THeadlessBackend& b, fw::TForm& f) { return b.PressKey(&f, fw::dkEnter); }},
      {"Esc", [](THeadlessBackend& b, fw::TForm& f) { return b.PressKey(&f, fw::dkEscape); }},
      {"closed from the frame",
       [](THeadlessBackend& b, fw::TForm& f) { return b.RequestClose(&f); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    WatchDialog([&](fw::TForm& f) { EXPECT_TRUE(c.Close(*Backend, f)); });
    EXPECT_EQ(PromptDlg(u"Špatně", {u"text"}, pkWarning, -1, -1, 7, u"kalvenka.hlp"), fw::mrOk);
    ASSERT_TRUE(Shown.has_value());
    EXPECT_EQ(Shown->HelpContext, 7);
    EXPECT_EQ(Shown->HelpFile, u"kalvenka.hlp");
    EXPECT_EQ(PromptTitle(), u"");
    EXPECT_TRUE(Backend->ShownForms().empty());
    EXPECT_TRUE(Backend->Records().empty());
  }
}

TEST_F(PromptTest, KindOutsideTheTableShowsNothing) {
  for (int32_t kind : {0, 6, -1}) {
    bool ran = false;
    Backend->QueueModalAction([&](fw::TForm&) { ran = true; });
    EXPECT_EQ(PromptDlg(u"Špatně", {u"text"}, kind, -1, -1, 0, u""), fw::mrNone) << kind;
    EXPECT_FALSE(ran);
    EXPECT_TRUE(Backend->Records().empty());
    EXPECT_EQ(PromptTitle(), u"");
  }
}

TEST_F(PromptTest, TitleIsClearedWhenTheDialogFails) {
  // Nothing closes the dialog, so the headless run gives up with an exception.
  Backend->SetModalTimeoutMs(50);
  EXPECT_THROW(PromptDlg(u"Špatně", {u"text"}, pkWarning, -1, -1, 0, u""), fw::EInvalidOperation);
  EXPECT_EQ(PromptTitle(), u"");
  EXPECT_TRUE(Backend->Records().empty());
}

TEST_F(PromptTest, OkButtonWidthIsMeasuredOnce) {
  ShowDialog(u"", {u"text"}, pkWarning);
  ASSERT_EQ(OKButtonWidth(), 18);
  TStringTable texts = DefaultStringTable();
  texts[SPromptOk] = u"Rozumím, děkuji";  // 75 pixels: wider than the button if measured
  ReplaceStringTable(texts);
  const TShownDialog d = ShowDialog(u"", {u"text"}, pkWarning);
  EXPECT_EQ(d.ButtonText, u"Rozumím, děkuji");
  EXPECT_EQ(d.Button.Width(), 63);
  EXPECT_EQ(OKButtonWidth(), 18);
}

}  // namespace
}  // namespace kal
