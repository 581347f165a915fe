/*
 * TForm is a top-level control that keeps its client size and derives its outer bounds from the
 * window backend's frame insets. Every constructed form sits in a static registry until it is
 * destroyed, beside an optional main-form pointer; ShowModal uses the registry to disable and
 * re-enable the other showing forms, and PlaceForm uses the main form for centring. Show and Hide
 * flip FShowing and FVisible, fire the events and call the backend, creating native peers on first
 * use. The form lists its child controls without owning them.
 */
#include "framework/Forms.h"

#include <algorithm>

#include "framework/Exceptions.h"

namespace kal::fw {

namespace {

TForm*& MainFormRef() {
  static TForm* form = nullptr;
  return form;
}

// Every living form, so a modal run can disable the others.
std::vector<TForm*>& AllForms() {
  static std::vector<TForm*> forms;
  return forms;
}

}  // namespace

TForm* MainForm() { return MainFormRef(); }
void SetMainForm(TForm* Form) { MainFormRef() = Form; }

// A new form starts hidden with a 300 by 200 client area; the message window's callback calls the
// virtual WndProc, so a derived form's override receives the messages.
TForm::TForm(TComponent* AOwner) : TControl(AOwner) {
  FVisible = false;
  FClientWidth = 300;
  FClientHeight = 200;
  UpdateOuterSize();
  FMessages = std::make_unique<TMessageWindow>(
      [this](uint32_t Msg, WPARAM w, LPARAM l) { return WndProc(Msg, w, l); });
  AllForms().push_back(this);
}

TForm::~TForm() {
  // Nothing may reach the form's handlers once its derived parts are gone.
  FMessages.reset();
  // Leaving the registry and the main-form slot here keeps ShowModal's restore step and MainForm()
  // from reaching a destroyed form.
  auto& all = AllForms();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
  if (MainFormRef() == this) MainFormRef() = nullptr;
  if (FShowing) {
    FShowing = false;
    FVisible = false;
    if (HasPeer() && HasWindowBackend()) WindowBackend().HideForm(this);
  }
  BeforeDestruction();
  // Controls owned elsewhere outlive the form but lose their place on it.
  while (!FControls.empty()) {
    TControl* c = FControls.back();
    FControls.pop_back();
    c->DestroyPeer();
    c->FParent = nullptr;
  }
  DestroyPeer();
}

LRESULT TForm::WndProc(uint32_t, WPARAM, LPARAM) { return 0; }

bool TForm::PostMessage(uint32_t Msg, WPARAM wParam, LPARAM lParam) {
  return FMessages && FMessages->Post(Msg, wParam, lParam);
}

bool TForm::SendMessage(uint32_t Msg, WPARAM wParam, LPARAM lParam, LRESULT* Result) {
  return FMessages && FMessages->Send(Msg, wParam, lParam, Result);
}

void TForm::UpdateOuterSize() {
  TFrameInsets in;
  // Outer size is client size plus frame: a 300 wide client with left and right insets of 4 gives
  // width 308. Without a backend the insets stay default-constructed.
  if (HasWindowBackend()) in = WindowBackend().FrameInsets(FBorderStyle);
  FBounds = Rect(FBounds.Left, FBounds.Top, FBounds.Left + in.Left + FClientWidth + in.Right,
                 FBounds.Top + in.Top + FClientHeight + in.Bottom);
}

void TForm::SetClientWidth(int32_t Value) {
  Value = std::max(Value, 0);
  if (Value == FClientWidth) return;
  FClientWidth = Value;
  UpdateOuterSize();
  Changed(ccBounds);
}

void TForm::SetClientHeight(int32_t Value) {
  Value = std::max(Value, 0);
  if (Value == FClientHeight) return;
  FClientHeight = Value;
  UpdateOuterSize();
  Changed(ccBounds);
}

void TForm::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  TFrameInsets in;
  if (HasWindowBackend()) in = WindowBackend().FrameInsets(FBorderStyle);
  // The outer size given loses the frame, clamped at 0, and UpdateOuterSize then rebuilds Right
  // and Bottom; with insets 4 and 4, a width of 6 gives client width 0 and outer width 8.
  FClientWidth = std::max(AWidth - in.Left - in.Right, 0);
  FClientHeight = std::max(AHeight - in.Top - in.Bottom, 0);
  FBounds.Left = ALeft;
  FBounds.Top = ATop;
  UpdateOuterSize();
  Changed(ccBounds);
}

void TForm::SetVisible(bool Value) {
  if (Value)
    Show();
  else
    Hide();
}

void TForm::SetBorderStyle(TFormBorderStyle Value) {
  if (Value == FBorderStyle) return;
  FBorderStyle = Value;
  UpdateOuterSize();
  Changed(ccStyle);
}

void TForm::SetBorderIcons(TBorderIcons Value) {
  if (Value == FBorderIcons) return;
  FBorderIcons = Value;
  Changed(ccStyle);
}

void TForm::SetModalResult(TModalResult Value) { FModalResult = Value; }

TControl* TForm::Controls(int32_t Index) const {
  if (Index < 0 || Index >= ControlCount()) ListIndexError(Index, ControlCount());
  return FControls[static_cast<size_t>(Index)];
}

void TForm::FontChanged() {
  for (TControl* c : FControls)
    if (c->ParentFont()) c->SyncParentFont();
}

void TForm::AddControl(TControl* Control) {
  FControls.push_back(Control);
  // A control joining a form whose peer exists gets its own peer at once; otherwise HandleNeeded
  // creates it when the form is first shown.
  if (HasPeer()) Control->CreatePeer();
}

void TForm::RemoveControl(TControl* Control) {
  auto it = std::find(FControls.begin(), FControls.end(), Control);
  if (it == FControls.end()) return;
  FControls.erase(it);
  Control->DestroyPeer();
}

void TForm::HandleNeeded() {
  // UpdateOuterSize runs first so the bounds match the current border style by the time the peer
  // is created.
  if (HasPeer()) return;
  UpdateOuterSize();
  CreatePeer();
  // A control's peer creation may add controls (none of ours do), so index rather than iterate.
  for (size_t i = 0; i < FControls.size(); ++i) FControls[i]->CreatePeer();
}

void TForm::DoCreate() {
  if (FCreated) return;
  FCreated = true;
  if (FOnCreate) FOnCreate(this);
}

void TForm::PlaceForm() {
  if (FPosition == poDesigned) return;
  const TPoint screen = WindowBackend().ScreenSize();
  // Screen centring: a 400 by 300 form on a 1920 by 1080 screen lands at 760, 390.
  int32_t x = screen.X / 2 - Width() / 2;
  int32_t y = screen.Y / 2 - Height() / 2;
  TForm* main = MainForm();
  // A main form without client area (a window that only stands for the program) shows nothing to
  // centre over; its dialogs are centred on the screen instead.
  const bool mainHasArea = main && (main->FClientWidth > 0 || main->FClientHeight > 0);
  if (FPosition == poMainFormCenter && main && main != this && main->FShowing && mainHasArea) {
    // Clamped at 0, so a form larger than the main form never gets a negative Left or Top.
    x = std::max((main->Width() - Width()) / 2 + main->Left(), 0);
    y = std::max((main->Height() - Height()) / 2 + main->Top(), 0);
  }
  FBounds = Rect(x, y, x + Width(), y + Height());
  Changed(ccBounds);
}

void TForm::Show() {
  if (FShowing) return;
  HandleNeeded();
  PlaceForm();
  FShowing = true;
  FVisible = true;
  // Clearing FActivatedOnce lets the first Activated of this showing fire OnActivate.
  FActivatedOnce = false;
  if (FOnShow) FOnShow(this);
  // OnShow may have hidden or closed the form again.
  if (FShowing) WindowBackend().ShowForm(this);
}

void TForm::Hide() {
  if (!FShowing) return;
  // The flags are cleared before OnHide, so the handler sees a hidden form and a nested Hide
  // returns at once.
  FShowing = false;
  FVisible = false;
  if (FOnHide) FOnHide(this);
  WindowBackend().HideForm(this);
}

void TForm::Activated() {
  // Only the first activation of a showing counts; focus that comes back from a dialog does not.
  if (!FShowing || FActivatedOnce) return;
  FActivatedOnce = true;
  if (FOnActivate) FOnActivate(this);
}

bool TForm::CloseQuery(TCloseAction& Action) {
  bool canClose = true;
  // A refusal from OnCloseQuery skips OnClose; OnClose starts from caHide and can still veto by
  // setting caNone.
  if (FOnCloseQuery) FOnCloseQuery(this, canClose);
  if (!canClose) {
    Action = caNone;
    return false;
  }
  Action = caHide;
  if (FOnClose) FOnClose(this, Action);
  return Action != caNone;
}

void TForm::Close() {
  // A modal form only gets a result here; ShowModal's loop notices it and runs CloseQuery itself.
  if (FModal) {
    FModalResult = mrCancel;
    return;
  }
  TCloseAction action = caHide;
  if (CloseQuery(action)) Hide();
}

void TForm::CloseRequest() {
  // A disabled form, such as one under another form's modal run, ignores the request.
  if (!Enabled()) return;
  Close();
}

bool TForm::DialogKey(TDialogKey Key) {
  if (!FShowing || !Enabled()) return false;
  // The first visible, enabled button in join order that matches the key takes it.
  for (size_t i = 0; i < FControls.size(); ++i) {
    auto* b = dynamic_cast<TButton*>(FControls[i]);
    if (!b || !b->Visible() || !b->Enabled()) continue;
    if ((Key == dkEnter && b->Default()) || (Key == dkEscape && b->Cancel())) {
      b->Click();
      return true;
    }
  }
  return false;
}

TModalResult TForm::ShowModal() {
  if (FShowing || FModal) throw EInvalidOperation(u"Cannot make a visible window modal");
  // The other forms take no input while this one runs.
  std::vector<TForm*> disabled;
  // Only showing forms that were enabled are disabled and recorded, so a form disabled beforehand
  // stays disabled afterwards.
  for (TForm* f : AllForms()) {
    if (f != this && f->FShowing && f->Enabled()) {
      f->SetEnabled(false);
      disabled.push_back(f);
    }
  }
  // Forms destroyed during the run have left the registry, so only those still in it are enabled
  // again.
  auto restore = [&] {
    FModal = false;
    Hide();
    for (TForm* f : disabled)
      if (std::find(AllForms().begin(), AllForms().end(), f) != AllForms().end())
        f->SetEnabled(true);
  };
  FModal = true;
  FModalResult = mrNone;
  try {
    Show();
    for (;;) {
      // The predicate ends the wait once a result is set or the form has been hidden.
      WindowBackend().RunModal(this, [this] { return FModalResult != mrNone || !FShowing; });
      if (FModalResult == mrNone) FModalResult = mrCancel;  // hidden from outside
      TCloseAction action = caHide;
      // An accepted close ends the run with its result; a refusal clears the result, so the loop
      // waits again while the form still shows.
      if (CloseQuery(action)) {
        if (FModalResult != mrNone) break;
      } else {
        FModalResult = mrNone;
      }
      if (!FShowing) {
        // Hidden from outside and refused to close: nothing is left to run on.
        if (FModalResult == mrNone) FModalResult = mrCancel;
        break;
      }
    }
  } catch (...) {
    // Restoring before rethrowing hides this form and re-enables the others even when a handler
    // throws.
    restore();
    throw;
  }
  restore();
  return FModalResult;
}

}  // namespace kal::fw
