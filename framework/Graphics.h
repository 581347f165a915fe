// Graphics value types of the framework: colours with their names, rectangles, points and the
// font description that forms and the settings store share.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "framework/Method.h"
#include "framework/Object.h"
#include "framework/Text.h"

namespace kal::fw {

// A colour as 0x00BBGGRR, or one of the special values: a system colour is 0xFF000000 plus the
// index of the system's colour element; clNone and clDefault are markers, not colours.
using TColor = uint32_t;

inline constexpr TColor clSystemColor = 0xFF000000u;

inline constexpr TColor clBlack = 0x000000u;
inline constexpr TColor clMaroon = 0x000080u;
inline constexpr TColor clGreen = 0x008000u;
inline constexpr TColor clOlive = 0x008080u;
inline constexpr TColor clNavy = 0x800000u;
inline constexpr TColor clPurple = 0x800080u;
inline constexpr TColor clTeal = 0x808000u;
inline constexpr TColor clGray = 0x808080u;
inline constexpr TColor clSilver = 0xC0C0C0u;
inline constexpr TColor clRed = 0x0000FFu;
inline constexpr TColor clLime = 0x00FF00u;
inline constexpr TColor clYellow = 0x00FFFFu;
inline constexpr TColor clBlue = 0xFF0000u;
inline constexpr TColor clFuchsia = 0xFF00FFu;
inline constexpr TColor clAqua = 0xFFFF00u;
inline constexpr TColor clLtGray = clSilver;
inline constexpr TColor clDkGray = clGray;
inline constexpr TColor clWhite = 0xFFFFFFu;
inline constexpr TColor clMoneyGreen = 0xC0DCC0u;
inline constexpr TColor clSkyBlue = 0xF0CAA6u;
inline constexpr TColor clCream = 0xF0FBFFu;
inline constexpr TColor clMedGray = 0xA4A0A0u;
inline constexpr TColor clNone = 0x1FFFFFFFu;
inline constexpr TColor clDefault = 0x20000000u;

inline constexpr TColor clScrollBar = clSystemColor | 0;
inline constexpr TColor clBackground = clSystemColor | 1;
inline constexpr TColor clActiveCaption = clSystemColor | 2;
inline constexpr TColor clInactiveCaption = clSystemColor | 3;
inline constexpr TColor clMenu = clSystemColor | 4;
inline constexpr TColor clWindow = clSystemColor | 5;
inline constexpr TColor clWindowFrame = clSystemColor | 6;
inline constexpr TColor clMenuText = clSystemColor | 7;
inline constexpr TColor clWindowText = clSystemColor | 8;
inline constexpr TColor clCaptionText = clSystemColor | 9;
inline constexpr TColor clActiveBorder = clSystemColor | 10;
inline constexpr TColor clInactiveBorder = clSystemColor | 11;
inline constexpr TColor clAppWorkSpace = clSystemColor | 12;
inline constexpr TColor clHighlight = clSystemColor | 13;
inline constexpr TColor clHighlightText = clSystemColor | 14;
inline constexpr TColor clBtnFace = clSystemColor | 15;
inline constexpr TColor clBtnShadow = clSystemColor | 16;
inline constexpr TColor clGrayText = clSystemColor | 17;
inline constexpr TColor clBtnText = clSystemColor | 18;
inline constexpr TColor clInactiveCaptionText = clSystemColor | 19;
inline constexpr TColor clBtnHighlight = clSystemColor | 20;
inline constexpr TColor cl3DDkShadow = clSystemColor | 21;
inline constexpr TColor cl3DLight = clSystemColor | 22;
inline constexpr TColor clInfoText = clSystemColor | 23;
inline constexpr TColor clInfoBk = clSystemColor | 24;
inline constexpr TColor clHotLight = clSystemColor | 26;
inline constexpr TColor clGradientActiveCaption = clSystemColor | 27;
inline constexpr TColor clGradientInactiveCaption = clSystemColor | 28;
inline constexpr TColor clMenuHighlight = clSystemColor | 29;
inline constexpr TColor clMenuBar = clSystemColor | 30;

// Name of a colour that has one ("clWindowText"); false when it has none.
bool ColorToIdent(TColor color, String& ident);
// Colour of a name, compared without regard to ASCII case; false for an unknown name.
bool IdentToColor(std::u16string_view ident, TColor& color);

// The colour's name when it has one, else "$" and eight upper-case hexadecimal digits.
String ColorToString(TColor color);
// A colour name, else a number (decimal, or hexadecimal after "$"); any 32-bit pattern is
// accepted, so "$FF123456" and its signed decimal form read back alike. Raises EConvertError
// for anything else.
TColor StringToColor(std::u16string_view text);

// a * b / c rounded to the nearest integer, halves away from zero, through a 64-bit product so
// that dialog metrics never overflow on the way. As on the platform it stands in for, a zero
// divisor or a result outside 32 bits gives -1.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);

struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;

  friend bool operator==(const TPoint&, const TPoint&) = default;
};

inline constexpr TPoint Point(int32_t x, int32_t y) { return TPoint{x, y}; }

struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;

  int32_t Width() const { return Right - Left; }
  int32_t Height() const { return Bottom - Top; }
  friend bool operator==(const TRect&, const TRect&) = default;
};

inline constexpr TRect Rect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  return TRect{left, top, right, bottom};
}

enum TFontStyle : uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };

// A set of font styles.
class TFontStyles {
 public:
  constexpr TFontStyles() = default;
  constexpr TFontStyles(std::initializer_list<TFontStyle> styles) {
    for (TFontStyle s : styles) Include(s);
  }

  constexpr bool Contains(TFontStyle s) const { return (FBits & Bit(s)) != 0; }
  constexpr void Include(TFontStyle s) { FBits = static_cast<uint8_t>(FBits | Bit(s)); }
  constexpr void Exclude(TFontStyle s) { FBits = static_cast<uint8_t>(FBits & ~Bit(s)); }
  constexpr bool Empty() const { return FBits == 0; }
  friend constexpr bool operator==(TFontStyles, TFontStyles) = default;

 private:
  static constexpr uint8_t Bit(TFontStyle s) { return static_cast<uint8_t>(1u << s); }
  uint8_t FBits = 0;
};

// A font description: face name, size in points, colour and styles. Every change that alters a
// value fires OnChange once, so a control showing the font can redraw.
class TFont : public TObject {
 public:
  TFont() = default;

  const String& Name() const { return FName; }
  void SetName(const String& name);
  int32_t Size() const { return FSize; }
  void SetSize(int32_t size);
  TColor Color() const { return FColor; }
  void SetColor(TColor color);
  TFontStyles Style() const { return FStyle; }
  void SetStyle(TFontStyles style);

  // Copies every value of `source`; OnChange fires once when anything differed.
  void Assign(const TFont& source);

  const TNotifyEvent& OnChange() const { return FOnChange; }
  void SetOnChange(TNotifyEvent handler) { FOnChange = std::move(handler); }

 protected:
  virtual void Changed();

 private:
  String FName = u"Tahoma";
  int32_t FSize = 8;
  TColor FColor = clWindowText;
  TFontStyles FStyle;
  TNotifyEvent FOnChange;
};

}  // namespace kal::fw
