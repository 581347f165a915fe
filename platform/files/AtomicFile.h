// Replacing a file's contents so that a crash, a full disk or a refused write never leaves a
// truncated file behind: readers see either the old contents or the new ones, never a mix.
#pragma once

#include <string_view>

#include "framework/Text.h"

namespace kal::platform {

// Writes `bytes` to a temporary file in the directory of `fileName`, flushes it to the disk and
// renames it over `fileName` (following a symbolic link to the file it names). An existing file
// keeps its permission bits. On failure the old file is untouched, the temporary file is
// removed, and false is returned with the reason in the last error.
bool WriteFileAtomically(const fw::String& fileName, std::string_view bytes);

// Reads a whole file. False, with ERROR_FILE_NOT_FOUND or another reason in the last error, when
// it cannot be read.
bool ReadWholeFile(const fw::String& fileName, std::string& bytes);

}  // namespace kal::platform
