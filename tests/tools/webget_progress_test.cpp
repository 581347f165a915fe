#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tools/webget/WebGetReporter.h"
#include "tools/webget/WebGetSetup.h"
#include "transfer/DownloadItem.h"

namespace kal {
namespace {

TEST(WebGetProgress, SizesForPeople) {
  const struct {
    int64_t bytes;
    const char* text;
  } cases[] = {{0, "0 B"},
               {1023, "1023 B"},
               {1024, "1.00 KiB"},
               {1536 * 1024, "1.50 MiB"},
               {int64_t{5} << 40, "5.00 TiB"},
               {int64_t{3000} << 40, "3000.00 TiB"}};
  for (const auto& c : cases) EXPECT_EQ(TWebGetReporter::FormatBytes(c.bytes), c.text) << c.bytes;
}

TEST(WebGetProgress, LineFitsTheTerminalAndTheBarFollowsThePercent) {
  for (int columns : {40, 80, 200}) {
    for (int percent : {0, 37, 100}) {
      SCOPED_TRACE("columns " + std::to_string(columns) + ", percent " + std::to_string(percent));
      const std::string line =
          TWebGetReporter::ProgressLine(percent, 123456789, 4567890, 7, 101, columns);
      // One column stays free so the cursor never wraps onto a new line; a terminal too narrow
      // for a bar gets the figures alone.
      const std::size_t close = line.find(']');
      if (columns == 40) {
        EXPECT_EQ(close, std::string::npos) << line;
        EXPECT_LE(static_cast<int>(line.size()), columns - 1) << line;
      } else {
        EXPECT_EQ(static_cast<int>(line.size()), columns - 1) << line;
        ASSERT_NE(close, std::string::npos);
        const int bar = static_cast<int>(close) - 1;
        const int filled = static_cast<int>(std::count(line.begin(), line.begin() + close, '='));
        EXPECT_EQ(filled, bar * percent / 100) << line;
      }
      EXPECT_NE(line.find(std::to_string(percent) + "%  117.74 MiB  4.36 MiB/s  7/101"),
                std::string::npos)
          << line;
    }
  }
  // Far too narrow: the figures are cut, never wider than the terminal.
  EXPECT_EQ(TWebGetReporter::ProgressLine(50, 0, 0, 0, 0, 10).size(), 9u);
  // Out-of-range percentages are drawn at the nearest end rather than past the bar.
  EXPECT_EQ(TWebGetReporter::ProgressLine(250, 0, 0, 0, 0, 80),
            TWebGetReporter::ProgressLine(100, 0, 0, 0, 0, 80));
}

TEST(WebGetProgress, PasswordsInUrlsAreNeverShown) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"failed http://ann:s3cret@h:8080/a/b.exe: error 2: File not found",
       "failed http://ann:***@h:8080/a/b.exe: error 2: File not found"},
      {"fetched https://ann:pw@h -> /d/h 5 bytes", "fetched https://ann:***@h -> /d/h 5 bytes"},
      {"ftp://u:p@h?x ftp://v:q@i#y", "ftp://u:***@h?x ftp://v:***@i#y"},
      // A password holding ":" or "@" is hidden whole; the host after the last "@" stays.
      {"http://u:a:b@c@h/", "http://u:***@h/"},
      // Quoted in an error text, the address ends at the quote.
      {"redirect to 'http://u:p@h'", "redirect to 'http://u:***@h'"},
      // Nothing to hide: a user without a password, an "@" in the path, no address at all.
      {"http://ann@h/", "http://ann@h/"},
      {"http://h/a:b@c", "http://h/a:b@c"},
      {"http://h:80/", "http://h:80/"},
      {"error 12002: time-out", "error 12002: time-out"},
      {"http://", "http://"},
  };
  for (const auto& c : cases) EXPECT_EQ(TWebGetReporter::HidePasswords(c.text), c.shown) << c.text;
}

TEST(WebGetProgress, ResultsOfOneRunNeverShareAName) {
  TDownloadItem a(nullptr), b(nullptr), c(nullptr), d(nullptr), e(nullptr);
  TWebGetNames names;
  const struct {
    const TDownloadItem* job;
    const char16_t* asked;
    const char16_t* given;
  } steps[] = {
      {&a, u"127.0.0.1_f.exe", u"127.0.0.1_f.exe"},
      {&b, u"127.0.0.1_f.exe", u"127.0.0.1_f_2.exe"},
      // A job asked again keeps its name and takes no new one.
      {&b, u"127.0.0.1_f.exe", u"127.0.0.1_f_2.exe"},
      {&c, u"127.0.0.1_f.exe", u"127.0.0.1_f_3.exe"},
      // The dots of the host are no extension.
      {&d, u"127.0.0.1", u"127.0.0.1"},
      {&e, u"127.0.0.1", u"127.0.0.1_2"},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(names.Claim(s.job, s.asked), s.given) << fw::ToUtf8(s.asked);
  }
}

}  // namespace
}  // namespace kal
