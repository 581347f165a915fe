// The special folders and the user name of this system. Every query reads the environment
// afresh, so a changed variable takes effect at once. Directories come back without a trailing
// delimiter (except the root itself); a query that fails gives the empty text.
//
// On POSIX the "Windows" and roaming application-data directories are the user's configuration
// home ($XDG_CONFIG_HOME, default ~/.config), the system directory is /etc/xdg and the local
// application-data directory is the user's data home ($XDG_DATA_HOME, default ~/.local/share).
// A relative value in one of these variables is ignored: settings must not move with the
// current directory.
#pragma once

#include <cstdint>
#include <span>

#include "framework/Text.h"

namespace kal::platform {

using fw::String;

String WindowsDirectory();
String SystemDirectory();
String AppDataDirectory();
String LocalAppDataDirectory();

// Full path of the running executable, and the directory that holds it.
String ProgramFile();
String ProgramDirectory();

enum TUserNameStatus : uint8_t {
  unOk,        // the name and a terminating NUL were written
  unMoreRoom,  // the buffer is too small; `room` names the room needed, NUL included
  unFailed,    // the system could not tell the name
};

// Writes the name of the user that the calling thread runs as into `buffer`, followed by a NUL.
// On unOk `room` is the number of characters written including the NUL; on unMoreRoom it is the
// room to ask with next time. The caller repeats with a larger buffer as often as it is told to.
TUserNameStatus CurrentUserName(std::span<fw::Char> buffer, uint32_t& room);

}  // namespace kal::platform
