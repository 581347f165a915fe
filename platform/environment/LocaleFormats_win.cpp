// The user's locale formats from the system's locale settings, read at every call.
#include "platform/environment/LocaleFormats.h"

#include "platform/base/WindowsApi.h"

namespace kal::platform {

namespace {

// GetLocaleInfoW answers the length including the closing NUL, or 0 on failure, so 1 or less means
// nothing usable and gives an empty string. A separator "." answers 2 and keeps 1 character. A
// value too long for the 128 characters also fails and comes back empty.
fw::String LocaleText(LCTYPE type) {
  wchar_t buffer[128];
  const int length = GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buffer, 128);
  if (length <= 1) return {};
  return fw::String(reinterpret_cast<const char16_t*>(buffer), static_cast<size_t>(length - 1));
}

// Fields that are not decoded, such as wDayOfWeek, stay zero.
SYSTEMTIME ToSystemTime(fw::TDateTime value) {
  SYSTEMTIME time = {};
  fw::DecodeDate(value, time.wYear, time.wMonth, time.wDay);
  fw::DecodeTime(value, time.wHour, time.wMinute, time.wSecond, time.wMilliseconds);
  return time;
}

}  // namespace

TLocaleFormats UserLocaleFormats() {
  TLocaleFormats formats;
  // "0" is month-day-year, "1" day-month-year and "2" year-month-day. Any other answer, including
  // an empty one, keeps the default doMDY.
  const fw::String order = LocaleText(LOCALE_IDATE);
  if (order == u"1") formats.DateOrder = doDMY;
  else if (order == u"2") formats.DateOrder = doYMD;
  const fw::String date = LocaleText(LOCALE_SDATE);
  // Only the first character is kept, so a longer separator is cut to one character.
  if (!date.empty()) formats.DateSeparator = date[0];
  const fw::String time = LocaleText(LOCALE_STIME);
  if (!time.empty()) formats.TimeSeparator = time[0];
  // "0" means a 12-hour clock. An empty answer counts as a 24-hour clock.
  formats.TwelveHour = LocaleText(LOCALE_ITIME) == u"0";
  const fw::String am = LocaleText(LOCALE_S1159), pm = LocaleText(LOCALE_S2359);
  if (!am.empty()) formats.TimeAMString = am;
  if (!pm.empty()) formats.TimePMString = pm;
  const fw::String decimal = LocaleText(LOCALE_SDECIMAL);
  if (!decimal.empty()) formats.DecimalSeparator = decimal[0];
  return formats;
}

fw::String FormatShortDate(fw::TDateTime Value) {
  const SYSTEMTIME time = ToSystemTime(Value);
  wchar_t buffer[128];
  // A null format makes the system use the locale's own short date form.
  const int length = GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, buffer, 128);
  if (length <= 1) return {};
  return fw::String(reinterpret_cast<const char16_t*>(buffer), static_cast<size_t>(length - 1));
}

fw::String FormatLongTime(fw::TDateTime Value) {
  const SYSTEMTIME time = ToSystemTime(Value);
  wchar_t buffer[128];
  // Flag 0 asks for the locale's full time form, with seconds.
  const int length = GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &time, nullptr, buffer, 128);
  if (length <= 1) return {};
  return fw::String(reinterpret_cast<const char16_t*>(buffer), static_cast<size_t>(length - 1));
}

}  // namespace kal::platform
