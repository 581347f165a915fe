// How the user's locale writes dates, times and decimal numbers, as far as settings texts need it.
// Read afresh at every call from the environment (LC_ALL, LC_TIME, LC_NUMERIC, LANG).
#pragma once

#include <cstdint>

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

}  // namespace kal::platform
