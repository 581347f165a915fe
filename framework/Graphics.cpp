/*
 * Colour names map both ways through constant tables searched in order: ColorToIdent matches by
 * value in the main table only, while IdentToColor matches names without regard to ASCII case in
 * the main table and then in the aliases. ColorToString and StringToColor fall back to a "$"
 * hexadecimal form and to numbers when no name fits. MulDiv scales with rounding through 64-bit
 * arithmetic, and TFont's setters fire OnChange only when a value really changes.
 */
#include "framework/Graphics.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "framework/Exceptions.h"
#include "framework/Format.h"

namespace kal::fw {

namespace {

struct ColorName {
  TColor color;
  std::u16string_view name;
};

// One name per value, so every value writes back as a single name.
constexpr ColorName kColorNames[] = {
    {clBlack, u"clBlack"},
    {clMaroon, u"clMaroon"},
    {clGreen, u"clGreen"},
    {clOlive, u"clOlive"},
    {clNavy, u"clNavy"},
    {clPurple, u"clPurple"},
    {clTeal, u"clTeal"},
    {clGray, u"clGray"},
    {clSilver, u"clSilver"},
    {clRed, u"clRed"},
    {clLime, u"clLime"},
    {clYellow, u"clYellow"},
    {clBlue, u"clBlue"},
    {clFuchsia, u"clFuchsia"},
    {clAqua, u"clAqua"},
    {clWhite, u"clWhite"},
    {clMoneyGreen, u"clMoneyGreen"},
    {clSkyBlue, u"clSkyBlue"},
    {clCream, u"clCream"},
    {clMedGray, u"clMedGray"},
    {clActiveBorder, u"clActiveBorder"},
    {clActiveCaption, u"clActiveCaption"},
    {clAppWorkSpace, u"clAppWorkSpace"},
    {clBackground, u"clBackground"},
    {clBtnFace, u"clBtnFace"},
    {clBtnHighlight, u"clBtnHighlight"},
    {clBtnShadow, u"clBtnShadow"},
    {clBtnText, u"clBtnText"},
    {clCaptionText, u"clCaptionText"},
    {clDefault, u"clDefault"},
    {clGradientActiveCaption, u"clGradientActiveCaption"},
    {clGradientInactiveCaption, u"clGradientInactiveCaption"},
    {clGrayText, u"clGrayText"},
    {clHighlight, u"clHighlight"},
    {clHighlightText, u"clHighlightText"},
    {clHotLight, u"clHotLight"},
    {clInactiveBorder, u"clInactiveBorder"},
    {clInactiveCaption, u"clInactiveCaption"},
    {clInactiveCaptionText, u"clInactiveCaptionText"},
    {clInfoBk, u"clInfoBk"},
    {clInfoText, u"clInfoText"},
    {clMenu, u"clMenu"},
    {clMenuBar, u"clMenuBar"},
    {clMenuHighlight, u"clMenuHighlight"},
    {clMenuText, u"clMenuText"},
    {clNone, u"clNone"},
    {clScrollBar, u"clScrollBar"},
    {cl3DDkShadow, u"cl3DDkShadow"},
    {cl3DLight, u"cl3DLight"},
    {clWindow, u"clWindow"},
    {clWindowFrame, u"clWindowFrame"},
    {clWindowText, u"clWindowText"},
};

// Further names that are read but never written.
constexpr ColorName kColorAliases[] = {
    {clLtGray, u"clLtGray"},
    {clDkGray, u"clDkGray"},
};

// Linear scan that copies the first entry the predicate accepts into found; when it returns false,
// found is left as it was.
template <size_t N, typename F>
bool FindColor(const ColorName (&table)[N], F&& match, ColorName& found) {
  for (const ColorName& entry : table) {
    if (match(entry)) {
      found = entry;
      return true;
    }
  }
  return false;
}

}  // namespace

int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  const int64_t product = static_cast<int64_t>(a) * b;
  const bool negative = (product < 0) != (c < 0);
  // Rounding works on magnitudes so that halves go away from zero for every sign combination.
  const uint64_t magnitude =
      product < 0 ? uint64_t{0} - static_cast<uint64_t>(product) : static_cast<uint64_t>(product);
  // Widening c before negating keeps the magnitude of INT32_MIN, 2^31, from overflowing.
  const uint64_t divisor = c < 0 ? uint64_t{0} - static_cast<uint64_t>(static_cast<int64_t>(c))
                                 : static_cast<uint64_t>(c);
  // Worked cases: MulDiv(3, 1, 2) has magnitude 3 and quotient (3 + 1) / 2 = 2; MulDiv(-3, 1, 2)
  // rounds the same magnitude to 2 and returns -2.
  const uint64_t quotient = (magnitude + divisor / 2) / divisor;
  // A negative result may reach 2^31, so INT32_MIN itself is representable; a positive one stops
  // at 2^31 - 1.
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  if (quotient > limit) return -1;
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(quotient))
                  : static_cast<int32_t>(quotient);
}

bool ColorToIdent(TColor color, String& ident) {
  ColorName found{};
  // Only the main table is searched, so clSilver writes back as "clSilver" and never as its alias.
  if (!FindColor(kColorNames, [color](const ColorName& c) { return c.color == color; }, found)) return false;
  ident = String(found.name);
  return true;
}

bool IdentToColor(std::u16string_view ident, TColor& color) {
  ColorName found{};
  const auto byName = [ident](const ColorName& c) { return SameAscii(c.name, ident); };
  if (!FindColor(kColorNames, byName, found) && !FindColor(kColorAliases, byName, found)) {
    return false;
  }
  color = found.color;
  return true;
}

String ColorToString(TColor color) {
  String ident;
  if (ColorToIdent(color, ident)) return ident;
  // The precision in %0.8x pads to eight upper-case digits, so 0x123456 becomes "$00123456"; once
  // a precision is given, the zero flag adds nothing.
  return Format(u"%s%0.8x", {u"$", color});
}

TColor StringToColor(std::u16string_view text) {
  TColor color = 0;
  if (IdentToColor(text, color)) return color;
  int64_t value = 0;
  // Values from INT32_MIN to UINT32_MAX are accepted and keep their low 32 bits, so -1 reads as
  // 0xFFFFFFFF.
  if (TryStrToInt64(text, value) && value >= std::numeric_limits<int32_t>::min() &&
      value <= std::numeric_limits<uint32_t>::max()) {
    return static_cast<TColor>(static_cast<uint64_t>(value));
  }
  throw EConvertError(u"'" + String(text) + u"' is not a valid colour");
}

void TFont::SetName(const String& name) {
  // Each setter returns early on an equal value, so OnChange fires only for a real change.
  if (name == FName) return;
  FName = name;
  Changed();
}

void TFont::SetSize(int32_t size) {
  if (size == FSize) return;
  FSize = size;
  Changed();
}

void TFont::SetColor(TColor color) {
  if (color == FColor) return;
  FColor = color;
  Changed();
}

void TFont::SetStyle(TFontStyles style) {
  if (style == FStyle) return;
  FStyle = style;
  Changed();
}

void TFont::Assign(const TFont& source) {
  // Self-assignment and identical values fire nothing; otherwise all four values are copied before
  // the single Changed call, so a handler sees the finished font. The OnChange handler itself is
  // not copied.
  if (&source == this) return;
  if (FName == source.FName && FSize == source.FSize && FColor == source.FColor &&
      FStyle == source.FStyle) {
    return;
  }
  FName = source.FName;
  FSize = source.FSize;
  FColor = source.FColor;
  FStyle = source.FStyle;
  Changed();
}

void TFont::Changed() {
  // Changed is virtual; the base calls the handler only when one is set.
  if (FOnChange) FOnChange(this);
}

}  // namespace kal::fw
