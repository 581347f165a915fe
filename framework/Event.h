// An event that threads wait for: manual reset (stays signalled until reset, releases every
// waiter) or auto reset (each signal releases exactly one waiter and is consumed by it).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "framework/Object.h"
#include "framework/WaitResult.h"

namespace kal::fw {

class TEvent : public TObject {
 public:
  explicit TEvent(bool ManualReset = true, bool InitialState = false);

  void SetEvent();
  void ResetEvent();
  // Waits up to Timeout ms (INFINITE: no limit); 0 only tests the state.
  TWaitResult WaitFor(uint32_t Timeout = INFINITE);

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  const bool FManualReset;
  bool FSignaled;
};

}  // namespace kal::fw
