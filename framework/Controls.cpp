/*
 * Implements the form controls declared in Controls.h. Most setters return early on an unchanged
 * value, store it, and call Changed with a TControlChange kind; Changed reaches the window backend
 * only while the control has a peer and a backend is installed. Each concrete constructor sets
 * default bounds and then joins its owner form through AdoptOwnerAsParent. TLabel re-measures
 * itself from the TextChanged, FontChanged and PeerCreated hooks. TAnimate advances frames from a
 * timer message window that calls StepFrame.
 */
#include "framework/Controls.h"

#include <algorithm>

#include "framework/Exceptions.h"
#include "framework/Forms.h"

namespace kal::fw {

// ---- TControl ----

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {
  // Every edit of the font goes through OwnFontChanged, including the copy made by SyncParentFont,
  // so each one reports ccFont and runs FontChanged.
  FFont.SetOnChange(TNotifyEvent::Of<&TControl::OwnFontChanged>(this));
}

TControl::~TControl() {
  // BeforeDestruction runs first, while the control is still whole, so its owned components and
  // linked observers depart before it leaves the parent's control list.
  BeforeDestruction();
  if (FParent) FParent->RemoveControl(this);
  FParent = nullptr;
}

void TControl::AdoptOwnerAsParent() {
  // The cast gives null when the owner is not a form or is null, and the control then stays
  // without a parent.
  if (auto* form = dynamic_cast<TForm*>(Owner())) SetParent(form);
}

void TControl::SetParent(TForm* AParent) {
  if (AParent == FParent) return;
  if (AParent == this) throw EInvalidOperation(u"A control cannot be its own parent");
  if (FParent) FParent->RemoveControl(this);
  FParent = AParent;
  if (FParent) {
    // The parent's font is copied before AddControl, so the form takes in a control that already
    // carries its inherited font.
    if (FParentFont) SyncParentFont();
    FParent->AddControl(this);
  }
}

// Each single-edge setter goes through the virtual SetBounds, so an override sees every geometry
// change.
void TControl::SetLeft(int32_t Value) { SetBounds(Value, Top(), Width(), Height()); }
void TControl::SetTop(int32_t Value) { SetBounds(Left(), Value, Width(), Height()); }
void TControl::SetWidth(int32_t Value) { SetBounds(Left(), Top(), Value, Height()); }
void TControl::SetHeight(int32_t Value) { SetBounds(Left(), Top(), Width(), Value); }

void TControl::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  // Sizes are clamped at 0: SetBounds(10, 20, -5, 30) stores Left 10, Top 20, Right 10, Bottom 50.
  // An equal rect reports nothing.
  const TRect r = Rect(ALeft, ATop, ALeft + std::max(AWidth, 0), ATop + std::max(AHeight, 0));
  if (r == FBounds) return;
  FBounds = r;
  Changed(ccBounds);
}

void TControl::SetCaption(const String& Value) {
  if (Value == FCaption) return;
  FCaption = Value;
  Changed(ccText);
  // TextChanged runs after the caption is stored, so an auto-sizing label measures the new text.
  TextChanged();
}

void TControl::SetVisible(bool Value) {
  if (Value == FVisible) return;
  FVisible = Value;
  Changed(ccVisible);
}

void TControl::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  Changed(ccEnabled);
}

void TControl::SetParentFont(bool Value) {
  // Turning ParentFont on copies the parent's font at once; turning it off keeps the current font.
  FParentFont = Value;
  if (FParentFont && FParent) SyncParentFont();
}

void TControl::SyncParentFont() {
  // The flag tells OwnFontChanged that this change comes from the parent, so ParentFont stays on.
  // It is cleared on the exception path too; otherwise later edits would no longer turn ParentFont
  // off.
  FSyncingFont = true;
  try {
    FFont.Assign(FParent->Font());
  } catch (...) {
    FSyncingFont = false;
    throw;
  }
  FSyncingFont = false;
}

void TControl::OwnFontChanged(TObject*) {
  if (!FSyncingFont) FParentFont = false;
  Changed(ccFont);
  FontChanged();
}

void TControl::SetColor(TColor Value) {
  if (Value == FColor) return;
  FColor = Value;
  Changed(ccStyle);
}

void TControl::BringToFront() {
  if (FParent) {
    // Moving the control to the end of the parent's list is what raises it. ccZOrder is reported
    // even when there is no parent.
    auto& list = FParent->FControls;
    auto it = std::find(list.begin(), list.end(), this);
    if (it != list.end()) {
      list.erase(it);
      list.push_back(this);
    }
  }
  Changed(ccZOrder);
}

void TControl::Changed(TControlChange What) {
  if (FHasPeer && HasWindowBackend()) WindowBackend().Changed(this, What);
}

void TControl::TextChanged() {}
void TControl::FontChanged() {}

void TControl::CreatePeer() {
  if (FHasPeer) return;
  // FHasPeer is set only after the backend succeeds, and before PeerCreated, so the Changed calls
  // that PeerCreated triggers (a label's SetBounds) reach the backend.
  WindowBackend().CreatePeer(this);
  FHasPeer = true;
  PeerCreated();
}

void TControl::DestroyPeer() {
  if (!FHasPeer) return;
  // Clearing the flag first stops Changed from reporting to the backend while the peer is being
  // destroyed.
  FHasPeer = false;
  if (HasWindowBackend()) WindowBackend().DestroyPeer(this);
}

// ---- TLabel ----

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner) {
  SetBounds(0, 0, 65, 17);
  AdoptOwnerAsParent();
}

void TLabel::SetAutoSize(bool Value) {
  if (Value == FAutoSize) return;
  FAutoSize = Value;
  AdjustBounds();
}

void TLabel::SetWordWrap(bool Value) {
  if (Value == FWordWrap) return;
  FWordWrap = Value;
  Changed(ccStyle);
  AdjustBounds();
}

void TLabel::SetAlignment(TAlignment Value) {
  if (Value == FAlignment) return;
  FAlignment = Value;
  Changed(ccStyle);
}

void TLabel::SetShowAccelChar(bool Value) {
  if (Value == FShowAccelChar) return;
  FShowAccelChar = Value;
  Changed(ccText);
  AdjustBounds();
}

void TLabel::SetRightToLeft(bool Value) {
  if (Value == FRightToLeft) return;
  FRightToLeft = Value;
  Changed(ccStyle);
}

String TLabel::DisplayText() const {
  return FShowAccelChar ? StripAccelChar(Caption()) : Caption();
}

void TLabel::TextChanged() { AdjustBounds(); }
void TLabel::FontChanged() { AdjustBounds(); }
void TLabel::PeerCreated() { AdjustBounds(); }

void TLabel::AdjustBounds() {
  // Measuring needs the backend's metrics; a label made before one is installed sizes itself
  // when its peer is created.
  if (!FAutoSize || !HasWindowBackend() || ComponentState().Contains(csLoading)) return;
  String text = DisplayText();
  // An empty label keeps the height of one line.
  if (text.empty()) text.push_back(u' ');
  // The measured rect gives the new size as Right and Bottom. Without wrap the text is measured on
  // one line; with wrap it is measured at the current Width.
  const TRect r = FWordWrap ? TextRect(Font(), text, Width(), trWordBreak | trExpandTabs)
                            : TextRect(Font(), text, 0, trSingleLine | trExpandTabs);
  int32_t x = Left();
  // The anchored edge stays put: a label 100 wide whose text measures 60 moves 40 right when
  // right-justified, and 20 when centred.
  if (FAlignment == taRightJustify) x += Width() - r.Right;
  if (FAlignment == taCenter) x += (Width() - r.Right) / 2;
  SetBounds(x, Top(), r.Right, r.Bottom);
}

// ---- TButton ----

TButton::TButton(TComponent* AOwner) : TControl(AOwner) {
  SetBounds(0, 0, 75, 25);
  AdoptOwnerAsParent();
}

void TButton::SetDefault(bool Value) {
  if (Value == FDefault) return;
  FDefault = Value;
  Changed(ccStyle);
}

void TButton::SetCancel(bool Value) {
  if (Value == FCancel) return;
  FCancel = Value;
  Changed(ccStyle);
}

void TButton::Click() {
  TForm* form = Parent();
  // A disabled or hidden button, or a disabled form, ends the click before any modal result or
  // handler.
  if (!Enabled() || !Visible()) return;
  if (form && !form->Enabled()) return;
  // The result goes to the form first so the click handler can still change it.
  if (form && FModalResult != mrNone) form->SetModalResult(FModalResult);
  if (FOnClick) FOnClick(this);
}

// ---- TProgressBar ----

TProgressBar::TProgressBar(TComponent* AOwner) : TControl(AOwner) {
  SetBounds(0, 0, 150, 16);
  AdoptOwnerAsParent();
}

void TProgressBar::SetMin(int32_t Value) { SetRange(Value, FMax); }
void TProgressBar::SetMax(int32_t Value) { SetRange(FMin, Value); }

void TProgressBar::SetRange(int32_t AMin, int32_t AMax) {
  // The check comes before any assignment, so a rejected range keeps the old one.
  if (AMax < AMin) throw EInvalidOperation(u"Progress bar range: maximum below minimum");
  FMin = AMin;
  FMax = AMax;
  // Position 80 with SetRange(0, 50) becomes 50. ccPosition is reported even when nothing changed.
  FPosition = std::clamp(FPosition, FMin, FMax);
  Changed(ccPosition);
}

void TProgressBar::SetPosition(int32_t Value) {
  // Clamping before the comparison means a value that clamps to the current position reports
  // nothing.
  Value = std::clamp(Value, FMin, FMax);
  if (Value == FPosition) return;
  FPosition = Value;
  Changed(ccPosition);
}

// ---- TAnimate ----

TAnimate::TAnimate(TComponent* AOwner) : TControl(AOwner) {
  SetBounds(0, 0, 100, 80);
  AdoptOwnerAsParent();
}

// The timer callback captures this, so the timer is killed before the members are destroyed.
TAnimate::~TAnimate() { StopTimer(); }

void TAnimate::SetClip(std::shared_ptr<const TAnimationClip> Clip) {
  // All checks run before Stop and the assignment, so a rejected clip leaves the old clip and
  // playback untouched. A 4x3 clip needs 12 values per frame, and negative sizes count as 0.
  if (!Clip || Clip->Frames.empty())
    throw EInvalidOperation(u"Animation clip has no frames");
  if (Clip->FramesPerSecond < 1 || Clip->FramesPerSecond > 1000)
    throw EInvalidOperation(u"Animation clip has an invalid frame rate");
  const size_t pixels = static_cast<size_t>(std::max(Clip->Width, 0)) *
                        static_cast<size_t>(std::max(Clip->Height, 0));
  if (pixels == 0) throw EInvalidOperation(u"Animation clip has no size");
  for (const auto& f : Clip->Frames)
    if (f.size() != pixels) throw EInvalidOperation(u"Animation frame does not match the clip size");
  Stop();
  FClip = std::move(Clip);
  FStartFrame = 1;
  FStopFrame = FrameCount();
  FCurrentFrame = 1;
  Changed(ccFrame);
}

int32_t TAnimate::FrameCount() const {
  return FClip ? static_cast<int32_t>(FClip->Frames.size()) : 0;
}
int32_t TAnimate::FrameWidth() const { return FClip ? FClip->Width : 0; }
int32_t TAnimate::FrameHeight() const { return FClip ? FClip->Height : 0; }

// Only the lower bounds are enforced here; Play clamps both frames to the clip.
void TAnimate::SetStartFrame(int32_t Value) { FStartFrame = std::max(Value, 1); }
void TAnimate::SetStopFrame(int32_t Value) { FStopFrame = std::max(Value, 0); }

void TAnimate::SetActive(bool Value) {
  if (Value)
    Play(FStartFrame, FStopFrame, FRepetitions);
  else
    Stop();
}

void TAnimate::Play(int32_t FromFrame, int32_t ToFrame, int32_t Count) {
  if (!FClip) throw EInvalidOperation(u"Animation has no clip to play");
  // Frames are clamped into the clip's range: on a 10-frame clip, Play(0, 99, 2) plays 1..10 and
  // Play(8, 3, 1) raises.
  FromFrame = std::clamp(FromFrame, 1, FrameCount());
  ToFrame = std::clamp(ToFrame, 1, FrameCount());
  if (FromFrame > ToFrame) throw EInvalidOperation(u"Animation range is empty");
  FPlayFrom = FromFrame;
  FPlayTo = ToFrame;
  // A count of 0 repeats until stopped; a negative count is taken as 0.
  FPlaysLeft = std::max(Count, 0);
  FCurrentFrame = FromFrame;
  FActive = true;
  Changed(ccFrame);
  StartTimer();
}

void TAnimate::Stop() {
  // The timer is killed even when the animation is inactive; ccFrame is reported only when it was
  // playing.
  StopTimer();
  if (!FActive) return;
  FActive = false;
  Changed(ccFrame);
}

void TAnimate::Seek(int32_t Frame) {
  if (!FClip) throw EInvalidOperation(u"Animation has no clip");
  Stop();
  FCurrentFrame = std::clamp(Frame, 1, FrameCount());
  Changed(ccFrame);
}

const std::vector<uint32_t>* TAnimate::CurrentPixels() const {
  if (!FClip || FCurrentFrame < 1) return nullptr;
  return &FClip->Frames[static_cast<size_t>(FCurrentFrame - 1)];
}

void TAnimate::StepFrame() {
  if (!FActive) return;
  // With From 2, To 4 and Count 2 the frames run 2,3,4,2,3,4 and stop on 4. With FPlaysLeft 0 the
  // test fails, so playback wraps forever.
  if (FCurrentFrame < FPlayTo) {
    ++FCurrentFrame;
  } else if (FPlaysLeft > 0 && --FPlaysLeft == 0) {
    // The last repetition ends on its last frame.
    Stop();
    return;
  } else {
    FCurrentFrame = FPlayFrom;
  }
  Changed(ccFrame);
}

void TAnimate::StartTimer() {
  if (!FTimer) {
    // The message window is made once and reused; its handler turns each WM_TIMER into one
    // StepFrame.
    FTimer = std::make_unique<TMessageWindow>([this](uint32_t Msg, WPARAM, LPARAM) -> LRESULT {
      if (Msg == WM_TIMER) StepFrame();
      return 0;
    });
  }
  // The interval uses integer division: 30 fps gives 33 ms and 1000 fps gives 1 ms.
  FTimer->SetTimer(1, static_cast<uint32_t>(1000 / FClip->FramesPerSecond));
}

void TAnimate::StopTimer() {
  if (FTimer) FTimer->KillTimer(1);
}

// ---- TImage ----

TImage::TImage(TComponent* AOwner) : TControl(AOwner) {
  SetBounds(0, 0, 105, 105);
  AdoptOwnerAsParent();
}

void TImage::SetIcon(TSystemIcon Value) {
  if (Value == FIcon) return;
  FIcon = Value;
  Changed(ccStyle);
}

}  // namespace kal::fw
