// The system's proxy settings on POSIX: the proxy environment variables, read by one rule.
//
// For a URL scheme S the proxy is the first of S_proxy, S_PROXY, all_proxy, ALL_PROXY that holds
// something other than blanks (so an empty variable counts as unset). Lower case is looked at
// first because it is the spelling most programs write. Upper-case HTTP_PROXY is skipped when
// REQUEST_METHOD is set: a program started as a CGI script receives the request's "Proxy:"
// header as HTTP_PROXY, and a request must not be able to pick the proxy for the script's own
// traffic. The hosts that go direct come from no_proxy, else NO_PROXY.
//
// Portable and free of state; safe on any thread as long as nobody changes the environment
// meanwhile (the process's own lookup reads it with getenv).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kal::platform {

// Answers one environment variable, or null when it is not set.
using TEnvironmentLookup = std::function<const char*(const char* name)>;

struct TEnvironmentProxy {
  // The proxy as the variable gives it ("host:port", "http://user:pass@host:port", ...); empty
  // when the environment names none for the scheme.
  std::string Proxy;
  // The hosts that go direct, as comma-separated entries: a host name (which covers its sub-
  // domains too), ".domain" (a leading "*." is written as "."), an address, an address block
  // ("10.0.0.0/8"), or "*" for every host. Blanks and commas both separate entries on input.
  std::string Bypass;
};

// The proxy and bypass list the environment gives for a URL scheme ("http", "https", "ftp"; the
// case does not matter).
TEnvironmentProxy EnvironmentProxyFor(std::string_view scheme, const TEnvironmentLookup& lookup);

// The same from the process's own environment.
TEnvironmentProxy EnvironmentProxyFor(std::string_view scheme);

}  // namespace kal::platform
