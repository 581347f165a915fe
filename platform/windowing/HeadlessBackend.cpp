/*
 * Keeps one record per control with a peer, copied from the control whenever the framework reports
 * a change, and tracks shown forms plus a focus history so a test can inspect state and drive
 * input. A record exists only after CreatePeer, and Changed on a control without one is ignored.
 * ShowForm moves its form to the end of the focus history and activates it, and HideForm
 * reactivates the previous form when the hidden one was active. The input helpers act only on
 * forms in the shown list.
 */
#include "platform/windowing/HeadlessBackend.h"

#include <algorithm>

#include "framework/Exceptions.h"
#include "framework/MessageLoop.h"

namespace kal::platform {

namespace {

// The first cast that matches names the class; a control of none of these types gets "control".
std::string ClassOf(const fw::TControl* c) {
  if (dynamic_cast<const fw::TForm*>(c)) return "form";
  if (dynamic_cast<const fw::TLabel*>(c)) return "label";
  if (dynamic_cast<const fw::TButton*>(c)) return "button";
  if (dynamic_cast<const fw::TProgressBar*>(c)) return "progressbar";
  if (dynamic_cast<const fw::TAnimate*>(c)) return "animate";
  if (dynamic_cast<const fw::TImage*>(c)) return "image";
  return "control";
}

}  // namespace

THeadlessBackend::TControlRecord* THeadlessBackend::Mutable(const fw::TControl* Control) {
  for (TControlRecord& r : FRecords)
    if (r.Control == Control) return &r;
  return nullptr;
}

const THeadlessBackend::TControlRecord* THeadlessBackend::Record(
    const fw::TControl* Control) const {
  for (const TControlRecord& r : FRecords)
    if (r.Control == Control) return &r;
  return nullptr;
}

const THeadlessBackend::TControlRecord* THeadlessBackend::Find(const fw::TForm* Form,
                                                               std::u16string_view Name) const {
  for (const TControlRecord& r : FRecords)
    if (r.Control->Parent() == Form && r.Name == Name) return &r;
  return nullptr;
}

void THeadlessBackend::Refresh(TControlRecord& R, const fw::TControl* C) {
  R.Name = C->Name();
  R.Visible = C->Visible();
  R.Enabled = C->Enabled();
  // A form records its client area at its position: Left 100, Top 50, client 300 x 200 gives (100,
  // 50, 400, 250). The early return keeps BoundsRect and Caption from overwriting that.
  if (auto* f = dynamic_cast<const fw::TForm*>(C)) {
    R.Text = f->Caption();
    R.Bounds = fw::Rect(f->Left(), f->Top(), f->Left() + f->ClientWidth(),
                        f->Top() + f->ClientHeight());
    return;
  }
  R.Bounds = C->BoundsRect();
  R.Text = C->Caption();
  // The casts run in turn, so a label's text becomes its DisplayText and a button's its caption
  // without the accelerator mark.
  if (auto* l = dynamic_cast<const fw::TLabel*>(C)) R.Text = l->DisplayText();
  if (auto* b = dynamic_cast<const fw::TButton*>(C)) {
    R.Text = fw::StripAccelChar(b->Caption());
    R.Default = b->Default();
    R.Cancel = b->Cancel();
  }
  if (auto* p = dynamic_cast<const fw::TProgressBar*>(C)) {
    R.Min = p->Min();
    R.Max = p->Max();
    R.Position = p->Position();
  }
  if (auto* a = dynamic_cast<const fw::TAnimate*>(C)) {
    R.Frame = a->CurrentFrame();
    R.Playing = a->Active();
  }
  if (auto* i = dynamic_cast<const fw::TImage*>(C)) R.Icon = i->Icon();
}

void THeadlessBackend::CreatePeer(fw::TControl* Control) {
  // A repeated CreatePeer keeps the existing record and its Changes count.
  if (Mutable(Control)) return;
  TControlRecord r;
  r.Control = Control;
  r.ClassName = ClassOf(Control);
  Refresh(r, Control);
  FRecords.push_back(std::move(r));
}

void THeadlessBackend::DestroyPeer(fw::TControl* Control) {
  FRecords.erase(std::remove_if(FRecords.begin(), FRecords.end(),
                                [&](const TControlRecord& r) { return r.Control == Control; }),
                 FRecords.end());
  // A destroyed form also leaves the shown list and focus history, so ShownForms and ActiveForm
  // never return it afterwards.
  auto* form = dynamic_cast<fw::TForm*>(Control);
  if (form) {
    FShown.erase(std::remove(FShown.begin(), FShown.end(), form), FShown.end());
    FFocus.erase(std::remove(FFocus.begin(), FFocus.end(), form), FFocus.end());
  }
}

void THeadlessBackend::Changed(fw::TControl* Control, fw::TControlChange) {
  if (TControlRecord* r = Mutable(Control)) {
    Refresh(*r, Control);
    // Counts one per notification, whatever kind of change it reports.
    ++r->Changes;
  }
}

void THeadlessBackend::ShowForm(fw::TForm* Form) {
  if (std::find(FShown.begin(), FShown.end(), Form) == FShown.end()) FShown.push_back(Form);
  if (TControlRecord* r = Mutable(Form)) Refresh(*r, Form);
  // Erasing before pushing leaves the form once in the history, at the end, even when it was
  // already shown.
  FFocus.erase(std::remove(FFocus.begin(), FFocus.end(), Form), FFocus.end());
  FFocus.push_back(Form);
  Form->Activated();
}

void THeadlessBackend::HideForm(fw::TForm* Form) {
  FShown.erase(std::remove(FShown.begin(), FShown.end(), Form), FShown.end());
  if (TControlRecord* r = Mutable(Form)) Refresh(*r, Form);
  // Read before the erase, which would lose which form was on top.
  const bool wasActive = !FFocus.empty() && FFocus.back() == Form;
  FFocus.erase(std::remove(FFocus.begin(), FFocus.end(), Form), FFocus.end());
  // The focus goes back to the form that had it before, as a window manager does.
  if (wasActive && !FFocus.empty()) FFocus.back()->Activated();
}

void THeadlessBackend::QueueModalAction(std::function<void(fw::TForm&)> Action) {
  FModalActions.push_back(std::move(Action));
}

void THeadlessBackend::RunModal(fw::TForm* Form, const std::function<bool()>& Done) {
  // Done is checked before each step, so an action that closes the form ends the run without
  // waiting.
  while (!Done()) {
    if (!FModalActions.empty()) {
      auto action = std::move(FModalActions.front());
      FModalActions.pop_front();
      action(*Form);
      fw::ProcessMessages();
      continue;
    }
    // A wait that reports nothing handled, with Done still unmet, ends the run with the exception.
    if (!fw::HandleMessage(FModalTimeoutMs) && !Done())
      throw fw::EInvalidOperation(u"Headless modal run received no input");
  }
}

int32_t THeadlessBackend::TextWidth(const fw::TFont& Font, std::u16string_view Text) {
  // The per-character width scales with the point size: at 16 points each character is 10 pixels,
  // so "OK" is 20.
  return fw::MulDiv(5, Font.Size(), 8) * static_cast<int32_t>(Text.size());
}

int32_t THeadlessBackend::LineHeight(const fw::TFont& Font) {
  return fw::MulDiv(13, Font.Size(), 8);
}

fw::TFrameInsets THeadlessBackend::FrameInsets(uint8_t BorderStyle) {
  if (BorderStyle == fw::bsNone) return {};
  // Every border style except bsNone gets the same frame.
  return fw::TFrameInsets{3, 22, 3, 3};
}

std::vector<fw::TForm*> THeadlessBackend::ShownForms() const { return FShown; }

fw::TForm* THeadlessBackend::ActiveForm() const {
  return FFocus.empty() ? nullptr : FFocus.back();
}

bool THeadlessBackend::PressButton(fw::TForm* Form, std::u16string_view ButtonName) {
  const TControlRecord* r = Find(Form, ButtonName);
  if (!r || r->ClassName != "button" || !r->Visible || !r->Enabled || !Form->Enabled() ||
      std::find(FShown.begin(), FShown.end(), Form) == FShown.end())
    return false;
  // A ClassName of "button" comes only from a successful TButton cast in ClassOf, so the downcast
  // matches.
  const_cast<fw::TButton*>(static_cast<const fw::TButton*>(r->Control))->Click();
  return true;
}

bool THeadlessBackend::PressKey(fw::TForm* Form, fw::TDialogKey Key) {
  if (std::find(FShown.begin(), FShown.end(), Form) == FShown.end()) return false;
  // The result is whatever the form's DialogKey reports.
  return Form->DialogKey(Key);
}

bool THeadlessBackend::RequestClose(fw::TForm* Form) {
  if (std::find(FShown.begin(), FShown.end(), Form) == FShown.end() || !Form->Enabled())
    return false;
  // True means the request was delivered; the form may still stay open.
  Form->CloseRequest();
  return true;
}

}  // namespace kal::platform
