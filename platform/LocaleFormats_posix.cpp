/*
 * Reads the user's date, time and number conventions from the POSIX locale into a TLocaleFormats.
 * UserLocaleFormats opens a locale from the environment. From its date format it takes the
 * day/month/year order through OrderIn and the separator through SeparatorIn. From its time format
 * it takes the time separator, 12-hour use and the AM/PM strings, and it copies a single-byte
 * radix. A field it cannot derive keeps the value TLocaleFormats starts with.
 */
#include "platform/LocaleFormats.h"

#include <langinfo.h>
#include <locale.h>

#include <string_view>

namespace kal::platform {

namespace {

// The first ASCII character of a format that is neither a space nor part of a "%" conversion.
fw::Char SeparatorIn(std::string_view format, fw::Char fallback) {
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%') {
      // Skips the conversion letter, so "%d.%m.%Y" yields '.', while "%D" has no literal character
      // and yields the fallback.
      ++i;
      continue;
    }
    const auto c = static_cast<unsigned char>(format[i]);
    if (c != ' ' && c < 0x80) return static_cast<fw::Char>(c);
  }
  return fallback;
}

// A year letter ahead of both others gives YMD; otherwise a day before the month gives DMY, and
// anything else, including no letters at all, gives MDY. For example, "dmY" gives DMY.
TDateOrder OrderIn(std::string_view format) {
  const size_t d = format.find_first_of("de");
  const size_t m = format.find_first_of("mbB");
  const size_t y = format.find_first_of("yYC");
  if (y != std::string_view::npos && (d == std::string_view::npos || y < d) &&
      (m == std::string_view::npos || y < m)) {
    return doYMD;
  }
  if (d != std::string_view::npos && m != std::string_view::npos && d < m) return doDMY;
  return doMDY;
}

}  // namespace

TLocaleFormats UserLocaleFormats() {
  TLocaleFormats f;
  locale_t loc = newlocale(LC_TIME_MASK | LC_NUMERIC_MASK, "", nullptr);
  if (loc == nullptr) loc = newlocale(LC_TIME_MASK | LC_NUMERIC_MASK, "C", nullptr);
  // With neither locale available, every field keeps its default.
  if (loc == nullptr) return f;

  // Only the letters after "%" matter for the order; "%d.%m.%Y" and "%m/%d/%y" are typical.
  std::string conversions;
  const std::string_view dateFormat = nl_langinfo_l(D_FMT, loc);
  for (size_t i = 0; i + 1 < dateFormat.size(); ++i) {
    if (dateFormat[i] == '%') conversions += dateFormat[++i];
  }
  // %D and %F are composite conversions whose single letter says nothing about order; they stand
  // for month/day/year and year-month-day.
  if (dateFormat == "%D") conversions = "mdy";
  if (dateFormat == "%F") conversions = "Ymd";
  f.DateOrder = OrderIn(conversions);
  f.DateSeparator = dateFormat == "%F" ? u'-' : SeparatorIn(dateFormat, u'/');

  const std::string_view timeFormat = nl_langinfo_l(T_FMT, loc);
  f.TimeSeparator = SeparatorIn(timeFormat, u':');
  f.TwelveHour = timeFormat.find("%I") != std::string_view::npos ||
                 timeFormat.find("%r") != std::string_view::npos;
  const std::string_view am = nl_langinfo_l(AM_STR, loc);
  const std::string_view pm = nl_langinfo_l(PM_STR, loc);
  if (!am.empty()) f.TimeAMString = fw::FromUtf8(am);
  if (!pm.empty()) f.TimePMString = fw::FromUtf8(pm);
  // A 12-hour clock is reported only when the locale names both halves of the day.
  if (f.TwelveHour && (am.empty() || pm.empty())) f.TwelveHour = false;

  const std::string_view radix = nl_langinfo_l(RADIXCHAR, loc);
  if (radix.size() == 1) f.DecimalSeparator = static_cast<fw::Char>(radix[0]);
  // Each view from nl_langinfo_l points into this locale's data, so all of them are used before it
  // is freed.
  freelocale(loc);
  return f;
}

}  // namespace kal::platform
