// Atomic replacement with the system's own calls: the new contents go to a temporary file in the
// same directory, reach the disk, and MoveFileExW puts the file in place in one step.
#include "platform/files/AtomicFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>

#include "platform/base/FileErrors.h"
#include "platform/base/LastError.h"
#include "platform/base/WindowsApi.h"

namespace kal::platform {

namespace {

// The system's error numbers are ours; a missing directory counts as a missing file, as on POSIX.
bool FailWithSystemError(DWORD error) {
  if (error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME) error = ERROR_FILE_NOT_FOUND;
  if (error == ERROR_HANDLE_DISK_FULL) error = ERROR_DISK_FULL;
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) error = ERROR_ACCESS_DENIED;
  SetLastError(error == 0 ? static_cast<uint32_t>(ERROR_WRITE_FAULT) : error);
  return false;
}

std::wstring Wide(const fw::String& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

bool WriteFileAtomically(const fw::String& fileName, std::string_view bytes) {
  const std::wstring target = Wide(fileName);
  const size_t slash = target.find_last_of(L"\\/");
  const std::wstring dir = slash == std::wstring::npos ? L"." : target.substr(0, slash + 1);
  const std::wstring name = slash == std::wstring::npos ? target : target.substr(slash + 1);

  // A unique name beside the target; CREATE_NEW refuses one that exists, so another writer's
  // temporary file is never taken over.
  std::wstring temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  static std::atomic<uint32_t> counter{0};
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = (slash == std::wstring::npos ? L"" : dir) + L"." + name + L"." +
                std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(++counter) + L".tmp";
    file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) {
      return FailWithSystemError(::GetLastError());
    }
  }
  if (file == INVALID_HANDLE_VALUE) return FailWithSystemError(ERROR_FILE_EXISTS);

  DWORD error = 0;
  while (!bytes.empty() && error == 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) {
      error = ::GetLastError();
      if (error == 0) error = ERROR_WRITE_FAULT;
    }
    bytes.remove_prefix(written);
  }
  if (error == 0 && !FlushFileBuffers(file)) error = ::GetLastError();
  CloseHandle(file);
  if (error == 0 &&
      !MoveFileExW(temporary.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = ::GetLastError();
  }
  if (error != 0) {
    DeleteFileW(temporary.c_str());
    return FailWithSystemError(error);
  }
  return true;
}

bool ReadWholeFile(const fw::String& fileName, std::string& bytes) {
  const std::wstring path = Wide(fileName);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FailWithSystemError(::GetLastError());
  std::string out;
  char buffer[16384];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &read, nullptr)) {
      CloseHandle(file);
      SetLastError(ERROR_READ_FAULT);
      return false;
    }
    if (read == 0) break;
    out.append(buffer, read);
  }
  CloseHandle(file);
  bytes = std::move(out);
  return true;
}

}  // namespace kal::platform
