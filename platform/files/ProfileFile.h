// Profile (INI) files: named sections of key=value lines, sections and keys found without regard
// to case. Every call reads the file afresh; every change rewrites the whole file atomically, so
// a crash or a full disk leaves the old file, never half of the new one.
//
// The text is UTF-8 or ANSI, as the caller asks. Lines end in CR LF when written; CR LF, LF and CR
// are read. A file name without a directory is taken from the Windows directory, as the
// platform's profile routines do. Lines a write does not concern (comments, blank lines, other
// sections) are kept as they are.
//
// Values read back exactly as written: a value with spaces at either end, or one that is itself
// enclosed in double quotes, is written inside a pair of double quotes, and reading removes one
// enclosing pair. Names and values that would change the file's structure (a line break
// anywhere, "]" in a section name, "=" in a key, a key starting with ";" or "[") are refused.
//
// Failures return false and leave the reason in the last error (LastError.h): a missing file
// reads as an empty one, so only writes and unreadable files fail.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/Text.h"

namespace kal::platform {

using fw::String;

enum TProfileEncoding : uint8_t { peAnsi, peUtf8 };

// The file that the profile routines use for `fileName`.
String ResolveProfileFileName(const String& fileName);

// True and the value when the key exists in the section; false otherwise (value unchanged).
bool ReadProfileString(const String& fileName, const String& section, const String& key,
                       String& value, TProfileEncoding encoding);
// Creates the file, the section and the key as needed.
bool WriteProfileString(const String& fileName, const String& section, const String& key,
                        const String& value, TProfileEncoding encoding);
// The section names in file order, each once.
bool ReadProfileSectionNames(const String& fileName, std::vector<String>& names,
                             TProfileEncoding encoding);
// The key/value pairs of a section in file order; empty when the section is missing.
bool ReadProfileSection(const String& fileName, const String& section,
                        std::vector<std::pair<String, String>>& entries, TProfileEncoding encoding);
// True when a header of that section exists, with or without entries.
bool ProfileSectionExists(const String& fileName, const String& section, TProfileEncoding encoding);
// Removes the section's header and lines (every copy of it). A missing file or section is no error.
bool EraseProfileSection(const String& fileName, const String& section, TProfileEncoding encoding);
// Removes the key's line. A missing file, section or key is no error.
bool DeleteProfileKey(const String& fileName, const String& section, const String& key,
                      TProfileEncoding encoding);

// The line rules shared with the in-memory INI file, so both write and read files alike.
bool ProfileHeaderName(std::u16string_view line, std::u16string_view& name);
bool ProfileEntry(std::u16string_view line, std::u16string_view& key, std::u16string_view& value);
String QuoteProfileValue(const String& value);
// False for names and values that the file's structure cannot hold (see above).
bool ValidProfileSection(std::u16string_view section);
bool ValidProfileKey(std::u16string_view key);
bool ValidProfileValue(std::u16string_view value);

// The text of a file in the given encoding (a UTF-8 byte-order mark is dropped), and back.
String DecodeProfileText(std::string_view bytes, TProfileEncoding encoding);
std::string EncodeProfileText(std::u16string_view text, TProfileEncoding encoding);

}  // namespace kal::platform
