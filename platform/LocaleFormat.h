// Dates and times in the user's locale, as the log file and other human-readable texts show them.
#pragma once

#include "framework/DateTime.h"
#include "framework/Text.h"

namespace kal::platform {

// The date part in the locale's short date form (e.g. "03/14/24" in the C locale).
fw::String FormatShortDate(fw::TDateTime Value);
// The time of day in the locale's time form (e.g. "13:05:09" in the C locale).
fw::String FormatLongTime(fw::TDateTime Value);

}  // namespace kal::platform
