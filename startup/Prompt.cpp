#include "startup/Prompt.h"

#include <algorithm>
#include <memory>

#include "framework/Controls.h"
#include "framework/Graphics.h"
#include "framework/WindowBackend.h"
#include "platform/environment/KnownFolders.h"
#include "resources/StringTable.h"
#include "support/AppServices.h"
#include "support/Strings.h"

namespace kal {

namespace {

String& PromptTitleText() {
  static String title;
  return title;
}

int32_t gOKButtonWidth = 0;
bool gRightToLeft = false;

struct TKindLook {
  TResStringId Caption;
  fw::TSystemIcon Icon;
};

// Caption and icon of the kinds 1 to 4; the custom kind takes the application's title instead
// and has no icon.
constexpr TKindLook kKindLooks[] = {
    {SCzechWarning, fw::siWarning},
    {SCzechError, fw::siError},
    {SCzechInformation, fw::siInformation},
    {SCzechConfirmation, fw::siQuestion},
};

constexpr int32_t kIconSize = 32;

String ApplicationTitle() {
  if (TApplication* app = Application()) return app->UnicodeTitle();
  // Without an application object the title is what that object would start with: the program
  // file's name without its extension.
  const String path = platform::ProgramFile();
  const size_t slash = path.find_last_of(u"/\\");
  String name = slash == String::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind(u'.');
  if (dot != String::npos) name.erase(dot);
  return name;
}

// Every line trimmed and padded with the same number of spaces on both sides, so that shorter
// lines sit in the middle of the longest one; the lines joined by CR LF.
String CentredMessage(const std::vector<String>& Lines) {
  size_t longest = 0;
  for (const String& line : Lines) longest = std::max(longest, line.size());
  String text;
  for (size_t i = 0; i < Lines.size(); ++i) {
    const String trimmed = Trim(Lines[i]);
    const size_t pad = (longest - trimmed.size()) / 2;
    if (i > 0) text += u"\r\n";
    text.append(pad, u' ');
    text += trimmed;
    text.append(pad, u' ');
  }
  return text;
}

// The dialog of a kind from 1 to 5, laid out from the form's font and screen-centred, not shown.
std::unique_ptr<TMessageForm> CreateMessageDialog(const String& Msg, int32_t Kind) {
  auto dialog = std::make_unique<TMessageForm>(Application());
  dialog->SetRightToLeft(gRightToLeft);
  dialog->SetBorderStyle(fw::bsDialog);
  // No system menu and so no close button; the dialog frame shows neither of the other two.
  dialog->SetBorderIcons({fw::biMinimize, fw::biMaximize});
  const fw::TFont& font = dialog->Font();

  const fw::TPoint unit = fw::AverageCharSize(font);
  const int32_t horzMargin = fw::MulDiv(8, unit.X, 4);
  const int32_t vertMargin = fw::MulDiv(8, unit.Y, 8);
  const int32_t horzSpacing = fw::MulDiv(10, unit.X, 4);
  const int32_t vertSpacing = fw::MulDiv(10, unit.Y, 8);
  const String okCaption = LoadResString(SPromptOk);
  if (gOKButtonWidth == 0) {
    gOKButtonWidth =
        fw::TextRect(font, fw::StripAccelChar(okCaption), 0, fw::trSingleLine).Right + 8;
  }
  const int32_t buttonWidth = std::max(fw::MulDiv(50, unit.X, 4), gOKButtonWidth);
  const int32_t buttonHeight = fw::MulDiv(14, unit.Y, 8);

  const fw::TPoint screen = fw::WindowBackend().ScreenSize();
  const fw::TRect textRect =
      fw::TextRect(font, Msg, screen.X / 2, fw::trWordBreak | fw::trExpandTabs);
  const int32_t textWidth = textRect.Right;
  const int32_t textHeight = textRect.Bottom;

  const bool hasIcon = Kind != pkCustom;
  const int32_t iconTextWidth =
      hasIcon ? textWidth + kIconSize + horzSpacing : textWidth;
  const int32_t iconTextHeight = hasIcon ? std::max(textHeight, kIconSize) : textHeight;

  dialog->SetClientWidth(std::max(iconTextWidth, buttonWidth) + horzMargin * 2);
  dialog->SetClientHeight(iconTextHeight + buttonHeight + vertSpacing + vertMargin * 2);
  dialog->SetLeft(screen.X / 2 - dialog->Width() / 2);
  dialog->SetTop(screen.Y / 2 - dialog->Height() / 2);

  String title = hasIcon ? LoadResString(kKindLooks[Kind - 1].Caption) : ApplicationTitle();
  if (!PromptTitleText().empty()) title = PromptTitleText();
  dialog->SetCaption(title);

  const int32_t clientWidth = dialog->ClientWidth();
  if (hasIcon) {
    auto* image = new fw::TImage(dialog.get());
    image->SetName(u"Image");
    image->SetIcon(kKindLooks[Kind - 1].Icon);
    // Right to left, the icon moves to the right edge together with the mirrored text, so the
    // two never cover each other.
    const int32_t iconLeft =
        dialog->RightToLeft() ? clientWidth - horzMargin - kIconSize : horzMargin;
    image->SetBounds(iconLeft, vertMargin, kIconSize, kIconSize);
  }

  auto* message = new fw::TLabel(dialog.get());
  message->SetName(u"Message");
  // The rectangle is measured above; the label keeps it rather than measuring itself again.
  message->SetAutoSize(false);
  message->SetWordWrap(true);
  // The message is shown as given: an '&' in it is text, not an accelerator mark.
  message->SetShowAccelChar(false);
  message->SetCaption(Msg);
  message->SetRightToLeft(dialog->RightToLeft());
  int32_t messageLeft = iconTextWidth - textWidth + horzMargin;
  if (dialog->RightToLeft()) messageLeft = clientWidth - messageLeft - textWidth;
  message->SetBounds(messageLeft, vertMargin, textWidth, textHeight);

  auto* button = new fw::TButton(dialog.get());
  button->SetName(u"OK");
  button->SetCaption(okCaption);
  button->SetModalResult(fw::mrOk);
  // Enter and Esc both press it, so every way out of the dialog answers OK.
  button->SetDefault(true);
  button->SetCancel(true);
  button->SetBounds((clientWidth - buttonWidth) / 2, iconTextHeight + vertMargin + vertSpacing,
                    buttonWidth, buttonHeight);

  // A window manager may still put a close button on the frame. Closing there means what Esc
  // means, and Esc presses OK, so the dialog answers OK however it is closed.
  TMessageForm* form = dialog.get();
  dialog->SetOnClose(fw::TCloseEvent::FromFunction(
      [form](fw::TObject*, fw::TCloseAction&) { form->SetModalResult(fw::mrOk); }));
  return dialog;
}

}  // namespace

TMessageForm::TMessageForm(fw::TComponent* AOwner) : fw::TForm(AOwner) {
  // The backends map the form's default font (Tahoma, 8 points) to the desktop's dialog face,
  // which is the message font they report; a system that reported none would leave the same
  // default, so the form keeps the font it starts with.
}

int32_t PromptDlg(const String& Caption, const std::vector<String>& Lines, int32_t Kind,
                  int32_t X, int32_t Y, int32_t HelpContext, const String& HelpFile) {
  PromptTitleText() = Trim(Caption);
  // The caption belongs to this call only, also when showing the dialog fails.
  struct TClearTitle {
    ~TClearTitle() { PromptTitleText().clear(); }
  } clearTitle;

  const String message = CentredMessage(Lines);
  if (Kind < pkWarning || Kind > pkCustom) return fw::mrNone;

  std::unique_ptr<TMessageForm> dialog = CreateMessageDialog(message, Kind);
  dialog->SetHelpContext(HelpContext);
  dialog->SetHelpFile(HelpFile);
  if (X >= 0) dialog->SetLeft(X);
  if (Y >= 0) dialog->SetTop(Y);
  if (X < 0 && Y < 0) dialog->SetPosition(fw::poMainFormCenter);
  return dialog->ShowModal();
}

const String& PromptTitle() { return PromptTitleText(); }

int32_t OKButtonWidth() { return gOKButtonWidth; }

bool PromptRightToLeft() { return gRightToLeft; }
void SetPromptRightToLeft(bool Value) { gRightToLeft = Value; }

}  // namespace kal
