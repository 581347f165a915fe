#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tools/webget/WebGetReporter.h"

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

}  // namespace
}  // namespace kal
