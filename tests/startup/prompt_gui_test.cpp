#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/FltkTestFixture.h"
#include "common/TestFiles.h"
#include "framework/Controls.h"
#include "framework/MessageWindow.h"
#include "platform/windowing/fltk/FltkDisplay.h"
#include "startup/Prompt.h"
#include "support/AppServices.h"

// Last: it brings in Xlib, whose macros clash with names in the headers above.
#include "common/FltkWindowWait.h"

// Fontconfig keeps the patterns it matched for Xft in caches that it never frees; the leak checker
// of the sanitizer builds reads them as leaks of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace kal {
namespace {

class PromptGui : public test::FltkTest {};

TEST_F(PromptGui, CzechFailureDialogShowsItsTitleAndTextAndAnswersOk) {
  namespace fs = std::filesystem;
  const fs::path shot = test::ArtifactPath("prompt_dialog.png");
  const String text =
      u"Soubor vizivoreverud.exe se nepodařil stáhnout. Běžte na www.kalvenka.cz a stáhněte jej "
      u"ručně.";

  // The dialog belongs to the application object, which is how the test finds it.
  TApplication app(u"");
  const int ownComponents = app.ComponentCount();
  std::string windowTitle;
  String formCaption;
  String messageText;
  bool onScreen = false;
  bool saved = false;
  int buttons = 0;
  // Once the dialog runs its modal loop, a timer looks at it, keeps its picture and clicks OK
  // through the button's own callback, as the user would.
  fw::TMessageWindow inspector([&](uint32_t Msg, fw::WPARAM, fw::LPARAM) -> fw::LRESULT {
    if (Msg != fw::WM_TIMER) return 0;
    Fl_Window* win = Fl::first_window();
    if (win == nullptr) return 0;  // not shown yet: the next tick looks again
    inspector.KillTimer(1);  // looked at once, however long the wait below takes
    onScreen = test::ServeUntilOnScreen(win);
    for (int i = 0; i < app.ComponentCount(); ++i) {
      if (auto* form = dynamic_cast<TMessageForm*>(app.Components(i))) {
        formCaption = form->Caption();
        if (auto* label = dynamic_cast<fw::TLabel*>(form->FindComponent(u"Message")))
          messageText = label->Caption();
      }
    }
    windowTitle = win->label() ? win->label() : "";
    saved = onScreen && platform::FltkSaveWindowPng(win, shot.string());
    for (int i = 0; i < win->children(); ++i) {
      if (auto* b = dynamic_cast<Fl_Button*>(win->child(i))) {
        ++buttons;
        b->do_callback();
      }
    }
    return 0;
  });
  inspector.SetTimer(1, 200);

  const int32_t result = PromptDlg(u"Špatně", {text}, pkWarning, -1, -1, 0, u"");
  inspector.KillTimer(1);

  EXPECT_EQ(result, fw::mrOk);
  EXPECT_EQ(windowTitle, "Špatně");
  EXPECT_EQ(formCaption, u"Špatně");
  EXPECT_EQ(messageText, text);
  EXPECT_EQ(buttons, 1);
  EXPECT_TRUE(onScreen) << "the dialog was never mapped";
  EXPECT_TRUE(saved);
  EXPECT_TRUE(fs::exists(shot) && fs::file_size(shot) > 100u);
  EXPECT_EQ(PromptTitle(), u"");
  EXPECT_EQ(app.ComponentCount(), ownComponents) << "the dialog outlived the call";
}

}  // namespace
}  // namespace kal
