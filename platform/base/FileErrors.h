// How file and registry operations name a C library failure in the per-thread last error. The
// error numbers themselves are the general ones of LastError.h.
#pragma once

#include <cstdint>

#include "platform/base/LastError.h"

namespace kal::platform {

// The error number that best describes a C library errno value.
uint32_t ErrorFromErrno(int err);

}  // namespace kal::platform
