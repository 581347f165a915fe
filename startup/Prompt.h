// The program's own message box: a small modal dialog with a Czech caption, an icon chosen by the
// message kind, a block of centred text lines and one "OK" button. It is built in code at each
// call, sized from the message font, and destroyed before PromptDlg returns.
//
// Main thread only: the dialog runs its own modal loop, which disables the other forms while it
// is shown and enables them again afterwards.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/Forms.h"

namespace kal {

using fw::String;

// The kinds of message PromptDlg shows.
enum TPromptKind : int32_t {
  pkWarning = 1,       // caption "Upozornění", exclamation icon
  pkError = 2,         // caption "Chyba", stop-sign icon
  pkInformation = 3,   // caption "Informace", information icon
  pkConfirmation = 4,  // caption "Potvrzení", question-mark icon
  pkCustom = 5,        // the application's title, no icon
};

// The dialog window: a plain form that draws with the system's message font.
class TMessageForm : public fw::TForm {
 public:
  // Creates an empty form owned by AOwner and gives it the message font.
  explicit TMessageForm(fw::TComponent* AOwner);
};

// Shows Lines, centred against each other, in a modal dialog of the given kind and returns its
// modal result: 1 (OK) whichever way the user closes it.
//   Caption: the title, trimmed; when nothing is left, the kind's own caption.
//   X, Y: the screen position of the dialog's top-left corner; a negative value keeps the
//     screen-centred value of that coordinate, and when both are negative the dialog is centred
//     over the main form.
//   HelpContext, HelpFile: stored on the dialog, which offers no help button of its own.
// A Kind outside 1..5 shows nothing and returns 0 (mrNone), so a caller that checks for 1 never
// takes an unshown dialog for a confirmed one.
int32_t PromptDlg(const String& Caption, const std::vector<String>& Lines, int32_t Kind,
                  int32_t X, int32_t Y, int32_t HelpContext, const String& HelpFile);

// The caller's trimmed caption while PromptDlg runs; empty outside a call.
const String& PromptTitle();

// Width of the OK button's caption plus 8, measured by the first dialog built and reused by every
// later one; 0 until then.
int32_t OKButtonWidth();

// The application's reading direction for its message dialogs: right to left mirrors the text
// block and its icon. Left to right unless set.
bool PromptRightToLeft();
void SetPromptRightToLeft(bool Value);

}  // namespace kal
