// How the user's locale writes dates, times and decimal numbers: the separators and orders that
// settings texts need, and the locale's own short date and time forms for human-readable text.
// Read afresh at every call from the environment (LC_ALL, LC_TIME, LC_NUMERIC, LANG).
#pragma once

#include <cstdint>

#include "framework/DateTime.h"
#include "framework/Text.h"

namespace kal::platform {

enum TDateOrder : uint8_t { doMDY, doDMY, doYMD };

struct TLocaleFormats {
  TDateOrder DateOrder = doMDY;
  fw::Char DateSeparator = u'/';
  fw::Char TimeSeparator = u':';
  // A 12-hour clock writes TimeAMString or TimePMString after the time.
  bool TwelveHour = false;
  fw::String TimeAMString = u"AM";
  fw::String TimePMString = u"PM";
  fw::Char DecimalSeparator = u'.';
};

TLocaleFormats UserLocaleFormats();

// The date part in the locale's short date form (e.g. "03/14/24" in the C locale), as the log
// file and other human-readable texts show it.
fw::String FormatShortDate(fw::TDateTime Value);
// The time of day in the locale's time form (e.g. "13:05:09" in the C locale).
fw::String FormatLongTime(fw::TDateTime Value);

}  // namespace kal::platform
