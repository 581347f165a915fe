// The registry: a tree of keys below six predefined roots, each key holding named, typed values.
// Key paths name a key below another one with "\" between the names; names of keys and values
// are found without regard to case and kept as first written. The empty value name is the key's
// default value.
//
// The operations keep the shape, access rights, value types and error numbers of the platform's
// own registry calls; each returns ERROR_SUCCESS or an error number (LastError.h). On POSIX the
// tree lives in one SQLite database (by default $XDG_CONFIG_HOME/kalvenka/registry.sqlite3; the
// environment variable KALVENKA_REGISTRY_FILE names another file, read at every call). Every
// operation is one transaction, so another process sees it whole or not at all; a database locked
// by another process is waited for.
//
// Handles are opaque, never reused within a process and safe to use from any thread; a handle
// opened with KEY_READ refuses changes with ERROR_ACCESS_DENIED. Reading never creates the
// database: a missing one reads as an empty tree.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/Text.h"
#include "platform/base/LastError.h"

namespace kal::platform {

using HKEY = uintptr_t;

inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr HKEY HKEY_USERS = 0x80000003u;
inline constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005u;
inline constexpr HKEY HKEY_DYN_DATA = 0x80000006u;

// Access rights; a handle may change its key when it has any of KEY_SET_VALUE,
// KEY_CREATE_SUB_KEY or DELETE.
inline constexpr uint32_t KEY_QUERY_VALUE = 0x0001;
inline constexpr uint32_t KEY_SET_VALUE = 0x0002;
inline constexpr uint32_t KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr uint32_t DELETE = 0x00010000;
inline constexpr uint32_t KEY_READ = 0x00020019;
inline constexpr uint32_t KEY_WRITE = 0x00020006;
inline constexpr uint32_t KEY_ALL_ACCESS = 0x000F003F;

inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_QWORD = 11;

}  // namespace kal::platform

namespace kal::platform {

// The database file that the next operation will use.
fw::String RegistryDatabaseFile();

// Opens an existing key below `parent` (a root or an open handle); an empty path opens a second
// handle on `parent` itself. ERROR_FILE_NOT_FOUND when a key on the path is missing.
int32_t RegistryOpenKey(HKEY parent, const fw::String& subKey, uint32_t access, HKEY& result);
// Opens the key, creating it and every missing key above it; `created` tells whether the key
// itself was new.
int32_t RegistryCreateKey(HKEY parent, const fw::String& subKey, uint32_t access, HKEY& result,
                          bool* created = nullptr);
// Closing a root or an unknown handle is ERROR_INVALID_HANDLE.
int32_t RegistryCloseKey(HKEY key);
// Deletes the named key below `parent` with all its keys and values. The path must name a key
// (not be empty); `parent` needs the right to change it.
int32_t RegistryDeleteKey(HKEY parent, const fw::String& subKey);

// The type and the raw bytes of a value. Strings are UTF-16 (little-endian) with a terminating
// NUL, numbers little-endian, as the platform stores them.
int32_t RegistryQueryValue(HKEY key, const fw::String& name, uint32_t& type,
                           std::vector<uint8_t>& data);
int32_t RegistrySetValue(HKEY key, const fw::String& name, uint32_t type, const void* data,
                         size_t size);
int32_t RegistryDeleteValue(HKEY key, const fw::String& name);

// The names of the key's subkeys and of its values, in the order they were created.
int32_t RegistryEnumKeys(HKEY key, std::vector<fw::String>& names);
int32_t RegistryEnumValues(HKEY key, std::vector<fw::String>& names);

}  // namespace kal::platform
