// The desktop window backend on Windows: forms and controls as real windows of the system
// (user32, gdi32 and the common controls), modal runs on the system's message loop, and text
// measured by GDI in the dialog font.
#pragma once

#include <memory>
#include <filesystem>

#include "framework/WindowBackend.h"

namespace kal::platform {

// Registers the window classes, makes the hidden wake-up window that lets the framework's
// messages for the main thread wake the system's loop, and makes the backend; null when no
// window can be created (no desktop to show windows on). Call on the main thread.
std::unique_ptr<fw::TWindowBackend> CreateWin32Backend();

// Registers CreateWin32Backend as the GUI backend factory (WindowBackends.h).
void RegisterWin32Backend();

// The system's window handle (an HWND) of a control's peer while the Win32 backend is the
// installed one; null otherwise.
void* Win32PeerWindow(const fw::TControl* Control);

// Serves the system's messages for at most TimeoutMs (-1: until the next framework timer, or
// without limit when none is set), then the framework's messages. The step of every modal run.
void Win32PumpOnce(int TimeoutMs);

// Writes a shown window (an HWND), its frame included, as it is on the screen, as an RGB PNG.
// False with nothing written when the pixels cannot be read or the file cannot be written.
bool Win32SaveWindowPng(void* Window, const std::filesystem::path& Path);

}  // namespace kal::platform
