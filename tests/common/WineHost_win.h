// The host a Windows suite runs on under Wine: whether there is one, its names for the suite's
// files, and its shell. The suites borrow host programs (the signing tool, the FTP server's
// script, a device that refuses every byte) that no Windows system has.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/QuotedArgument_win.h"
#include "framework/Text.h"
#include "platform/base/WindowsApi.h"

namespace kal::test {

inline bool UnderWine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The host's name of a file of the Windows side, from Wine's own export; "" outside Wine or on
// failure.
inline std::string HostPath(const std::filesystem::path& Path) {
  using UnixName = char*(__cdecl*)(const wchar_t*);
  const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unixName == nullptr) return {};
  char* name = unixName(std::filesystem::absolute(Path).wstring().c_str());
  if (name == nullptr) return {};
  std::string result = name;
  ::HeapFree(::GetProcessHeap(), 0, name);
  return result;
}

// Starts the host's shell with Script, its arguments after it ($0, $1 ...). Wine starts a host
// program when asked but hands back no process to wait for, so the script must leave a sign of
// its end that the caller can watch for; false when it cannot be started.
inline bool StartHostShell(const std::string& Script, const std::vector<std::string>& Args) {
  // The host's names and texts are UTF-8.
  const auto wide = [](const std::string& text) {
    const fw::String utf16 = fw::FromUtf8(text);
    return std::wstring(utf16.begin(), utf16.end());
  };
  std::wstring command = QuotedArgument(L"Z:\\bin\\sh") + L" -c " + QuotedArgument(wide(Script));
  for (const std::string& a : Args) command += L" " + QuotedArgument(wide(a));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &started)) {
    return false;
  }
  if (started.hThread) ::CloseHandle(started.hThread);
  if (started.hProcess) ::CloseHandle(started.hProcess);
  return true;
}

}  // namespace kal::test
