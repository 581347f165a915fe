// The framework's date-time value: days since 30 December 1899 as a double, the fraction being
// the time of day. Dates before that day are negative, and for them the time of day is still
// added forwards: the integral part names the day and the fraction's absolute value is the time
// (-1.25 is 29 December 1899, 06:00). Every routine here follows that rule, so a value and its
// decoded fields always agree, and conversions are exact to the millisecond.
//
// A TDateTime carries no time zone. Now() is local time. Values that come from servers (a
// response's last-modified date) and from the file system (a file's last-write time) are UTC;
// UTCToLocal and LocalToUTC move between the two.
#pragma once

#include <cstdint>
#include <filesystem>

namespace kal::fw {

using TDateTime = double;

inline constexpr int64_t MSecsPerDay = 86'400'000;
inline constexpr int32_t SecsPerDay = 86'400;

// False for a day that does not exist (year outside 1..9999, month outside 1..12, day past the
// end of the month); Result is then unchanged.
bool TryEncodeDate(uint16_t Year, uint16_t Month, uint16_t Day, TDateTime& Result);
// Raises EConvertError for a day that does not exist.
TDateTime EncodeDate(uint16_t Year, uint16_t Month, uint16_t Day);

bool TryEncodeTime(uint16_t Hour, uint16_t Min, uint16_t Sec, uint16_t MSec, TDateTime& Result);
// Raises EConvertError unless Hour < 24, Min < 60, Sec < 60 and MSec < 1000.
TDateTime EncodeTime(uint16_t Hour, uint16_t Min, uint16_t Sec, uint16_t MSec);

// A day from EncodeDate and a time from EncodeTime as one value, honouring the rule for days
// before 30 December 1899.
TDateTime ComposeDateTime(TDateTime Date, TDateTime Time);

void DecodeDate(TDateTime DateTime, uint16_t& Year, uint16_t& Month, uint16_t& Day);
void DecodeTime(TDateTime DateTime, uint16_t& Hour, uint16_t& Min, uint16_t& Sec, uint16_t& MSec);

// Milliseconds since 30 December 1899 00:00, rounded to the nearest millisecond, and back.
int64_t DateTimeToMSecs(TDateTime DateTime);
TDateTime MSecsToDateTime(int64_t MSecs);

// The current time: local, and UTC.
TDateTime Now();
TDateTime NowUTC();

// Conversions between UTC and local time under the system's time-zone rules at that date. A
// local time that a clock change skips or repeats is resolved as the C library's mktime does.
TDateTime UTCToLocal(TDateTime UTC);
TDateTime LocalToUTC(TDateTime Local);

// A file's time stamp (UTC) and a UTC TDateTime; sub-millisecond parts of the file time are
// truncated.
std::filesystem::file_time_type DateTimeToFileTime(TDateTime UTC);
TDateTime FileTimeToDateTime(std::filesystem::file_time_type FileTime);

}  // namespace kal::fw
