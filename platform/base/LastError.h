// The platform layer's per-thread last error. A platform call that fails returns its failure
// value and leaves a code here, so the caller can read why on the same thread without racing
// other threads that fail at the same time.
#pragma once

#include <cstdint>

#include "platform/internet/InternetErrors.h"

namespace kal::platform {

// General error numbers that the portable platform code reports beside the internet client's
// own (InternetErrors.h): the client, profile files, the atomic file writer and the registry
// store, with the system's values on every system. Like the internet client's
// numbers they are signed 32-bit, as the system defines them and as the registry calls return
// them; the last error holds them as unsigned, so compare it with static_cast<uint32_t>(...).
inline constexpr int32_t ERROR_SUCCESS = 0;
inline constexpr int32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr int32_t ERROR_ACCESS_DENIED = 5;
inline constexpr int32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr int32_t ERROR_NO_MORE_FILES = 18;
inline constexpr int32_t ERROR_WRITE_FAULT = 29;
inline constexpr int32_t ERROR_READ_FAULT = 30;
inline constexpr int32_t ERROR_NOT_SUPPORTED = 50;
inline constexpr int32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr int32_t ERROR_DISK_FULL = 112;
inline constexpr int32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr int32_t ERROR_MORE_DATA = 234;
inline constexpr int32_t ERROR_NO_MORE_ITEMS = 259;
inline constexpr int32_t ERROR_BADDB = 1009;
inline constexpr int32_t ERROR_BADKEY = 1010;
inline constexpr int32_t ERROR_KEY_DELETED = 1018;

}  // namespace kal::platform

namespace kal::platform {

// The code left by the last failing platform call on this thread; ERROR_SUCCESS until one fails.
// Successful calls do not reset it.
uint32_t GetLastError();
void SetLastError(uint32_t code);

}  // namespace kal::platform
