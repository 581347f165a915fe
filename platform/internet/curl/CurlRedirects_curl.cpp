/*
 * Implements the redirect helpers on libcurl's URL API. OriginOf and ResolveLocation parse
 * addresses on a CURLU handle. TRedirectChain keeps the origins of the first request and the
 * referrer, and uses OriginOf to compare each hop's address with them. TakeCookies fills a small
 * jar of name and value pairs from a redirect response's Set-Cookie lines, and CookiesFor matches
 * that jar against the host of a later hop. A cookie therefore only reaches a hop after
 * TakeCookies has seen the response that set it.
 */
#include "platform/internet/curl/CurlRedirects.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace kal::platform::curlclient {

using namespace httptext;

namespace {

// Lets unique_ptr free the CURLU, so that every early return releases it.
struct TUrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using TUrlPtr = std::unique_ptr<CURLU, TUrlFree>;

// Lowers ASCII letters only, independent of the locale; every other byte passes unchanged.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

// A missing part and a failed read both come back as "". The string libcurl allocates is freed
// here with curl_free.
std::string GetPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || !text) return std::string();
  std::string out(text);
  curl_free(text);
  return out;
}

bool IsHttpScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

std::string OriginText(const TOrigin& origin) {
  std::string host = origin.Host.find(':') != std::string::npos ? "[" + origin.Host + "]" : origin.Host;
  long defaultPort = origin.Scheme == "https" ? 443 : 80;
  return origin.Scheme + "://" + host + (origin.Port == defaultPort ? "" : ":" + std::to_string(origin.Port)) + "/";
}

// Whether a cookie with `domain` (empty: host-only, set by `setter`) goes to `host`.
bool CookieMatches(const std::string& setter, const std::string& domain, const std::string& host) {
  if (domain.empty()) return host == setter;
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

}  // namespace

bool OriginOf(const std::string& url, TOrigin& origin) {
  // Paths and relative referrers are refused here without any parsing.
  if (url.find("://") == std::string::npos) return false;
  TUrlPtr handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  origin.Scheme = Lower(GetPart(handle.get(), CURLUPART_SCHEME));
  if (!IsHttpScheme(origin.Scheme)) return false;
  origin.Host = Lower(GetPart(handle.get(), CURLUPART_HOST));
  // The brackets are stripped so that origins compare equal whatever form the host came in.
  if (origin.Host.size() > 2 && origin.Host.front() == '[') origin.Host = origin.Host.substr(1, origin.Host.size() - 2);
  origin.Port = std::atol(GetPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
  return !origin.Host.empty();
}

bool ResolveLocation(const std::string& base, const std::string& location, std::string& target) {
  std::string_view value = TrimBlanks(location);
  value = value.substr(0, value.find('#'));
  // A Location of only "#x" is empty once its fragment is dropped, so it is not followed.
  if (value.empty()) return false;
  // Bytes a server wrote raw (blanks, text outside ASCII) go out percent-encoded; escapes stay.
  std::string encoded = EncodeTarget(value);
  TUrlPtr handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return false;
  if (curl_url_set(handle.get(), CURLUPART_URL, encoded.c_str(), 0) != CURLUE_OK) return false;
  // A target with another scheme, such as ftp, is not followed.
  if (!IsHttpScheme(Lower(GetPart(handle.get(), CURLUPART_SCHEME)))) return false;
  curl_url_set(handle.get(), CURLUPART_FRAGMENT, nullptr, 0);
  target = GetPart(handle.get(), CURLUPART_URL);
  return !target.empty();
}

TRedirectChain::TRedirectChain(const std::string& url, const std::string& referrer) : FReferrer(referrer) {
  FHasFirst = OriginOf(url, FFirst);
  // A referrer without an origin of its own (the request path) refers to the first address.
  FReferrerHasOrigin = OriginOf(referrer, FReferrerOrigin);
  if (!FReferrerHasOrigin && FHasFirst) {
    FReferrerOrigin = FFirst;
    FReferrerHasOrigin = true;
  }
}

void TRedirectChain::TakeCookies(const std::string& url, const std::vector<std::string>& lines) {
  TOrigin from;
  if (!OriginOf(url, from)) return;
  for (size_t i = 1; i < lines.size(); ++i) {
    THeader header;
    if (!ParseHeaderLine(lines[i], header) || !SameName(header.Name, "Set-Cookie")) continue;
    // Every Set-Cookie line is kept for the final header, including those whose cookie is then
    // dropped or expired.
    FCookieLines.push_back(lines[i]);
    std::string_view rest = header.Value;
    size_t semicolon = rest.find(';');
    std::string_view pair = TrimBlanks(rest.substr(0, semicolon));
    size_t eq = pair.find('=');
    // A pair without '=', or with an empty name, never enters the jar.
    if (eq == std::string_view::npos || eq == 0) continue;
    TCookie cookie;
    cookie.Host = from.Host;
    cookie.Name = std::string(TrimBlanks(pair.substr(0, eq)));
    cookie.Value = std::string(TrimBlanks(pair.substr(eq + 1)));
    bool expired = false;
    while (semicolon != std::string_view::npos) {
      rest = rest.substr(semicolon + 1);
      semicolon = rest.find(';');
      std::string_view attribute = TrimBlanks(rest.substr(0, semicolon));
      size_t aeq = attribute.find('=');
      std::string_view name = TrimBlanks(attribute.substr(0, aeq));
      std::string_view value = aeq == std::string_view::npos ? std::string_view() : TrimBlanks(attribute.substr(aeq + 1));
      if (SameName(name, "Domain")) {
        std::string domain = Lower(std::string(value));
        if (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
        // A domain that does not cover the setter is refused, as a browser refuses it.
        if (!domain.empty() && !CookieMatches(std::string(), domain, from.Host)) {
          expired = true;
          break;
        }
        cookie.Domain = domain;
      } else if (SameName(name, "Max-Age") && !value.empty() && (value.front() == '-' || value == "0")) {
        expired = true;
      }
    }
    // A cookie with the same name, setter and domain is replaced. An expired one only removes it,
    // so a later "Max-Age=0" line deletes an earlier cookie.
    std::erase_if(FJar, [&](const TCookie& c) {
      return c.Name == cookie.Name && c.Host == cookie.Host && c.Domain == cookie.Domain;
    });
    if (!expired) FJar.push_back(std::move(cookie));
  }
}

std::string TRedirectChain::CookiesFor(const std::string& url) const {
  TOrigin to;
  if (!OriginOf(url, to)) return std::string();
  std::string out;
  for (const TCookie& cookie : FJar) {
    if (!CookieMatches(cookie.Host, cookie.Domain, to.Host)) continue;
    if (!out.empty()) out += "; ";
    // Cookies are joined as "a=1; b=2", in the order they were stored.
    out += cookie.Name + "=" + cookie.Value;
  }
  return out;
}

std::string TRedirectChain::ReferrerFor(const std::string& url) const {
  if (FReferrer.empty()) return std::string();
  TOrigin to;
  if (!FReferrerHasOrigin || !OriginOf(url, to)) return std::string();
  if (to == FReferrerOrigin) return FReferrer;
  if (FReferrerOrigin.Scheme == "https" && to.Scheme == "http") return std::string();
  return OriginText(FReferrerOrigin);
}

bool TRedirectChain::AtFirstOrigin(const std::string& url) const {
  TOrigin to;
  // Always false when the first URL had no http(s) origin.
  return FHasFirst && OriginOf(url, to) && to == FFirst;
}

}  // namespace kal::platform::curlclient
