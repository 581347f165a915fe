// A pool of timers that share one platform timer. The pool ticks every MinInterval
// milliseconds on the thread that owns it (the main thread, served by its message loop); each
// timer runs every HitValue-th tick, where HitValue = Interval / MinInterval. The platform timer
// runs only while at least one timer is enabled.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/Component.h"
#include "framework/Method.h"
#include "framework/MessageWindow.h"
#include "web/bases/CustomComponent.h"

namespace kal {

using TTimerInterval = uint16_t;

class TTimerPool;

// Sender, the timer's identifier and its call counter.
using TTimerPoolEvent = fw::TMethod<void(fw::TObject* Sender, uint16_t Ident, int32_t Counter)>;

class TTimerItem : public fw::TObject {
 public:
  // Joins aList at aIndex (appended when aIndex is outside the list). Raises EInvalidOperation
  // ("<class>: Invalid Owner or List") without a pool or a list.
  TTimerItem(TTimerPool* aOwner, std::vector<TTimerItem*>* aList, int aIndex);
  // Leaves the list.
  ~TTimerItem() override;

  int32_t CallCount() const { return FCallCount; }
  // Below -1 stores -1 (unlimited); 0 disables the timer.
  void SetCallCount(int32_t Value);
  int32_t Counter() const { return FCounter; }
  bool Enabled() const { return FEnabled; }
  // Enabling a timer whose CallCount is 0 is refused; an accepted change restarts the counter.
  void SetEnabled(bool Value);
  uint16_t Ident() const { return FIdent; }
  uint16_t Interval() const { return FInterval; }
  // 0 means the pool's MinInterval; a value that is not a multiple of it changes nothing.
  void SetInterval(uint16_t Value);
  int32_t HitValue() const { return FInternal; }
  const fw::TNotifyEvent& OnTimer() const { return FOnTimer; }
  void SetOnTimer(const fw::TNotifyEvent& Value) { FOnTimer = Value; }

  // One call: counts, disables itself when the count is reached, then runs its handler (or the
  // pool's OnTimer). Nothing when disabled.
  void Timer();

 private:
  friend class TTimerPool;

  int32_t FCallCount = -1;
  int32_t FCounter = 0;
  bool FEnabled = true;
  uint16_t FIdent = 0;
  uint16_t FInterval = 1000;
  int32_t FInternal = 0;
  std::vector<TTimerItem*>* FList = nullptr;
  TTimerPool* FOwner = nullptr;
  fw::TNotifyEvent FOnTimer;
};

class TTimerPool : public TCustomComponent {
 public:
  explicit TTimerPool(fw::TComponent* AOwner);
  // A pool for use at run time with a fixed tick (1..65535 ms).
  static TTimerPool* CreateRunTime(fw::TComponent* aOwner, TTimerInterval MinInterval);
  ~TTimerPool() override;

  // Both return the list index. Raise EListError for an identifier already in the pool and
  // EInvalidOperation ("Interval not compatible with MinInterval property!") for an interval
  // below MinInterval or not a multiple of it; EOutOfResources when no platform timer is left.
  int AddTimer(uint16_t Ident, uint16_t wInterval, const fw::TNotifyEvent& CallProc);
  int AddTimerExt(uint16_t Ident, uint16_t wInterval, int32_t iCallCount, bool bEnabled,
                  const fw::TNotifyEvent& CallProc);
  // An unknown identifier does nothing.
  void RemoveTimer(uint16_t Ident);
  void ClearTimers();
  int IndexOf(uint16_t Ident) const;
  TTimerItem* GetTimer(uint16_t Ident) const;
  TTimerItem* Timer(uint16_t Ident) const { return GetTimer(Ident); }
  bool HasTimerProc() const { return static_cast<bool>(FOnTimerEvent); }

  int ActiveTimers() const;
  int Count() const { return static_cast<int>(FList.size()); }

  TTimerInterval MinInterval() const { return FInterval; }
  // Only while the pool is loaded from a stored description or designed; fixed at run time.
  void SetMinInterval(TTimerInterval Value);
  const TTimerPoolEvent& OnTimer() const { return FOnTimerEvent; }
  void SetOnTimer(const TTimerPoolEvent& Value) { FOnTimerEvent = Value; }

  // Ticks handled since the platform timer last started, plus one (it starts at 1).
  int32_t TickCounter() const { return FPCounter; }
  // Whether the platform timer runs.
  bool Active() const { return FActive; }

 protected:
  // Starts or stops the platform timer to match the enabled timers.
  void UpdateTimer(bool aRun = true);

 private:
  friend class TTimerItem;

  fw::LRESULT WndProc(uint32_t Msg, fw::WPARAM wParam, fw::LPARAM lParam);
  void Tick();
  void StopPlatformTimer();

  bool FActive = false;
  bool FFLag = false;
  std::unique_ptr<fw::TMessageWindow> FHWND;
  int32_t FPCounter = 0;
  TTimerInterval FInterval = 1000;
  std::vector<TTimerItem*> FList;
  uint8_t FUpdate = 0;
  TTimerPoolEvent FOnTimerEvent;
};

}  // namespace kal
