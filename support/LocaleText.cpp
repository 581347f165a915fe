/*
 * Converts floats, dates and times to and from text for stored settings. Float output goes through
 * to_chars and then rewrites the exponent into the framework's form. The locale float functions
 * swap the decimal separator and delegate to the dot form. Date and time parsing splits on the
 * locale's separators, checks each field's digit count, and encodes through the framework. Every
 * failure raises EConvertError through NotA, quoting the caller's text.
 */
#include "support/LocaleText.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "framework/Exceptions.h"
#include "framework/Format.h"
#include "support/Strings.h"

namespace kal {

using platform::TLocaleFormats;

namespace {

// Always throws, with a message such as "'1x' is not a valid date"; callers pass the untrimmed
// input so the message shows what was given.
[[noreturn]] void NotA(const char16_t* what, std::u16string_view text) {
  throw fw::EConvertError(fw::Format(u"'%s' is not a valid %s", {text, what}));
}

// Left-pads with zeros to at least `digits` characters: 7 with 2 gives "07", and longer values are
// returned unchanged.
String Padded(int value, int digits) {
  String s = fw::IntToStr(value);
  while (static_cast<int>(s.size()) < digits) s.insert(s.begin(), u'0');
  return s;
}

// Digits only, at most `maxDigits` of them.
bool ReadNumber(std::u16string_view text, size_t maxDigits, int& value) {
  // The length limit also bounds the value, so four digits give at most 9999 and nothing can
  // overflow. Signs and spaces are refused.
  if (text.empty() || text.size() > maxDigits) return false;
  value = 0;
  for (fw::Char c : text) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
  }
  return true;
}

// Always returns at least one part; doubled or trailing separators give empty parts ("1//2" gives
// "1", "", "2"), which ReadNumber then refuses.
std::vector<std::u16string_view> SplitAt(std::u16string_view text, fw::Char separator) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::u16string_view::npos ? std::u16string_view::npos
                                                                       : at - start));
    if (at == std::u16string_view::npos) return parts;
    start = at + 1;
  }
}

int CurrentYear() {
  uint16_t y, m, d;
  fw::DecodeDate(fw::Now(), y, m, d);
  return y;
}

// An empty suffix never matches, so a locale with an empty AM or PM string cannot strip anything.
bool EndsWithAscii(std::u16string_view text, std::u16string_view suffix) {
  return !suffix.empty() && text.size() >= suffix.size() &&
         fw::SameAscii(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

String FloatToStrDot(double value) {
  if (std::isnan(value)) return u"NAN";
  if (std::isinf(value)) return value < 0 ? u"-INF" : u"INF";
  char buffer[64];
  // Fifteen significant digits make 0.1 come out as "0.1" rather than the longer exact expansion;
  // 1e20 first comes out as "1e+20".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                     std::chars_format::general, 15);
  std::string text(buffer, result.ptr);
  // "1e+20" and "1e-05" become "1E20" and "1E-5", the framework's exponent form.
  if (const size_t e = text.find('e'); e != std::string::npos) {
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    bool negative = false;
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
      negative = exponent[0] == '-';
      exponent.erase(0, 1);
    }
    while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
    text = mantissa + "E" + (negative ? "-" : "") + exponent;
  }
  return fw::FromAnsi(text);
}

double StrToFloatDot(std::u16string_view text) {
  const String trimmed = Trim(text);
  std::u16string_view t = trimmed;
  bool negative = false;
  // The sign is removed by hand so that "-INF" is recognised, and it is applied to the parsed
  // magnitude at the end.
  if (!t.empty() && (t[0] == u'+' || t[0] == u'-')) {
    negative = t[0] == u'-';
    t.remove_prefix(1);
  }
  if (fw::SameAscii(t, u"INF")) return negative ? -INFINITY : INFINITY;
  if (fw::SameAscii(t, u"NAN")) return NAN;
  // from_chars knows words such as "infinity"; only digits, one point and an exponent may pass.
  if (t.empty() || !((t[0] >= u'0' && t[0] <= u'9') || t[0] == u'.')) NotA(u"floating point value", text);
  std::string ascii;
  for (fw::Char c : t) {
    if (c > 0x7F) NotA(u"floating point value", text);
    ascii += static_cast<char>(c);
  }
  double value = 0;
  const auto result = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  // The whole text must be consumed: "1.5x" stops at 'x' and is refused.
  if (result.ec != std::errc() || result.ptr != ascii.data() + ascii.size()) {
    NotA(u"floating point value", text);
  }
  return negative ? -value : value;
}

String FloatToStrLocale(double value, const TLocaleFormats& formats) {
  String s = FloatToStrDot(value);
  for (fw::Char& c : s) {
    if (c == u'.') c = formats.DecimalSeparator;
  }
  return s;
}

double StrToFloatLocale(std::u16string_view text, const TLocaleFormats& formats) {
  String s(text);
  if (formats.DecimalSeparator != u'.') {
    // A "." in a text meant for a "," locale is not a number there.
    if (s.find(u'.') != String::npos) NotA(u"floating point value", text);
    for (fw::Char& c : s) {
      if (c == formats.DecimalSeparator) c = u'.';
    }
  }
  // An error here would name the rewritten text, so it is caught and raised again with the
  // caller's text.
  try {
    return StrToFloatDot(s);
  } catch (const fw::EConvertError&) {
    NotA(u"floating point value", text);
  }
}

String DateToStr(fw::TDateTime value, const TLocaleFormats& formats) {
  uint16_t y, m, d;
  fw::DecodeDate(value, y, m, d);
  const String sep(1, formats.DateSeparator);
  const String ys = Padded(y, 4), ms = Padded(m, 2), ds = Padded(d, 2);
  // Any order other than DMY and YMD, MDY included, falls through to month, day, year.
  switch (formats.DateOrder) {
    case platform::doDMY:
      return ds + sep + ms + sep + ys;
    case platform::doYMD:
      return ys + sep + ms + sep + ds;
    case platform::doMDY:
      break;
  }
  return ms + sep + ds + sep + ys;
}

String TimeToStr(fw::TDateTime value, const TLocaleFormats& formats) {
  uint16_t h, n, s, ms;
  fw::DecodeTime(value, h, n, s, ms);
  const String sep(1, formats.TimeSeparator);
  if (formats.TwelveHour) {
    // Hour 0 shows as 12 AM, 12 as 12 PM and 13 as 1 PM. Hours are not padded on this clock, and
    // milliseconds are never written.
    const int h12 = h % 12 == 0 ? 12 : h % 12;
    return fw::IntToStr(h12) + sep + Padded(n, 2) + sep + Padded(s, 2) + u" " +
           (h < 12 ? formats.TimeAMString : formats.TimePMString);
  }
  return Padded(h, 2) + sep + Padded(n, 2) + sep + Padded(s, 2);
}

String DateTimeToStr(fw::TDateTime value, const TLocaleFormats& formats) {
  uint16_t h, n, s, ms;
  fw::DecodeTime(value, h, n, s, ms);
  String text = DateToStr(value, formats);
  // Any nonzero part, even milliseconds alone, adds the time, though the milliseconds themselves
  // are not printed.
  if (h != 0 || n != 0 || s != 0 || ms != 0) text += u" " + TimeToStr(value, formats);
  return text;
}

fw::TDateTime StrToDate(std::u16string_view text, const TLocaleFormats& formats) {
  const String trimmed = Trim(text);
  const std::vector<std::u16string_view> parts = SplitAt(trimmed, formats.DateSeparator);
  if (parts.size() != 3) NotA(u"date", text);
  // These defaults are the month, day, year layout.
  size_t iy = 2, im = 0, id = 1;
  if (formats.DateOrder == platform::doDMY) id = 0, im = 1;
  if (formats.DateOrder == platform::doYMD) iy = 0, im = 1, id = 2;
  int y, m, d;
  if (!ReadNumber(Trim(parts[iy]), 4, y) || !ReadNumber(Trim(parts[im]), 2, m) ||
      !ReadNumber(Trim(parts[id]), 2, d)) {
    NotA(u"date", text);
  }
  // A year such as "024" has three digits and is kept literally. Only one or two digits are
  // windowed: in 2030, "81" gives 2081, which is above 2080, so it becomes 1981, while "80" stays
  // 2080.
  if (Trim(parts[iy]).size() <= 2) {
    // Two digits name the year within 50 years of this one.
    const int now = CurrentYear();
    y += now - now % 100;
    if (y > now + 50) y -= 100;
    if (y < now - 49) y += 100;
  }
  fw::TDateTime result = 0;
  // A day or month out of range, such as month 13, fails here.
  if (!fw::TryEncodeDate(static_cast<uint16_t>(y), static_cast<uint16_t>(m),
                         static_cast<uint16_t>(d), result)) {
    NotA(u"date", text);
  }
  return result;
}

fw::TDateTime StrToTime(std::u16string_view text, const TLocaleFormats& formats) {
  String t = Trim(text);
  int pm = -1;  // -1: 24-hour clock, 0: AM, 1: PM
  // The locale's markers are tried before the English ones, compared case-insensitively in ASCII.
  // Once pm is set, no later marker is stripped.
  for (const auto& [marker, value] :
       {std::pair<std::u16string_view, int>{formats.TimeAMString, 0}, {formats.TimePMString, 1},
        {u"AM", 0}, {u"PM", 1}}) {
    if (pm < 0 && EndsWithAscii(t, marker)) {
      pm = value;
      t = Trim(std::u16string_view(t).substr(0, t.size() - marker.size()));
    }
  }
  const std::vector<std::u16string_view> parts = SplitAt(t, formats.TimeSeparator);
  // Seconds are optional: "9:05" passes, "9" alone does not.
  if (parts.size() < 2 || parts.size() > 3) NotA(u"time", text);
  int h, n, s = 0, ms = 0;
  if (!ReadNumber(parts[0], 2, h) || !ReadNumber(parts[1], 2, n)) NotA(u"time", text);
  if (parts.size() == 3) {
    std::u16string_view sec = parts[2];
    // The fraction is read as plain milliseconds, so "5.5" gives 5 ms, not 500.
    const size_t dot = sec.find_first_of(u".,");
    if (dot != std::u16string_view::npos) {
      if (!ReadNumber(sec.substr(dot + 1), 3, ms)) NotA(u"time", text);
      sec = sec.substr(0, dot);
    }
    if (!ReadNumber(sec, 2, s)) NotA(u"time", text);
  }
  if (pm >= 0) {
    if (h < 1 || h > 12) NotA(u"time", text);
    // With a marker, 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13; an hour of 0 or above 12
    // is refused.
    h = h % 12 + (pm == 1 ? 12 : 0);
  }
  fw::TDateTime result = 0;
  if (!fw::TryEncodeTime(static_cast<uint16_t>(h), static_cast<uint16_t>(n),
                         static_cast<uint16_t>(s), static_cast<uint16_t>(ms), result)) {
    NotA(u"time", text);
  }
  return result;
}

fw::TDateTime StrToDateTime(std::u16string_view text, const TLocaleFormats& formats) {
  const String t = Trim(text);
  // The first space divides date from time; extra spaces and any AM/PM marker stay with the time
  // part, which StrToTime trims.
  const size_t space = t.find(u' ');
  if (space == String::npos) {
    // Without a space, text containing the date separator is taken as a date alone, and anything
    // else as a time alone.
    if (t.find(formats.DateSeparator) != String::npos) return StrToDate(t, formats);
    return StrToTime(t, formats);
  }
  try {
    return fw::ComposeDateTime(StrToDate(std::u16string_view(t).substr(0, space), formats),
                               StrToTime(std::u16string_view(t).substr(space + 1), formats));
  } catch (const fw::EConvertError&) {
    NotA(u"date and time", text);
  }
}

}  // namespace kal
