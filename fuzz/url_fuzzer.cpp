// Feeds arbitrary text to the URL routines: the internet client's cracker and combiner, and the
// transfer engine's parser, comparison form and percent coding. The input is a base URL and a
// reference separated by the first NUL. It is read as UTF-8, or, when it begins with 0xFF, as raw
// UTF-16LE code units so that lone surrogates and every control character occur too.
//
// Invariants: nothing raises (libFuzzer reports an escaping exception), a combined URL never
// exceeds the maximum length and its encoded part holds no unsafe character, a cracked path and
// extra information are the URL's own tail, a parsed file name holds no separator, and decoding
// undoes encoding for 8-bit text, and a URL's wire form is printable ASCII and its own wire form.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/internet/InternetUrl.h"
#include "platform/base/LastError.h"
#include "transfer/URLSupp.h"
#include "transfer/WireURL.h"

namespace {

using kal::fw::String;
namespace platform = kal::platform;

void Check(bool condition) {
  if (!condition) std::abort();
}

String Decode(const uint8_t* data, size_t size) {
  if (size > 0 && data[0] == 0xFF) {
    String text;
    for (size_t i = 1; i + 1 < size; i += 2) {
      text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
    return text;
  }
  return kal::fw::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
}

void CheckCombine(std::u16string_view base, std::u16string_view relative, uint32_t flags) {
  String result = u"unchanged";
  if (!platform::InternetCombineUrl(base, relative, flags, result)) {
    const auto error = static_cast<int32_t>(platform::GetLastError());
    Check(error == platform::ERROR_INTERNET_INVALID_URL ||
          error == platform::ERROR_INSUFFICIENT_BUFFER);
    Check(result == u"unchanged");
    return;
  }
  Check(result.size() <= platform::INTERNET_MAX_URL_LENGTH);
  if ((flags & (platform::ICU_NO_ENCODE | platform::ICU_ENCODE_SPACES_ONLY)) == 0) {
    const size_t end = (flags & platform::ICU_BROWSER_MODE) != 0
                           ? std::min(result.find_first_of(u"?#"), result.size())
                           : result.size();
    for (size_t i = 0; i < end; ++i) Check(result[i] > u' ' && result[i] <= u'~');
  }
}

void CheckCrack(std::u16string_view url) {
  for (uint32_t flags : {0u, platform::ICU_DECODE, platform::ICU_ESCAPE}) {
    platform::TUrlComponents parts;
    if (!platform::InternetCrackUrl(url, flags, parts)) continue;
    Check(url.starts_with(parts.Scheme) && !parts.Scheme.empty());
    if (flags == 0) Check(url.ends_with(parts.UrlPath + parts.ExtraInfo));
  }
}

void CheckUrlSupp(std::u16string_view url) {
  const kal::TURLParts parts = kal::ParseURL(url);
  Check(parts.FileName.find_first_of(u"/\\") == String::npos);
  kal::IsLocalURL(url);
  kal::ExtractURLFileName(url);
  kal::CanonicalURL(url, true);
  kal::CanonicalURL(url, false);
  kal::TCrackedURL cracked;
  kal::CrackURL(url, 0, cracked);

  String eightBit(url);
  for (char16_t& c : eightBit) {
    if (c > 0xFF) c = u'?';
  }
  const String encoded = kal::URLEncode(url, u"+");
  for (char16_t c : encoded) Check(c > u' ' && c < 0x7F);
  Check(kal::URLDecode(encoded) == eightBit);
  kal::URLDecode(url);
}

void CheckWire(std::u16string_view url) {
  kal::fw::AnsiString wire;
  if (!kal::WireURL(url, wire)) return;
  for (char c : wire) Check(c > ' ' && c < 0x7F);
  kal::fw::AnsiString again;
  Check(kal::WireURL(kal::fw::FromAnsi(wire), again) && again == wire);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const String text = Decode(data, size);
  const size_t split = text.find(u'\0');
  const std::u16string_view base = std::u16string_view(text).substr(0, split);
  const std::u16string_view relative =
      split == String::npos ? std::u16string_view() : std::u16string_view(text).substr(split + 1);

  for (uint32_t flags : {0u, platform::ICU_BROWSER_MODE,
                         platform::ICU_BROWSER_MODE | platform::ICU_NO_ENCODE,
                         platform::ICU_NO_META | platform::ICU_ENCODE_SPACES_ONLY}) {
    CheckCombine(base, relative, flags);
  }
  CheckCrack(base);
  CheckCrack(relative);
  CheckUrlSupp(base);
  CheckUrlSupp(relative);
  CheckWire(base);
  CheckWire(relative);
  return 0;
}
