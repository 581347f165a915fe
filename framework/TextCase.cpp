#include "framework/TextCase.h"

#if defined(_WIN32)
#include "framework/UpperCaseTable.h"
#else
#include <unicode/locid.h>
#include <unicode/unistr.h>
#endif

#include "framework/Exceptions.h"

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
  // ASCII upper-cases letter for letter; as soon as another character occurs the length may change
  // ("ß" becomes "SS"), so only then is the full mapping needed.
  if (IsAscii(text)) return AsciiUpper(text);
#if defined(_WIN32)
  return UpperCaseByTable(text);
#else
  icu::UnicodeString u(false, text.data(), static_cast<int32_t>(text.size()));
  u.toUpper(icu::Locale::getRoot());
  if (u.isBogus()) throw EOutOfResources(u"No memory to upper-case a text");
  return String(u.getBuffer(), static_cast<size_t>(u.length()));
#endif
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
