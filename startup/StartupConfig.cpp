#include "startup/StartupConfig.h"

#include <cstdlib>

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

// The environment speaks UTF-8 on this platform.
fw::String Setting(const char* Variable, const char* BuiltIn) {
  const char* value = std::getenv(Variable);
  return fw::FromUtf8(value != nullptr && *value != '\0' ? value : BuiltIn);
}

}  // namespace

fw::String BaseURL() {
  fw::String url = Setting("KALVENKA_BASE_URL", KALVENKA_DEFAULT_BASE_URL);
  if (url.empty() || url.back() != u'/') url.push_back(u'/');
  return url;
}

fw::String SiteHost() { return Setting("KALVENKA_SITE_HOST", KALVENKA_DEFAULT_SITE_HOST); }

std::string PublicKey() {
  const char* value = std::getenv("KALVENKA_PUBLIC_KEY");
  return value != nullptr && *value != '\0' ? value : KALVENKA_DEFAULT_PUBLIC_KEY;
}

}  // namespace kal
