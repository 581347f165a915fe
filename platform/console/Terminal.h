// What webget needs to know about the terminal it runs in, and the interrupt key.
#pragma once

namespace kal {

// True when standard error is a terminal, so progress can be redrawn in place.
bool ErrorOutputIsTerminal();

// The width of the terminal behind standard error in columns; 80 when it cannot be told.
int TerminalColumns();

// From now on an interrupt (Ctrl-C) or a termination request only sets a flag that the run
// polls, so the run can stop its transfers and finish the files it has.
void WatchInterrupts();
bool InterruptRequested();

}  // namespace kal
