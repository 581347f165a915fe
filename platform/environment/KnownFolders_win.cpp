// The special folders and the user name from the system's own calls.
#include "platform/environment/KnownFolders.h"

#include "platform/base/WindowsApi.h"

namespace kal::platform {

namespace {

String FromWide(const wchar_t* text, size_t length) {
  return String(reinterpret_cast<const char16_t*>(text), length);
}

String FromWide(const wchar_t* text) { return FromWide(text, wcslen(text)); }

String StripDelimiter(String path) {
  // "C:\" stays as it is: the root keeps its delimiter.
  if (path.size() > 3 && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
  return path;
}

String ShellFolder(int csidl) {
  wchar_t path[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
  return StripDelimiter(FromWide(path));
}

// Calls `query(buffer, size)` that answers the length written, or the room needed when the buffer
// is too small, growing the buffer until the answer fits.
template <typename TQuery>
String GrowingQuery(TQuery query) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    const UINT length = query(buffer.data(), static_cast<UINT>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return FromWide(buffer.data(), length);
    buffer.resize(std::max<size_t>(length + 1, buffer.size() * 2));
  }
  return {};
}

}  // namespace

String WindowsDirectory() {
  return StripDelimiter(GrowingQuery([](wchar_t* b, UINT n) { return GetWindowsDirectoryW(b, n); }));
}

String SystemDirectory() {
  return StripDelimiter(GrowingQuery([](wchar_t* b, UINT n) { return GetSystemDirectoryW(b, n); }));
}

String AppDataDirectory() { return ShellFolder(CSIDL_APPDATA); }

String LocalAppDataDirectory() { return ShellFolder(CSIDL_LOCAL_APPDATA); }

String ProgramFile() {
  // GetModuleFileNameW truncates silently and answers the full size: a result that fills the
  // buffer may be cut, so the buffer grows until it does not.
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return FromWide(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
  return {};
}

String ProgramDirectory() {
  const String file = ProgramFile();
  const size_t slash = file.find_last_of(u"\\/");
  if (slash == String::npos) return {};
  return StripDelimiter(file.substr(0, slash + 1));
}

TUserNameStatus CurrentUserName(std::span<fw::Char> buffer, uint32_t& room) {
  wchar_t name[257];  // the longest user name (256) and its NUL
  DWORD size = 257;
  if (!GetUserNameW(name, &size) || size == 0) return unFailed;
  // size counts the NUL.
  if (buffer.size() < size) {
    room = size;
    return unMoreRoom;
  }
  for (DWORD i = 0; i < size; ++i) buffer[i] = static_cast<fw::Char>(name[i]);
  buffer[size - 1] = u'\0';
  room = size;
  return unOk;
}

}  // namespace kal::platform
