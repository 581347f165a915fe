// The user's interface language, as the system's own dialogs choose theirs.
#include "platform/environment/UserLanguage.h"

#include "platform/base/WindowsApi.h"

namespace kal::platform {

std::string UserInterfaceLanguage() {
  const LCID locale = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
  wchar_t code[9];
  const int length = GetLocaleInfoW(locale, LOCALE_SISO639LANGNAME, code, 9);
  std::string language;
  for (int i = 0; i + 1 < length; ++i) {
    if (code[i] < L'a' || code[i] > L'z') return {};
    language += static_cast<char>(code[i]);
  }
  return language;
}

}  // namespace kal::platform
