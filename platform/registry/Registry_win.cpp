// The registry store on the system's own registry. Handles are the system's key handles; the
// roots keep our numbers and are converted on the way in.
#include "platform/registry/Registry.h"

#include <algorithm>
#include <string>

#include "platform/base/WindowsApi.h"

namespace kal::platform {

namespace {

bool IsRoot(HKEY key) { return key >= 0x80000000u && key <= 0x80000006u; }

// The system's roots are the same numbers, sign-extended into a pointer.
::HKEY ToSystem(HKEY key) {
  if (IsRoot(key)) {
    return reinterpret_cast<::HKEY>(static_cast<intptr_t>(static_cast<int32_t>(key)));
  }
  return reinterpret_cast<::HKEY>(key);
}

HKEY FromSystem(::HKEY key) { return reinterpret_cast<HKEY>(key); }

std::wstring Wide(const fw::String& text) { return std::wstring(text.begin(), text.end()); }

fw::String FromWide(const wchar_t* text, size_t length) {
  return fw::String(reinterpret_cast<const char16_t*>(text), length);
}

int32_t Open(HKEY parent, const fw::String& subKey, uint32_t access, HKEY& result, bool create,
             bool* created) {
  ::HKEY opened = nullptr;
  const std::wstring path = Wide(subKey);
  LSTATUS status;
  if (create) {
    DWORD disposition = 0;
    status = RegCreateKeyExW(ToSystem(parent), path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                             access, nullptr, &opened, &disposition);
    if (status == ERROR_SUCCESS && created) *created = disposition == REG_CREATED_NEW_KEY;
  } else {
    status = RegOpenKeyExW(ToSystem(parent), path.c_str(), 0, access, &opened);
  }
  if (status == ERROR_SUCCESS) result = FromSystem(opened);
  return status;
}

int32_t ListNames(HKEY key, bool values, std::vector<fw::String>& names) {
  std::vector<fw::String> found;
  // Key names are at most 255 characters, value names at most 16383.
  std::wstring name(values ? 16384 : 256, L'\0');
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(name.size());
    const LSTATUS status =
        values ? RegEnumValueW(ToSystem(key), index, name.data(), &length, nullptr, nullptr,
                               nullptr, nullptr)
               : RegEnumKeyExW(ToSystem(key), index, name.data(), &length, nullptr, nullptr,
                               nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) return status;
    found.push_back(FromWide(name.data(), length));
  }
  names = std::move(found);
  return ERROR_SUCCESS;
}

}  // namespace

// The system keeps the registry itself: there is no database file.
fw::String RegistryDatabaseFile() { return {}; }

int32_t RegistryOpenKey(HKEY parent, const fw::String& subKey, uint32_t access, HKEY& result) {
  return Open(parent, subKey, access, result, false, nullptr);
}

int32_t RegistryCreateKey(HKEY parent, const fw::String& subKey, uint32_t access, HKEY& result,
                          bool* created) {
  return Open(parent, subKey, access, result, true, created);
}

int32_t RegistryCloseKey(HKEY key) {
  // The system accepts closing a root; the store's contract does not.
  if (IsRoot(key) || key == 0) return ERROR_INVALID_HANDLE;
  return RegCloseKey(ToSystem(key));
}

int32_t RegistryDeleteKey(HKEY parent, const fw::String& subKey) {
  // An empty path would delete everything below the parent and keep the parent itself.
  if (subKey.empty()) return ERROR_INVALID_PARAMETER;
  return RegDeleteTreeW(ToSystem(parent), Wide(subKey).c_str());
}

int32_t RegistryQueryValue(HKEY key, const fw::String& name, uint32_t& type,
                           std::vector<uint8_t>& data) {
  const std::wstring valueName = Wide(name);
  std::vector<uint8_t> bytes(256);
  for (;;) {
    DWORD valueType = 0;
    DWORD size = static_cast<DWORD>(bytes.size());
    const LSTATUS status =
        RegQueryValueExW(ToSystem(key), valueName.c_str(), nullptr, &valueType, bytes.data(), &size);
    if (status == ERROR_MORE_DATA) {
      // The value may grow between two calls: ask again with the room it named.
      bytes.resize(std::max<size_t>(size, bytes.size() * 2));
      continue;
    }
    if (status != ERROR_SUCCESS) return status;
    bytes.resize(size);
    type = valueType;
    data = std::move(bytes);
    return ERROR_SUCCESS;
  }
}

int32_t RegistrySetValue(HKEY key, const fw::String& name, uint32_t type, const void* data,
                         size_t size) {
  if (size > 0 && data == nullptr) return ERROR_INVALID_PARAMETER;
  if (size > 0xFFFFFFFFu) return ERROR_INVALID_PARAMETER;
  return RegSetValueExW(ToSystem(key), Wide(name).c_str(), 0, type,
                        static_cast<const BYTE*>(data), static_cast<DWORD>(size));
}

int32_t RegistryDeleteValue(HKEY key, const fw::String& name) {
  return RegDeleteValueW(ToSystem(key), Wide(name).c_str());
}

int32_t RegistryEnumKeys(HKEY key, std::vector<fw::String>& names) {
  return ListNames(key, false, names);
}

int32_t RegistryEnumValues(HKEY key, std::vector<fw::String>& names) {
  return ListNames(key, true, names);
}

}  // namespace kal::platform
