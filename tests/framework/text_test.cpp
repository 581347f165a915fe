/*
 * Tests the text helpers: the 8-bit code page maps each byte to the code point of the same value
 * and back, UTF-8 decoding turns each broken sequence into one U+FFFD while keeping the characters
 * after it, integer parsing takes decimal, $ and 0x forms within exact 64-bit bounds, Format
 * expands a small printf-like set, and full Unicode case mapping lets "ß" match "SS".
 */
#include "framework/Text.h"

#include <gtest/gtest.h>

#include "framework/Exceptions.h"
#include "framework/Format.h"
#include "framework/TextCase.h"

using namespace kal::fw;

TEST(Text, AnsiBytesRoundTripAndWideCharactersBecomeQuestionMarks) {
  std::string all;
  // All 256 byte values must survive FromAnsi followed by ToAnsi unchanged.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(ToAnsi(FromAnsi(all)), all);
  EXPECT_EQ(FromAnsi("\xe9"), u"\u00e9");
  // U+0165 gives one '?' and the two halves of U+1F600 give two more, while U+00FF stays as the
  // byte 0xFF.
  EXPECT_EQ(ToAnsi(u"a\u0165\u00ff\U0001F600"), "a?\xff??");  // a surrogate pair is two characters
}

TEST(Text, Utf8ConversionReplacesBrokenSequencesWithoutLosingNeighbours) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"\xc5\xbelu\xc5\xa5", u"\u017elu\u0165"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},
      {"a\xff" "b", u"a\ufffdb"},
      {"a\xc5" "b", u"a\ufffdb"},          // truncated sequence: 'b' survives
      {"\xc0\xaf!", u"\ufffd!"},           // overlong encoding
      {"\xed\xa0\x80", u"\ufffd"},         // encoded surrogate
      {"x\xe2\x82", u"x\ufffd"},           // cut off at the end
  };
  // Each broken sequence costs only its own bytes: in "a\xc5b" the 'b' the truncated lead expected
  // as its continuation is still decoded.
  for (const auto& c : cases) EXPECT_EQ(FromUtf8(c.utf8), c.utf16) << c.utf8;
  EXPECT_EQ(ToUtf8(u"\u017elu\u0165 \U0001F600"), "\xc5\xbelu\xc5\xa5 \xf0\x9f\x98\x80");
  EXPECT_EQ(ToUtf8(std::u16string(1, u'\xd800')), "\xef\xbf\xbd");  // lone surrogate
}

TEST(Text, IntegerConversions) {
  const struct {
    std::u16string_view text;
    bool ok;
    int64_t value;
  } cases[] = {
      {u"0", true, 0},         {u"-12", true, -12},  {u"+7", true, 7},
      {u"$ff", true, 255},     {u"0x10", true, 16},  {u"", false, 0},
      {u"-", false, 0},        {u" 1", false, 0},    {u"1x", false, 0},
      {u"9223372036854775807", true, INT64_MAX},    {u"-9223372036854775808", true, INT64_MIN},
      {u"9223372036854775808", false, 0},
  };
  for (const auto& c : cases) {
    int64_t v = 0;
    // Leading spaces, trailing junk, a lone sign and an empty string all fail;
    // 9223372036854775808, one past INT64_MAX, fails instead of wrapping.
    EXPECT_EQ(TryStrToInt64(c.text, v), c.ok) << ToUtf8(c.text);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
  EXPECT_EQ(IntToStr(INT64_MIN), u"-9223372036854775808");
  EXPECT_EQ(StrToIntDef(u"4294967296", -1), -1);  // does not fit 32 bits
  EXPECT_THROW(StrToInt(u"abc"), EConvertError);
}

TEST(Text, FormatTable) {
  EXPECT_EQ(Format(u"HTTP Error: %d", {-404}), u"HTTP Error: -404");
  // %0.8x pads to eight hex digits, and hex digits are written in upper case.
  EXPECT_EQ(Format(u"%s%0.8x", {u"$", 0x80000005u}), u"$80000005");
  EXPECT_EQ(Format(u"%%%.2x", {233}), u"%E9");
  // The precision of %x is a minimum digit count, so 0x1F600 keeps all five digits.
  EXPECT_EQ(Format(u"%.2x", {0x1f600}), u"1F600");
  EXPECT_EQ(Format(u"[%5d|%-4s|%03d]", {42, u"ab", 7}), u"[   42|ab  |007]");
  // A missing argument, an argument of the wrong kind and an unknown conversion letter each raise
  // EConvertError.
  EXPECT_THROW(Format(u"%d", {}), EConvertError);
  EXPECT_THROW(Format(u"%d", {u"text"}), EConvertError);
  EXPECT_THROW(Format(u"%q", {1}), EConvertError);
}

TEST(Text, FullUnicodeCaseInsensitiveComparison) {
  EXPECT_EQ(UpperCaseFull(u"stra\u00dfe"), u"STRASSE");
  EXPECT_TRUE(SameTextFull(u"stra\u00dfe", u"STRASSE"));
  EXPECT_TRUE(SameTextFull(u"\u017elu\u0165ou\u010dk\u00fd", u"\u017dLU\u0164OU\u010cK\u00dd"));
  EXPECT_FALSE(SameTextFull(u"a", u"ab"));
  EXPECT_LT(CompareTextFull(u"apple", u"BANANA"), 0);
}
