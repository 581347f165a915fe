// The desktop window backend over FLTK on an X display.
#pragma once

#include <memory>

#include "framework/WindowBackend.h"

namespace kal::platform {

// Opens the display (FltkDisplay.h), loads the dialog font and makes the backend; null when no
// display can be reached, so the caller falls back to the terminal.
std::unique_ptr<fw::TWindowBackend> CreateFltkBackend();

// Registers CreateFltkBackend as the GUI backend factory (WindowBackends.h).
void RegisterFltkBackend();

}  // namespace kal::platform
