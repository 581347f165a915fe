/*
 * Tests color naming and parsing, font change notification and MulDiv rounding, each as a table of
 * cases or a short sequence. Colors map both ways between values and their cl names, with $ and
 * eight hex digits for values without a name.
 */
#include "framework/Graphics.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "framework/Exceptions.h"

namespace kal::fw {
namespace {

TEST(GraphicsTest, ColorTextRoundTrip) {
  struct Case {
    TColor color;
    std::u16string_view text;
  };
  // Unnamed values print as $ and eight upper-case hex digits, and that text parses back to the
  // same value.
  const Case cases[] = {
      {clBlack, u"clBlack"},
      {clWindowText, u"clWindowText"},
      {clInfoBk, u"clInfoBk"},
      {clMenuBar, u"clMenuBar"},
      {clNone, u"clNone"},
      {clDefault, u"clDefault"},
      {clSilver, u"clSilver"},  // the alias clLtGray has the same value and loses to it
      {0x00123456u, u"$00123456"},
      {0xFF000019u, u"$FF000019"},  // system element 25 has no name
      {0xFFFFFFFEu, u"$FFFFFFFE"},
  };
  // Checking both directions per case shows names lose no value and the hex form keeps all 32
  // bits.
  for (const auto& c : cases) {
    EXPECT_EQ(ColorToString(c.color), String(c.text));
    EXPECT_EQ(StringToColor(c.text), c.color) << ToUtf8(c.text);
  }
}

TEST(GraphicsTest, StringToColorAcceptsNumbersAndRejectsOthers) {
  // Names match regardless of case, and an alias parses to the value of the name it prints as.
  EXPECT_EQ(StringToColor(u"CLWINDOWTEXT"), clWindowText);
  EXPECT_EQ(StringToColor(u"clLtGray"), clSilver);
  EXPECT_EQ(StringToColor(u"255"), clRed);
  EXPECT_EQ(StringToColor(u"-16777208"), clWindowText);  // signed form of $FF000008
  // Decimal 255 and lower-case "$ff" parse to the same value as clRed.
  EXPECT_EQ(StringToColor(u"$ff"), clRed);
  // Rejected: empty text, an unknown name, trailing characters, $ without digits, and decimals
  // outside the 32-bit range either way.
  for (std::u16string_view bad : {u"", u"clPink", u"12x", u"$", u"4294967296", u"-2147483649"}) {
    EXPECT_THROW(StringToColor(bad), EConvertError) << ToUtf8(bad);
  }
}

TEST(GraphicsTest, FontFiresOnChangeOnlyForRealChanges) {
  TFont font;
  int changes = 0;
  font.SetOnChange(TNotifyEvent::FromFunction([&](TObject* sender) {
    EXPECT_EQ(sender, &font);
    ++changes;
  }));
  // Setting a property to its current value fires nothing.
  font.SetSize(font.Size());
  font.SetName(font.Name());
  EXPECT_EQ(changes, 0);

  font.SetSize(12);
  font.SetStyle({fsBold, fsStrikeOut});
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(font.Style().Contains(fsStrikeOut));
  EXPECT_FALSE(font.Style().Contains(fsItalic));

  TFont other;
  other.SetName(u"Arial");
  other.SetColor(clRed);
  font.Assign(other);
  // The second Assign below copies identical values, so it fires nothing.
  EXPECT_EQ(changes, 3);  // one notification for the whole copy
  EXPECT_EQ(font.Name(), u"Arial");
  EXPECT_EQ(font.Size(), other.Size());
  EXPECT_EQ(font.Color(), clRed);
  EXPECT_TRUE(font.Style().Empty());
  font.Assign(other);
  EXPECT_EQ(changes, 3);
}

TEST(GraphicsTest, MulDivRoundsHalvesAwayFromZeroAndFlagsWhatItCannotHold) {
  struct Case {
    int32_t a, b, c, expected;
  };
  const Case cases[] = {
      {10, 5, 4, 13},     // 12.5
      {10, 13, 8, 16},    // 16.25
      {14, 13, 8, 23},    // 22.75
      {1, 1, 2, 1},       // 0.5
      {-1, 1, 2, -1},     // -0.5
      {1, 1, -2, -1},     // the divisor's sign counts as well
      {-1, 1, -2, 1},
      {5, 1, -2, -3},     // -2.5
      {7, 1, 3, 2},       // 2.33
      {-7, 1, 3, -2},
      {0, 9, 7, 0},
      {65536, 65536, 65536, 65536},  // the product needs more than 32 bits
      {INT32_MAX, 2, 2, INT32_MAX},
      {INT32_MIN, 1, 1, INT32_MIN},
      {INT32_MIN, -1, 1, -1},  // 2^31 does not fit
      {INT32_MAX, INT32_MAX, 1, -1},
      {3, 4, 0, -1},           // no divisor
  };
  // Besides rounding, -1 marks a result that cannot be held, such as INT32_MIN × -1 = 2^31, and a
  // zero divisor; 65536 × 65536 / 65536 shows the product is kept wider than 32 bits before
  // dividing.
  for (const Case& c : cases) {
    EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
  }
}

}  // namespace
}  // namespace kal::fw
