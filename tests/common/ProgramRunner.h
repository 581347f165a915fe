#pragma once

// Running a built program as a separate process, the way a person or a script runs it: a copy of
// it where a case wants it, an environment of the case's own, standard streams from and to files,
// and a wait with a limit. The same calls on every system; the system's part is in
// ProgramRunner_posix.h and ProgramRunner_win.h.

#if defined(_WIN32)
#include "common/ProgramRunner_win.h"
#else
#include "common/ProgramRunner_posix.h"
#endif
