// The user's language from the locale variables, in the order the C library reads messages by.
#include "platform/environment/UserLanguage.h"

#include <cstdlib>
#include <string_view>

namespace kal::platform {

std::string UserInterfaceLanguage() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    const std::string_view locale(value);
    const std::string_view language = locale.substr(0, locale.find_first_of("_.@"));
    if (language == "C" || language == "POSIX") return {};
    std::string code;
    for (char c : language) {
      // Not a language code ("/usr/share/locale" or "en-US" style junk): no language then.
      if (c < 'a' || c > 'z') return {};
      code += c;
    }
    return code.size() == 2 || code.size() == 3 ? code : std::string();
  }
  return {};
}

}  // namespace kal::platform
