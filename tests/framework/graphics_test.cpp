#include "framework/Graphics.h"

#include <gtest/gtest.h>

#include "framework/Exceptions.h"

namespace kal::fw {
namespace {

TEST(GraphicsTest, ColorTextRoundTrip) {
  struct Case {
    TColor color;
    std::u16string_view text;
  };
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
  for (const auto& c : cases) {
    EXPECT_EQ(ColorToString(c.color), String(c.text));
    EXPECT_EQ(StringToColor(c.text), c.color) << ToUtf8(c.text);
  }
}

TEST(GraphicsTest, StringToColorAcceptsNumbersAndRejectsOthers) {
  EXPECT_EQ(StringToColor(u"CLWINDOWTEXT"), clWindowText);
  EXPECT_EQ(StringToColor(u"clLtGray"), clSilver);
  EXPECT_EQ(StringToColor(u"255"), clRed);
  EXPECT_EQ(StringToColor(u"-16777208"), clWindowText);  // signed form of $FF000008
  EXPECT_EQ(StringToColor(u"$ff"), clRed);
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
  EXPECT_EQ(changes, 3);  // one notification for the whole copy
  EXPECT_EQ(font.Name(), u"Arial");
  EXPECT_EQ(font.Size(), other.Size());
  EXPECT_EQ(font.Color(), clRed);
  EXPECT_TRUE(font.Style().Empty());
  font.Assign(other);
  EXPECT_EQ(changes, 3);
}

}  // namespace
}  // namespace kal::fw
