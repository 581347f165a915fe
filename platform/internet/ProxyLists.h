// The proxy and bypass lists of the proxy record (option 38, InternetOpen): which proxy serves a
// scheme, and the bypass list in the comma-separated host form that HTTP libraries take.
//
// Portable and free of state; both routines accept any text and never raise. Safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace kal::platform {

// The proxy entry of a list ("host:port" entries, optionally "scheme=host:port", separated by
// blanks or ";") for a scheme: an entry naming the scheme wins over the first plain one. The
// empty text when none applies.
std::string ProxyForScheme(std::string_view list, std::string_view scheme);

// The bypass list (names, "*.domain" patterns and "<local>", separated by blanks, ";" or ",")
// as comma-separated names: "*.domain" becomes ".domain", "<local>" the loopback names.
std::string BypassAsHostList(std::string_view list);

}  // namespace kal::platform
