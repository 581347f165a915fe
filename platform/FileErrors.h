// General error numbers of file and registry operations, reported through the per-thread last
// error (LastError.h) by the profile-file routines, the atomic file writer and the registry store.
// Windows supplies the same names from its system headers.
#pragma once

#include <cstdint>

// ERROR_FILE_NOT_FOUND and ERROR_ACCESS_DENIED are declared with the internet client's numbers.
#include "platform/InternetClient.h"

#if !defined(_WIN32)
namespace kal::platform {

inline constexpr int32_t ERROR_WRITE_FAULT = 29;
inline constexpr int32_t ERROR_READ_FAULT = 30;
inline constexpr int32_t ERROR_DISK_FULL = 112;
inline constexpr int32_t ERROR_MORE_DATA = 234;
inline constexpr int32_t ERROR_NO_MORE_ITEMS = 259;
inline constexpr int32_t ERROR_BADDB = 1009;
inline constexpr int32_t ERROR_BADKEY = 1010;
inline constexpr int32_t ERROR_KEY_DELETED = 1018;

}  // namespace kal::platform
#endif

namespace kal::platform {

// The error number above that best describes a C library errno value.
uint32_t ErrorFromErrno(int err);

}  // namespace kal::platform
