#include "framework/TextCase.h"

#if defined(_WIN32)
#include "platform/base/WindowsApi.h"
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
  // The system maps character for character (no "SS" for "ß"), with the invariant locale's rules.
  if (text.size() > static_cast<size_t>(INT32_MAX)) throw EOutOfResources(u"Text too long to upper-case");
  const auto* source = reinterpret_cast<const wchar_t*>(text.data());
  const int length = static_cast<int>(text.size());
  const int needed = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, source, length, nullptr,
                                   0, nullptr, nullptr, 0);
  if (needed <= 0) throw EOutOfResources(u"No memory to upper-case a text");
  String upper(static_cast<size_t>(needed), u'\0');
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, source, length,
                reinterpret_cast<wchar_t*>(upper.data()), needed, nullptr, nullptr, 0);
  return upper;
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
