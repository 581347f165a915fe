// The controls that forms hold: label, button, progress bar, animation and image. Positions are
// absolute pixels in the parent form's client area. A control is a component (its owner frees
// it) and sits on a parent form; a control owned by a form has that form as its parent until
// SetParent says otherwise. Its native peer exists while its parent form has one.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/Component.h"
#include "framework/Graphics.h"
#include "framework/MessageWindow.h"
#include "framework/Method.h"
#include "framework/WindowBackend.h"

namespace kal::fw {

class TForm;

// Modal results, as buttons and forms carry them.
using TModalResult = int32_t;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;
inline constexpr TModalResult mrAbort = 3;
inline constexpr TModalResult mrRetry = 4;
inline constexpr TModalResult mrIgnore = 5;
inline constexpr TModalResult mrYes = 6;
inline constexpr TModalResult mrNo = 7;

enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* AOwner);
  ~TControl() override;

  TForm* Parent() const { return FParent; }
  // Moves the control to another form (or none), creating or dropping its peer to match.
  void SetParent(TForm* AParent);

  int32_t Left() const { return FBounds.Left; }
  int32_t Top() const { return FBounds.Top; }
  int32_t Width() const { return FBounds.Width(); }
  int32_t Height() const { return FBounds.Height(); }
  void SetLeft(int32_t Value);
  void SetTop(int32_t Value);
  void SetWidth(int32_t Value);
  void SetHeight(int32_t Value);
  // Negative sizes are taken as 0.
  virtual void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight);
  TRect BoundsRect() const { return FBounds; }

  const String& Caption() const { return FCaption; }
  void SetCaption(const String& Value);

  bool Visible() const { return FVisible; }
  // A form shows or hides itself (TForm::Show, Hide).
  virtual void SetVisible(bool Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);

  // The font the control draws with. With ParentFont it follows the parent form's font; changing
  // it here turns ParentFont off.
  const TFont& Font() const { return FFont; }
  TFont& Font() { return FFont; }
  bool ParentFont() const { return FParentFont; }
  void SetParentFont(bool Value);

  TColor Color() const { return FColor; }
  void SetColor(TColor Value);

  int32_t Tag() const { return FTag; }
  void SetTag(int32_t Value) { FTag = Value; }

  // Raises the control above its siblings.
  void BringToFront();

  bool HasPeer() const { return FHasPeer; }

 protected:
  // Tells the backend about a change when the control has a peer.
  void Changed(TControlChange What);
  // A change of the text or of the font used (auto-sizing controls re-measure here).
  virtual void TextChanged();
  virtual void FontChanged();
  // The native peer has just been created (the backend is installed by then).
  virtual void PeerCreated() {}
  // Makes the owner the parent when it is a form; the concrete controls call it on creation.
  void AdoptOwnerAsParent();

 private:
  friend class TForm;
  void CreatePeer();
  void DestroyPeer();
  void OwnFontChanged(TObject* Sender);
  // Copies the parent's font into the control without giving up ParentFont.
  void SyncParentFont();

  TForm* FParent = nullptr;
  TRect FBounds;
  String FCaption;
  bool FVisible = true;
  bool FEnabled = true;
  bool FParentFont = true;
  bool FHasPeer = false;
  bool FSyncingFont = false;
  TColor FColor = clBtnFace;
  int32_t FTag = 0;
  TFont FFont;
};

// Static text. With AutoSize (the default) the label takes the size of its text: without word
// wrap the extent of the text, with word wrap its current width and the height of the wrapped
// text. An '&' marks an accelerator unless ShowAccelChar is off.
class TLabel : public TControl {
 public:
  explicit TLabel(TComponent* AOwner);

  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool Value);
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool Value);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value);
  bool ShowAccelChar() const { return FShowAccelChar; }
  void SetShowAccelChar(bool Value);
  // Right-to-left reading: the text runs from the right edge.
  bool RightToLeft() const { return FRightToLeft; }
  void SetRightToLeft(bool Value);

  // The text as drawn (accelerator marks removed).
  String DisplayText() const;

 protected:
  void TextChanged() override;
  void FontChanged() override;
  void PeerCreated() override;

 private:
  void AdjustBounds();

  bool FAutoSize = true;
  bool FWordWrap = false;
  bool FShowAccelChar = true;
  bool FRightToLeft = false;
  TAlignment FAlignment = taLeftJustify;
};

// A push button. Click runs OnClick and then hands ModalResult (when not mrNone) to the parent
// form, which ends a modal run with it. The default button is pressed by Enter, the cancel
// button by Esc (see TForm::DialogKey).
class TButton : public TControl {
 public:
  explicit TButton(TComponent* AOwner);

  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult Value) { FModalResult = Value; }
  bool Default() const { return FDefault; }
  void SetDefault(bool Value);
  bool Cancel() const { return FCancel; }
  void SetCancel(bool Value);

  const TNotifyEvent& OnClick() const { return FOnClick; }
  void SetOnClick(TNotifyEvent Value) { FOnClick = std::move(Value); }

  // The user pressed the button. Does nothing while the button or its form is disabled or hidden.
  void Click();

 private:
  TModalResult FModalResult = mrNone;
  bool FDefault = false;
  bool FCancel = false;
  TNotifyEvent FOnClick;
};

// A horizontal bar showing Position within Min..Max. Position is kept inside the range; a range
// whose Max is below Min raises EInvalidOperation and keeps the old one.
class TProgressBar : public TControl {
 public:
  explicit TProgressBar(TComponent* AOwner);

  int32_t Min() const { return FMin; }
  int32_t Max() const { return FMax; }
  int32_t Position() const { return FPosition; }
  void SetMin(int32_t Value);
  void SetMax(int32_t Value);
  void SetRange(int32_t AMin, int32_t AMax);
  void SetPosition(int32_t Value);

 private:
  int32_t FMin = 0;
  int32_t FMax = 100;
  int32_t FPosition = 0;
};

// A clip for TAnimate: frames of Width x Height pixels, each 0x00RRGGBB, row by row from the top.
struct TAnimationClip {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t FramesPerSecond = 10;
  std::vector<std::vector<uint32_t>> Frames;
};

// Plays frames of a clip at the clip's rate. Frames are numbered from 1. Play(From, To, Count)
// shows From..To in order, Count times (0: until stopped), with the main thread's timer, so the
// frames advance while any loop serves messages.
class TAnimate : public TControl {
 public:
  explicit TAnimate(TComponent* AOwner);
  ~TAnimate() override;

  // Takes the clip; the range becomes 1..frame count, the current frame 1, and the animation
  // stops. A clip without frames, with a wrongly sized frame or a rate outside 1..1000 raises
  // EInvalidOperation and keeps the old clip.
  void SetClip(std::shared_ptr<const TAnimationClip> Clip);
  const std::shared_ptr<const TAnimationClip>& Clip() const { return FClip; }
  int32_t FrameCount() const;
  int32_t FrameWidth() const;
  int32_t FrameHeight() const;

  int32_t StartFrame() const { return FStartFrame; }
  int32_t StopFrame() const { return FStopFrame; }
  void SetStartFrame(int32_t Value);
  void SetStopFrame(int32_t Value);
  int32_t Repetitions() const { return FRepetitions; }
  void SetRepetitions(int32_t Value) { FRepetitions = Value < 0 ? 0 : Value; }

  bool Active() const { return FActive; }
  // True plays StartFrame..StopFrame Repetitions times; false stops.
  void SetActive(bool Value);
  // Frames outside 1..FrameCount are clamped; From > To raises EInvalidOperation.
  void Play(int32_t FromFrame, int32_t ToFrame, int32_t Count);
  void Stop();
  // Shows one frame without playing.
  void Seek(int32_t Frame);

  // The frame shown now (1-based; 0 without a clip) and its pixels (null without a clip).
  int32_t CurrentFrame() const { return FCurrentFrame; }
  const std::vector<uint32_t>* CurrentPixels() const;

  // Advances one frame as the timer does; for backends and tests that step time themselves.
  void StepFrame();

 private:
  void StartTimer();
  void StopTimer();

  std::shared_ptr<const TAnimationClip> FClip;
  int32_t FStartFrame = 1;
  int32_t FStopFrame = 0;
  int32_t FRepetitions = 0;
  int32_t FPlayFrom = 1;
  int32_t FPlayTo = 0;
  int32_t FPlaysLeft = 0;
  int32_t FCurrentFrame = 0;
  bool FActive = false;
  std::unique_ptr<TMessageWindow> FTimer;
};

// The system's message icons.
enum TSystemIcon : uint8_t { siNone, siWarning, siError, siInformation, siQuestion };

// A picture; here the system's message icons, which the backend draws in its own style.
class TImage : public TControl {
 public:
  explicit TImage(TComponent* AOwner);

  TSystemIcon Icon() const { return FIcon; }
  void SetIcon(TSystemIcon Value);

 private:
  TSystemIcon FIcon = siNone;
};

}  // namespace kal::fw
