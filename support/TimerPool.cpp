/*
 * Drives many logical timers from one platform timer owned by a lazily created message window.
 * FList holds raw item pointers: each TTimerItem inserts itself on construction and erases itself
 * in its destructor, so deleting an item is how the pool drops it. WndProc passes the pool timer's
 * WM_TIMER to Tick, which calls each enabled item whose HitValue divides FPCounter. Items stop the
 * platform timer when the last enabled one ends, and UpdateTimer restarts it and resets FPCounter.
 */
#include "support/TimerPool.h"

#include <algorithm>
#include <limits>

#include "framework/Exceptions.h"
#include "support/AppServices.h"

namespace kal {

namespace {

// The pool's one platform timer.
constexpr uintptr_t kPoolTimerId = 1;

// Wraps from the int32 maximum to 0 instead of overflowing, so FCounter and FPCounter never go
// negative.
int32_t NextCount(int32_t value) {
  return value == std::numeric_limits<int32_t>::max() ? 0 : value + 1;
}

}  // namespace

// ---- TTimerItem ----

TTimerItem::TTimerItem(TTimerPool* aOwner, std::vector<TTimerItem*>* aList, int aIndex) {
  if (aOwner == nullptr || aList == nullptr) {
    throw fw::EInvalidOperation(ClassName() + u": Invalid Owner or List");
  }
  FOwner = aOwner;
  FList = aList;
  // Computed from the default 1000 ms interval, e.g. 1000/250 = 4 with a 250 ms pool. The divisor
  // and the result are both kept at least 1.
  FInternal = std::max<int32_t>(1, FInterval / std::max<int32_t>(1, aOwner->MinInterval()));
  if (aIndex >= 0 && aIndex < static_cast<int>(aList->size())) {
    aList->insert(aList->begin() + aIndex, this);
  } else {
    aList->push_back(this);
  }
}

TTimerItem::~TTimerItem() {
  // Items are found by pointer, so identifiers play no part in leaving the list.
  auto it = std::find(FList->begin(), FList->end(), this);
  if (it != FList->end()) FList->erase(it);
}

void TTimerItem::SetCallCount(int32_t Value) {
  // Every negative value collapses to -1. Since counters never go negative, -1 never matches in
  // Timer, which makes the timer unlimited.
  FCallCount = Value < -1 ? -1 : Value;
  if (FCallCount == 0) SetEnabled(false);
}

void TTimerItem::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  // A timer with no calls left stays disabled.
  if (Value && FCallCount == 0) return;
  FEnabled = Value;
  FCounter = 0;
  if (Value) {
    // A pool that went idle when its last enabled timer stopped must tick again; a running pool
    // keeps its rhythm so the other timers are not shifted.
    if (!FOwner->Active()) FOwner->UpdateTimer(true);
  } else if (FOwner->ActiveTimers() == 0) {
    // When the last enabled timer stops, the platform timer stops, but the message window is kept
    // for a later restart.
    FOwner->StopPlatformTimer();
  }
}

void TTimerItem::SetInterval(uint16_t Value) {
  const uint16_t minimum = FOwner->MinInterval();
  if (Value == 0) Value = minimum;
  // A zero minimum is rejected before dividing. With a 250 ms pool, 1000 gives HitValue 4 and 300
  // changes nothing.
  if (Value == FInterval || minimum == 0 || Value % minimum != 0) return;
  FInterval = Value;
  FInternal = Value / minimum;
  FCounter = 0;
}

void TTimerItem::Timer() {
  if (!FEnabled) return;
  FCounter = NextCount(FCounter);
  // With CallCount 3, the third call disables the timer and still reports Counter 3.
  if (FCounter == FCallCount) {
    // Disabled without restarting the count, so this last call still reports its number.
    FEnabled = false;
    if (FOwner->ActiveTimers() == 0) FOwner->StopPlatformTimer();
  }
  // The item's own handler takes precedence; only without one does the pool's OnTimer receive the
  // identifier and counter.
  if (FOnTimer) {
    FOnTimer(FOwner);
  } else if (FOwner->OnTimer()) {
    FOwner->OnTimer()(FOwner, FIdent, FCounter);
  }
}

// ---- TTimerPool ----

TTimerPool::TTimerPool(fw::TComponent* AOwner) : TCustomComponent(AOwner) {}

TTimerPool* TTimerPool::CreateRunTime(fw::TComponent* aOwner, TTimerInterval MinInterval) {
  auto* pool = new TTimerPool(aOwner);
  // A MinInterval of 0 becomes 1, so the divisions and modulo checks on FInterval never divide by
  // zero.
  pool->FInterval = MinInterval == 0 ? 1 : MinInterval;
  return pool;
}

TTimerPool::~TTimerPool() {
  BeforeDestruction();
  // Deleting every item stops the platform timer before the window is destroyed.
  ClearTimers();
  FHWND.reset();
}

void TTimerPool::SetMinInterval(TTimerInterval Value) {
  const auto state = ComponentState();
  // Outside loading and design the value is fixed; 0 is always ignored.
  if (!state.Contains(fw::csLoading) && !state.Contains(fw::csDesigning)) return;
  if (Value == 0) return;
  FInterval = Value;
}

int TTimerPool::IndexOf(uint16_t Ident) const {
  for (size_t i = 0; i < FList.size(); ++i) {
    if (FList[i]->FIdent == Ident) return static_cast<int>(i);
  }
  return -1;
}

TTimerItem* TTimerPool::GetTimer(uint16_t Ident) const {
  const int index = IndexOf(Ident);
  return index < 0 ? nullptr : FList[static_cast<size_t>(index)];
}

int TTimerPool::ActiveTimers() const {
  return static_cast<int>(
      std::count_if(FList.begin(), FList.end(), [](const TTimerItem* t) { return t->FEnabled; }));
}

int TTimerPool::AddTimer(uint16_t Ident, uint16_t wInterval, const fw::TNotifyEvent& CallProc) {
  if (IndexOf(Ident) >= 0) {
    throw fw::EListError(u"A timer with identifier " + fw::IntToStr(Ident) +
                         u" is already in the pool");
  }
  // With a 250 ms pool, 500 is accepted while 100 and 300 are refused.
  if (wInterval < FInterval || wInterval % FInterval != 0) {
    throw fw::EInvalidOperation(u"Interval not compatible with MinInterval property!");
  }
  // The item appends itself to FList and starts enabled with unlimited calls.
  auto* item = new TTimerItem(this, &FList, -1);
  item->FIdent = Ident;
  item->SetInterval(wInterval);
  item->FOnTimer = CallProc;
  try {
    // Restarting resets FPCounter to 1 for every timer. If no platform timer is available, the new
    // item is deleted, which removes it from FList, before the error propagates.
    UpdateTimer(true);
  } catch (...) {
    delete item;
    throw;
  }
  return IndexOf(Ident);
}

int TTimerPool::AddTimerExt(uint16_t Ident, uint16_t wInterval, int32_t iCallCount, bool bEnabled,
                            const fw::TNotifyEvent& CallProc) {
  // AddTimer has already started the platform timer. A call count of 0 or a false bEnabled then
  // disables the item, which stops the platform timer if no other timer is enabled.
  const int index = AddTimer(Ident, wInterval, CallProc);
  TTimerItem* item = FList[static_cast<size_t>(index)];
  item->SetCallCount(iCallCount);
  item->SetEnabled(bEnabled);
  return index;
}

void TTimerPool::RemoveTimer(uint16_t Ident) {
  TTimerItem* item = GetTimer(Ident);
  if (item == nullptr) return;
  // Tick skips all calls while FUpdate is nonzero.
  ++FUpdate;
  item->FEnabled = false;
  item->FOnTimer = nullptr;
  delete item;
  --FUpdate;
  // With disabled timers still listed, the platform timer keeps running only if SetEnabled or
  // Timer has not already stopped it.
  if (FList.empty()) StopPlatformTimer();
}

void TTimerPool::ClearTimers() {
  StopPlatformTimer();
  while (!FList.empty()) delete FList.back();
}

void TTimerPool::StopPlatformTimer() {
  // FActive is cleared even when no window exists yet.
  if (FHWND) FHWND->KillTimer(kPoolTimerId);
  FActive = false;
}

void TTimerPool::UpdateTimer(bool aRun) {
  // At design time no window or platform timer is created.
  if (ComponentState().Contains(fw::csDesigning)) return;
  if (!FHWND) {
    FHWND = std::make_unique<fw::TMessageWindow>(
        [this](uint32_t Msg, fw::WPARAM wParam, fw::LPARAM lParam) {
          return WndProc(Msg, wParam, lParam);
        });
  }
  StopPlatformTimer();
  if (aRun && ActiveTimers() > 0) {
    // A failed SetTimer leaves the pool inactive and raises EOutOfResources.
    if (!FHWND->SetTimer(kPoolTimerId, FInterval)) {
      throw fw::EOutOfResources(u"Not enough timers available");
    }
    FPCounter = 1;
    FActive = true;
  }
}

fw::LRESULT TTimerPool::WndProc(uint32_t Msg, fw::WPARAM wParam, fw::LPARAM) {
  // FFLag drops a tick that arrives while a handler is still running inside Tick.
  if (Msg == fw::WM_TIMER && wParam == kPoolTimerId && !FFLag) Tick();
  return 0;
}

void TTimerPool::Tick() {
  FFLag = true;
  if (FUpdate == 0) {
    // A handler may add or remove timers; walking by index over a list that may shrink keeps
    // every remaining timer reachable and never touches a freed one.
    for (size_t i = 0; i < FList.size(); ++i) {
      TTimerItem* item = FList[i];
      // FPCounter starts at 1, so a timer with HitValue 4 first runs on tick 4. At tick 6,
      // HitValue 3 is due and HitValue 4 is skipped.
      if (!item->FEnabled || FPCounter % item->FInternal != 0) continue;
      // Each call is guarded on its own: a handler that keeps failing must not starve the
      // timers behind it in the list.
      try {
        item->Timer();
      } catch (...) {
        // The failure is reported and the loop continues.
        HandleApplicationException(this);
      }
    }
  }
  // The tick counter advances even while calls are skipped.
  FPCounter = NextCount(FPCounter);
  FFLag = false;
}

}  // namespace kal
