// The framework's exclusive lock. Like the platform's critical section it is recursive: the
// thread that holds it may enter again and must leave as often as it entered. Waiting may be
// bounded (TryEnter with a time-out), which the download queue relies on to keep its two locks
// from blocking each other for good.
//
// The class also meets the standard Lockable requirements, so std::lock_guard and
// std::unique_lock work with it as well as TCriticalSectionGuard.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "framework/Object.h"

namespace kal::fw {

class TCriticalSection : public TObject {
 public:
  TCriticalSection() = default;

  void Enter();
  // Raises EInvalidOperation when the calling thread does not hold the lock.
  void Leave();
  bool TryEnter();
  // Waits up to Timeout ms for the lock; true when the calling thread now holds it.
  bool TryEnter(uint32_t Timeout);

  // Alternative names used by older code.
  void Acquire() { Enter(); }
  void Release() { Leave(); }

  // Lockable.
  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

 private:
  std::mutex FLock;
  std::condition_variable FFreed;
  std::thread::id FOwner;
  uint32_t FDepth = 0;
};

// Holds a critical section for the lifetime of the guard.
class TCriticalSectionGuard {
 public:
  explicit TCriticalSectionGuard(TCriticalSection& Section) : FSection(Section) { FSection.Enter(); }
  ~TCriticalSectionGuard() { FSection.Leave(); }
  TCriticalSectionGuard(const TCriticalSectionGuard&) = delete;
  TCriticalSectionGuard& operator=(const TCriticalSectionGuard&) = delete;

 private:
  TCriticalSection& FSection;
};

}  // namespace kal::fw
