// The process's link to the dial-up service: its two libraries are loaded on the first
// availability check and the outcome is kept for the life of the process (or until UnloadRas).
// A missing programming library, or any one missing entry point of the list, makes dial-up
// support unavailable as a whole, so callers that find it available may use every programming
// entry point; the dialog entry points exist only when the dialog library loaded.
//
// Used from the main thread only.
#pragma once

#include <cstdint>

#include "framework/Text.h"

namespace kal {

// The service's entry points, in the order they are looked up.
enum TRasFunction : uint8_t {
  rfRasDial,
  rfRasEnumConnections,
  rfRasEnumEntries,
  rfRasGetConnectStatus,
  rfRasGetErrorString,
  rfRasHangUp,
  rfRasGetEntryDialParams,
  rfRasPhonebookDlg,
  rfRasDialDlg,
  rfRasEntryDlg,
  rfRasMonitorDlg,
  rfRasFunctionCount
};

// Whether dial-up support is available; the first call loads the libraries.
bool IsRasAvailable();
// The outcome of loading so far, without loading: false before the first availability check.
bool IsRasLoaded();
// Whether the entry point was found by the last load.
bool RasFunctionPresent(TRasFunction Function);
// Releases the libraries (when available) and forgets the outcome, so that the next availability
// check loads again. For program shut-down and for tests that change the service.
void UnloadRas();

// The text of a dial-up error number: the service's own text, else "Unknown Error # <n>" when it
// cannot describe the number, or "Unknown RAS error # <n>" when it cannot describe errors at all.
fw::String RasErrorString(uint32_t Error);

// Hangs up through a new dial-up wrapper when dial-up support is available; the result is that
// availability. A new wrapper holds no connection of its own, so nothing is actually hung up.
bool HangUpDialUp();

}  // namespace kal
