// Opening a file the way the desktop's shell does with its "open" verb.
#pragma once

#include "framework/Text.h"

namespace kal::platform {

// Opens Path as a normal window would show it and returns at once; the caller never waits for
// what it started. False when nothing could be started (no such file, or the program or the
// desktop's opener could not be run); errno then holds the system's reason when one is known.
//
// On POSIX a program (an ELF executable or a script starting with "#!") gets its owner's execute
// bit and is started directly as a process of its own session, so it outlives the caller and
// leaves no zombie behind. Its input is /dev/null; its output and error stream are the caller's
// when they are terminals (so a user sees what it says) and /dev/null otherwise (so a pipe that
// someone reads from the caller is not held open by it). Anything else goes to the desktop's
// opener, xdg-open, started the same way with the path as its argument. The environment variable
// KALVENKA_OPENER names another opener command in place of xdg-open (the suites use it so that
// they need no desktop).
bool ShellOpen(const fw::String& Path);

}  // namespace kal::platform
