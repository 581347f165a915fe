/*
 * Converts UTF-16 `String` to and from Latin-1 bytes, UTF-8 and file-system paths, formats and
 * parses integers, and folds ASCII case. UTF-8 output pairs surrogates before `AppendUtf8`, and
 * UTF-8 input decodes before `AppendUtf16`; POSIX paths go through these two. All integer parsers
 * funnel into `TryStrToInt64`, and the throwing ones raise `EConvertError` when it fails.
 */
#include "framework/Text.h"

#include <limits>

#include "framework/Exceptions.h"

namespace kal::fw {

// Each code unit up to 0xFF becomes the byte of the same value, and each half of a surrogate pair
// becomes `kAnsiReplacement`, so the output has one byte per code unit.
AnsiString ToAnsi(std::u16string_view text) {
  AnsiString out;
  out.reserve(text.size());
  for (char16_t c : text) {
    out.push_back(c <= 0xFF ? static_cast<char>(static_cast<unsigned char>(c)) : kAnsiReplacement);
  }
  return out;
}

String FromAnsi(std::string_view bytes) {
  String out;
  out.reserve(bytes.size());
  // Going through `unsigned char` maps byte 0xE9 to U+00E9 instead of a sign-extended value.
  for (char b : bytes) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(b)));
  return out;
}

namespace {

// Picks 1 to 4 bytes by range; for example U+00E9 gives 0xC3 0xA9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// U+1F600 minus 0x10000 is 0xF600, giving the pair 0xD83D 0xDE00.
void AppendUtf16(String& out, uint32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

constexpr uint32_t kReplacementChar = 0xFFFD;

}  // namespace

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // A high surrogate followed by a low one combines, e.g. 0xD83D 0xDE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600, and the low unit is skipped.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacementChar;
    }
    AppendUtf8(out, c);
  }
  return out;
}

String FromUtf8(std::string_view utf8) {
  String out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const auto b0 = static_cast<unsigned char>(utf8[i]);
    int extra = 0;
    uint32_t cp = 0;
    uint32_t min = 0;
    // `min` is the smallest code point each length may carry, so an overlong form such as 0xC0
    // 0x80 (value 0) is rejected below.
    if (b0 < 0x80) {
      cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
      AppendUtf16(out, kReplacementChar);
      ++i;
      continue;
    }
    size_t j = 1;
    for (; j <= static_cast<size_t>(extra); ++j) {
      // The loop stops at the end of input or at a non-continuation byte; `j <= extra` then marks
      // a truncated sequence.
      if (i + j >= utf8.size()) break;
      const auto b = static_cast<unsigned char>(utf8[i + j]);
      if ((b & 0xC0) != 0x80) break;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Also rejects encoded surrogates: 0xED 0xA0 0x80 decodes to 0xD800, gives one U+FFFD and
    // advances three bytes.
    if (j <= static_cast<size_t>(extra) || cp < min || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      // Skip only the bytes that belonged to the broken sequence, so the next character survives.
      AppendUtf16(out, kReplacementChar);
      i += j;
      continue;
    }
    AppendUtf16(out, cp);
    i += j;
  }
  return out;
}

std::filesystem::path ToPath(std::u16string_view text) {
#if defined(_WIN32)
  return std::filesystem::path(std::wstring(text.begin(), text.end()));
#else
  return std::filesystem::path(ToUtf8(text));
#endif
}

String FromPath(const std::filesystem::path& path) {
#if defined(_WIN32)
  const std::wstring& wide = path.native();
  return String(wide.begin(), wide.end());
#else
  // Invalid bytes in a POSIX file name come back as U+FFFD, so such a name does not survive a
  // round trip through `ToPath`.
  return FromUtf8(path.native());
#endif
}

String IntToStr(int64_t value) {
  if (value < 0) {
    // Negate in unsigned arithmetic so the smallest value does not overflow.
    return u"-" + UIntToStr(0 - static_cast<uint64_t>(value));
  }
  return UIntToStr(static_cast<uint64_t>(value));
}

String UIntToStr(uint64_t value) {
  // 24 units hold the 20 digits of 18446744073709551615; digits come out least significant first
  // and are copied back reversed.
  char16_t buf[24];
  size_t n = 0;
  do {
    buf[n++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  String out;
  while (n > 0) out.push_back(buf[--n]);
  return out;
}

bool TryStrToInt64(std::u16string_view text, int64_t& value) {
  size_t i = 0;
  bool negative = false;
  // The sign must precede the hex prefix, so "-$FF" gives -255 while "$-FF" fails; nothing after
  // the sign and prefix ("", "-", "0x") also fails.
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
    negative = text[i] == u'-';
    ++i;
  }
  unsigned base = 10;
  if (i < text.size() && text[i] == u'$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return false;
  uint64_t acc = 0;
  // A negative number may reach 2^63, so -9223372036854775808 parses.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i];
    const int value = HexDigitValue(c);
    if (value < 0 || value >= static_cast<int>(base)) return false;
    const auto digit = static_cast<unsigned>(value);
    // Checks before multiplying, so `acc * base + digit` never exceeds `limit`.
    if (acc > (limit - digit) / base) return false;
    acc = acc * base + digit;
  }
  // The out parameter is written only on success. Negating in unsigned arithmetic turns 2^63 into
  // the smallest `int64_t`.
  value = negative ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
  return true;
}

bool TryStrToInt(std::u16string_view text, int32_t& value) {
  int64_t wide = 0;
  if (!TryStrToInt64(text, wide)) return false;
  // "0xFFFFFFFF" parses as 4294967295 and is rejected here rather than wrapping to -1.
  if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  value = static_cast<int32_t>(wide);
  return true;
}

int64_t StrToInt64(std::u16string_view text) {
  int64_t value = 0;
  if (!TryStrToInt64(text, value)) {
    throw EConvertError(u"'" + String(text) + u"' is not a valid integer value");
  }
  return value;
}

int32_t StrToInt(std::u16string_view text) {
  int32_t value = 0;
  if (!TryStrToInt(text, value)) {
    throw EConvertError(u"'" + String(text) + u"' is not a valid integer value");
  }
  return value;
}

int32_t StrToIntDef(std::u16string_view text, int32_t fallback) {
  int32_t value = 0;
  // Any failure, overflow included, returns `fallback`.
  return TryStrToInt(text, value) ? value : fallback;
}

String AsciiUpper(std::u16string_view text) {
  String out(text);
  for (auto& c : out) {
    // Only a to z change; U+00E9 stays lower case.
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  }
  return out;
}

String AsciiLower(std::u16string_view text) {
  String out(text);
  for (auto& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  return out;
}

bool SameAscii(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace kal::fw
