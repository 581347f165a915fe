#include "startup/GuiToolkit.h"

#include "platform/windowing/win32/Win32Backend.h"

namespace kal {

void RegisterGuiToolkit() { platform::RegisterWin32Backend(); }

}  // namespace kal
