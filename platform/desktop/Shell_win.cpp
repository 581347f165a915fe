// The shell's "open" verb: a program is started, a document goes to its associated program.
#include "platform/desktop/Shell.h"

#include <cerrno>

#include "platform/base/WindowsApi.h"

namespace kal::platform {

bool ShellOpen(const fw::String& Path) {
  const auto* path = reinterpret_cast<const wchar_t*>(Path.c_str());
  // ShellExecuteW answers a value above 32 on success; below it is an error number.
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", path, nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return true;
  // The caller tells the user why, in the C library's words as on every system.
  switch (result) {
    case SE_ERR_FNF:
    case SE_ERR_PNF:
      errno = ENOENT;
      break;
    case SE_ERR_ACCESSDENIED:
    case SE_ERR_SHARE:
      errno = EACCES;
      break;
    case 0:
    case SE_ERR_OOM:
      errno = ENOMEM;
      break;
    case ERROR_BAD_FORMAT:
    case SE_ERR_NOASSOC:
    case SE_ERR_ASSOCINCOMPLETE:
      errno = ENOEXEC;
      break;
    default:
      errno = EIO;
      break;
  }
  return false;
}

}  // namespace kal::platform
