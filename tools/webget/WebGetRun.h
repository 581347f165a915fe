// One run of webget: sets up a web download component from the options, runs its queue on the
// background thread while this (the main) thread serves the component's notifications, and
// judges the outcome by the main job.
#pragma once

#include <ostream>

#include "tools/webget/WebGetOptions.h"

namespace kal {

struct TWebGetConsole {
  std::ostream& Out;
  std::ostream& Err;
  // Standard error is a terminal: progress is redrawn in place.
  bool Terminal = false;
  int Columns = 80;
};

// Returns the exit status: 0 when the main job completed without error (and its result was
// written, unless nothing was to be written), 1 when it failed, 2 when a file named on the
// command line could not be used.
int RunWebGet(const TWebGetOptions& Options, const TWebGetConsole& Console);

}  // namespace kal
