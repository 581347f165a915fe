#include "framework/TextCase.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace kal::fw {

namespace {

bool IsAscii(std::u16string_view text) {
  for (char16_t c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

String UpperCaseFull(std::u16string_view text) {
  // Most texts the web stack compares (header names, attribute names) are ASCII; they need no ICU.
  if (IsAscii(text)) return AsciiUpper(text);
  icu::UnicodeString u(false, text.data(), static_cast<int32_t>(text.size()));
  u.toUpper(icu::Locale::getRoot());
  return String(u.getBuffer(), static_cast<size_t>(u.length()));
}

bool SameTextFull(std::u16string_view a, std::u16string_view b) {
  if (IsAscii(a) && IsAscii(b)) return SameAscii(a, b);
  return UpperCaseFull(a) == UpperCaseFull(b);
}

int CompareTextFull(std::u16string_view a, std::u16string_view b) {
  const String ua = UpperCaseFull(a), ub = UpperCaseFull(b);
  return ua.compare(ub) < 0 ? -1 : (ua == ub ? 0 : 1);
}

}  // namespace kal::fw
