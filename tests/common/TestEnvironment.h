#pragma once

// The process environment for the suites, the same way on every system.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "framework/Text.h"

namespace kal::test {

// Sets a variable of the process environment (the C library's copy and, on Windows, the
// system's, which the C library keeps in step) to a value given in UTF-8.
inline void SetEnv(const char* Name, const std::string& Value) {
#if defined(_WIN32)
  // Values are UTF-8 here; Windows keeps them as UTF-16, which is what the programs read there.
  const fw::String name = fw::FromUtf8(Name), value = fw::FromUtf8(Value);
  ::_wputenv_s(reinterpret_cast<const wchar_t*>(name.c_str()),
               reinterpret_cast<const wchar_t*>(value.c_str()));
#else
  ::setenv(Name, Value.c_str(), 1);
#endif
}

// A variable's value as UTF-8, or nothing when it is not set (on Windows read as the UTF-16 text
// the system keeps, so a value outside the code page comes back whole).
inline std::optional<std::string> GetEnv(const char* Name) {
#if defined(_WIN32)
  const fw::String name = fw::FromUtf8(Name);
  const wchar_t* value = ::_wgetenv(reinterpret_cast<const wchar_t*>(name.c_str()));
  if (value == nullptr) return std::nullopt;
  return fw::ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(value)));
#else
  const char* value = std::getenv(Name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
#endif
}

// Removes a variable from the process environment. On Windows an empty value is no value, so
// SetEnv with "" removes it there too.
inline void UnsetEnv(const char* Name) {
#if defined(_WIN32)
  ::_putenv_s(Name, "");
#else
  ::unsetenv(Name);
#endif
}

// Sets (or, with no value, removes) a variable for one scope and puts back what was there
// before, so the other cases of the process see the environment unchanged.
class ScopedEnv {
 public:
  ScopedEnv(const char* Name, const std::optional<std::string>& Value) : FName(Name) {
    FSaved = GetEnv(Name);
    Set(Value);
  }
  ~ScopedEnv() { Set(FSaved); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const std::optional<std::string>& Value) {
    if (Value) SetEnv(FName.c_str(), *Value);
    else UnsetEnv(FName.c_str());
  }

 private:
  std::string FName;
  std::optional<std::string> FSaved;
};

}  // namespace kal::test
