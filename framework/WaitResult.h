// The outcome of waiting for one of the framework's synchronisation objects.
#pragma once

#include <cstdint>

namespace kal::fw {

// A time-out of INFINITE waits without limit.
inline constexpr uint32_t INFINITE = 0xFFFFFFFFu;

enum TWaitResult : uint8_t {
  wrSignaled = 0,  // the object was signalled (an auto-reset event or a semaphore count was taken)
  wrTimeout = 1,   // the time-out passed first
  wrAbandoned = 2, // kept for callers that test it; these objects are never abandoned
  wrError = 3,
};

}  // namespace kal::fw
