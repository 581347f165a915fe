// The window system behind forms and controls. Forms and controls keep their whole state
// themselves (text, bounds, visibility, frames); a backend gives each of them a native peer,
// is told which aspect of a control changed and reads the new value from the control, reports
// the user's input back through the controls' public entry points (TButton::Click,
// TForm::DialogKey, TForm::Activated, TForm::CloseRequest), runs modal loops and measures text.
//
// One backend is installed per process, before the first form is shown, and stays until exit.
// Everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "framework/Graphics.h"
#include "framework/Text.h"

namespace kal::fw {

class TControl;
class TForm;

// The aspect of a control that a property change touched.
enum TControlChange : uint8_t {
  ccText,       // Caption of a form, label or button
  ccBounds,     // Left, Top, Width, Height (client size for a form)
  ccVisible,    // shown or hidden; for a form, see ShowForm/HideForm
  ccEnabled,
  ccFont,
  ccStyle,      // border style and icons of a form, word wrap/alignment of a label, default/cancel
                // of a button, the icon of an image, colours
  ccPosition,   // a progress bar's Min, Max or Position
  ccFrame,      // an animation's current frame or its clip
  ccZOrder,     // brought to the front
};

// The frame a window system puts around a form's client area.
struct TFrameInsets {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
};

class TWindowBackend {
 public:
  virtual ~TWindowBackend() = default;

  // "gui", "terminal" or "headless".
  virtual String Name() const = 0;

  // The control's native peer comes into being (a form before its controls, controls in creation
  // order) and goes away (controls before their form). The backend may keep its own record per
  // control; the control pointer stays valid until DestroyPeer returns.
  virtual void CreatePeer(TControl* Control) = 0;
  virtual void DestroyPeer(TControl* Control) = 0;
  // A property of a control with a peer changed; the backend reads the new state from it.
  virtual void Changed(TControl* Control, TControlChange What) = 0;

  // A form becomes visible at its Left/Top (already placed by the form) or is hidden again. A
  // backend that knows the focus calls Form->Activated() when the form gets it.
  virtual void ShowForm(TForm* Form) = 0;
  virtual void HideForm(TForm* Form) = 0;

  // Runs a modal loop for Form until Done() is true. It must keep serving the main thread's
  // messages (MessageLoop.h) and deliver the user's input in the meantime; the base version is
  // fw::ModalLoop, for backends whose input arrives as messages.
  virtual void RunModal(TForm* Form, const std::function<bool()>& Done);

  // Text metrics of a font: the advance width of a run of text on one line (no line breaks or
  // tabs in it) and the height of one line.
  virtual int32_t TextWidth(const TFont& Font, std::u16string_view Text) = 0;
  virtual int32_t LineHeight(const TFont& Font) = 0;

  // Size of the screen (or the terminal's notion of one) in pixels.
  virtual TPoint ScreenSize() = 0;
  // The frame around the client area of a form with the given border style (TFormBorderStyle).
  virtual TFrameInsets FrameInsets(uint8_t BorderStyle) = 0;
};

// Installs the process's backend (taking ownership) and returns the previous one, which the
// caller frees once no form uses it; tests swap backends this way. Null uninstalls.
std::unique_ptr<TWindowBackend> SetWindowBackend(std::unique_ptr<TWindowBackend> Backend);
// The installed backend; EInvalidOperation when none is installed.
TWindowBackend& WindowBackend();
bool HasWindowBackend();

// Text measurement with the installed backend's metrics.
//
// TextExtent: width and height of Text on one line.
TPoint TextExtent(const TFont& Font, std::u16string_view Text);

// Flags of TextRect.
enum TTextRectFlag : uint32_t {
  trSingleLine = 1,  // line breaks in the text do not start new lines
  trWordBreak = 2,   // lines longer than MaxWidth break after a space
  trExpandTabs = 4,  // a tab advances to the next multiple of eight average character widths
};

// The rectangle (Left = Top = 0) that Text takes when laid out in MaxWidth pixels: CR LF, CR or LF
// start a new line (unless trSingleLine); with trWordBreak a line breaks at the last space that
// keeps it within MaxWidth, and a single word wider than MaxWidth keeps its line and widens the
// rectangle. Right is the widest line; Bottom is the line count times the line height (an empty
// text is one line high).
TRect TextRect(const TFont& Font, std::u16string_view Text, int32_t MaxWidth, uint32_t Flags);

// The lines of TextRect's layout, for backends that draw wrapped text themselves.
std::vector<String> WrapTextLines(const TFont& Font, std::u16string_view Text, int32_t MaxWidth,
                                  uint32_t Flags);

// Width of "A".."Z" "a".."z" divided by 52 (rounded toward zero) and the line height: the
// average character size that dialog layouts scale by.
TPoint AverageCharSize(const TFont& Font);

// Caption text as shown: a single '&' marks the next character as the accelerator and is not
// shown, "&&" shows one '&'. Accelerator receives the marked character (0 when none).
String StripAccelChar(std::u16string_view Caption, char16_t* Accelerator = nullptr);

}  // namespace kal::fw
