#pragma once

// Included through ProgramRunner.h.

#include <gtest/gtest.h>

#include <cerrno>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <algorithm>
#include <cstdint>
#include <cwctype>

#include "common/QuotedArgument_win.h"
#include "platform/base/WindowsApi.h"

namespace kal::test {

// The Windows side: the process is CreateProcessW's, and a pid_t (64 bits with mingw-w64)
// carries its handle, which stays open until ReapProgram so the system cannot reuse it meanwhile.
// There is no unprivileged user to switch to; cases that need one are POSIX cases.

namespace program_detail {

inline std::wstring Wide(const std::string& Text) {
  if (Text.empty()) return {};
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), out.data(), length);
  return out;
}

inline std::string Narrow(const std::wstring& Text) {
  if (Text.empty()) return {};
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), out.data(), length, nullptr, nullptr);
  return out;
}

inline std::string LastErrorText(DWORD Code) { return "system error " + std::to_string(Code); }

}  // namespace program_detail

// Copies the program to To.
inline ::testing::AssertionResult CopyProgram(const std::filesystem::path& From, const std::filesystem::path& To) {
  std::error_code ec;
  std::filesystem::copy_file(From, To, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return ::testing::AssertionFailure() << "cannot copy " << From << ": " << ec.message();
  return ::testing::AssertionSuccess();
}

// This process's environment for a program under test: proxy settings are left out, whatever
// their spelling, since no test reaches beyond 127.0.0.1; so is every variable whose name Drop
// accepts.
inline std::vector<std::string> ProgramEnvironment(const std::function<bool(const std::string& Name)>& Drop = {}) {
  std::vector<std::string> env;
  wchar_t* const block = ::GetEnvironmentStringsW();
  if (block == nullptr) return env;
  for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) {
    const std::string entry = program_detail::Narrow(e);
    // Names of the drives' current folders start with "=" ("=C:=C:\\..."); the name ends at the
    // next one.
    const std::string name = entry.substr(0, entry.find('=', 1));
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("proxy") != std::string::npos || (Drop && Drop(name))) continue;
    env.push_back(entry);
  }
  ::FreeEnvironmentStringsW(block);
  return env;
}

// The command line and environment block of a program in the form CreateProcessW takes.
class ProgramImage {
 public:
  ProgramImage(std::vector<std::string> Args, std::vector<std::string> Env) {
    if (!Args.empty()) FApplication = program_detail::Wide(Args.front());
    for (const std::string& a : Args) {
      if (!FCommandLine.empty()) FCommandLine += L' ';
      FCommandLine += QuotedArgument(program_detail::Wide(a));
    }
    // The system expects the block sorted by name, without regard to case.
    std::vector<std::wstring> entries;
    for (const std::string& e : Env) entries.push_back(program_detail::Wide(e));
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& A, const std::wstring& B) {
      const std::wstring a = A.substr(0, A.find(L'=', 1)), b = B.substr(0, B.find(L'=', 1));
      return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
        return std::towupper(x) < std::towupper(y);
      });
    });
    for (const std::wstring& e : entries) FEnvironment += e + L'\0';
    if (entries.empty()) FEnvironment += L'\0';
    FEnvironment += L'\0';
  }
  ProgramImage(const ProgramImage&) = delete;
  ProgramImage& operator=(const ProgramImage&) = delete;

  const std::wstring& Application() const { return FApplication; }
  // CreateProcessW may write into the command line it is given, so each start takes a copy.
  std::wstring CommandLine() const { return FCommandLine; }
  const std::wstring& Environment() const { return FEnvironment; }

 private:
  std::wstring FApplication;
  std::wstring FCommandLine;
  std::wstring FEnvironment;
};

// Where a program's standard streams come from and go to; an empty name keeps the suite's own.
// "/dev/null" means the system's null device here too.
struct ProgramStreams {
  std::string In = "/dev/null";
  std::string Out;
  std::string Err;
};

// Starts the program with its streams redirected (output files are created or emptied); its
// process handle as a pid_t, or -1 with a failure added.
inline pid_t SpawnProgram(const ProgramImage& Image, const ProgramStreams& Streams, bool AsNobody = false) {
  if (AsNobody) {
    ADD_FAILURE() << "no unprivileged user to run a program as on Windows";
    return -1;
  }
  struct Redirect {
    const std::string& Path;
    bool Input;
    DWORD Standard;
    HANDLE Handle = INVALID_HANDLE_VALUE;
  } redirects[] = {
      {Streams.In, true, STD_INPUT_HANDLE},
      {Streams.Out, false, STD_OUTPUT_HANDLE},
      {Streams.Err, false, STD_ERROR_HANDLE},
  };
  const auto closeAll = [&] {
    for (Redirect& r : redirects)
      if (r.Handle != INVALID_HANDLE_VALUE) ::CloseHandle(r.Handle);
  };
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  HANDLE* slots[] = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
  for (int i = 0; i < 3; ++i) {
    Redirect& r = redirects[i];
    if (r.Path.empty()) {
      *slots[i] = ::GetStdHandle(r.Standard);
      continue;
    }
    const std::wstring path = r.Path == "/dev/null" ? L"NUL" : program_detail::Wide(r.Path);
    r.Handle = ::CreateFileW(path.c_str(), r.Input ? platform::GENERIC_READ : platform::GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited,
                             r.Input ? OPEN_EXISTING : CREATE_ALWAYS, platform::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (r.Handle == INVALID_HANDLE_VALUE) {
      ADD_FAILURE() << "cannot open " << r.Path << ": " << program_detail::LastErrorText(::GetLastError());
      closeAll();
      return -1;
    }
    *slots[i] = r.Handle;
  }
  std::wstring commandLine = Image.CommandLine();
  PROCESS_INFORMATION process{};
  const BOOL started = ::CreateProcessW(
      Image.Application().c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
      const_cast<wchar_t*>(Image.Environment().c_str()), nullptr, &startup, &process);
  const DWORD error = ::GetLastError();
  closeAll();
  if (!started) {
    ADD_FAILURE() << "cannot start " << program_detail::Narrow(Image.Application()) << ": "
                  << program_detail::LastErrorText(error);
    return -1;
  }
  ::CloseHandle(process.hThread);
  return static_cast<pid_t>(reinterpret_cast<std::intptr_t>(process.hProcess));
}

// Ends the program at once, without its own say, as SIGKILL does on POSIX systems: its exit code
// is then an exception's, which ReapProgram reports as -1.
inline void KillProgram(pid_t Child) {
  ::TerminateProcess(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(Child)), 0xC000013Au);
}

// Waits for the program to end: its exit code, or -1 when it ended by an exception (the
// system's "signal") or cannot be waited for. A program still running after Limit is ended and
// waited for, and the failure names What.
inline int ReapProgram(pid_t Child, std::chrono::milliseconds Limit, const std::string& What) {
  const HANDLE process = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(Child));
  const DWORD waited = ::WaitForSingleObject(process, static_cast<DWORD>(Limit.count()));
  if (waited == WAIT_TIMEOUT) {
    ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, fw::INFINITE);
    ::CloseHandle(process);
    ADD_FAILURE() << What << " did not end within "
                  << std::chrono::duration_cast<std::chrono::seconds>(Limit).count() << " s";
    return -1;
  }
  DWORD code = 0;
  const bool known = waited == WAIT_OBJECT_0 && ::GetExitCodeProcess(process, &code);
  const DWORD error = ::GetLastError();
  ::CloseHandle(process);
  if (!known) {
    ADD_FAILURE() << "cannot wait for " << What << ": " << program_detail::LastErrorText(error);
    return -1;
  }
  // Exception codes (0xC0000005 and the like) are how a program dies here; as a signal on POSIX.
  return (code & 0xC0000000u) == 0xC0000000u ? -1 : static_cast<int>(code);
}

}  // namespace kal::test
