#include "platform/LocaleFormat.h"

#include <langinfo.h>
#include <locale.h>

#include <ctime>

namespace kal::platform {

namespace {

// The user's time locale as the environment names it, or the C locale when it names none that
// is installed. Created once; a locale object is safe to share between threads.
locale_t TimeLocale() {
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0)) l = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    return l;
  }();
  return locale;
}

fw::String FormatWith(fw::TDateTime value, nl_item item, const char* fallback) {
  uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  fw::DecodeDate(value, year, month, day);
  fw::DecodeTime(value, hour, minute, second, msec);
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  const locale_t locale = TimeLocale();
  const char* format = locale != static_cast<locale_t>(0) ? nl_langinfo_l(item, locale) : fallback;
  if (format == nullptr || format[0] == '\0') format = fallback;
  char buffer[128];
  const size_t n = locale != static_cast<locale_t>(0)
                       ? strftime_l(buffer, sizeof(buffer), format, &tm, locale)
                       : strftime(buffer, sizeof(buffer), format, &tm);
  return fw::FromUtf8(std::string_view(buffer, n));
}

}  // namespace

fw::String FormatShortDate(fw::TDateTime Value) { return FormatWith(Value, D_FMT, "%m/%d/%y"); }

fw::String FormatLongTime(fw::TDateTime Value) { return FormatWith(Value, T_FMT, "%H:%M:%S"); }

}  // namespace kal::platform
