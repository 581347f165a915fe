// Text forms of floating-point numbers, dates and times for stored settings: floats with a fixed
// "." (so a file written under one locale reads back under any other) or with the locale's
// decimal separator, and dates and times in the user's locale.
//
// Dates are written with four-digit years and two-digit days and months in the locale's order and
// with its separator; times as hours, minutes and seconds on the locale's clock. Unreadable text
// raises EConvertError naming it.
#pragma once

#include "framework/DateTime.h"
#include "framework/Text.h"
#include "platform/environment/LocaleFormats.h"

namespace kal {

using fw::String;

// General format with up to 15 significant digits: "1.5", "0.001", "1E20", "-2.5E-7".
String FloatToStrDot(double value);
// Reads that form back (also "1e+20", surrounding spaces); anything else raises EConvertError.
double StrToFloatDot(std::u16string_view text);

// The same with the locale's decimal separator.
String FloatToStrLocale(double value, const platform::TLocaleFormats& formats);
double StrToFloatLocale(std::u16string_view text, const platform::TLocaleFormats& formats);

String DateToStr(fw::TDateTime value, const platform::TLocaleFormats& formats);
String TimeToStr(fw::TDateTime value, const platform::TLocaleFormats& formats);
// The date, then the time unless it is exactly midnight.
String DateTimeToStr(fw::TDateTime value, const platform::TLocaleFormats& formats);

// Day, month and year in the locale's order; a two-digit year lies within 50 years of today.
fw::TDateTime StrToDate(std::u16string_view text, const platform::TLocaleFormats& formats);
// Hours and minutes, optionally seconds and milliseconds, and an AM/PM marker.
fw::TDateTime StrToTime(std::u16string_view text, const platform::TLocaleFormats& formats);
// A date, optionally followed by a space and a time.
fw::TDateTime StrToDateTime(std::u16string_view text, const platform::TLocaleFormats& formats);

}  // namespace kal
