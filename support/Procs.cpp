/*
 * Turns rectangles, points and fonts into comma-separated text and back, reading bad numbers
 * forgivingly. Scrambles text with a 16-bit key through a byte mask that both directions share.
 * Packs ANSI bytes into a printable six-bit form preceded by their count. Also asks the platform
 * for known folders and the user's name. The byte-based functions cross from text to bytes with
 * ToAnsi and back with FromAnsi.
 */
#include "support/Procs.h"

#include <vector>

#include "framework/Exceptions.h"
#include "framework/Format.h"
#include "platform/environment/KnownFolders.h"
#include "support/Strings.h"

namespace kal {

using fw::AnsiString;

String RectToStr(const fw::TRect& rect) {
  return fw::Format(u"%d,%d,%d,%d", {rect.Left, rect.Top, rect.Right, rect.Bottom});
}

fw::TRect StrToRect(std::u16string_view text) {
  const std::vector<String> items = SplitList(text);
  // Any count of items other than four, the empty text included, gives the default rectangle.
  if (items.size() != 4) return fw::TRect{};
  return fw::Rect(fw::StrToIntDef(items[0], 0), fw::StrToIntDef(items[1], 0),
                  fw::StrToIntDef(items[2], 0), fw::StrToIntDef(items[3], 0));
}

String PointToStr(const fw::TPoint& point) {
  return fw::Format(u"%d,%d", {point.X, point.Y});
}

fw::TPoint StrToPoint(std::u16string_view text) {
  const size_t comma = text.find(kListSeparator);
  // "5," is refused as a whole rather than read as (5,0), while ",7" passes and gives (0,7)
  // because the empty X reads as 0.
  if (comma == std::u16string_view::npos || comma + 1 == text.size()) return fw::TPoint{};
  return fw::Point(fw::StrToIntDef(Trim(text.substr(0, comma)), 0),
                   fw::StrToIntDef(Trim(text.substr(comma + 1)), 0));
}

String FontToStr(const fw::TFont& font) {
  const fw::TFontStyles style = font.Style();
  // Each style becomes 1 or 0, in the order bold, italic, underline, strike-out, which StrToFont
  // reads back.
  const auto flag = [&](fw::TFontStyle s) { return style.Contains(s) ? 1 : 0; };
  return fw::Format(u"%s,%d,%s,%d,%d,%d,%d",
                    {font.Name(), font.Size(), fw::ColorToString(font.Color()),
                     flag(fw::fsBold), flag(fw::fsItalic), flag(fw::fsUnderline),
                     flag(fw::fsStrikeOut)});
}

void StrToFont(std::u16string_view text, fw::TFont& font) {
  const std::vector<String> items = SplitList(text);
  if (items.size() != 7) return;
  font.SetName(items[0]);
  font.SetSize(fw::StrToIntDef(items[1], 10));
  font.SetColor(fw::StringToColor(items[2]));
  // Styles are cleared first, so the text sets the whole style set instead of adding to it.
  font.SetStyle(fw::TFontStyles{});
  constexpr fw::TFontStyle kOrder[] = {fw::fsBold, fw::fsItalic, fw::fsUnderline, fw::fsStrikeOut};
  for (size_t i = 0; i < 4; ++i) {
    // Only the low byte of a style item counts, as a byte-sized flag would store it.
    if ((fw::StrToInt(items[3 + i]) & 0xFF) != 0) {
      fw::TFontStyles style = font.Style();
      style.Include(kOrder[i]);
      font.SetStyle(style);
    }
  }
}

namespace {

constexpr uint32_t kScrambleMultiplier = 5020;
constexpr uint32_t kScrambleIncrement = 74046;

// Each output byte is the input byte masked by the high byte of a running value that is fed the
// scrambled (encoded) side, so both directions walk through the same values.
AnsiString Scramble(std::string_view bytes, uint16_t key, bool encoding) {
  // The output has the input's length. r starts at the key and changes after every byte, so equal
  // bytes at different positions scramble differently.
  AnsiString out(bytes.size(), '\0');
  uint16_t r = key;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto in = static_cast<uint8_t>(bytes[i]);
    const auto result = static_cast<uint8_t>(in ^ (r >> 8));
    out[i] = static_cast<char>(result);
    // Encoding feeds r its output and decoding feeds r its input, which is the same scrambled
    // byte, so both directions step through equal values of r.
    const uint32_t scrambled = encoding ? result : in;
    // The arithmetic runs in 32 bits, and the cast keeps the low 16.
    r = static_cast<uint16_t>((r + scrambled) * kScrambleMultiplier + kScrambleIncrement);
  }
  return out;
}

constexpr char kDigitBase = '0';
constexpr fw::Char kCountSeparator = u':';

}  // namespace

// Encoding and decoding differ only in which side feeds r; decoding with a different key gives
// other bytes, not an error.
String KeyEncode(std::u16string_view text, uint16_t key) {
  return fw::FromAnsi(Scramble(fw::ToAnsi(text), key, true));
}

String KeyDecode(std::u16string_view text, uint16_t key) {
  return fw::FromAnsi(Scramble(fw::ToAnsi(text), key, false));
}

String TextEncode(std::u16string_view text) {
  AnsiString bytes = fw::ToAnsi(text);
  const size_t count = bytes.size();
  // The empty text is stored as one group of two spaces and a zero byte; readers cut it away by
  // the count, but the stored form stays as it has always been written.
  if (bytes.empty()) {
    bytes.assign("  \0", 3);
  } else {
    // Pads to a multiple of three with spaces: four bytes get two, three bytes get none. The count
    // written before ":" still names only the real bytes.
    bytes.append((3 - count % 3) % 3, ' ');
  }
  // "AB" gives count 2, padded bytes "AB " and the text "2:@D8P"; TextDecode decodes "AB " and
  // cuts it back to two bytes by the count.
  AnsiString out = fw::ToAnsi(fw::UIntToStr(count));
  out.push_back(':');
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16 |
                       static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8 |
                       static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 2]));
    // Each 24-bit group yields four six-bit digits, high first, each offset from '0', so every
    // digit lies between '0' and 'o'.
    for (int shift = 18; shift >= 0; shift -= 6) {
      out.push_back(static_cast<char>(kDigitBase + ((v >> shift) & 0x3F)));
    }
  }
  return fw::FromAnsi(out);
}

String TextDecode(std::u16string_view text) {
  const AnsiString bytes = fw::ToAnsi(text);
  // A digit can itself be ':' ('0' plus 10), so only the first ':' separates; the decimal count
  // before it never contains one.
  const size_t colon = bytes.find(static_cast<char>(kCountSeparator));
  if (colon == AnsiString::npos) {
    throw fw::EConvertError(u"'" + String(text) + u"' is not an encoded text");
  }
  const int64_t count = fw::StrToInt64(fw::FromAnsi(std::string_view(bytes).substr(0, colon)));
  if (count < 0) {
    throw fw::EConvertError(u"'" + String(text) + u"' has a negative length");
  }
  AnsiString decoded;
  // Characters after the last whole group of four are ignored.
  const size_t groups = (bytes.size() - colon - 1) / 4;
  decoded.reserve(groups * 3);
  for (size_t g = 0; g < groups; ++g) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      // A character outside '0'..'o' cannot come from TextEncode; keeping only six bits stops it
      // from spilling into its neighbours.
      const auto c = static_cast<uint8_t>(bytes[colon + 1 + g * 4 + k]);
      v = v << 6 | (static_cast<uint32_t>(c - kDigitBase) & 0x3F);
    }
    // Bytes come out high first, mirroring the packing in TextEncode.
    decoded.push_back(static_cast<char>(v >> 16));
    decoded.push_back(static_cast<char>((v >> 8) & 0xFF));
    decoded.push_back(static_cast<char>(v & 0xFF));
  }
  // The count only ever shortens the result: padding is cut off, and a larger count keeps all
  // decoded bytes.
  if (static_cast<uint64_t>(count) < decoded.size()) decoded.resize(static_cast<size_t>(count));
  return fw::FromAnsi(decoded);
}

// Each folder gets a trailing backslash. ppFixed, and any value outside the enumeration, fall
// through to the empty text.
String GetPrefixPath(TPathPrefix prefix) {
  switch (prefix) {
    case ppWindows:
      return IncludeTrailingBackslash(platform::WindowsDirectory());
    case ppSystem:
      return IncludeTrailingBackslash(platform::SystemDirectory());
    case ppProgram:
      return IncludeTrailingBackslash(platform::ProgramDirectory());
    case ppAppData:
      return IncludeTrailingBackslash(platform::AppDataDirectory());
    case ppAppDataLocal:
      return IncludeTrailingBackslash(platform::LocalAppDataDirectory());
    case ppFixed:
      break;
  }
  return String();
}

String GetUserName() {
  constexpr uint32_t kFirstRoom = 64;
  // Starts with room for 64 characters and grows only as far as the platform asks.
  std::vector<fw::Char> buffer(kFirstRoom);
  for (;;) {
    uint32_t room = static_cast<uint32_t>(buffer.size());
    switch (platform::CurrentUserName(buffer, room)) {
      case platform::unOk:
        // The reported room is taken to include a terminating NUL, which is dropped; a room of
        // zero gives the empty text.
        return String(buffer.data(), room > 0 ? room - 1 : 0);
      case platform::unMoreRoom:
        // A request for no more room than we offered would repeat forever.
        if (room <= buffer.size()) return u"(Unknown)";
        // Grows to the requested size and asks again.
        buffer.resize(room);
        continue;
      case platform::unFailed:
        break;
    }
    // Reached on unFailed, or on any status not handled above.
    return u"(Unknown)";
  }
}

}  // namespace kal
