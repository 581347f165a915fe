// Monotonic clocks. None of them follows changes of the wall clock, so intervals measured with
// them stay right when the user or a time service sets the clock.
#pragma once

#include <cstdint>

namespace kal::fw {

// Milliseconds since an arbitrary fixed moment (system start on POSIX), wrapping about every
// 49.7 days. Differences taken as uint32_t stay right across one wrap.
uint32_t GetTickCount();
uint64_t GetTickCount64();

// A high-resolution counter and its ticks per second.
int64_t QueryPerformanceCounter();
int64_t QueryPerformanceFrequency();

// Suspends the calling thread for about Milliseconds ms.
void Sleep(uint32_t Milliseconds);

}  // namespace kal::fw
