#include "platform/environment/LocaleFormats.h"

#include "platform/environment/UserLanguage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/TestEnvironment.h"

namespace kal::platform {
namespace {

// The separators and the order that settings texts use agree with the locale's own short date and
// time forms, whichever locale the suite runs under.
TEST(LocaleFormatsAgreement, SeparatorsAndOrderMatchTheFormattedTexts) {
  const fw::TDateTime value = fw::ComposeDateTime(fw::EncodeDate(2024, 3, 14), fw::EncodeTime(13, 5, 9, 0));
  const TLocaleFormats f = UserLocaleFormats();
  const fw::String date = FormatShortDate(value);
  std::vector<fw::String> parts(1);
  for (const fw::Char c : date) {
    if (c == f.DateSeparator) parts.emplace_back();
    else if (c != u' ') parts.back() += c;
  }
  if (parts.back().empty()) parts.pop_back();  // a closing separator, as some locales write
  ASSERT_EQ(parts.size(), 3u) << fw::ToUtf8(date);
  const int day = f.DateOrder == doDMY ? 0 : f.DateOrder == doMDY ? 1 : 2;
  const int month = f.DateOrder == doMDY ? 0 : 1;
  const int year = f.DateOrder == doYMD ? 0 : 2;
  EXPECT_EQ(parts[day], u"14") << fw::ToUtf8(date);
  EXPECT_TRUE(parts[month] == u"3" || parts[month] == u"03") << fw::ToUtf8(date);
  EXPECT_TRUE(parts[year] == u"24" || parts[year] == u"2024") << fw::ToUtf8(date);

  const fw::String time = FormatLongTime(value);
  EXPECT_NE(time.find(fw::String(1, f.TimeSeparator) + u"05" + fw::String(1, f.TimeSeparator)),
            fw::String::npos) << fw::ToUtf8(time);
  if (f.TwelveHour) EXPECT_NE(time.find(f.TimePMString), fw::String::npos) << fw::ToUtf8(time);
  else EXPECT_NE(time.find(u"13"), fw::String::npos) << fw::ToUtf8(time);
}

// Windows formats come from the system's locale settings, not from LC_ALL: the cases below are
// POSIX's.
#if !defined(_WIN32)
// Restores LC_ALL when a test ends, so other suites in the process see the environment unchanged.
class LocaleFormatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* saved = std::getenv("LC_ALL");
    FHadValue = saved != nullptr;
    if (FHadValue) FSaved = saved;
  }
  void TearDown() override {
    if (FHadValue)
      ::setenv("LC_ALL", FSaved.c_str(), 1);
    else
      ::unsetenv("LC_ALL");
  }

 private:
  bool FHadValue = false;
  std::string FSaved;
};

// Only the C locales are sure to be installed; a name that is not installed must fall back to
// them for the separators and the human-readable forms alike.
TEST_F(LocaleFormatsTest, CLocaleAndUnknownNamesGiveTheCForms) {
  const fw::TDateTime value = fw::ComposeDateTime(fw::EncodeDate(2024, 3, 14), fw::EncodeTime(13, 5, 9, 0));
  for (const char* name : {"C", "POSIX", "xx_YY.not-installed"}) {
    SCOPED_TRACE(name);
    ::setenv("LC_ALL", name, 1);
    EXPECT_EQ(FormatShortDate(value), u"03/14/24");
    EXPECT_EQ(FormatLongTime(value), u"13:05:09");
    const TLocaleFormats f = UserLocaleFormats();
    EXPECT_EQ(f.DateOrder, doMDY);
    EXPECT_EQ(f.DateSeparator, u'/');
    EXPECT_EQ(f.TimeSeparator, u':');
    EXPECT_FALSE(f.TwelveHour);
    EXPECT_EQ(f.TimeAMString, u"AM");
    EXPECT_EQ(f.TimePMString, u"PM");
    EXPECT_EQ(f.DecimalSeparator, u'.');
  }
}

// The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty names the language; the C
// locale and names that carry no language code name none.
TEST(UserLanguageTest, TheFirstLocaleVariableSetNamesTheLanguage) {
  const struct {
    const char* All;
    const char* Messages;
    const char* Lang;
    const char* Language;
  } cases[] = {
      {nullptr, nullptr, "cs_CZ.UTF-8", "cs"},
      {nullptr, "cs_CZ", "en_US.UTF-8", "cs"},
      {"en_GB.UTF-8", "cs_CZ", "cs_CZ", "en"},
      {"", nullptr, "cs", "cs"},
      {nullptr, nullptr, "cs@euro", "cs"},
      {nullptr, nullptr, "csb_PL", "csb"},
      {nullptr, nullptr, "C", ""},
      {nullptr, nullptr, "C.UTF-8", ""},
      {nullptr, nullptr, "POSIX", ""},
      {nullptr, nullptr, "/usr/share/locale", ""},
      {nullptr, nullptr, nullptr, ""},
  };
  test::ScopedEnv all("LC_ALL", std::nullopt), messages("LC_MESSAGES", std::nullopt),
      lang("LANG", std::nullopt);
  const auto value = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
  for (const auto& c : cases) {
    all.Set(value(c.All));
    messages.Set(value(c.Messages));
    lang.Set(value(c.Lang));
    EXPECT_EQ(UserInterfaceLanguage(), c.Language)
        << (c.All ? c.All : "-") << " " << (c.Messages ? c.Messages : "-") << " " << (c.Lang ? c.Lang : "-");
  }
}
#endif

}  // namespace
}  // namespace kal::platform
