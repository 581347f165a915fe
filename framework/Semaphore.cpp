/*
 * Counting semaphore built from a mutex and a condition variable. FCount is read and changed only
 * under FLock. WaitFor blocks until the count is above zero and takes one, and Release adds counts
 * up to FMaximum and wakes waiters.
 */
#include "framework/Semaphore.h"

#include <chrono>

#include "framework/Exceptions.h"

namespace kal::fw {

TSemaphore::TSemaphore(int32_t InitialCount, int32_t MaximumCount)
    : FCount(InitialCount), FMaximum(MaximumCount) {
  if (MaximumCount <= 0 || InitialCount < 0 || InitialCount > MaximumCount) {
    throw EInvalidOperation(u"A semaphore needs 0 <= initial count <= maximum count and a "
                            u"maximum above 0");
  }
}

TWaitResult TSemaphore::WaitFor(uint32_t Timeout) {
  std::unique_lock guard(FLock);
  const auto available = [this] { return FCount > 0; };
  if (Timeout == INFINITE) {
    // INFINITE waits with no deadline; wait_for gives false when the count is still zero at the
    // timeout, and nothing is taken.
    FAvailable.wait(guard, available);
  } else if (!FAvailable.wait_for(guard, std::chrono::milliseconds(Timeout), available)) {
    return wrTimeout;
  }
  --FCount;
  return wrSignaled;
}

bool TSemaphore::Release(int32_t Count) {
  // Notifying under the lock lets a released waiter destroy the semaphore at once.
  std::lock_guard guard(FLock);
  if (Count < 1 || Count > FMaximum - FCount) return false;
  FCount += Count;
  if (Count == 1) {
    FAvailable.notify_one();
  } else {
    FAvailable.notify_all();
  }
  return true;
}

}  // namespace kal::fw
