#include "platform/internet/ProxyLists.h"

#include "platform/internet/HttpHeaderText.h"

namespace kal::platform {

namespace {

// Calls `entry` for each non-empty entry of a list separated by any of `separators`.
template <typename F>
void ForEachEntry(std::string_view list, std::string_view separators, F entry) {
  size_t i = 0;
  while (i < list.size()) {
    size_t end = list.find_first_of(separators, i);
    if (end == std::string_view::npos) end = list.size();
    std::string_view item = list.substr(i, end - i);
    i = end + 1;
    if (!item.empty() && !entry(item)) return;
  }
}

}  // namespace

std::string ProxyForScheme(std::string_view list, std::string_view scheme) {
  std::string plain;
  std::string named;
  ForEachEntry(list, " ;", [&](std::string_view entry) {
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      if (plain.empty()) plain = std::string(entry);
    } else if (httptext::SameName(entry.substr(0, eq), scheme)) {
      named = std::string(entry.substr(eq + 1));
      return false;
    }
    return true;
  });
  return named.empty() ? plain : named;
}

std::string BypassAsHostList(std::string_view list) {
  std::string out;
  ForEachEntry(list, " ;,", [&](std::string_view entry) {
    std::string name(entry);
    if (name == "<local>") name = "localhost,127.0.0.1,::1";
    else if (name.rfind("*.", 0) == 0) name = name.substr(1);
    if (!out.empty()) out += ',';
    out += name;
    return true;
  });
  return out;
}

}  // namespace kal::platform
