/*
 * Wraps the platform registry calls around one open key handle, FCurrentKey, and the path by which
 * it was reached. Open resolves a path from the root or from the current key, and only after
 * success closes the old handle and takes the new one. Every value call works on that handle and
 * returns false, returns empty or raises when none is open. Values travel as byte vectors: strings
 * as little-endian UTF-16 with a NUL, integers as four little-endian bytes, floats as eight raw
 * bytes.
 */
#include "support/Registry.h"

#include <cstring>

#include "framework/Exceptions.h"
#include "framework/Format.h"

namespace kal {

using namespace platform;

namespace {

[[noreturn]] void ReadError(const String& name) {
  throw fw::ERegistryException(fw::Format(u"Invalid data type for '%s'", {name}));
}

[[noreturn]] void WriteError(const String& name) {
  throw fw::ERegistryException(fw::Format(u"Failed to set data for '%s'", {name}));
}

// "A" gives 41 00 00 00: each UTF-16 unit is stored low byte first, followed by a two-byte NUL.
std::vector<uint8_t> StringData(const String& text) {
  std::vector<uint8_t> data;
  data.reserve((text.size() + 1) * 2);
  for (fw::Char c : text) {
    data.push_back(static_cast<uint8_t>(c & 0xFF));
    data.push_back(static_cast<uint8_t>(c >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  return data;
}

String DataString(const std::vector<uint8_t>& data) {
  String text;
  // A trailing odd byte is ignored, and data without a NUL ends at its last full pair.
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    const auto c = static_cast<fw::Char>(data[i] | (data[i + 1] << 8));
    // The value ends at its terminating NUL, as the platform reads it.
    if (c == 0) break;
    text += c;
  }
  return text;
}

// The path below the key it starts from: a leading "\\" only says that it starts at the root, and
// the system's registry refuses a path that begins with one.
String SubKey(const String& Key) {
  // Only one leading backslash is removed.
  return !Key.empty() && Key.front() == u'\\' ? Key.substr(1) : Key;
}

}  // namespace

TRegistry::TRegistry() = default;

TRegistry::TRegistry(uint32_t AAccess) : FAccess(AAccess) {}

TRegistry::~TRegistry() { CloseKey(); }

void TRegistry::SetRootKey(HKEY Value) {
  // Setting the same root again keeps the current key open.
  if (Value == FRootKey) return;
  CloseKey();
  FRootKey = Value;
}

HKEY TRegistry::BaseKey(const String& Key) const {
  const bool relative = Key.empty() || Key.front() != u'\\';
  // A relative path with no current key starts at the root.
  return relative && FCurrentKey != 0 ? FCurrentKey : FRootKey;
}

bool TRegistry::Open(const String& Key, bool CanCreate, uint32_t access) {
  const bool relative = Key.empty() || Key.front() != u'\\';
  HKEY result = 0;
  // BaseKey reads FCurrentKey, so the new key is opened before the old one is closed; closing
  // first would resolve relative paths from the root.
  const int32_t rc = CanCreate ? RegistryCreateKey(BaseKey(Key), SubKey(Key), access, result)
                               : RegistryOpenKey(BaseKey(Key), SubKey(Key), access, result);
  // A failed open leaves the current key and path as they were.
  if (rc != ERROR_SUCCESS) return false;
  // With "Software\A" current, "B" gives "Software\A\B", "" gives "Software\A", and "\X" gives "X"
  // once the leading backslash is stripped.
  String path = relative && FCurrentKey != 0 && !Key.empty() ? FCurrentPath + u"\\" + Key
                : relative && FCurrentKey != 0                ? FCurrentPath
                                                              : Key;
  while (!path.empty() && path.front() == u'\\') path.erase(0, 1);
  CloseKey();
  FCurrentKey = result;
  FCurrentPath = std::move(path);
  return true;
}

bool TRegistry::OpenKey(const String& Key, bool CanCreate) { return Open(Key, CanCreate, FAccess); }

// Always uses KEY_READ and never creates, whatever FAccess holds.
bool TRegistry::OpenKeyReadOnly(const String& Key) { return Open(Key, false, KEY_READ); }

void TRegistry::CloseKey() {
  if (FCurrentKey != 0) RegistryCloseKey(FCurrentKey);
  FCurrentKey = 0;
  FCurrentPath.clear();
}

bool TRegistry::CreateKey(const String& Key) {
  HKEY result = 0;
  // Failure raises instead of returning false, so the result is always true; the new handle is
  // closed and the current key stays as it was.
  if (RegistryCreateKey(BaseKey(Key), SubKey(Key), FAccess, result) != ERROR_SUCCESS) {
    throw fw::ERegistryException(fw::Format(u"Failed to create key %s", {Key}));
  }
  RegistryCloseKey(result);
  return true;
}

bool TRegistry::DeleteKey(const String& Key) {
  return RegistryDeleteKey(BaseKey(Key), SubKey(Key)) == ERROR_SUCCESS;
}

bool TRegistry::KeyExists(const String& Key) {
  HKEY result = 0;
  // The key is opened read-only and closed at once, so a key that refuses KEY_READ reads as
  // absent.
  if (RegistryOpenKey(BaseKey(Key), SubKey(Key), KEY_READ, result) != ERROR_SUCCESS) return false;
  RegistryCloseKey(result);
  return true;
}

bool TRegistry::Query(const String& Name, uint32_t& type, std::vector<uint8_t>& data) {
  // Without a current key no query is made.
  return FCurrentKey != 0 && RegistryQueryValue(FCurrentKey, Name, type, data) == ERROR_SUCCESS;
}

void TRegistry::Put(const String& Name, uint32_t type, const void* data, size_t size) {
  // With no current key, the write raises the same error as a refused write.
  if (FCurrentKey == 0 || RegistrySetValue(FCurrentKey, Name, type, data, size) != ERROR_SUCCESS) {
    WriteError(Name);
  }
}

bool TRegistry::ValueExists(const String& Name) {
  uint32_t type;
  std::vector<uint8_t> data;
  return Query(Name, type, data);
}

bool TRegistry::DeleteValue(const String& Name) {
  return FCurrentKey != 0 && RegistryDeleteValue(FCurrentKey, Name) == ERROR_SUCCESS;
}

void TRegistry::GetKeyNames(fw::TStrings& Strings) {
  std::vector<String> names;
  Strings.BeginUpdate();
  Strings.Clear();
  if (FCurrentKey != 0 && RegistryEnumKeys(FCurrentKey, names) == ERROR_SUCCESS) {
    for (const String& n : names) Strings.Add(n);
  }
  Strings.EndUpdate();
}

void TRegistry::GetValueNames(fw::TStrings& Strings) {
  std::vector<String> names;
  Strings.BeginUpdate();
  Strings.Clear();
  if (FCurrentKey != 0 && RegistryEnumValues(FCurrentKey, names) == ERROR_SUCCESS) {
    for (const String& n : names) Strings.Add(n);
  }
  Strings.EndUpdate();
}

bool TRegistry::HasSubKeys() {
  std::vector<String> names;
  // True only when enumeration succeeds and finds at least one subkey.
  return FCurrentKey != 0 && RegistryEnumKeys(FCurrentKey, names) == ERROR_SUCCESS &&
         !names.empty();
}

TRegDataType TRegistry::GetDataType(const String& ValueName) {
  uint32_t type;
  std::vector<uint8_t> data;
  if (!Query(ValueName, type, data)) return rdUnknown;
  switch (type) {
    case REG_SZ:
      return rdString;
    case REG_EXPAND_SZ:
      return rdExpandString;
    case REG_DWORD:
      return rdInteger;
    case REG_BINARY:
      return rdBinary;
    // Any other type, such as multi-string or 64-bit values, gives rdUnknown.
    default:
      return rdUnknown;
  }
}

int TRegistry::GetDataSize(const String& ValueName) {
  uint32_t type;
  std::vector<uint8_t> data;
  // The raw byte count of the data, not a count of characters.
  return Query(ValueName, type, data) ? static_cast<int>(data.size()) : -1;
}

String TRegistry::ReadString(const String& Name) {
  uint32_t type;
  std::vector<uint8_t> data;
  // A missing value reads as empty, but a present value of another type raises.
  if (!Query(Name, type, data)) return String();
  if (type != REG_SZ && type != REG_EXPAND_SZ) ReadError(Name);
  return DataString(data);
}

void TRegistry::WriteString(const String& Name, const String& Value) {
  const std::vector<uint8_t> data = StringData(Value);
  Put(Name, REG_SZ, data.data(), data.size());
}

void TRegistry::WriteExpandString(const String& Name, const String& Value) {
  const std::vector<uint8_t> data = StringData(Value);
  Put(Name, REG_EXPAND_SZ, data.data(), data.size());
}

int32_t TRegistry::ReadInteger(const String& Name) {
  uint32_t type;
  std::vector<uint8_t> data;
  // A missing value, a wrong type and a size other than four all raise. Bytes are joined low
  // first, so 01 00 00 80 gives -2147483647.
  if (!Query(Name, type, data) || type != REG_DWORD || data.size() != 4) ReadError(Name);
  return static_cast<int32_t>(static_cast<uint32_t>(data[0]) | (uint32_t{data[1]} << 8) |
                              (uint32_t{data[2]} << 16) | (uint32_t{data[3]} << 24));
}

void TRegistry::WriteInteger(const String& Name, int32_t Value) {
  const auto v = static_cast<uint32_t>(Value);
  const uint8_t data[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                           static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  Put(Name, REG_DWORD, data, sizeof data);
}

double TRegistry::ReadFloat(const String& Name) {
  uint32_t type;
  std::vector<uint8_t> data;
  // Requires exactly eight bytes of REG_BINARY, copied in the machine's own layout, as WriteFloat
  // stores them.
  if (!Query(Name, type, data) || type != REG_BINARY || data.size() != sizeof(double)) {
    ReadError(Name);
  }
  double value;
  std::memcpy(&value, data.data(), sizeof value);
  return value;
}

void TRegistry::WriteFloat(const String& Name, double Value) {
  // Stores the double's own bytes, so ReadFloat returns the same value on a machine with the same
  // byte order.
  Put(Name, REG_BINARY, &Value, sizeof Value);
}

std::vector<uint8_t> TRegistry::ReadBinaryData(const String& Name) {
  uint32_t type;
  std::vector<uint8_t> data;
  // A missing value gives an empty vector, the same as an empty binary value; a wrong type raises.
  if (!Query(Name, type, data)) return {};
  if (type != REG_BINARY) ReadError(Name);
  return data;
}

void TRegistry::WriteBinaryData(const String& Name, const void* Buffer, size_t BufSize) {
  Put(Name, REG_BINARY, Buffer, BufSize);
}

}  // namespace kal
