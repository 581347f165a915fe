// One run of webget: sets up a web download component from the options, runs its queue on the
// background thread while this (the main) thread serves the component's notifications, and
// judges the outcome by the jobs of the URLs asked for.
#pragma once

#include <istream>
#include <ostream>

#include "tools/webget/WebGetOptions.h"

namespace kal {

struct TWebGetConsole {
  // Where "-i -" reads its URLs.
  std::istream& In;
  std::ostream& Out;
  std::ostream& Err;
  // Standard error is a terminal: progress is redrawn in place.
  bool Terminal = false;
  int Columns = 80;
};

// Returns the exit status: 0 when every URL's job completed without error (and its result was
// written, unless nothing was to be written), 1 when any failed, 2 when a file named on the
// command line could not be used or the URLs do not go with the options, 3 when every URL's job
// completed but some requisites of their pages did not, 128 + the signal's number when a signal
// stopped the run.
int RunWebGet(const TWebGetOptions& Options, const TWebGetConsole& Console);

}  // namespace kal
