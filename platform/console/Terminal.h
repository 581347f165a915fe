// What webget needs to know about the terminal it runs in, and the interrupt key.
#pragma once

#include <cstdint>
#include <string>

namespace kal {

// True when standard error is a terminal, so progress can be redrawn in place.
bool ErrorOutputIsTerminal();

// The width of the terminal behind standard error in columns; 80 when it cannot be told.
int TerminalColumns();

// From now on an interrupt (Ctrl-C) or a termination request sets a flag that the run polls, so
// the run can stop its transfers and finish the files it has. A run whose thread is busy with work
// that does not look at the flag (a big page being analysed) must still end promptly: when the run
// has not settled GraceMs after the request, the process writes Farewell to standard error and
// ends at once with InterruptExitStatus(). Call once.
void WatchInterrupts(uint32_t GraceMs, std::string Farewell);
bool InterruptRequested();
// 128 + the number of the first signal that asked to stop: 130 for an interrupt, 143 for a
// termination request; 0 when none came.
int InterruptExitStatus();
// The run is over and reports its own end: from now on a request only sets the flag.
void SettleInterrupts();

}  // namespace kal
