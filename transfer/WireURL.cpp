// The wire form of a URL: percent-encoding of everything outside printable ASCII as UTF-8, and
// the IDNA form of a host through ICU's UTS #46 converter.
#include "transfer/WireURL.h"

#if defined(_WIN32)
#include "platform/base/WindowsApi.h"
#else
#include <unicode/uidna.h>
#endif

#include <memory>

namespace kal {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void AppendEscapedByte(fw::AnsiString& out, unsigned char byte) {
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

// The code point at `at` (a surrogate pair counts as one; an unpaired half is U+FFFD), and how
// many UTF-16 units it takes.
char32_t CodePointAt(std::u16string_view text, size_t at, size_t& units) {
  const char16_t c = text[at];
  units = 1;
  if (c >= 0xD800 && c <= 0xDBFF && at + 1 < text.size() && text[at + 1] >= 0xDC00 &&
      text[at + 1] <= 0xDFFF) {
    units = 2;
    return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[at + 1] - 0xDC00);
  }
  if (c >= 0xD800 && c <= 0xDFFF) return 0xFFFD;
  return c;
}

void AppendEscapedUtf8(fw::AnsiString& out, char32_t cp) {
  unsigned char bytes[4];
  size_t n = 0;
  if (cp < 0x80) {
    bytes[n++] = static_cast<unsigned char>(cp);
  } else if (cp < 0x800) {
    bytes[n++] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    bytes[n++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    bytes[n++] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    bytes[n++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[n++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  } else {
    bytes[n++] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    bytes[n++] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    bytes[n++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[n++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  }
  for (size_t i = 0; i < n; ++i) AppendEscapedByte(out, bytes[i]);
}

bool IsAscii(std::u16string_view text) {
  for (char16_t c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

#if !defined(_WIN32)
struct TIdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// The converter is immutable once made, so one instance serves every thread.
const UIDNA* Idna() {
  static const std::unique_ptr<UIDNA, TIdnaCloser> idna = [] {
    UErrorCode error = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(
        UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &error);
    return std::unique_ptr<UIDNA, TIdnaCloser>(U_SUCCESS(error) ? made : nullptr);
  }();
  return idna.get();
}

#endif

bool HostToAscii(std::u16string_view host, fw::AnsiString& out) {
  if (IsAscii(host)) {
    // Kept as written, but a blank or a control character has no way onto the wire in a host.
    for (char16_t c : host) {
      if (c <= u' ' || c == 0x7F) return false;
    }
    out += fw::ToAnsi(host);
    return true;
  }
#if defined(_WIN32)
  // The system's converter.
  if (host.size() > 1024) return false;
  wchar_t buffer[1024];
  const int length = IdnToAscii(0, reinterpret_cast<const wchar_t*>(host.data()),
                                static_cast<int>(host.size()), buffer, 1024);
  if (length <= 0 || length > 1024) return false;
#else
  const UIDNA* idna = Idna();
  if (!idna || host.size() > 1024) return false;
  UChar buffer[1024];
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode error = U_ZERO_ERROR;
  const int32_t length =
      uidna_nameToASCII(idna, reinterpret_cast<const UChar*>(host.data()),
                        static_cast<int32_t>(host.size()), buffer, 1024, &info, &error);
  if (U_FAILURE(error) || info.errors != 0 || length <= 0 || length > 1024) return false;
#endif
  const std::u16string_view ascii(reinterpret_cast<const char16_t*>(buffer),
                                  static_cast<size_t>(length));
  // Compatibility mappings can turn a full-width "/" or "@" into the ASCII one, which would move
  // the end of the host: a name that is not letters, digits, "-", "." and "_" is refused.
  for (char16_t c : ascii) {
    const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                         (c >= u'0' && c <= u'9') || c == u'-' || c == u'.' || c == u'_';
    if (!allowed) return false;
  }
  out += fw::ToAnsi(ascii);
  return true;
}

// The length of the "scheme:" prefix (letters, then letters, digits, "+", "-", "."), 0 when the
// text does not begin with one.
size_t SchemeLength(std::u16string_view url) {
  auto letter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
  if (url.empty() || !letter(url[0])) return 0;
  size_t i = 1;
  while (i < url.size() && (letter(url[i]) || (url[i] >= u'0' && url[i] <= u'9') ||
                            url[i] == u'+' || url[i] == u'-' || url[i] == u'.')) {
    ++i;
  }
  return i < url.size() && url[i] == u':' ? i + 1 : 0;
}

// The length of the well-formed UTF-8 sequence that begins at `at` when each character is read
// as one byte, and its code point in `cp`; 0 when none begins there (ASCII included).
size_t Utf8SequenceAt(std::u16string_view text, size_t at, char32_t& cp) {
  const char16_t lead = text[at];
  size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if (at + i >= text.size() || text[at + i] < 0x80 || text[at + i] > 0xBF) return 0;
    cp = (cp << 6) | (text[at + i] & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are no UTF-8.
  if ((length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
      (length == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    return 0;
  }
  return length;
}

// How far into a page a <meta> charset declaration is looked for, as browsers do.
constexpr size_t kCharsetPrescan = 1024;

// The value of the first "charset=" in the text (case ignored, blanks and a quote around the
// value allowed); empty when there is none.
fw::String CharsetParameter(std::u16string_view text) {
  static constexpr std::u16string_view kName = u"charset";
  for (size_t at = 0; at + kName.size() <= text.size(); ++at) {
    if (!fw::SameAscii(text.substr(at, kName.size()), kName)) continue;
    size_t i = at + kName.size();
    while (i < text.size() && text[i] <= u' ') ++i;
    if (i >= text.size() || text[i] != u'=') continue;
    ++i;
    while (i < text.size() && (text[i] <= u' ' || text[i] == u'"' || text[i] == u'\'')) ++i;
    const size_t start = i;
    while (i < text.size() && text[i] > u' ' && text[i] != u'"' && text[i] != u'\'' &&
           text[i] != u';' && text[i] != u'>' && text[i] != u'/') {
      ++i;
    }
    if (i > start) return fw::String(text.substr(start, i - start));
  }
  return fw::String();
}

}  // namespace

fw::AnsiString PercentEncodeNonAscii(std::u16string_view text) {
  fw::AnsiString out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    size_t units = 1;
    const char32_t cp = CodePointAt(text, at, units);
    if (cp > 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else {
      AppendEscapedUtf8(out, cp);
    }
    at += units;
  }
  return out;
}

bool WireURL(std::u16string_view url, fw::AnsiString& wire) {
  wire.clear();
  const size_t scheme = SchemeLength(url);
  if (scheme == 0 || url.substr(scheme, 2) != u"//") {
    wire = PercentEncodeNonAscii(url);
    return true;
  }
  const size_t authorityStart = scheme + 2;
  size_t authorityEnd = url.find_first_of(u"/?#", authorityStart);
  if (authorityEnd == std::u16string_view::npos) authorityEnd = url.size();
  const std::u16string_view authority = url.substr(authorityStart, authorityEnd - authorityStart);

  fw::AnsiString out = fw::ToAnsi(url.substr(0, authorityStart));
  size_t hostStart = 0;
  if (const size_t at = authority.rfind(u'@'); at != std::u16string_view::npos) {
    out += PercentEncodeNonAscii(authority.substr(0, at + 1));
    hostStart = at + 1;
  }
  size_t hostEnd = authority.size();
  if (hostStart < authority.size() && authority[hostStart] == u'[') {
    // An IPv6 literal, kept whole; a port may follow its "]".
    const size_t close = authority.find(u']', hostStart);
    hostEnd = close == std::u16string_view::npos ? authority.size() : close + 1;
  } else if (const size_t colon = authority.find(u':', hostStart);
             colon != std::u16string_view::npos) {
    hostEnd = colon;
  }
  if (!HostToAscii(authority.substr(hostStart, hostEnd - hostStart), out)) return false;
  out += PercentEncodeNonAscii(authority.substr(hostEnd));
  out += PercentEncodeNonAscii(url.substr(authorityEnd));
  wire = std::move(out);
  return true;
}

fw::String DecodeUtf8Bytes(std::u16string_view text) {
  fw::String out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    char32_t cp = 0;
    const size_t length = Utf8SequenceAt(text, at, cp);
    if (length == 0) {
      out += text[at++];
    } else if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      at += length;
    } else {
      out += static_cast<char16_t>(cp);
      at += length;
    }
  }
  return out;
}

bool PageLinksAreUtf8(std::u16string_view contentType, std::u16string_view pageBytes) {
  fw::String charset = CharsetParameter(contentType);
  if (charset.empty()) charset = CharsetParameter(pageBytes.substr(0, kCharsetPrescan));
  if (!charset.empty()) return fw::SameAscii(charset, u"utf-8") || fw::SameAscii(charset, u"utf8");
  for (size_t at = 0; at < pageBytes.size();) {
    if (pageBytes[at] < 0x80) {
      ++at;
      continue;
    }
    char32_t cp = 0;
    const size_t length = Utf8SequenceAt(pageBytes, at, cp);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

}  // namespace kal
