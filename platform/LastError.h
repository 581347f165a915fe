// The platform layer's per-thread last error. A platform call that fails returns its failure
// value and leaves a code here, so the caller can read why on the same thread without racing
// other threads that fail at the same time.
#pragma once

#include <cstdint>

#include "platform/InternetErrors.h"

#if !defined(_WIN32)
namespace kal::platform {

// General error numbers that the portable platform code reports beside the internet client's
// own (InternetErrors.h). Windows supplies the same names from its system headers.
inline constexpr int32_t ERROR_SUCCESS = 0;
inline constexpr int32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr int32_t ERROR_INSUFFICIENT_BUFFER = 122;

}  // namespace kal::platform
#endif

namespace kal::platform {

// The code left by the last failing platform call on this thread; ERROR_SUCCESS until one fails.
// Successful calls do not reset it.
uint32_t GetLastError();
void SetLastError(uint32_t code);

}  // namespace kal::platform
