#include "platform/internet/ProxyEnvironment.h"

#include <cstdlib>

namespace kal::platform {

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The trimmed value of a variable; empty when it is unset or holds only blanks.
std::string Value(const TEnvironmentLookup& lookup, const std::string& name) {
  const char* value = lookup(name.c_str());
  return value ? std::string(Trim(value)) : std::string();
}

std::string NormaliseBypass(std::string_view list) {
  std::string out;
  size_t i = 0;
  while (i < list.size()) {
    size_t end = list.find_first_of(", \t", i);
    if (end == std::string_view::npos) end = list.size();
    std::string_view entry = list.substr(i, end - i);
    i = end + 1;
    if (entry.empty()) continue;
    if (entry.size() > 2 && entry.substr(0, 2) == "*.") entry.remove_prefix(1);
    if (!out.empty()) out += ',';
    out += entry;
  }
  return out;
}

}  // namespace

TEnvironmentProxy EnvironmentProxyFor(std::string_view scheme, const TEnvironmentLookup& lookup) {
  const std::string lower = Lower(scheme);
  const bool cgi = lookup("REQUEST_METHOD") != nullptr;
  TEnvironmentProxy result;
  for (const std::string& name : {lower + "_proxy", Upper(lower) + "_PROXY", std::string("all_proxy"),
                                  std::string("ALL_PROXY")}) {
    if (cgi && name == "HTTP_PROXY") continue;
    result.Proxy = Value(lookup, name);
    if (!result.Proxy.empty()) break;
  }
  std::string bypass = Value(lookup, "no_proxy");
  if (bypass.empty()) bypass = Value(lookup, "NO_PROXY");
  result.Bypass = NormaliseBypass(bypass);
  return result;
}

TEnvironmentProxy EnvironmentProxyFor(std::string_view scheme) {
  return EnvironmentProxyFor(scheme, [](const char* name) { return std::getenv(name); });
}

}  // namespace kal::platform
