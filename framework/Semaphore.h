// A counting semaphore with a maximum count, as the platform offers it: each wait takes one
// count, Release gives counts back but never beyond the maximum.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "framework/Object.h"
#include "framework/WaitResult.h"

namespace kal::fw {

class TSemaphore : public TObject {
 public:
  // Raises EInvalidOperation unless 0 <= InitialCount <= MaximumCount and MaximumCount > 0.
  TSemaphore(int32_t InitialCount, int32_t MaximumCount);

  TWaitResult WaitFor(uint32_t Timeout = INFINITE);
  // Returns false and changes nothing when the count would pass the maximum or Count < 1.
  bool Release(int32_t Count = 1);

  int32_t MaximumCount() const { return FMaximum; }

 private:
  std::mutex FLock;
  std::condition_variable FAvailable;
  int32_t FCount;
  const int32_t FMaximum;
};

// Takes one count for the lifetime of the guard (waiting without limit) and gives it back.
class TSemaphoreGuard {
 public:
  explicit TSemaphoreGuard(TSemaphore& Semaphore) : FSemaphore(Semaphore) { FSemaphore.WaitFor(); }
  ~TSemaphoreGuard() { FSemaphore.Release(); }
  TSemaphoreGuard(const TSemaphoreGuard&) = delete;
  TSemaphoreGuard& operator=(const TSemaphoreGuard&) = delete;

 private:
  TSemaphore& FSemaphore;
};

}  // namespace kal::fw
