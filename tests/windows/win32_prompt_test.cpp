/*
 * Checks the program's message dialog through real windows. A TApplication owns the dialog, and a
 * hidden message window's 50 ms timer looks through the application's components for a visible
 * TMessageForm. The timer ticks only while the modal run inside PromptDlg serves messages. Once
 * the form is found, the handler reads the title, style, label text, icon and button count from
 * the peer windows, saves a PNG of the window and posts a click to the button. That click ends
 * PromptDlg's run, and the assertions then check what the handler recorded.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/TestFiles.h"
#include "framework/Controls.h"
#include "framework/MessageWindow.h"
#include "startup/Prompt.h"
#include "support/AppServices.h"
#include "windows/Win32TestSupport.h"

#include "platform/base/WindowsApi.h"

namespace kal {
namespace {

class Win32Prompt : public test::Win32Test {};

std::u16string WindowText(HWND Window) {
  wchar_t buf[512] = {};
  const int n = GetWindowTextW(Window, buf, 512);
  return std::u16string(reinterpret_cast<const char16_t*>(buf), static_cast<size_t>(n));
}

// The program's message dialog as real windows: the Czech title and sentence, the system's
// warning icon, one OK button and no close box; saved for the artifacts, then answered with a
// click on OK.
TEST_F(Win32Prompt, CzechWarningDialogShowsTheSystemsIconAndAnswersOk) {
  namespace fs = std::filesystem;
  const fs::path shot = test::ArtifactPath("win32_message_dialog.png");
  const String text =
      u"Soubor vizivoreverud.exe se nepodařil stáhnout. Běžte na www.kalvenka.cz a stáhněte jej "
      u"ručně.";

  // The dialog belongs to the application object, which is how the test finds it.
  TApplication app(u"");
  std::u16string title, message;
  // Starts true, so a dialog that is never found fails the no-close-box check instead of passing
  // it.
  bool hasSystemMenu = true;
  // Starts false for the same reason: only a found image holding the expected icon sets it.
  bool warningIcon = false;
  bool saved = false;
  int buttons = 0;
  // Runs on the main thread, and only while a loop serves messages, which here is PromptDlg's
  // modal run.
  fw::TMessageWindow inspector([&](uint32_t Msg, fw::WPARAM, fw::LPARAM) -> fw::LRESULT {
    if (Msg != fw::WM_TIMER) return 0;
    TMessageForm* form = nullptr;
    for (int i = 0; i < app.ComponentCount() && form == nullptr; ++i) {
      form = dynamic_cast<TMessageForm*>(app.Components(i));
    }
    HWND window = form != nullptr ? static_cast<HWND>(platform::Win32PeerWindow(form)) : nullptr;
    // Early ticks can arrive before the form exists or is shown, so they return without doing
    // anything.
    if (window == nullptr || !IsWindowVisible(window)) return 0;  // the next tick looks again
    // The timer is stopped before the work so that a tick arriving while the click is served
    // cannot inspect the dialog or click a second time.
    inspector.KillTimer(1);
    title = WindowText(window);
    hasSystemMenu = (GetWindowLongPtrW(window, GWL_STYLE) & WS_SYSMENU) != 0;
    HWND ok = nullptr;
    for (int i = 0; i < form->ControlCount(); ++i) {
      fw::TControl* c = form->Controls(i);
      HWND h = static_cast<HWND>(platform::Win32PeerWindow(c));
      if (dynamic_cast<fw::TLabel*>(c) != nullptr) message = WindowText(h);
      if (dynamic_cast<fw::TImage*>(c) != nullptr) {
        const auto icon = reinterpret_cast<HICON>(SendMessageW(h, STM_GETICON, 0, 0));
        warningIcon = icon != nullptr && icon == LoadIconW(nullptr, MAKEINTRESOURCEW(32515));
      }
      if (dynamic_cast<fw::TButton*>(c) != nullptr) {
        ++buttons;
        // Holds the last button found; with exactly one button expected, that is OK.
        ok = h;
      }
    }
    saved = platform::Win32SaveWindowPng(window, shot);
    // The posted click is what ends PromptDlg's run; if no button was found, nothing here ends it.
    if (ok != nullptr) PostMessageW(ok, BM_CLICK, 0, 0);
    return 0;
  });
  inspector.SetTimer(1, 50);
  const int32_t result = PromptDlg(u"", {text}, pkWarning, -1, -1, 0, u"");
  // Stops the timer whichever path the handler took.
  inspector.KillTimer(1);

  EXPECT_EQ(result, fw::mrOk);
  EXPECT_EQ(title, u"Upozornění");
  EXPECT_EQ(message, text);
  EXPECT_TRUE(warningIcon) << "the image shows the system's warning icon";
  EXPECT_FALSE(hasSystemMenu) << "the dialog has no close box";
  EXPECT_EQ(buttons, 1);
  ASSERT_TRUE(saved);
  const test::TPngRead png = test::ReadPngFile(shot);
  ASSERT_EQ(png.Error, "");
  EXPECT_GT(test::DistinctColours(png.Rgb), 8u) << "icon, text and button, not a blank window";
}

}  // namespace
}  // namespace kal
