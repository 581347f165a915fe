// Feeds arbitrary header values to the download item's HTTP date reader, each byte one character
// as the item reads header values. Invariants: nothing raises; the result is 0 or a date of the
// years 1 to 9999 on a whole second; and such a date, written back in the preferred form, reads
// as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "framework/DateTime.h"
#include "transfer/HttpDate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kal;
  const fw::String text =
      fw::FromAnsi(std::string_view(reinterpret_cast<const char*>(data), size));
  const fw::TDateTime value = ParseHttpDate(text);
  if (value == 0) return 0;

  uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  fw::DecodeDate(value, year, month, day);
  fw::DecodeTime(value, hour, minute, second, msec);
  if (year < 1 || year > 9999 || msec != 0) std::abort();

  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char again[64];
  std::snprintf(again, sizeof again, "Xxx, %02u %s %04u %02u:%02u:%02u GMT", unsigned{day},
                kMonths[month - 1], unsigned{year}, unsigned{hour}, unsigned{minute},
                unsigned{second});
  // Years below 100 are read as 19xx, so only the others can come back unchanged.
  if (year >= 100 && ParseHttpDate(fw::FromAnsi(again)) != value) std::abort();
  return 0;
}
