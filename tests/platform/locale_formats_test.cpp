#include "platform/environment/LocaleFormats.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace kal::platform {
namespace {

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

}  // namespace
}  // namespace kal::platform
