#include "platform/windowing/fltk/FltkBackend.h"
#include "platform/windowing/WindowBackends.h"

namespace kal::platform {

// Kept apart from the backend so that code using the backend directly does not need the
// selection machinery linked in.
void RegisterFltkBackend() { RegisterGuiBackendFactory(&CreateFltkBackend); }

}  // namespace kal::platform
