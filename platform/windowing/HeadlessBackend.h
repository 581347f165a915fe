// A window backend without a window system, for tests. It records the state of every control
// with a peer, lets a test press buttons and keys and close forms, and measures text with a
// fixed metric so layout numbers are predictable:
//   - every character is MulDiv(5, Size, 8) pixels wide and a line MulDiv(13, Size, 8) pixels
//     high (Size in points), so the default 8-point font gives 5 x 13;
//   - the screen is 1024 x 768 unless SetScreenSize says otherwise;
//   - a form without border has no frame; every other form has 3 pixels left, right and bottom
//     and 22 on top (the title bar).
// A shown form gets the focus at once; hiding the active form gives it back to the form that
// had it before.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "framework/Forms.h"
#include "framework/WindowBackend.h"

namespace kal::platform {

class THeadlessBackend : public fw::TWindowBackend {
 public:
  // What the backend last learnt about a control.
  struct TControlRecord {
    const fw::TControl* Control = nullptr;
    std::string ClassName;  // "form", "label", "button", "progressbar", "animate", "image"
    fw::String Name;
    fw::String Text;
    fw::TRect Bounds;  // for a form: Left/Top and the client size
    bool Visible = false;
    bool Enabled = true;
    int32_t Min = 0, Max = 0, Position = 0;  // progress bar
    int32_t Frame = 0;                       // animation: frame shown
    bool Playing = false;                    // animation: active
    fw::TSystemIcon Icon = fw::siNone;       // image
    bool Default = false, Cancel = false;    // button
    int32_t Changes = 0;                     // how many change notifications arrived
  };

  THeadlessBackend() = default;

  fw::String Name() const override { return u"headless"; }
  void CreatePeer(fw::TControl* Control) override;
  void DestroyPeer(fw::TControl* Control) override;
  void Changed(fw::TControl* Control, fw::TControlChange What) override;
  void ShowForm(fw::TForm* Form) override;
  void HideForm(fw::TForm* Form) override;
  // Runs queued modal actions one by one, serving messages in between; fails with
  // EInvalidOperation when the run waits ModalTimeoutMs for anything to happen, so a test that
  // forgets to close its dialog fails instead of hanging.
  void RunModal(fw::TForm* Form, const std::function<bool()>& Done) override;
  int32_t TextWidth(const fw::TFont& Font, std::u16string_view Text) override;
  int32_t LineHeight(const fw::TFont& Font) override;
  fw::TPoint ScreenSize() override { return FScreen; }
  fw::TFrameInsets FrameInsets(uint8_t BorderStyle) override;

  void SetScreenSize(fw::TPoint Size) { FScreen = Size; }
  void SetModalTimeoutMs(int Value) { FModalTimeoutMs = Value; }

  // Something to do inside the next modal run (or the one in progress), with the modal form.
  void QueueModalAction(std::function<void(fw::TForm&)> Action);

  // The record of a control with a peer, or null.
  const TControlRecord* Record(const fw::TControl* Control) const;
  // The record of the control called Name on Form, or null.
  const TControlRecord* Find(const fw::TForm* Form, std::u16string_view Name) const;
  // All records, in the order the peers were created.
  const std::vector<TControlRecord>& Records() const { return FRecords; }
  // Forms shown now, oldest first, and the one with the focus (null when none).
  std::vector<fw::TForm*> ShownForms() const;
  fw::TForm* ActiveForm() const;

  // Input. Each returns false when the target cannot take it (no peer, hidden or disabled).
  bool PressButton(fw::TForm* Form, std::u16string_view ButtonName);
  bool PressKey(fw::TForm* Form, fw::TDialogKey Key);
  bool RequestClose(fw::TForm* Form);

 private:
  TControlRecord* Mutable(const fw::TControl* Control);
  void Refresh(TControlRecord& R, const fw::TControl* Control);

  std::vector<TControlRecord> FRecords;
  std::vector<fw::TForm*> FShown;      // in showing order
  std::vector<fw::TForm*> FFocus;      // focus history, most recent last
  std::deque<std::function<void(fw::TForm&)>> FModalActions;
  fw::TPoint FScreen{1024, 768};
  int FModalTimeoutMs = 10000;
};

}  // namespace kal::platform
