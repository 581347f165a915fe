// The part file on the system's own file calls. FFd holds the file handle's value: the system
// keeps handle values within 32 bits so that they can pass between 32- and 64-bit processes.
// Errors are the system's error numbers, their texts the system's messages.
#include "platform/files/PartFile.h"

#include <algorithm>
#include <vector>

#include "platform/base/LastError.h"
#include "platform/base/WindowsApi.h"

namespace kal::platform {

namespace {

// Copies each UTF-16 code unit into a wchar_t, which is also 16 bits on Windows, so the text
// reaches the wide system calls unchanged.
std::wstring Wide(const fw::String& text) { return std::wstring(text.begin(), text.end()); }

// AsHandle and AsFd convert between the stored value and the handle; an FFd below zero means no
// file is open.
HANDLE AsHandle(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }

int AsFd(HANDLE handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)); }

// The error numbers the last error reports for a file failure, as the atomic writer does.
uint32_t LastErrorFor(int err) {
  // Only the reported last error is narrowed, while FError keeps the original number, so ErrorText
  // still shows the system's own message. For example ERROR_SHARING_VIOLATION is reported as
  // ERROR_ACCESS_DENIED.
  switch (err) {
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ERROR_FILE_NOT_FOUND;
    case ERROR_HANDLE_DISK_FULL:
      return ERROR_DISK_FULL;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return ERROR_ACCESS_DENIED;
    default:
      return static_cast<uint32_t>(err);
  }
}

}  // namespace

fw::String SystemErrorText(int err) {
  wchar_t* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
  // through the buffer argument, hence the cast of &text and the LocalFree below. The length
  // excludes the terminator.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(err), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  fw::String result;
  if (length > 0 && text) result.assign(reinterpret_cast<const char16_t*>(text), length);
  if (text) LocalFree(text);
  // The system's messages end in a full stop and a line break.
  while (!result.empty() && (result.back() == u'\n' || result.back() == u'\r' || result.back() == u' ')) {
    result.pop_back();
  }
  // Only one trailing full stop is removed, after the spaces and line breaks are gone.
  if (!result.empty() && result.back() == u'.') result.pop_back();
  // A number with no system message gives "Error " followed by the number, for example "Error
  // 12345".
  if (result.empty()) result = u"Error " + fw::IntToStr(err);
  return result;
}

// The destructor only closes the handle, so a part file that was never committed stays on disk
// under its part name.
TPartFile::~TPartFile() { Close(); }

bool TPartFile::Fail(int err) {
  // An error of zero becomes ERROR_WRITE_FAULT, so a failure never records "no error". Fail always
  // returns false, which lets callers write return Fail(...).
  FError = err == 0 ? static_cast<int>(ERROR_WRITE_FAULT) : err;
  SetLastError(LastErrorFor(FError));
  return false;
}

fw::String TPartFile::ErrorText() const { return SystemErrorText(FError); }

bool TPartFile::Open(const fw::String& partName, uint64_t keep) {
  // Closing first means reopening never keeps a previous handle.
  Close();
  FError = 0;
  FPath = fw::ToUtf8(partName);
  const std::wstring path = Wide(partName);
  // Others may read the part file while it grows, and the commit renames it while it is open
  // elsewhere only for reading.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE | GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // OPEN_ALWAYS opens an existing part file with its contents or creates an empty one.
  if (file == INVALID_HANDLE_VALUE) return Fail(static_cast<int>(::GetLastError()));
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(file, &size)) {
    // The error is read before CloseHandle, which may change it.
    const int err = static_cast<int>(::GetLastError());
    CloseHandle(file);
    return Fail(err);
  }
  // Only the first `keep` bytes are kept: a 100-byte part with keep 40 is cut to 40, and keep 0
  // empties it. A shorter file is left as it is and never extended.
  if (static_cast<uint64_t>(size.QuadPart) > keep) {
    LARGE_INTEGER at = {};
    at.QuadPart = static_cast<LONGLONG>(keep);
    if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
      const int err = static_cast<int>(::GetLastError());
      CloseHandle(file);
      return Fail(err);
    }
  }
  // FFd is set only after every step has succeeded, so a failed Open leaves the object closed.
  FFd = AsFd(file);
  FSynced = false;
  return true;
}

bool TPartFile::WriteAt(uint64_t offset, const void* data, size_t size) {
  if (FFd < 0) return Fail(ERROR_INVALID_HANDLE);
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    OVERLAPPED at = {};
    // The offset travels in the OVERLAPPED structure. The handle was opened without
    // FILE_FLAG_OVERLAPPED, so WriteFile finishes before returning and writes at that offset with
    // no separate seek.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // Each call writes at most 1 GiB, so the count fits a DWORD; a 3 GiB block takes three calls.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(AsHandle(FFd), bytes, chunk, &written, &at)) {
      return Fail(static_cast<int>(::GetLastError()));
    }
    // A call that writes nothing counts as a full disk rather than looping forever.
    if (written == 0) return Fail(ERROR_DISK_FULL);
    // Any write clears FSynced, so Commit flushes again.
    FSynced = false;
    bytes += written;
    size -= written;
    offset += written;
  }
  return true;
}

bool TPartFile::Sync() {
  if (FFd < 0) return Fail(ERROR_INVALID_HANDLE);
  if (!FlushFileBuffers(AsHandle(FFd))) return Fail(static_cast<int>(::GetLastError()));
  // Lets Commit skip its own flush when nothing has been written since.
  FSynced = true;
  return true;
}

int64_t TPartFile::Size() const {
  LARGE_INTEGER size = {};
  // Returns -1 when no file is open or the size cannot be read.
  if (FFd < 0 || !GetFileSizeEx(AsHandle(FFd), &size)) return -1;
  return size.QuadPart;
}

bool TPartFile::Commit(const fw::String& finalName) {
  if (FFd < 0) return Fail(ERROR_INVALID_HANDLE);
  // The first error wins, so a failed flush is reported even if closing also fails. The handle is
  // closed either way and FFd is cleared, so it is never closed twice.
  int err = FSynced || FlushFileBuffers(AsHandle(FFd)) ? 0 : static_cast<int>(::GetLastError());
  if (!CloseHandle(AsHandle(FFd)) && err == 0) err = static_cast<int>(::GetLastError());
  FFd = -1;
  if (err != 0) return Fail(err);
  const std::wstring from = Wide(fw::FromUtf8(FPath)), to = Wide(finalName);
  // The rename runs only after a clean close. REPLACE_EXISTING overwrites an existing final file,
  // and WRITE_THROUGH returns only once the move has been flushed to disk.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Fail(static_cast<int>(::GetLastError()));
  }
  return true;
}

void TPartFile::Close() {
  if (FFd >= 0) {
    // CloseHandle's result is ignored here and FError is left untouched.
    CloseHandle(AsHandle(FFd));
    FFd = -1;
  }
}

bool TPartFile::CopyPrefix(const fw::String& source, const fw::String& target, uint64_t count,
                           fw::String& why) {
  // The source may be held open elsewhere for writing or deleting, so all three kinds of sharing
  // are allowed.
  HANDLE in = CreateFileW(Wide(source).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in == INVALID_HANDLE_VALUE) {
    why = SystemErrorText(static_cast<int>(::GetLastError()));
    return false;
  }
  TPartFile out;
  // A keep of 0 empties an existing target before anything is copied.
  if (!out.Open(target, 0)) {
    why = out.ErrorText();
    CloseHandle(in);
    return false;
  }
  std::vector<uint8_t> buffer(1 << 16);
  uint64_t done = 0;
  while (done < count) {
    // Reads go in 64 KiB steps with the last one shortened: a count of 100000 reads 65536 bytes,
    // then 34464. A count of 0 copies nothing but still leaves an empty target.
    const DWORD want = static_cast<DWORD>(std::min<uint64_t>(buffer.size(), count - done));
    DWORD n = 0;
    const bool read = ReadFile(in, buffer.data(), want, &n, nullptr) != 0;
    // A successful read of zero bytes means the source ended before count bytes.
    if (!read || n == 0) {
      why = read ? fw::String(u"The file is shorter than expected")
                 : SystemErrorText(static_cast<int>(::GetLastError()));
      CloseHandle(in);
      return false;
    }
    if (!out.WriteAt(done, buffer.data(), n)) {
      why = out.ErrorText();
      CloseHandle(in);
      return false;
    }
    done += n;
  }
  // The target is neither synced nor committed here; `out` closes it when it goes out of scope. On
  // success why is left untouched.
  CloseHandle(in);
  return true;
}

}  // namespace kal::platform
