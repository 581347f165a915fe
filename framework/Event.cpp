#include "framework/Event.h"

#include <chrono>

namespace kal::fw {

TEvent::TEvent(bool ManualReset, bool InitialState)
    : FManualReset(ManualReset), FSignaled(InitialState) {}

void TEvent::SetEvent() {
  // Notifying under the lock lets a released waiter destroy the event at once, as callers of the
  // platform's events are used to doing.
  std::lock_guard guard(FLock);
  FSignaled = true;
  // An auto-reset signal is consumed by one waiter, so waking more would only make them sleep again.
  if (FManualReset) {
    FChanged.notify_all();
  } else {
    FChanged.notify_one();
  }
}

void TEvent::ResetEvent() {
  std::lock_guard guard(FLock);
  FSignaled = false;
}

TWaitResult TEvent::WaitFor(uint32_t Timeout) {
  std::unique_lock guard(FLock);
  const auto signaled = [this] { return FSignaled; };
  if (Timeout == INFINITE) {
    FChanged.wait(guard, signaled);
  } else if (!FChanged.wait_for(guard, std::chrono::milliseconds(Timeout), signaled)) {
    return wrTimeout;
  }
  if (!FManualReset) FSignaled = false;
  return wrSignaled;
}

}  // namespace kal::fw
