#include "startup/GuiToolkit.h"

#include "platform/windowing/fltk/FltkBackend.h"

namespace kal {

void RegisterGuiToolkit() { platform::RegisterFltkBackend(); }

}  // namespace kal
