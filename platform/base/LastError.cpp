/*
 * Keeps the last error thread_local, so each thread reads only codes its own calls set.
 */
#include "platform/base/LastError.h"

namespace kal::platform {

namespace {
thread_local uint32_t tLastError = ERROR_SUCCESS;
}  // namespace

uint32_t GetLastError() { return tLastError; }

void SetLastError(uint32_t code) { tLastError = code; }

}  // namespace kal::platform
