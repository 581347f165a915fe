/*
 * Tests the string helpers against tables of input and expected output, each failure reporting its
 * input. Upper-casing uses the full Unicode mapping, so a string can grow, and the
 * case-insensitive comparison and list search are checked against that. The other tests cover
 * 1-based search from a start position, comma splitting, trimming and small helpers. The tests
 * share no state and can run in any order.
 */
#include "support/Strings.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "framework/Exceptions.h"

namespace kal {
namespace {

using fw::String;

TEST(StringsTest, UpperCaseAppliesFullUnicodeMapping) {
  struct Case {
    std::u16string_view in, out;
  };
  // The output can be longer than the input: ß, the fi ligature and ŉ each become two characters,
  // so upper-casing is not a one-to-one mapping of characters.
  const Case cases[] = {
      {u"", u""},
      {u"abc-1_z", u"ABC-1_Z"},
      {u"straße", u"STRASSE"},         // one character becomes two
      {u"žluťoučký kůň", u"ŽLUŤOUČKÝ KŮŇ"},
      {u"ﬁle", u"FILE"},                // ligature expands to two letters
      {u"ŉ", u"ʼN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpperCase(c.in), String(c.out)) << fw::ToUtf8(c.in);
  }
}

TEST(StringsTest, SameTextComparesUpperCasedForms) {
  struct Case {
    std::u16string_view a, b;
    bool same;
  };
  const Case cases[] = {
      {u"Content-Type", u"content-type", true},
      {u"straße", u"STRASSE", true},     // lengths differ before upper-casing
      {u"STRASSE", u"straße", true},
      {u"Žluťoučký", u"žLUŤOUČKÝ", true},
      {u"abc", u"abd", false},
      {u"abc", u"abcd", false},
      {u"", u"", true},
      {u"ı", u"I", true},                // dotless i upper-cases to ASCII I
      {u"i", u"İ", false},               // root locale: i → I, not dotted capital I
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameText(c.a, c.b), c.same) << fw::ToUtf8(c.a) << " vs " << fw::ToUtf8(c.b);
  }
}

// Positions are 1-based and 0 means not found. A start below 1 counts as 1, so start -5 still
// finds ab at 3. A start after the last place the text fits gives 0: start 8 in an 8-character
// text leaves room for one character only. An empty substring is never found.
TEST(StringsTest, PosExFindsFromStartPosition) {
  struct Case {
    std::u16string_view sub, text;
    int start, expected;
  };
  const Case cases[] = {
      {u"ab", u"xxabyyab", 1, 3},
      {u"ab", u"xxabyyab", 3, 3},
      {u"ab", u"xxabyyab", 4, 7},
      {u"ab", u"xxabyyab", 7, 7},
      {u"ab", u"xxabyyab", 8, 0},  // only one character left, the text cannot fit
      {u"ab", u"xxabyyab", 9, 0},
      {u"ab", u"xxabyyab", 0, 3},
      {u"ab", u"xxabyyab", -5, 3},
      {u"zz", u"xxabyyab", 1, 0},
      {u"", u"abc", 1, 0},
      {u"abc", u"ab", 1, 0},
      {u"a", u"", 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PosEx(c.sub, c.text, c.start), c.expected)
        << fw::ToUtf8(c.sub) << " in " << fw::ToUtf8(c.text) << " from " << c.start;
  }
}

// Only the space counts as blank here; a tab makes the string non-blank.
TEST(StringsTest, BlankAndTrailingDelimiter) {
  EXPECT_TRUE(IsBlank(u""));
  EXPECT_TRUE(IsBlank(u"   "));
  EXPECT_FALSE(IsBlank(u"\t"));
  EXPECT_FALSE(IsBlank(u" x "));

  // The expectations are built from kPathDelimiter so they hold for either platform delimiter. A
  // delimiter is added only when the last character is not one already, and empty input becomes
  // the delimiter alone.
  const String d(1, kPathDelimiter);
  EXPECT_EQ(IncludeTrailingBackslash(u""), d);
  EXPECT_EQ(IncludeTrailingBackslash(u"  "), u"  " + d);
  EXPECT_EQ(IncludeTrailingBackslash(u"data" + d + u"x"), u"data" + d + u"x" + d);
  EXPECT_EQ(IncludeTrailingBackslash(u"data" + d), u"data" + d);
  EXPECT_EQ(IncludeTrailingBackslash(d), d);
}

TEST(StringsTest, SplitListAtCommas) {
  struct Case {
    std::u16string_view text;
    std::vector<String> items;
  };
  // Only the empty item after a final comma is dropped. "a,," keeps the empty item between the two
  // commas, "," yields one empty item, and empty text yields none.
  const Case cases[] = {
      {u"", {}},
      {u"a", {u"a"}},
      {u"1,2,3,4", {u"1", u"2", u"3", u"4"}},
      {u"1,2,3,4,", {u"1", u"2", u"3", u"4"}},  // a trailing comma adds no item
      {u",a", {u"", u"a"}},
      {u"a,,b", {u"a", u"", u"b"}},
      {u"a,,", {u"a", u""}},
      {u",", {u""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitList(c.text), c.items) << fw::ToUtf8(c.text);
  }
}

// Characters with codes up to 32, which are the controls and the space, are stripped from both
// ends. Inner spaces stay, and '!' (33) is kept.
TEST(StringsTest, TrimRemovesControlsAndSpaces) {
  EXPECT_EQ(Trim(u" \t 7 \r\n"), u"7");
  EXPECT_EQ(Trim(u"\x01\x1F "), u"");
  EXPECT_EQ(Trim(u"a b"), u"a b");
  EXPECT_EQ(Trim(u"!x!"), u"!x!");  // code 33 is kept
}

// With the flag off the match is exact. With it on, items compare as in SameText, so STRASSE finds
// Straße. A span of string views is accepted as well as a vector.
TEST(StringsTest, StringInListHonoursCaseFlag) {
  const std::vector<String> list = {u"text/html", u"Straße"};
  EXPECT_TRUE(StringInList(u"text/html", list, false));
  EXPECT_FALSE(StringInList(u"TEXT/HTML", list, false));
  EXPECT_TRUE(StringInList(u"TEXT/HTML", list, true));
  EXPECT_TRUE(StringInList(u"STRASSE", list, true));
  EXPECT_FALSE(StringInList(u"image/gif", list, true));
  EXPECT_FALSE(StringInList(u"x", std::vector<String>{}, true));

  const std::array<std::u16string_view, 2> views = {u"GET", u"POST"};
  EXPECT_TRUE(StringInList(u"post", std::span<const std::u16string_view>(views), true));
}

// A zero or negative count gives an empty string.
TEST(StringsTest, SmallHelpers) {
  EXPECT_EQ(StringOfChar(3, u'-'), u"---");
  EXPECT_EQ(StringOfChar(0, u'-'), u"");
  EXPECT_EQ(StringOfChar(-2, u'-'), u"");

  // The variadic MinIntValue is usable at compile time. The span form throws EInvalidOperation on
  // an empty span instead of returning a value.
  static_assert(MinIntValue(5) == 5);
  static_assert(MinIntValue(5, -3, 7) == -3);
  const std::vector<int32_t> values = {4, INT32_MIN, 0};
  EXPECT_EQ(MinIntValue(values), INT32_MIN);
  EXPECT_THROW(MinIntValue(std::span<const int32_t>()), fw::EInvalidOperation);

  // Letters and digits outside ASCII count as alphanumeric, and a lone surrogate does not.
  EXPECT_TRUE(IsAlphaNumeric(u'a'));
  EXPECT_TRUE(IsAlphaNumeric(u'7'));
  EXPECT_TRUE(IsAlphaNumeric(u'ž'));
  EXPECT_TRUE(IsAlphaNumeric(u'٣'));  // Arabic-Indic digit three
  EXPECT_FALSE(IsAlphaNumeric(u'-'));
  EXPECT_FALSE(IsAlphaNumeric(u' '));
  EXPECT_FALSE(IsAlphaNumeric(0xD800));  // a lone surrogate
}

}  // namespace
}  // namespace kal
