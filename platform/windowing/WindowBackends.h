// Choosing the window backend of the program. The GUI backend lives in its own library and
// registers a factory here, so this code needs no toolkit; the terminal backend serves a text
// console; the headless backend (HeadlessBackend.h) serves tests.
//
// Selection: KALVENKA_UI=gui|terminal|headless when set (a GUI that cannot open its display then
// falls back to the terminal); otherwise the GUI when a factory is registered and it reaches a
// display, else the terminal.
// On Windows the desktop is always reachable and there is no terminal backend: the headless
// backend on KALVENKA_UI=headless, the GUI otherwise (EInvalidOperation when no GUI factory is
// registered or it cannot make its windows).
#pragma once

#include <functional>
#include <memory>

#include "framework/WindowBackend.h"

namespace kal::platform {

// Makes the GUI backend, or returns null when no display can be reached.
using TGuiBackendFactory = std::function<std::unique_ptr<fw::TWindowBackend>()>;
void RegisterGuiBackendFactory(TGuiBackendFactory Factory);

// The terminal backend, writing to stderr: a form with a progress bar is one line updated in
// place (on a terminal; elsewhere a new line whenever the percentage changes), any other form is
// printed with its title, texts and buttons and confirmed with Enter; Esc or Ctrl-C cancels. With
// stdin not a terminal it never waits for a key: a modal dialog is confirmed at once.
std::unique_ptr<fw::TWindowBackend> CreateTerminalBackend();

enum TUiKind : uint8_t { uiGui, uiTerminal, uiHeadless };

// The backend the selection rules pick; KindOut (when given) receives which one it is.
std::unique_ptr<fw::TWindowBackend> CreateWindowBackend(TUiKind* KindOut = nullptr);
// Creates the selected backend and installs it for the process (fw::SetWindowBackend).
TUiKind InstallWindowBackend();

}  // namespace kal::platform
