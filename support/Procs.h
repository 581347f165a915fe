// Conversions between values and the text forms that the settings store keeps, the two value
// scramblers with their printable form, the directory behind a path prefix and the user's name.
// None of them keeps state; all may be called from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "framework/Graphics.h"
#include "framework/Text.h"

namespace kal {

using fw::String;

// "Left,Top,Right,Bottom" in decimal, e.g. "0,0,640,480".
String RectToStr(const fw::TRect& rect);
// Exactly four comma-separated items give the rectangle, an unreadable item reading as 0; any
// other number of items gives the empty rectangle.
fw::TRect StrToRect(std::u16string_view text);

// "X,Y" in decimal.
String PointToStr(const fw::TPoint& point);
// X before the first comma and Y after it, each trimmed of spaces and control characters; an
// unreadable number reads as 0. No comma, or a comma at the very end, gives (0,0).
fw::TPoint StrToPoint(std::u16string_view text);

// "Name,Size,Colour,Bold,Italic,Underline,StrikeOut", e.g. "Tahoma,8,clWindowText,1,0,0,0".
String FontToStr(const fw::TFont& font);
// Applies a text of exactly seven items to `font` (any other count leaves it alone). An unreadable
// size becomes 10. A colour or style item that is not a value raises EConvertError, after the
// items before it were applied.
void StrToFont(std::u16string_view text, fw::TFont& font);

// Scramble a text with a 16-bit key and back. The text travels as ANSI bytes, so decoding with
// the same key restores any text whose characters the ANSI code page holds; the output has the
// input's length.
String KeyEncode(std::u16string_view text, uint16_t key);
String KeyDecode(std::u16string_view text, uint16_t key);

// Printable form of arbitrary ANSI bytes: the byte count in decimal, ":", then four characters
// from '0' to 'o' for every three bytes. "ABC" becomes "3:@D93".
String TextEncode(std::u16string_view text);
// The reverse. Raises EConvertError when the ":" is missing or the count before it is not a
// number of zero or more. Only whole groups of four characters are decoded (a short tail is
// ignored), and a count above the decoded bytes gives just the decoded bytes.
String TextDecode(std::u16string_view text);

enum TPathPrefix : uint8_t {
  ppWindows,
  ppSystem,
  ppProgram,
  ppFixed,
  ppAppData,
  ppAppDataLocal,
};

// The directory behind a prefix, ending in the path delimiter; ppFixed gives the empty text. A
// folder the system cannot name gives a lone delimiter.
String GetPrefixPath(TPathPrefix prefix);

// The name of the user the calling thread runs as, or "(Unknown)".
String GetUserName();

}  // namespace kal
