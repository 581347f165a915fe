/*
 * Resolves the run-time settings: each reads its environment variable through EnvironmentText and
 * falls back to the value the build compiled in when the variable is unset or empty.
 */
#include "startup/StartupConfig.h"

#include "startup/EnvironmentText.h"

#ifndef KALVENKA_DEFAULT_BASE_URL
#error "the build defines KALVENKA_DEFAULT_BASE_URL (startup/CMakeLists.txt)"
#endif
#ifndef KALVENKA_DEFAULT_PUBLIC_KEY
#error "the build defines KALVENKA_DEFAULT_PUBLIC_KEY (startup/CMakeLists.txt)"
#endif
#ifndef KALVENKA_DEFAULT_SITE_HOST
#error "the build defines KALVENKA_DEFAULT_SITE_HOST (startup/CMakeLists.txt)"
#endif

namespace kal {

namespace {

fw::String Setting(const char* Variable, const char* BuiltIn) {
  const fw::String value = EnvironmentText(Variable);
  return value.empty() ? fw::FromUtf8(BuiltIn) : value;
}

}  // namespace

fw::String BaseURL() {
  fw::String url = Setting("KALVENKA_BASE_URL", KALVENKA_DEFAULT_BASE_URL);
  // A value not ending in "/" gets one appended, and one already ending in it is left alone.
  if (url.empty() || url.back() != u'/') url.push_back(u'/');
  return url;
}

fw::String SiteHost() { return Setting("KALVENKA_SITE_HOST", KALVENKA_DEFAULT_SITE_HOST); }

std::string PublicKey() { return fw::ToUtf8(Setting("KALVENKA_PUBLIC_KEY", KALVENKA_DEFAULT_PUBLIC_KEY)); }

}  // namespace kal
