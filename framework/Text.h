// Text types of the system and the only place where text changes encoding.
//
// Every text is UTF-16 (`String`). `AnsiString` is 8-bit text in the system's ANSI code page; on
// POSIX that page is ISO-8859-1, so byte N and U+00NN map onto each other and bytes round-trip
// exactly, while a character above U+00FF becomes '?'. UTF-8 is used only where text meets the
// operating system or a toolkit (file names, terminal, window text).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kal::fw {

using String = std::u16string;
using AnsiString = std::string;
using Char = char16_t;

// The replacement for a character that the ANSI code page cannot hold.
inline constexpr char kAnsiReplacement = '?';

AnsiString ToAnsi(std::u16string_view text);
String FromAnsi(std::string_view bytes);

// Invalid UTF-8 sequences and lone surrogates become U+FFFD; nothing is dropped silently.
std::string ToUtf8(std::u16string_view text);
String FromUtf8(std::string_view utf8);

// File-system paths: UTF-8 on POSIX, UTF-16 on Windows.
std::filesystem::path ToPath(std::u16string_view text);
String FromPath(const std::filesystem::path& path);

// ASCII-only helpers for literals and numbers; they never touch the locale.
String IntToStr(int64_t value);
String UIntToStr(uint64_t value);

// Decimal integer with an optional sign, surrounded by nothing else. Hexadecimal with a leading
// "$" or "0x" is accepted as the framework's number syntax does. Raises EConvertError naming the
// text when it is not a number or does not fit.
int32_t StrToInt(std::u16string_view text);
int64_t StrToInt64(std::u16string_view text);
int32_t StrToIntDef(std::u16string_view text, int32_t fallback);
bool TryStrToInt(std::u16string_view text, int32_t& value);
bool TryStrToInt64(std::u16string_view text, int64_t& value);

// The value of an ASCII hexadecimal digit (either case), or -1.
constexpr int HexDigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// ASCII case folding, for protocol tokens that are ASCII by definition. Full Unicode upper case
// lives with the string helpers of the support layer.
String AsciiUpper(std::u16string_view text);
String AsciiLower(std::u16string_view text);
bool SameAscii(std::u16string_view a, std::u16string_view b);

}  // namespace kal::fw
