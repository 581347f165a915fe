// The platform layer's per-thread last error. A platform call that fails returns its failure
// value and leaves a code here, so the caller can read why on the same thread without racing
// other threads that fail at the same time.
#pragma once

#include <cstdint>

namespace kal::platform {

// Error numbers that the portable platform code itself reports. The internet client's numbers
// keep the 12001-12033 range that the transfer engine's error texts are keyed on.
inline constexpr uint32_t ERROR_SUCCESS = 0;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr uint32_t ERROR_INTERNET_INVALID_URL = 12005;
inline constexpr uint32_t ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;

// The code left by the last failing platform call on this thread; ERROR_SUCCESS until one fails.
// Successful calls do not reset it.
uint32_t GetLastError();
void SetLastError(uint32_t code);

}  // namespace kal::platform
