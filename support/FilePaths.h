// File-name helpers used across the layers: one meaning each. Paths use the platform's delimiter
// (and on Windows also "/" and a drive's ":"); none of these touch the disk except FileExists.
#pragma once

#include <string_view>

#include "framework/Text.h"

namespace kal {

// Whether c separates the parts of a path on this platform.
bool IsFileDelimiter(fw::Char c);

// What follows the last delimiter ("dir/name.ext" gives "name.ext"); the whole text without one.
fw::String ExtractFileName(const fw::String& Path);

// What precedes the last delimiter, without it ("dir/name.ext" gives "dir"); empty without one.
fw::String ExtractFileDir(const fw::String& Path);

// The position of the extension's "." in the name part, or npos.
size_t ExtensionDot(const fw::String& Path);

// The path with its extension (or none) replaced by Extension (which includes its dot).
fw::String ChangeFileExt(const fw::String& Path, std::u16string_view Extension);

// Whether a regular file is there (a symbolic link counts by what it names).
bool FileExists(const fw::String& Path);

}  // namespace kal
