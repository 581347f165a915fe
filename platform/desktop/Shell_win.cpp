// The shell's "open" verb: a program is started, a document goes to its associated program.
#include "platform/desktop/Shell.h"

#include "platform/base/WindowsApi.h"

namespace kal::platform {

bool ShellOpen(const fw::String& Path) {
  const auto* path = reinterpret_cast<const wchar_t*>(Path.c_str());
  // ShellExecuteW answers a value above 32 on success; below it is an error number.
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", path, nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;
}

}  // namespace kal::platform
