/*
 * Implements a recursive lock on a mutex and condition variable: FOwner and FDepth, guarded by
 * FLock, record which thread holds the section and how many times it has entered. Enter and
 * TryEnter wait until FDepth falls to zero. Leave counts down and wakes one waiter when the
 * outermost entry ends.
 */
#include "framework/CriticalSection.h"

#include <chrono>

#include "framework/Exceptions.h"

namespace kal::fw {

void TCriticalSection::Enter() {
  const auto self = std::this_thread::get_id();
  std::unique_lock guard(FLock);
  // When the holder enters again, only the count goes up; waiting here would leave the thread
  // blocked on itself forever.
  if (FDepth > 0 && FOwner == self) {
    ++FDepth;
    return;
  }
  FFreed.wait(guard, [this] { return FDepth == 0; });
  FOwner = self;
  FDepth = 1;
}

void TCriticalSection::Leave() {
  // Notifying under the lock lets the next holder destroy the section as soon as it has it.
  std::lock_guard guard(FLock);
  if (FDepth == 0 || FOwner != std::this_thread::get_id()) {
    throw EInvalidOperation(u"A critical section was left by a thread that does not hold it");
  }
  // Inner leaves only count down; the owner is kept until the depth reaches zero.
  if (--FDepth > 0) return;
  FOwner = std::thread::id();
  FFreed.notify_one();
}

bool TCriticalSection::TryEnter() { return TryEnter(0); }

bool TCriticalSection::TryEnter(uint32_t Timeout) {
  const auto self = std::this_thread::get_id();
  std::unique_lock guard(FLock);
  if (FDepth > 0 && FOwner == self) {
    ++FDepth;
    return true;
  }
  // The predicate form returns false only if the section is still held when the time runs out, so
  // a Timeout of 0 just tests it once.
  if (!FFreed.wait_for(guard, std::chrono::milliseconds(Timeout), [this] { return FDepth == 0; })) {
    return false;
  }
  FOwner = self;
  FDepth = 1;
  return true;
}

}  // namespace kal::fw
