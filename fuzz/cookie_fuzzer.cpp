// Feeds arbitrary response header blocks to the cookie parser and the request header builder.
// Invariants: nothing raises, every parsed entry is non-empty, and with attribute removal no entry
// named expires/domain/path survives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "framework/TextCase.h"
#include "transfer/Cookies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using kal::fw::String;
  // Two bytes per character so that NULs, CR, LF and characters above U+00FF all occur.
  String headers(size / 2, u'\0');
  for (size_t i = 0; i + 1 < size; i += 2) headers[i / 2] = static_cast<char16_t>(data[i] | (data[i + 1] << 8));

  kal::TCookiesList kept, stripped;
  kal::ParseCookies(headers, kept, false);
  kal::ParseCookies(headers, stripped, true);
  if (stripped.Count() > kept.Count()) std::abort();
  for (int i = 0; i < stripped.Count(); ++i) {
    if (stripped.Strings(i).empty()) std::abort();
    const String name = stripped.Names(i);
    if (kal::fw::SameTextFull(name, u"path") || kal::fw::SameTextFull(name, u"domain") ||
        kal::fw::SameTextFull(name, u"expires")) {
      std::abort();
    }
  }
  const auto header = kal::CookieRequestHeader(kept);
  if (header.rfind("Cookie: ", 0) != 0) std::abort();
  kept.AddText(headers);
  return 0;
}
