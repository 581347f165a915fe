// Local storage of downloaded data: directory chains, page text written to a file (new, or from a
// resume position) with the server's modification date, file sizes, and strings moved into and
// out of streams.
//
// Paths use the platform's delimiter (kPathDelimiter) and are handed to the file system as
// UTF-8 on POSIX. No routine raises; each reports failure by its result. They keep no state, but
// must not be given the same file or stream from two threads at once.
#pragma once

#include <cstdint>
#include <string_view>

#include "framework/DateTime.h"
#include "framework/Stream.h"
#include "framework/Text.h"

namespace kal {

using fw::String;

// Creates every missing directory of `path`, parents first. The root (and on Windows a drive such
// as "C:") is passed over; a trailing delimiter adds nothing. Failures are ignored: the caller
// learns of a missing directory when it writes the file.
void ForceDirectories(std::u16string_view path);

// Writes bytes as they are: into the existing file from startPosition when the file exists and
// the position is above 0 (what lies after the written range stays), otherwise into a new or
// emptied file; then gives the file fileDate unless it is 0. False on any file error, including
// a write that the disk could not take.
bool WriteDataFile(std::u16string_view fileName, const void* data, size_t size,
                   int64_t startPosition, fw::TDateTime fileDate);

// Writes `text` as 8-bit text (system code page) into `fileName`. With `startPosition` above 0
// and an existing file, the bytes are written from that offset and what lies beyond the written
// text stays; otherwise the file is created, or emptied when it exists. A non-zero `fileDate`
// (UTC) then becomes the file's last-write time. True only when every byte was written, the file
// closed cleanly and the date, when given, was set; a failed write leaves the partial file.
bool WriteTextFile(std::u16string_view fileName, std::u16string_view text, int64_t startPosition,
                   fw::TDateTime fileDate);

// Sets the last-write time of `fileName` to `dateTime` (UTC). A value of zero or below, or one
// beyond the year 9999, gives false without touching the file.
bool SetFileDate(std::u16string_view fileName, fw::TDateTime dateTime);

// The last-write time of `fileName` as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), or empty
// when it cannot be read.
String FileHttpDate(std::u16string_view fileName);

// The size of `fileName` in bytes, or -1 when it cannot be read (callers check that it exists).
int64_t GetFileSize(std::u16string_view fileName);

// Writes the text's UTF-16 little-endian code units (no terminator) at the stream's position:
// all of them when `count` is negative, else at most `count` bytes. True when the stream took
// every byte; no stream, or an error while writing, gives false.
bool StreamWriteString(fw::TStream* stream, std::u16string_view text, int64_t count);

// Reads from the stream's position (all remaining bytes when `count` is negative, else at most
// `count`) and decodes the bytes as 8-bit text (system code page). No stream or nothing to read
// gives an empty text and true. False when fewer bytes came than were asked for (the text then
// holds those that came) or reading failed.
bool StreamReadString(fw::TStream* stream, String& text, int64_t count);

}  // namespace kal
