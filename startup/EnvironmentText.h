// The value of an environment variable as text: the empty text when it is unset. POSIX
// environments carry UTF-8; Windows keeps them as UTF-16, read as such (the narrow copy the C
// library offers there is in the ANSI code page and loses what that page cannot hold).
#pragma once

#include "framework/Text.h"

namespace kal {

fw::String EnvironmentText(const char* Variable);

}  // namespace kal
