// Small string routines shared by every layer above the framework: blank tests, path endings,
// repetition, minimum, character classes, full Unicode upper case, case-insensitive comparison,
// list membership, searching, trimming and the comma splitting of the stored text forms.
//
// Positions are 1-based where a routine reports one (0 means "not found"), as the rest of the
// system counts characters that way.
#pragma once

#include <cstdint>
#include <concepts>
#include <span>
#include <string_view>
#include <vector>

#include "framework/Text.h"

namespace kal {

using fw::String;

// The separator of directories in file-system paths. Routines that speak of a "trailing
// backslash" use this character, so stored paths stay native on each platform.
#if defined(_WIN32)
inline constexpr fw::Char kPathDelimiter = u'\\';
#else
inline constexpr fw::Char kPathDelimiter = u'/';
#endif

// The separator of items in the stored text forms (rectangles, points, fonts). It is fixed and
// never taken from the user's locale, so files written under one locale read back under another.
inline constexpr fw::Char kListSeparator = u',';

// True for the empty text and for a text made only of spaces (code 32). A tab is not blank.
bool IsBlank(std::u16string_view text);

// Appends the path delimiter unless the text is non-blank and already ends in it; the empty text
// and a text of spaces therefore get one.
String IncludeTrailingBackslash(std::u16string_view text);

// `count` copies of `c`; empty when count is 0 or less.
String StringOfChar(int count, fw::Char c);

// The smallest of the given numbers. The variadic form needs at least one argument at compile
// time; the span form raises EInvalidOperation for an empty list, which has no smallest value.
template <typename... Rest>
  requires(std::convertible_to<Rest, int32_t> && ...)
constexpr int32_t MinIntValue(int32_t first, Rest... rest) {
  int32_t result = first;
  ((result = static_cast<int32_t>(rest) < result ? static_cast<int32_t>(rest) : result), ...);
  return result;
}
int32_t MinIntValue(std::span<const int32_t> values);

// Letter or digit by the Unicode character database. A lone surrogate is neither.
bool IsAlphaNumeric(char32_t codePoint);

// Full Unicode upper case under the root locale; one character may become several ("ß" → "SS").
String UpperCase(std::u16string_view text);

// Both texts upper-cased as UpperCase does, then compared exactly.
bool SameText(std::u16string_view a, std::u16string_view b);

// True when `text` equals an entry of the list: by SameText when `caseInsensitive`, else exactly.
bool StringInList(std::u16string_view text, std::span<const String> list, bool caseInsensitive);
bool StringInList(std::u16string_view text, std::span<const std::u16string_view> list,
                  bool caseInsensitive);
bool StringInList(std::u16string_view text, const std::vector<String>& list, bool caseInsensitive);

// 1-based position of the first occurrence of `sub` in `text` at or after `start`, or 0. A start
// below 1 searches from the beginning. An empty `sub` is never found.
int PosEx(std::u16string_view sub, std::u16string_view text, int start = 1);

// Removes characters with codes below 33 (spaces and control characters) from both ends.
String Trim(std::u16string_view text);

// Splits a stored text form at every list separator. The empty text gives no items; two
// separators in a row give an empty item, a leading separator an empty first item, and a
// trailing separator adds no empty item.
std::vector<String> SplitList(std::u16string_view text);

}  // namespace kal
