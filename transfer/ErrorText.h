// Texts for the codes a download item records: internet client errors and refused HTTP statuses.
// Both are pure functions of the code and the current string table, safe on any thread.
#pragma once

#include <cstdint>

#include "framework/Text.h"

namespace kal {

// The text of an internet client error; "Internet Error: <code>" for a code without its own text.
fw::String InternetErrorText(int32_t code);

// The text of a refused HTTP status; "HTTP Error: <code>" for a status without its own text.
fw::String HttpErrorText(int32_t code);

}  // namespace kal
