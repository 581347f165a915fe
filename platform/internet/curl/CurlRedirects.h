// Following redirects, hop by hop, in the client rather than in libcurl, so that one decision
// says which answers are followed (IsFollowedRedirectStatus with a Location, and an http or https
// target) and every hop is set up the same way:
// - the target is the Location resolved against the address that gave it, fragment dropped;
// - 303 turns any method but HEAD into GET, 301 and 302 turn POST into GET; 307 and 308 keep the
//   method and the body;
// - cookies set by the responses on the way are sent on the following hops (to the host that set
//   them, or the domain they name) and are returned with the final response's header;
// - the caller's referrer goes as it is while the hop stays at the origin it refers to, as that
//   origin alone ("scheme://host:port/") to another one, and not at all from https to http;
// - credentials, the caller's Authorization and Cookie headers go only to the first origin;
// - after kMaxRedirects hops a further redirect fails with ERROR_HTTP_REDIRECT_FAILED.
#pragma once

#include <string>
#include <vector>

#include "platform/internet/HttpHeaderText.h"

namespace kal::platform::curlclient {

inline constexpr int kMaxRedirects = 20;

// The parts of an absolute http(s) URL that decide where a request goes.
struct TOrigin {
  std::string Scheme;  // lower case
  std::string Host;    // lower case, IPv6 without brackets
  long Port = 0;
  bool operator==(const TOrigin&) const = default;
};

// The origin of an absolute URL; false when it has none (a path, another scheme).
bool OriginOf(const std::string& url, TOrigin& origin);

// `location` resolved against `base` as an absolute http or https URL without fragment; false
// when it cannot be followed.
bool ResolveLocation(const std::string& base, const std::string& location, std::string& target);

// What the hops of one request carry from one to the next.
class TRedirectChain {
 public:
  // `url` is the first request's address, `referrer` the caller's (a URL or a path).
  TRedirectChain(const std::string& url, const std::string& referrer);

  // Takes the cookies a redirect response from `url` set.
  void TakeCookies(const std::string& url, const std::vector<std::string>& lines);

  // The Set-Cookie lines of the redirect responses, in the order they came.
  const std::vector<std::string>& CookieLines() const { return FCookieLines; }

  // The Cookie header value for a hop to `url` (empty for none): the jar's cookies for its host.
  std::string CookiesFor(const std::string& url) const;

  // The referrer for a hop to `url`; empty for none.
  std::string ReferrerFor(const std::string& url) const;

  // Whether a hop to `url` stays at the first request's origin (credentials go only there).
  bool AtFirstOrigin(const std::string& url) const;

 private:
  struct TCookie {
    std::string Host;    // the host that set it
    std::string Domain;  // its Domain attribute, lower case, without a leading "."
    std::string Name;
    std::string Value;
  };

  TOrigin FFirst;
  bool FHasFirst = false;
  std::string FReferrer;
  TOrigin FReferrerOrigin;
  bool FReferrerHasOrigin = false;
  std::vector<TCookie> FJar;
  std::vector<std::string> FCookieLines;
};

}  // namespace kal::platform::curlclient
