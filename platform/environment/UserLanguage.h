// The language the user reads programs' texts in, so that a program with translated texts can
// pick them. Read afresh at every call.
#pragma once

#include <string>

namespace kal::platform {

// The language's two- or three-letter code in lower case ("cs", "en"); empty when the system
// names none (the C locale on POSIX). POSIX: the first of LC_ALL, LC_MESSAGES and LANG that is set
// and not empty, up to its territory, code set or modifier ("cs_CZ.UTF-8" and "cs@euro" are "cs").
// Windows: the user's interface language, which the system's own dialogs follow.
std::string UserInterfaceLanguage();

}  // namespace kal::platform
