/*
 * All clocks read `std::chrono::steady_clock`. `GetTickCount` keeps the low 32 bits of the
 * millisecond count, and the performance counter counts nanoseconds.
 */
#include "framework/TickCount.h"

#include <chrono>
#include <thread>

namespace kal::fw {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

uint64_t GetTickCount64() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
          .count());
}

int64_t QueryPerformanceCounter() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Matches the nanosecond units of `QueryPerformanceCounter`.
int64_t QueryPerformanceFrequency() { return 1'000'000'000; }

void Sleep(uint32_t Milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

}  // namespace kal::fw
