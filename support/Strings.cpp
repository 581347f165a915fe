/*
 * Implements the shared string helpers over UTF-16 views; none keeps state. Character classes come
 * from the system's string-type query on Windows and from ICU elsewhere. Upper case and
 * case-insensitive comparison delegate to the framework's full-case routines. The three
 * StringInList overloads share one template loop.
 */
#include "support/Strings.h"

#if defined(_WIN32)
#include "platform/base/WindowsApi.h"
#else
#include <unicode/uchar.h>
#endif

#include "framework/Exceptions.h"
#include "framework/TextCase.h"

namespace kal {

bool IsBlank(std::u16string_view text) {
  for (fw::Char c : text) {
    if (c != u' ') return false;
  }
  return true;
}

String IncludeTrailingBackslash(std::u16string_view text) {
  String out(text);
  // back() is reached only for non-blank text, so the empty text never reads past its end. On
  // Windows, "C:\dir" becomes "C:\dir\".
  if (IsBlank(text) || text.back() != kPathDelimiter) out.push_back(kPathDelimiter);
  return out;
}

String StringOfChar(int count, fw::Char c) {
  // Returns early so a negative count is never cast to a huge size_t.
  if (count <= 0) return String();
  return String(static_cast<size_t>(count), c);
}

int32_t MinIntValue(std::span<const int32_t> values) {
  if (values.empty()) {
    throw fw::EInvalidOperation(u"MinIntValue needs at least one value");
  }
  // Starting from the first element lets the loop run over every value without a separate bound.
  int32_t result = values.front();
  for (int32_t v : values) {
    if (v < result) result = v;
  }
  return result;
}

bool IsAlphaNumeric(char32_t codePoint) {
#if defined(_WIN32)
  // The system's character classes, asked with the code point's UTF-16 form.
  if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return false;
  wchar_t units[2];
  int count = 1;
  if (codePoint >= 0x10000) {
    // The surrogate pair is built from the offset above 0x10000: U+1F600 gives offset 0xF600, so
    // the high unit is 0xD800+0x3D=0xD83D and the low unit is 0xDC00+0x200=0xDE00.
    units[0] = static_cast<wchar_t>(0xD800 + ((codePoint - 0x10000) >> 10));
    units[1] = static_cast<wchar_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
    count = 2;
  } else {
    units[0] = static_cast<wchar_t>(codePoint);
  }
  WORD types[2] = {};
  if (!GetStringTypeW(CT_CTYPE1, units, count, types)) return false;
  // Only the class reported for the first UTF-16 unit is read.
  return (types[0] & (C1_ALPHA | C1_DIGIT)) != 0;
#else
  // ICU works on code points directly, so no UTF-16 conversion is needed.
  return u_isalnum(static_cast<UChar32>(codePoint)) != 0;
#endif
}

// The framework's string lists compare names by the same rule, so both share one implementation.
String UpperCase(std::u16string_view text) { return fw::UpperCaseFull(text); }

bool SameText(std::u16string_view a, std::u16string_view b) { return fw::SameTextFull(a, b); }

namespace {

template <typename Entry>
bool InList(std::u16string_view text, std::span<const Entry> list, bool caseInsensitive) {
  for (const Entry& entry : list) {
    // Each entry is viewed as a string_view, so String and view lists compare the same way.
    const std::u16string_view e(entry);
    if (caseInsensitive ? SameText(text, e) : text == e) return true;
  }
  return false;
}

}  // namespace

bool StringInList(std::u16string_view text, std::span<const String> list, bool caseInsensitive) {
  return InList(text, list, caseInsensitive);
}

bool StringInList(std::u16string_view text, std::span<const std::u16string_view> list,
                  bool caseInsensitive) {
  return InList(text, list, caseInsensitive);
}

bool StringInList(std::u16string_view text, const std::vector<String>& list, bool caseInsensitive) {
  // The vector is viewed as a span, so no copy is made.
  return InList(text, std::span<const String>(list), caseInsensitive);
}

int PosEx(std::u16string_view sub, std::u16string_view text, int start) {
  if (sub.empty()) return 0;
  if (start < 1) start = 1;
  if (static_cast<size_t>(start) > text.size()) return 0;
  // The 1-based start becomes a 0-based index: PosEx(u"b", u"abcb", 3) searches from index 2,
  // finds index 3 and returns 4. A start past the end returns 0 before searching.
  const size_t found = text.find(sub, static_cast<size_t>(start) - 1);
  return found == std::u16string_view::npos ? 0 : static_cast<int>(found) + 1;
}

String Trim(std::u16string_view text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && text[first] < 33) ++first;
  while (last > first && text[last - 1] < 33) --last;
  // Text made only of codes below 33 gives the empty string.
  return String(text.substr(first, last - first));
}

std::vector<String> SplitList(std::u16string_view text) {
  std::vector<String> items;
  size_t begin = 0;
  while (begin < text.size()) {
    // Each piece runs up to the next comma: ",a" gives "" then "a", and "1,,2," gives "1", "",
    // "2". The trailing comma leaves begin at the end, so the loop stops without adding an empty
    // item.
    const size_t comma = text.find(kListSeparator, begin);
    if (comma == std::u16string_view::npos) {
      items.emplace_back(text.substr(begin));
      break;
    }
    items.emplace_back(text.substr(begin, comma - begin));
    begin = comma + 1;
  }
  return items;
}

}  // namespace kal
