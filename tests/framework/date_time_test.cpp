/*
 * Tests the TDateTime helpers, where a double counts days from 30 December 1899 and the time of
 * day is its fraction. It covers encoding and decoding against fixed day numbers, rejection of
 * days and times that do not exist, exact millisecond round trips, conversion to and from file
 * times, and local and UTC conversion under a fixed TZ rule. The tests that write a file or change
 * TZ undo their change at the end.
 */
#include "framework/DateTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <array>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "framework/Exceptions.h"

using namespace kal::fw;

namespace {

// One calendar date with its expected day number; the invalid table leaves Value at 0 and never
// reads it.
struct DateCase {
  uint16_t Year, Month, Day;
  double Value;
};

TEST(DateTime, EncodesAndDecodesKnownDays) {
  // Day 0 is 30 December 1899, so 1 January 1900 is day 2, because 1899 has a 31 December; the
  // range runs from year 1 to 9999.
  const DateCase cases[] = {
      {1899, 12, 30, 0},     {1900, 1, 1, 2},     {1970, 1, 1, 25569},    {2000, 1, 1, 36526},
      {2024, 2, 29, 45351},  {1899, 12, 29, -1},  {1, 1, 1, -693593},    {9999, 12, 31, 2958465},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Year << "-" << c.Month << "-" << c.Day);
    EXPECT_EQ(EncodeDate(c.Year, c.Month, c.Day), c.Value);
    uint16_t y = 0, m = 0, d = 0;
    DecodeDate(c.Value, y, m, d);
    EXPECT_EQ(y, c.Year);
    EXPECT_EQ(m, c.Month);
    EXPECT_EQ(d, c.Day);
  }
}

TEST(DateTime, RejectsDaysAndTimesThatDoNotExist) {
  const DateCase invalid[] = {{2023, 2, 29, 0}, {2024, 2, 30, 0}, {2024, 4, 31, 0}, {0, 1, 1, 0},
                              {10000, 1, 1, 0}, {2024, 13, 1, 0}, {2024, 0, 1, 0},  {2024, 1, 0, 0}};
  for (const auto& c : invalid) {
    SCOPED_TRACE(testing::Message() << c.Year << "-" << c.Month << "-" << c.Day);
    // untouched shows that a failed TryEncodeDate leaves its output as it was.
    TDateTime untouched = 123.5;
    EXPECT_FALSE(TryEncodeDate(c.Year, c.Month, c.Day, untouched));
    EXPECT_EQ(untouched, 123.5);
    EXPECT_THROW(EncodeDate(c.Year, c.Month, c.Day), EConvertError);
  }
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 60, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 0, 60, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);
  // Twelve hours is half a day, so it encodes as 0.5.
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
}

TEST(DateTime, TimeOfDayCountsForwardsBeforeTheEpoch) {
  // 29 December 1899, 06:00 is -1.25: the day is -1 and the time is added as an absolute value.
  const TDateTime value = ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0));
  EXPECT_EQ(value, -1.25);
  uint16_t y, mo, d, h, mi, s, ms;
  DecodeDate(value, y, mo, d);
  DecodeTime(value, h, mi, s, ms);
  EXPECT_EQ((std::array<int, 4>{y, mo, d, h}), (std::array<int, 4>{1899, 12, 29, 6}));
  // Day -1 is -86400000 ms, and 6 h adds 21600000 ms forwards to give -64800000, not -1.25 ×
  // 86400000 = -108000000.
  EXPECT_EQ(DateTimeToMSecs(value), -MSecsPerDay + 6 * 3600000);
  EXPECT_EQ(MSecsToDateTime(DateTimeToMSecs(value)), value);

  // A fraction that rounds to a whole day is the next midnight, never hour 24.
  DecodeDate(1.0 - 1e-10, y, mo, d);
  DecodeTime(1.0 - 1e-10, h, mi, s, ms);
  EXPECT_EQ((std::array<int, 7>{y, mo, d, h, mi, s, ms}),
            (std::array<int, 7>{1899, 12, 31, 0, 0, 0, 0}));
}

TEST(DateTime, MillisecondRoundTripIsExact) {
  // The samples include both sides of midnight and both ends of the range: the last millisecond of
  // 29 February 2024, noon plus 123 ms on 1 January of year 1, and the last millisecond of 9999.
  const int64_t samples[] = {0,
                             1,
                             MSecsPerDay - 1,
                             -1,
                             -MSecsPerDay - 1,
                             int64_t{45351} * MSecsPerDay + 86399999,
                             int64_t{-693593} * MSecsPerDay + 43200123,
                             int64_t{2958465} * MSecsPerDay + 86399999};
  for (const int64_t ms : samples) {
    SCOPED_TRACE(ms);
    EXPECT_EQ(DateTimeToMSecs(MSecsToDateTime(ms)), ms);
  }
}

TEST(DateTime, FileTimesAreUtcAndExactToTheMillisecond) {
  // 2001-09-09 01:46:40.123 UTC is one billion seconds and 123 ms after the Unix epoch.
  const TDateTime utc = ComposeDateTime(EncodeDate(2001, 9, 9), EncodeTime(1, 46, 40, 123));
  const auto fileTime = DateTimeToFileTime(utc);
  // file_clock::to_sys turns the file time into system_clock time, which counts from the Unix
  // epoch, so the count can be compared with a plain millisecond count.
  const auto sys = std::chrono::file_clock::to_sys(fileTime);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count(),
            1'000'000'000'123);

  const auto path = std::filesystem::temp_directory_path() /
                    ("kal_date_time_test_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".tmp");
  std::ofstream(path) << "x";
  const TDateTime old = ComposeDateTime(EncodeDate(1985, 3, 17), EncodeTime(23, 59, 58, 999));
  std::filesystem::last_write_time(path, DateTimeToFileTime(old));
#if defined(_WIN32)
  // The C++ library of mingw-w64 sets and reads file times through the C library's whole seconds
  // (_wutime, _wstat64), so on the disk the second is what stays. The dates written there come
  // from the servers' dates, which are whole seconds.
  EXPECT_EQ(DateTimeToMSecs(FileTimeToDateTime(std::filesystem::last_write_time(path))),
            DateTimeToMSecs(old) / 1000 * 1000);
#else
  // Here the file time is expected back to the exact millisecond.
  EXPECT_EQ(DateTimeToMSecs(FileTimeToDateTime(std::filesystem::last_write_time(path))),
            DateTimeToMSecs(old));
#endif
  std::filesystem::remove(path);
}

#if !defined(_WIN32)
TEST(DateTime, LocalAndUtcFollowTheTimeZoneRules) {
  // The old TZ is kept so it can be put back at the end; saved tells an unset TZ apart from an
  // empty one.
  const char* saved = std::getenv("TZ");
  const std::string savedTz = saved ? saved : "";
  // In POSIX form CET-1 means one hour ahead of UTC, and CEST runs from the last Sunday of March
  // to the last Sunday of October at 03:00. tzset makes the C library read the new value.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();

  const TDateTime summerUtc = ComposeDateTime(EncodeDate(2024, 7, 1), EncodeTime(12, 0, 0, 250));
  const TDateTime summerLocal = ComposeDateTime(EncodeDate(2024, 7, 1), EncodeTime(14, 0, 0, 250));
  // In winter the offset is +1 h, so 23:30 UTC on 1 January is 00:30 local time on 2 January,
  // which checks that the day rolls over.
  const TDateTime winterUtc = ComposeDateTime(EncodeDate(2024, 1, 1), EncodeTime(23, 30, 0, 0));
  const TDateTime winterLocal = ComposeDateTime(EncodeDate(2024, 1, 2), EncodeTime(0, 30, 0, 0));
  EXPECT_EQ(DateTimeToMSecs(UTCToLocal(summerUtc)), DateTimeToMSecs(summerLocal));
  EXPECT_EQ(DateTimeToMSecs(LocalToUTC(summerLocal)), DateTimeToMSecs(summerUtc));
  EXPECT_EQ(DateTimeToMSecs(UTCToLocal(winterUtc)), DateTimeToMSecs(winterLocal));
  EXPECT_EQ(DateTimeToMSecs(LocalToUTC(winterLocal)), DateTimeToMSecs(winterUtc));
  // The two clock readings are taken one after the other, so they may differ by at most one
  // second.
  EXPECT_LE(std::fabs(Now() - UTCToLocal(NowUTC())) * MSecsPerDay, 1000.0);

  if (saved) {
    setenv("TZ", savedTz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}
#endif

}  // namespace
