#include "framework/TextCase.h"

#if defined(_WIN32)
#include "platform/base/WindowsApi.h"
#else
#include <unicode/locid.h>
#include <unicode/unistr.h>
#endif

#include <algorithm>
#include <iterator>

#include "framework/Exceptions.h"

namespace kal::fw {

namespace {

bool IsAscii(std::u16string_view text) {
  for (char16_t c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

#if defined(_WIN32)
// Characters whose full upper case is more than one character (the unconditional special
// casings), in code point order.
struct TExpansion {
  char16_t Lower;
  char16_t Upper[3];
};

constexpr TExpansion kExpansions[] = {
    {0x00DF, {0x0053, 0x0053}},
    {0x0149, {0x02BC, 0x004E}},
    {0x01F0, {0x004A, 0x030C}},
    {0x0390, {0x0399, 0x0308, 0x0301}},
    {0x03B0, {0x03A5, 0x0308, 0x0301}},
    {0x0587, {0x0535, 0x0552}},
    {0x1E96, {0x0048, 0x0331}},
    {0x1E97, {0x0054, 0x0308}},
    {0x1E98, {0x0057, 0x030A}},
    {0x1E99, {0x0059, 0x030A}},
    {0x1E9A, {0x0041, 0x02BE}},
    {0x1F50, {0x03A5, 0x0313}},
    {0x1F52, {0x03A5, 0x0313, 0x0300}},
    {0x1F54, {0x03A5, 0x0313, 0x0301}},
    {0x1F56, {0x03A5, 0x0313, 0x0342}},
    {0x1F80, {0x1F08, 0x0399}},
    {0x1F81, {0x1F09, 0x0399}},
    {0x1F82, {0x1F0A, 0x0399}},
    {0x1F83, {0x1F0B, 0x0399}},
    {0x1F84, {0x1F0C, 0x0399}},
    {0x1F85, {0x1F0D, 0x0399}},
    {0x1F86, {0x1F0E, 0x0399}},
    {0x1F87, {0x1F0F, 0x0399}},
    {0x1F88, {0x1F08, 0x0399}},
    {0x1F89, {0x1F09, 0x0399}},
    {0x1F8A, {0x1F0A, 0x0399}},
    {0x1F8B, {0x1F0B, 0x0399}},
    {0x1F8C, {0x1F0C, 0x0399}},
    {0x1F8D, {0x1F0D, 0x0399}},
    {0x1F8E, {0x1F0E, 0x0399}},
    {0x1F8F, {0x1F0F, 0x0399}},
    {0x1F90, {0x1F28, 0x0399}},
    {0x1F91, {0x1F29, 0x0399}},
    {0x1F92, {0x1F2A, 0x0399}},
    {0x1F93, {0x1F2B, 0x0399}},
    {0x1F94, {0x1F2C, 0x0399}},
    {0x1F95, {0x1F2D, 0x0399}},
    {0x1F96, {0x1F2E, 0x0399}},
    {0x1F97, {0x1F2F, 0x0399}},
    {0x1F98, {0x1F28, 0x0399}},
    {0x1F99, {0x1F29, 0x0399}},
    {0x1F9A, {0x1F2A, 0x0399}},
    {0x1F9B, {0x1F2B, 0x0399}},
    {0x1F9C, {0x1F2C, 0x0399}},
    {0x1F9D, {0x1F2D, 0x0399}},
    {0x1F9E, {0x1F2E, 0x0399}},
    {0x1F9F, {0x1F2F, 0x0399}},
    {0x1FA0, {0x1F68, 0x0399}},
    {0x1FA1, {0x1F69, 0x0399}},
    {0x1FA2, {0x1F6A, 0x0399}},
    {0x1FA3, {0x1F6B, 0x0399}},
    {0x1FA4, {0x1F6C, 0x0399}},
    {0x1FA5, {0x1F6D, 0x0399}},
    {0x1FA6, {0x1F6E, 0x0399}},
    {0x1FA7, {0x1F6F, 0x0399}},
    {0x1FA8, {0x1F68, 0x0399}},
    {0x1FA9, {0x1F69, 0x0399}},
    {0x1FAA, {0x1F6A, 0x0399}},
    {0x1FAB, {0x1F6B, 0x0399}},
    {0x1FAC, {0x1F6C, 0x0399}},
    {0x1FAD, {0x1F6D, 0x0399}},
    {0x1FAE, {0x1F6E, 0x0399}},
    {0x1FAF, {0x1F6F, 0x0399}},
    {0x1FB2, {0x1FBA, 0x0399}},
    {0x1FB3, {0x0391, 0x0399}},
    {0x1FB4, {0x0386, 0x0399}},
    {0x1FB6, {0x0391, 0x0342}},
    {0x1FB7, {0x0391, 0x0342, 0x0399}},
    {0x1FBC, {0x0391, 0x0399}},
    {0x1FC2, {0x1FCA, 0x0399}},
    {0x1FC3, {0x0397, 0x0399}},
    {0x1FC4, {0x0389, 0x0399}},
    {0x1FC6, {0x0397, 0x0342}},
    {0x1FC7, {0x0397, 0x0342, 0x0399}},
    {0x1FCC, {0x0397, 0x0399}},
    {0x1FD2, {0x0399, 0x0308, 0x0300}},
    {0x1FD3, {0x0399, 0x0308, 0x0301}},
    {0x1FD6, {0x0399, 0x0342}},
    {0x1FD7, {0x0399, 0x0308, 0x0342}},
    {0x1FE2, {0x03A5, 0x0308, 0x0300}},
    {0x1FE3, {0x03A5, 0x0308, 0x0301}},
    {0x1FE4, {0x03A1, 0x0313}},
    {0x1FE6, {0x03A5, 0x0342}},
    {0x1FE7, {0x03A5, 0x0308, 0x0342}},
    {0x1FF2, {0x1FFA, 0x0399}},
    {0x1FF3, {0x03A9, 0x0399}},
    {0x1FF4, {0x038F, 0x0399}},
    {0x1FF6, {0x03A9, 0x0342}},
    {0x1FF7, {0x03A9, 0x0342, 0x0399}},
    {0x1FFC, {0x03A9, 0x0399}},
    {0xFB00, {0x0046, 0x0046}},
    {0xFB01, {0x0046, 0x0049}},
    {0xFB02, {0x0046, 0x004C}},
    {0xFB03, {0x0046, 0x0046, 0x0049}},
    {0xFB04, {0x0046, 0x0046, 0x004C}},
    {0xFB05, {0x0053, 0x0054}},
    {0xFB06, {0x0053, 0x0054}},
    {0xFB13, {0x0544, 0x0546}},
    {0xFB14, {0x0544, 0x0535}},
    {0xFB15, {0x0544, 0x053B}},
    {0xFB16, {0x054E, 0x0546}},
    {0xFB17, {0x0544, 0x053D}},
};

const TExpansion* FindExpansion(char16_t c) {
  const auto* end = std::end(kExpansions);
  const auto* it = std::lower_bound(std::begin(kExpansions), end, c,
                                    [](const TExpansion& e, char16_t v) { return e.Lower < v; });
  return it != end && it->Lower == c ? it : nullptr;
}
#endif

}  // namespace

String UpperCaseFull(std::u16string_view text) {
  // ASCII upper-cases letter for letter; as soon as another character occurs the length may change
  // ("ß" becomes "SS"), so only then is the full mapping needed.
  if (IsAscii(text)) return AsciiUpper(text);
#if defined(_WIN32)
  // The system maps character for character; the characters whose upper case is longer come
  // from the table, so the result is the full mapping ICU gives elsewhere.
  String upper;
  upper.reserve(text.size());
  size_t runStart = 0;
  auto mapRun = [&](size_t end) {
    if (end <= runStart) return;
    if (end - runStart > 0x7FFFFFFF) throw EOutOfResources(u"Text too long to upper-case");
    const auto* source = reinterpret_cast<const wchar_t*>(text.data() + runStart);
    const int length = static_cast<int>(end - runStart);
    const int needed = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, source, length,
                                     nullptr, 0, nullptr, nullptr, 0);
    if (needed <= 0) throw EOutOfResources(u"No memory to upper-case a text");
    const size_t at = upper.size();
    upper.resize(at + static_cast<size_t>(needed));
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, source, length,
                  reinterpret_cast<wchar_t*>(upper.data() + at), needed, nullptr, nullptr, 0);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const TExpansion* expansion = FindExpansion(text[i]);
    if (!expansion) continue;
    mapRun(i);
    for (char16_t c : expansion->Upper) {
      if (c) upper += c;
    }
    runStart = i + 1;
  }
  mapRun(text.size());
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
