#include "platform/environment/LocaleFormats.h"

#include <langinfo.h>
#include <locale.h>

#include <ctime>
#include <string>
#include <string_view>

namespace kal::platform {

namespace {

// The user's locale for the given categories as the environment names it, or the C locale when
// it names none that is installed. Every reading of the locale goes through here.
class TUserLocale {
 public:
  explicit TUserLocale(int categories) {
    FLocale = newlocale(categories, "", static_cast<locale_t>(0));
    if (FLocale == static_cast<locale_t>(0)) FLocale = newlocale(categories, "C", static_cast<locale_t>(0));
  }
  ~TUserLocale() {
    if (Valid()) freelocale(FLocale);
  }
  TUserLocale(const TUserLocale&) = delete;
  TUserLocale& operator=(const TUserLocale&) = delete;

  bool Valid() const { return FLocale != static_cast<locale_t>(0); }
  locale_t Handle() const { return FLocale; }
  // One item of the locale's data, or fallback when there is no locale or the item is empty.
  std::string_view Info(nl_item item, std::string_view fallback = {}) const {
    const char* text = Valid() ? nl_langinfo_l(item, FLocale) : nullptr;
    return text == nullptr || text[0] == '\0' ? fallback : std::string_view(text);
  }

 private:
  locale_t FLocale;
};

// The first ASCII character of a format that is neither a space nor part of a "%" conversion.
fw::Char SeparatorIn(std::string_view format, fw::Char fallback) {
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%') {
      ++i;
      continue;
    }
    const auto c = static_cast<unsigned char>(format[i]);
    if (c != ' ' && c < 0x80) return static_cast<fw::Char>(c);
  }
  return fallback;
}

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

// Writes value with the locale's form for item (D_FMT or T_FMT); fallback stands in for a form
// the locale does not give.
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
  const TUserLocale locale(LC_TIME_MASK);
  const std::string format(locale.Info(item, fallback));
  char buffer[128];
  const size_t n = locale.Valid() ? strftime_l(buffer, sizeof(buffer), format.c_str(), &tm, locale.Handle())
                                  : strftime(buffer, sizeof(buffer), format.c_str(), &tm);
  return fw::FromUtf8(std::string_view(buffer, n));
}

}  // namespace

TLocaleFormats UserLocaleFormats() {
  TLocaleFormats f;
  const TUserLocale loc(LC_TIME_MASK | LC_NUMERIC_MASK);
  if (!loc.Valid()) return f;

  // Only the letters after "%" matter for the order; "%d.%m.%Y" and "%m/%d/%y" are typical.
  std::string conversions;
  const std::string_view dateFormat = loc.Info(D_FMT);
  for (size_t i = 0; i + 1 < dateFormat.size(); ++i) {
    if (dateFormat[i] == '%') conversions += dateFormat[++i];
  }
  if (dateFormat == "%D") conversions = "mdy";
  if (dateFormat == "%F") conversions = "Ymd";
  f.DateOrder = OrderIn(conversions);
  f.DateSeparator = dateFormat == "%F" ? u'-' : SeparatorIn(dateFormat, u'/');

  const std::string_view timeFormat = loc.Info(T_FMT);
  f.TimeSeparator = SeparatorIn(timeFormat, u':');
  f.TwelveHour = timeFormat.find("%I") != std::string_view::npos ||
                 timeFormat.find("%r") != std::string_view::npos;
  const std::string_view am = loc.Info(AM_STR);
  const std::string_view pm = loc.Info(PM_STR);
  if (!am.empty()) f.TimeAMString = fw::FromUtf8(am);
  if (!pm.empty()) f.TimePMString = fw::FromUtf8(pm);
  if (f.TwelveHour && (am.empty() || pm.empty())) f.TwelveHour = false;

  const std::string_view radix = loc.Info(RADIXCHAR);
  if (radix.size() == 1) f.DecimalSeparator = static_cast<fw::Char>(radix[0]);
  return f;
}

fw::String FormatShortDate(fw::TDateTime Value) { return FormatWith(Value, D_FMT, "%m/%d/%y"); }

fw::String FormatLongTime(fw::TDateTime Value) { return FormatWith(Value, T_FMT, "%H:%M:%S"); }

}  // namespace kal::platform
