#include "startup/EnvironmentText.h"

#include <string>

#include "platform/base/WindowsApi.h"

namespace kal {

fw::String EnvironmentText(const char* Variable) {
  const std::wstring name(Variable, Variable + std::char_traits<char>::length(Variable));
  // The size asked for includes the terminating NUL; a value may change between the two calls.
  std::wstring value(64, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD length = GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return {};
    if (length < value.size()) return fw::String(value.begin(), value.begin() + length);
    value.resize(length);
  }
  return {};
}

}  // namespace kal
