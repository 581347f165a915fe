#include "platform/windowing/WindowBackends.h"
#include "platform/windowing/win32/Win32Backend.h"

namespace kal::platform {

// Kept apart from the backend so that code using the backend directly does not need the
// selection machinery linked in.
void RegisterWin32Backend() { RegisterGuiBackendFactory(&CreateWin32Backend); }

}  // namespace kal::platform
