/*
 * Converts TDateTime values to and from calendar fields, millisecond counts, local time and file
 * time stamps. Most conversions pass through a signed count of milliseconds since 30 December
 * 1899. DateTimeToMSecs and MSecsToDateTime are the hinge, so the sign rule for days before that
 * date lives in one place. Calendar arithmetic uses std::chrono civil dates, and local time goes
 * through the C library's localtime and mktime.
 */
#include "framework/DateTime.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "framework/Exceptions.h"

namespace kal::fw {

namespace {

using namespace std::chrono;

// Day 0 of TDateTime.
constexpr sys_days kEpoch = sys_days(year(1899) / December / 30);

// The year is checked first because std::chrono accepts years far outside 1..9999; ok() then
// rejects a month outside 1..12 and a day past the month's end, such as 29 February 1900.
bool ValidDate(uint16_t Year, uint16_t Month, uint16_t Day) {
  if (Year < 1 || Year > 9999) return false;
  return year_month_day(year(Year), month(Month), day(Day)).ok();
}

// Precondition: ValidDate holds. For example, 31 December 1899 gives 1 and 1 January 1970 gives
// 25569.
int64_t DayNumber(uint16_t Year, uint16_t Month, uint16_t Day) {
  return (sys_days(year(Year) / month(Month) / day(Day)) - kEpoch).count();
}

// Splits milliseconds since the epoch into a day number and the milliseconds into that day
// (0..MSecsPerDay-1), flooring so that times before the epoch still count forwards in their day.
void SplitMSecs(int64_t MSecs, int64_t& Days, int64_t& MSecOfDay) {
  // Integer division truncates toward zero, so a negative count first gets a negative remainder.
  // -64800000 gives Days 0 and remainder -64800000, which is corrected to 21600000 with Days -1:
  // 29 December, 06:00.
  Days = MSecs / MSecsPerDay;
  MSecOfDay = MSecs % MSecsPerDay;
  if (MSecOfDay < 0) {
    MSecOfDay += MSecsPerDay;
    --Days;
  }
}

struct Fields {
  int Year, Month, Day, Hour, Min, Sec, MSec;
};

// The day number is added to kEpoch to get a civil date, and the millisecond remainder is cut into
// hours, minutes, seconds and milliseconds.
Fields FieldsOf(int64_t MSecs) {
  int64_t days = 0;
  int64_t ms = 0;
  SplitMSecs(MSecs, days, ms);
  const year_month_day ymd(kEpoch + sys_days::duration(days));
  return Fields{int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())),
                int(ms / 3'600'000), int(ms / 60'000 % 60), int(ms / 1000 % 60), int(ms % 1000)};
}

// Turns broken-down std::tm fields (years counted from 1900, months from 0) back into a TDateTime,
// with MSec added since std::tm has no sub-second field.
TDateTime FromFields(const std::tm& t, int MSec) {
  const int64_t days =
      (sys_days(year(t.tm_year + 1900) / month(unsigned(t.tm_mon + 1)) / day(unsigned(t.tm_mday))) -
       kEpoch)
          .count();
  return MSecsToDateTime(days * MSecsPerDay +
                         ((t.tm_hour * 60 + t.tm_min) * 60 + t.tm_sec) * int64_t{1000} + MSec);
}

// Uses the reentrant form of localtime for each platform, so concurrent callers do not share a
// static result.
bool LocalTime(std::time_t Seconds, std::tm& Out) {
#if defined(_WIN32)
  return localtime_s(&Out, &Seconds) == 0;
#else
  return localtime_r(&Seconds, &Out) != nullptr;
#endif
}

}  // namespace

bool TryEncodeDate(uint16_t Year, uint16_t Month, uint16_t Day, TDateTime& Result) {
  if (!ValidDate(Year, Month, Day)) return false;
  Result = static_cast<TDateTime>(DayNumber(Year, Month, Day));
  return true;
}

TDateTime EncodeDate(uint16_t Year, uint16_t Month, uint16_t Day) {
  TDateTime result = 0;
  if (!TryEncodeDate(Year, Month, Day, result)) {
    throw EConvertError(u"Invalid argument to date encode");
  }
  return result;
}

bool TryEncodeTime(uint16_t Hour, uint16_t Min, uint16_t Sec, uint16_t MSec, TDateTime& Result) {
  if (Hour >= 24 || Min >= 60 || Sec >= 60 || MSec >= 1000) return false;
  // For example, 06:00:00.000 is 21600000 ms, and dividing by MSecsPerDay gives 0.25.
  Result = static_cast<TDateTime>(((Hour * 60 + Min) * 60 + Sec) * 1000 + MSec) /
           static_cast<TDateTime>(MSecsPerDay);
  return true;
}

TDateTime EncodeTime(uint16_t Hour, uint16_t Min, uint16_t Sec, uint16_t MSec) {
  TDateTime result = 0;
  if (!TryEncodeTime(Hour, Min, Sec, MSec, result)) {
    throw EConvertError(u"Invalid argument to time encode");
  }
  return result;
}

TDateTime ComposeDateTime(TDateTime Date, TDateTime Time) {
  const TDateTime day = std::trunc(Date);
  const TDateTime time = std::fabs(Time - std::trunc(Time));
  // A negative day subtracts the time, so Date -1 with Time 0.25 gives -1.25, which is 29 December
  // at 06:00.
  return day < 0 ? day - time : day + time;
}

int64_t DateTimeToMSecs(TDateTime DateTime) {
  const double day = std::trunc(DateTime);
  // The absolute fraction is scaled and rounded, so -1.25 gives a day of -1 and 21600000 ms, for a
  // total of -64800000.
  const int64_t msOfDay =
      static_cast<int64_t>(std::llround(std::fabs(DateTime - day) * double(MSecsPerDay)));
  // A fraction that rounds up to a whole day belongs to the next day, not to hour 24.
  return static_cast<int64_t>(day) * MSecsPerDay + msOfDay;
}

TDateTime MSecsToDateTime(int64_t MSecs) {
  int64_t days = 0;
  int64_t ms = 0;
  SplitMSecs(MSecs, days, ms);
  const TDateTime time = static_cast<TDateTime>(ms) / static_cast<TDateTime>(MSecsPerDay);
  // This mirrors ComposeDateTime: -64800000 splits into day -1 and 0.25, which gives -1.25.
  return days < 0 ? static_cast<TDateTime>(days) - time : static_cast<TDateTime>(days) + time;
}

void DecodeDate(TDateTime DateTime, uint16_t& Year, uint16_t& Month, uint16_t& Day) {
  const Fields f = FieldsOf(DateTimeToMSecs(DateTime));
  Year = static_cast<uint16_t>(f.Year);
  Month = static_cast<uint16_t>(f.Month);
  Day = static_cast<uint16_t>(f.Day);
}

void DecodeTime(TDateTime DateTime, uint16_t& Hour, uint16_t& Min, uint16_t& Sec, uint16_t& MSec) {
  const Fields f = FieldsOf(DateTimeToMSecs(DateTime));
  Hour = static_cast<uint16_t>(f.Hour);
  Min = static_cast<uint16_t>(f.Min);
  Sec = static_cast<uint16_t>(f.Sec);
  MSec = static_cast<uint16_t>(f.MSec);
}

TDateTime NowUTC() {
  const auto now = time_point_cast<milliseconds>(system_clock::now());
  // The day offset of 1 January 1970 from kEpoch, in milliseconds, is added to the system clock's
  // Unix-based count.
  return MSecsToDateTime(
      (sys_days(year(1970) / January / 1) - kEpoch).count() * MSecsPerDay +
      now.time_since_epoch().count());
}

TDateTime Now() { return UTCToLocal(NowUTC()); }

TDateTime UTCToLocal(TDateTime UTC) {
  constexpr int64_t kUnixEpochMSecs = int64_t{25569} * MSecsPerDay;  // 1 January 1970
  const int64_t unixMs = DateTimeToMSecs(UTC) - kUnixEpochMSecs;
  // The count is floored to whole seconds so that, before 1970, the leftover milliseconds stay in
  // 0..999.
  int64_t seconds = unixMs / 1000;
  int64_t ms = unixMs % 1000;
  if (ms < 0) {
    ms += 1000;
    --seconds;
  }
  std::tm local{};
  // If the C library cannot convert the time, the UTC value is returned unchanged.
  if (!LocalTime(static_cast<std::time_t>(seconds), local)) return UTC;
  return FromFields(local, static_cast<int>(ms));
}

TDateTime LocalToUTC(TDateTime Local) {
  constexpr int64_t kUnixEpochMSecs = int64_t{25569} * MSecsPerDay;
  const Fields f = FieldsOf(DateTimeToMSecs(Local));
  std::tm t{};
  t.tm_year = f.Year - 1900;
  t.tm_mon = f.Month - 1;
  t.tm_mday = f.Day;
  t.tm_hour = f.Hour;
  t.tm_min = f.Min;
  t.tm_sec = f.Sec;
  // A value of -1 lets mktime decide whether daylight saving applies at that date.
  t.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&t);
  return MSecsToDateTime(int64_t{seconds} * 1000 + f.MSec + kUnixEpochMSecs);
}

std::filesystem::file_time_type DateTimeToFileTime(TDateTime UTC) {
  const sys_time<milliseconds> sys(milliseconds(DateTimeToMSecs(UTC)) +
                                   duration_cast<milliseconds>(kEpoch.time_since_epoch()));
  return time_point_cast<std::filesystem::file_time_type::duration>(file_clock::from_sys(sys));
}

TDateTime FileTimeToDateTime(std::filesystem::file_time_type FileTime) {
  // The time is floored to milliseconds, which rounds toward earlier times for stamps before the
  // clock's epoch.
  const auto sys = floor<milliseconds>(file_clock::to_sys(FileTime));
  return MSecsToDateTime((sys - time_point_cast<milliseconds>(sys_time<days>(kEpoch)))
                             .count());
}

}  // namespace kal::fw
