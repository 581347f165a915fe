#include "transfer/FSSupport.h"

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

#include "support/Strings.h"

namespace kal {

namespace {

namespace fs = std::filesystem;

// 1 January 10000, the first day that the date-time routines cannot express.
constexpr fw::TDateTime kFirstInvalidDate = 2958466.0;

// A prefix that names no directory to create: the root itself, or a drive such as "C:".
bool IsRootPrefix(std::u16string_view prefix) {
  return prefix.empty() || (prefix.size() == 2 && prefix[1] == u':');
}

}  // namespace

// Every level is created, the first one of a relative path included ("a/b/c" creates "a", "a/b"
// and "a/b/c"), so that a page lands in its directory wherever the chain starts.
void ForceDirectories(std::u16string_view path) {
  std::error_code ec;
  for (size_t i = path.find(kPathDelimiter); i != std::u16string_view::npos;
       i = path.find(kPathDelimiter, i + 1)) {
    const std::u16string_view prefix = path.substr(0, i);
    if (!IsRootPrefix(prefix)) fs::create_directory(fw::ToPath(prefix), ec);
  }
  if (!path.empty() && path.back() != kPathDelimiter) fs::create_directory(fw::ToPath(path), ec);
}

bool WriteDataFile(std::u16string_view fileName, const void* data, size_t size,
                   int64_t startPosition, fw::TDateTime fileDate) {
  const fs::path path = fw::ToPath(fileName);
  std::error_code ec;
  const bool resume = startPosition > 0 && fs::exists(path, ec);
  std::fstream file;
  if (resume) {
    // Opening for reading and writing keeps the existing bytes; only the written range changes.
    file.open(path, std::ios::in | std::ios::out | std::ios::binary);
    if (file.is_open()) file.seekp(startPosition);
  } else {
    file.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
  }
  if (!file.is_open() || !file) return false;

  file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Buffered bytes reach the file only on flush; a full disk shows up there, not in write().
  file.flush();
  const bool written = static_cast<bool>(file);
  file.close();
  if (!written || file.fail()) return false;

  if (fileDate != 0) return SetFileDate(fileName, fileDate);
  return true;
}

bool WriteTextFile(std::u16string_view fileName, std::u16string_view text, int64_t startPosition,
                   fw::TDateTime fileDate) {
  const fw::AnsiString bytes = fw::ToAnsi(text);
  return WriteDataFile(fileName, bytes.data(), bytes.size(), startPosition, fileDate);
}

bool SetFileDate(std::u16string_view fileName, fw::TDateTime dateTime) {
  if (!(dateTime > 0 && dateTime < kFirstInvalidDate)) return false;
  std::error_code ec;
  fs::last_write_time(fw::ToPath(fileName), fw::DateTimeToFileTime(dateTime), ec);
  return !ec;
}

String FileHttpDate(std::u16string_view fileName) {
  std::error_code ec;
  const auto written = fs::last_write_time(fw::ToPath(fileName), ec);
  if (ec) return String();
  const auto system = std::chrono::file_clock::to_sys(written);
  const std::time_t seconds = std::chrono::system_clock::to_time_t(system);
  std::tm utc{};
#if defined(_WIN32)
  if (gmtime_s(&utc, &seconds) != 0) return String();
#else
  if (!gmtime_r(&seconds, &utc)) return String();
#endif
  // The names are the protocol's own, never the user's locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return fw::FromAnsi(text);
}

int64_t GetFileSize(std::u16string_view fileName) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(fw::ToPath(fileName), ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

bool StreamWriteString(fw::TStream* stream, std::u16string_view text, int64_t count) {
  if (stream == nullptr) return false;
  const int64_t available = static_cast<int64_t>(text.size()) * 2;
  const int64_t byteCount = count < 0 ? available : std::min(count, available);
  // Little-endian whatever the host's order, so streams read the same everywhere.
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(available));
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  try {
    return stream->Write(bytes.data(), byteCount) == byteCount;
  } catch (const std::exception&) {
    return false;
  }
}

bool StreamReadString(fw::TStream* stream, String& text, int64_t count) {
  text.clear();
  if (stream == nullptr) return true;
  try {
    const int64_t position = stream->Position();
    if (position < 0) return false;
    const int64_t remaining = std::max<int64_t>(stream->Size() - position, 0);
    const int64_t byteCount = count < 0 ? remaining : std::min(count, remaining);
    if (byteCount == 0) return true;
    fw::AnsiString bytes(static_cast<size_t>(byteCount), '\0');
    const int64_t read = stream->Read(bytes.data(), byteCount);
    if (read <= 0) return false;
    bytes.resize(static_cast<size_t>(read));
    text = fw::FromAnsi(bytes);
    return read == byteCount;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace kal
