// Forms: top-level windows built in code, holding controls at absolute positions.
//
// Life of a form. The constructor makes an invisible form; a form built in code creates its
// controls and then calls DoCreate(), which fires OnCreate once. Show() or ShowModal() creates the
// native peers on first use, places the form (Position), makes it visible and fires OnShow, then
// OnActivate when it gets the focus. OnActivate fires on the first activation only; later
// activations (such as a modal dialog giving the focus back) are not reported again.
//
// Modal runs. ShowModal disables the other visible forms, shows the form and serves messages
// (through the backend's modal loop, which serves the main thread's messages) until ModalResult
// is set. Then the form closes: OnCloseQuery may refuse (the run goes on), OnClose may set the
// ModalResult that ShowModal returns. The form is hidden and the other forms enabled again.
// Close() on a modal form sets ModalResult to mrCancel; on a modeless form it runs the same
// OnCloseQuery/OnClose steps and hides it.
//
// Private messages. Every form has a message target of the main thread; PostMessage queues a
// message there and WndProc handles it (a derived form overrides WndProc).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/Controls.h"
#include "framework/MessageWindow.h"

namespace kal::fw {

enum TFormBorderStyle : uint8_t {
  bsNone,
  bsSingle,
  bsSizeable,
  bsDialog,
  bsToolWindow,
  bsSizeToolWin,
};

enum TBorderIcon : uint8_t { biSystemMenu, biMinimize, biMaximize, biHelp };

class TBorderIcons {
 public:
  constexpr TBorderIcons() = default;
  constexpr TBorderIcons(std::initializer_list<TBorderIcon> icons) {
    for (TBorderIcon i : icons) Include(i);
  }
  constexpr bool Contains(TBorderIcon i) const { return (FBits & Bit(i)) != 0; }
  constexpr void Include(TBorderIcon i) { FBits = static_cast<uint8_t>(FBits | Bit(i)); }
  constexpr void Exclude(TBorderIcon i) { FBits = static_cast<uint8_t>(FBits & ~Bit(i)); }
  constexpr bool Empty() const { return FBits == 0; }
  friend constexpr bool operator==(TBorderIcons, TBorderIcons) = default;

 private:
  static constexpr uint8_t Bit(TBorderIcon i) { return static_cast<uint8_t>(1u << i); }
  uint8_t FBits = 0;
};

// Where a form is placed when it is shown: at its own Left/Top, centred on the screen, or centred
// over the main form (on the screen when there is none, when the form is the main form, or when the
// main form has no client area).
enum TPosition : uint8_t { poDesigned, poScreenCenter, poMainFormCenter };

enum TCloseAction : uint8_t { caNone, caHide };

enum TDialogKey : uint8_t { dkEnter, dkEscape };

using TCloseEvent = TMethod<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = TMethod<void(TObject* Sender, bool& CanClose)>;

class TForm : public TControl {
 public:
  explicit TForm(TComponent* AOwner);
  ~TForm() override;

  // Outer size (client size plus the backend's frame) and client size. Setting Width/Height
  // (SetBounds) sets the outer size.
  int32_t ClientWidth() const { return FClientWidth; }
  int32_t ClientHeight() const { return FClientHeight; }
  void SetClientWidth(int32_t Value);
  void SetClientHeight(int32_t Value);
  void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) override;
  void SetVisible(bool Value) override;

  TFormBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TFormBorderStyle Value);
  TBorderIcons BorderIcons() const { return FBorderIcons; }
  void SetBorderIcons(TBorderIcons Value);
  TPosition Position() const { return FPosition; }
  void SetPosition(TPosition Value) { FPosition = Value; }
  bool RightToLeft() const { return FRightToLeft; }
  void SetRightToLeft(bool Value) { FRightToLeft = Value; }

  int32_t HelpContext() const { return FHelpContext; }
  void SetHelpContext(int32_t Value) { FHelpContext = Value; }
  const String& HelpFile() const { return FHelpFile; }
  void SetHelpFile(const String& Value) { FHelpFile = Value; }

  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult Value);
  bool Modal() const { return FModal; }

  // The controls whose parent this form is, in the order they joined it.
  int32_t ControlCount() const { return static_cast<int32_t>(FControls.size()); }
  TControl* Controls(int32_t Index) const;

  // Fires OnCreate, once per form; a form built in code calls it after making its controls.
  void DoCreate();
  void Show();
  void Hide();
  // Runs the form modally and returns its modal result. EInvalidOperation when the form is
  // already visible or modal.
  TModalResult ShowModal();
  void Close();

  // Entry points for the backend's input.
  // The form got the focus.
  void Activated();
  // Enter presses the default button, Esc the cancel button (when enabled and visible). Returns
  // whether a button took the key.
  bool DialogKey(TDialogKey Key);
  // The user asked the window system to close the form (its close button, Ctrl-C on a terminal).
  void CloseRequest();

  // Queues a message for this form's WndProc on the main thread.
  bool PostMessage(uint32_t Msg, WPARAM wParam, LPARAM lParam);
  bool SendMessage(uint32_t Msg, WPARAM wParam, LPARAM lParam, LRESULT* Result = nullptr);

  const TNotifyEvent& OnCreate() const { return FOnCreate; }
  void SetOnCreate(TNotifyEvent Value) { FOnCreate = std::move(Value); }
  const TNotifyEvent& OnShow() const { return FOnShow; }
  void SetOnShow(TNotifyEvent Value) { FOnShow = std::move(Value); }
  const TNotifyEvent& OnActivate() const { return FOnActivate; }
  void SetOnActivate(TNotifyEvent Value) { FOnActivate = std::move(Value); }
  const TNotifyEvent& OnHide() const { return FOnHide; }
  void SetOnHide(TNotifyEvent Value) { FOnHide = std::move(Value); }
  const TCloseEvent& OnClose() const { return FOnClose; }
  void SetOnClose(TCloseEvent Value) { FOnClose = std::move(Value); }
  const TCloseQueryEvent& OnCloseQuery() const { return FOnCloseQuery; }
  void SetOnCloseQuery(TCloseQueryEvent Value) { FOnCloseQuery = std::move(Value); }

 protected:
  // Private messages of the form; the base handles none and returns 0.
  virtual LRESULT WndProc(uint32_t Msg, WPARAM wParam, LPARAM lParam);
  // Hands the form's font on to the controls that follow it.
  void FontChanged() override;

 private:
  friend class TControl;
  void AddControl(TControl* Control);
  void RemoveControl(TControl* Control);
  void HandleNeeded();
  void PlaceForm();
  // Runs OnCloseQuery and OnClose; true when the form may close.
  bool CloseQuery(TCloseAction& Action);
  void UpdateOuterSize();

  int32_t FClientWidth = 0;
  int32_t FClientHeight = 0;
  TFormBorderStyle FBorderStyle = bsSizeable;
  TBorderIcons FBorderIcons{biSystemMenu, biMinimize, biMaximize};
  TPosition FPosition = poDesigned;
  bool FRightToLeft = false;
  int32_t FHelpContext = 0;
  String FHelpFile;
  TModalResult FModalResult = mrNone;
  bool FModal = false;
  bool FCreated = false;
  bool FActivatedOnce = false;
  bool FShowing = false;
  std::vector<TControl*> FControls;
  std::unique_ptr<TMessageWindow> FMessages;
  TNotifyEvent FOnCreate;
  TNotifyEvent FOnShow;
  TNotifyEvent FOnActivate;
  TNotifyEvent FOnHide;
  TCloseEvent FOnClose;
  TCloseQueryEvent FOnCloseQuery;
};

// The program's main form: centring over it, and what a modal dialog comes back to. Null until
// set; cleared when that form is destroyed.
TForm* MainForm();
void SetMainForm(TForm* Form);

}  // namespace kal::fw
