// Access to the registry through one current key: open a key below a root (or below the current
// key), read and write its typed values, list and delete keys. A value of the wrong type raises
// ERegistryException "Invalid data type for '<name>'"; a refused change raises
// ERegistryException "Failed to set data for '<name>'" (or names the key).
#pragma once

#include <cstdint>
#include <vector>

#include "framework/Object.h"
#include "framework/StringList.h"
#include "platform/registry/Registry.h"

namespace kal {

using fw::String;

enum TRegDataType : uint8_t { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

class TRegistry : public fw::TObject {
 public:
  // Root HKEY_CURRENT_USER, access KEY_ALL_ACCESS.
  TRegistry();
  explicit TRegistry(uint32_t AAccess);
  ~TRegistry() override;

  // Any open key may serve as the root. Changing the root closes the current key.
  platform::HKEY RootKey() const { return FRootKey; }
  void SetRootKey(platform::HKEY Value);
  uint32_t Access() const { return FAccess; }
  void SetAccess(uint32_t Value) { FAccess = Value; }
  // Kept for callers that set it: every change reaches the store at once anyway.
  bool LazyWrite() const { return FLazyWrite; }
  void SetLazyWrite(bool Value) { FLazyWrite = Value; }
  platform::HKEY CurrentKey() const { return FCurrentKey; }
  const String& CurrentPath() const { return FCurrentPath; }

  // A path starting with "\" is taken from the root, any other from the current key when one is
  // open. True when the key is open (created first when CanCreate and missing).
  bool OpenKey(const String& Key, bool CanCreate);
  bool OpenKeyReadOnly(const String& Key);
  void CloseKey();
  bool CreateKey(const String& Key);
  // Deletes a key below the current key (or the root) with everything under it.
  bool DeleteKey(const String& Key);
  bool KeyExists(const String& Key);
  bool ValueExists(const String& Name);
  bool DeleteValue(const String& Name);
  void GetKeyNames(fw::TStrings& Strings);
  void GetValueNames(fw::TStrings& Strings);
  bool HasSubKeys();

  // rdUnknown for a missing value or a type without a kind here.
  TRegDataType GetDataType(const String& ValueName);
  // Bytes of the value's data, or -1 when it is missing.
  int GetDataSize(const String& ValueName);

  // A missing string value reads as the empty text.
  String ReadString(const String& Name);
  void WriteString(const String& Name, const String& Value);
  void WriteExpandString(const String& Name, const String& Value);
  // A 32-bit number value; anything else, a missing value included, raises.
  int32_t ReadInteger(const String& Name);
  void WriteInteger(const String& Name, int32_t Value);
  bool ReadBool(const String& Name) { return ReadInteger(Name) != 0; }
  void WriteBool(const String& Name, bool Value) { WriteInteger(Name, Value ? 1 : 0); }
  // Eight bytes of binary data.
  double ReadFloat(const String& Name);
  void WriteFloat(const String& Name, double Value);
  std::vector<uint8_t> ReadBinaryData(const String& Name);
  void WriteBinaryData(const String& Name, const void* Buffer, size_t BufSize);

 private:
  bool Open(const String& Key, bool CanCreate, uint32_t access);
  platform::HKEY BaseKey(const String& Key) const;
  bool Query(const String& Name, uint32_t& type, std::vector<uint8_t>& data);
  void Put(const String& Name, uint32_t type, const void* data, size_t size);

  platform::HKEY FRootKey = platform::HKEY_CURRENT_USER;
  platform::HKEY FCurrentKey = 0;
  String FCurrentPath;
  uint32_t FAccess = platform::KEY_ALL_ACCESS;
  bool FLazyWrite = true;
};

}  // namespace kal
