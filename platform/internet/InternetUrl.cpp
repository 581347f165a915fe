#include "platform/internet/InternetUrl.h"

#include <algorithm>
#include <array>

#include "platform/base/LastError.h"

namespace kal::platform {

namespace {

using View = std::u16string_view;

// A URL split into the five components of the generic syntax. Every view points into the text
// that was split; the flags tell an empty component from an absent one ("http://a?" has an empty
// query, "http://a" none), which matters when a reference is resolved.
struct TUrlSplit {
  View Scheme;
  View Authority;
  View Path;
  View Query;     // without its "?"
  View Fragment;  // without its "#"
  bool HasScheme = false;
  bool HasAuthority = false;
  bool HasQuery = false;
  bool HasFragment = false;
};

bool IsAsciiAlpha(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// A scheme is a letter followed by letters, digits, "+", "-" or "."; anything else before the
// first ":" means the text has no scheme (it is then a relative reference).
bool IsValidScheme(View scheme) {
  if (scheme.empty() || !IsAsciiAlpha(scheme[0])) return false;
  for (char16_t c : scheme) {
    if (!IsAsciiAlpha(c) && !IsAsciiDigit(c) && c != u'+' && c != u'-' && c != u'.') return false;
  }
  return true;
}

TUrlSplit SplitUrl(View url) {
  TUrlSplit split;
  size_t i = 0;
  const size_t stop = url.find_first_of(u":/?#");
  // A single letter before ":\" or ":/" is a drive ("C:\dir", "C:/dir"), not a scheme.
  const bool isDrive = stop == 1 && url.size() > 2 && (url[2] == u'\\' || url[2] == u'/');
  if (stop != View::npos && url[stop] == u':' && !isDrive && IsValidScheme(url.substr(0, stop))) {
    split.Scheme = url.substr(0, stop);
    split.HasScheme = true;
    i = stop + 1;
  }
  if (url.substr(i).starts_with(u"//")) {
    i += 2;
    size_t end = url.find_first_of(u"/?#", i);
    if (end == View::npos) end = url.size();
    split.Authority = url.substr(i, end - i);
    split.HasAuthority = true;
    i = end;
  }
  size_t pathEnd = url.find_first_of(u"?#", i);
  if (pathEnd == View::npos) pathEnd = url.size();
  split.Path = url.substr(i, pathEnd - i);
  i = pathEnd;
  if (i < url.size() && url[i] == u'?') {
    size_t end = url.find(u'#', i);
    if (end == View::npos) end = url.size();
    split.Query = url.substr(i + 1, end - i - 1);
    split.HasQuery = true;
    i = end;
  }
  if (i < url.size() && url[i] == u'#') {
    split.Fragment = url.substr(i + 1);
    split.HasFragment = true;
  }
  return split;
}

struct TSchemeInfo {
  View Name;
  TInternetScheme Number;
  uint16_t DefaultPort;
  bool NeedsHost;
};

constexpr std::array<TSchemeInfo, 11> kSchemes{{
    {u"ftp", INTERNET_SCHEME_FTP, INTERNET_DEFAULT_FTP_PORT, true},
    {u"gopher", INTERNET_SCHEME_GOPHER, INTERNET_DEFAULT_GOPHER_PORT, true},
    {u"http", INTERNET_SCHEME_HTTP, INTERNET_DEFAULT_HTTP_PORT, true},
    {u"https", INTERNET_SCHEME_HTTPS, INTERNET_DEFAULT_HTTPS_PORT, true},
    {u"file", INTERNET_SCHEME_FILE, 0, false},
    {u"news", INTERNET_SCHEME_NEWS, 0, false},
    {u"mailto", INTERNET_SCHEME_MAILTO, 0, false},
    {u"socks", INTERNET_SCHEME_SOCKS, 0, false},
    {u"javascript", INTERNET_SCHEME_JAVASCRIPT, 0, false},
    {u"vbscript", INTERNET_SCHEME_VBSCRIPT, 0, false},
    {u"res", INTERNET_SCHEME_RES, 0, false},
}};

const TSchemeInfo* FindScheme(View scheme) {
  for (const TSchemeInfo& info : kSchemes) {
    if (fw::SameAscii(info.Name, scheme)) return &info;
  }
  return nullptr;
}

bool IsHttpScheme(View scheme) {
  return fw::SameAscii(scheme, u"http") || fw::SameAscii(scheme, u"https");
}

// Digits only, at most 65535. Leading zeros are allowed, so the length alone does not limit the
// value; the running value is checked after every digit instead.
bool ParsePort(View text, uint16_t& port) {
  if (text.empty()) return false;
  uint32_t value = 0;
  for (char16_t c : text) {
    if (!IsAsciiDigit(c)) return false;
    value = value * 10 + static_cast<uint32_t>(c - u'0');
    if (value > 65535) return false;
  }
  port = static_cast<uint16_t>(value);
  return true;
}

void AppendCodePoint(String& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

// Length of the well-formed UTF-8 sequence at bytes[i] (0 when there is none) and its code point.
size_t Utf8SequenceAt(const std::string& bytes, size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(bytes[i]);
  size_t length;
  char32_t min;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    length = 2, min = 0x80, cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, min = 0x800, cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + length > bytes.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(bytes[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

// Escaped bytes that form UTF-8 become those characters; any other escaped byte becomes the
// character with that code, so nothing is lost or replaced.
void AppendDecodedBytes(String& out, const std::string& bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp = 0;
    const size_t length = Utf8SequenceAt(bytes, i, cp);
    if (length == 0) {
      out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i])));
      ++i;
    } else {
      AppendCodePoint(out, cp);
      i += length;
    }
  }
}

String PercentDecode(View text) {
  String out;
  out.reserve(text.size());
  std::string pending;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'%' && i + 2 < text.size() && fw::HexDigitValue(text[i + 1]) >= 0 &&
        fw::HexDigitValue(text[i + 2]) >= 0) {
      pending.push_back(static_cast<char>(fw::HexDigitValue(text[i + 1]) * 16 + fw::HexDigitValue(text[i + 2])));
      i += 2;
      continue;
    }
    if (!pending.empty()) {
      AppendDecodedBytes(out, pending);
      pending.clear();
    }
    out.push_back(text[i]);
  }
  AppendDecodedBytes(out, pending);
  return out;
}

bool Fail(int32_t code) {
  SetLastError(static_cast<uint32_t>(code));
  return false;
}

// ---- Combining -------------------------------------------------------------------------------

// Removes "." and ".." segments the way reference resolution does; ".." never climbs above the
// root. Linear: each segment is appended once and removed at most once.
String RemoveDotSegments(View in) {
  String out;
  out.reserve(in.size());
  auto popSegment = [&out] {
    const size_t slash = out.rfind(u'/');
    out.erase(slash == String::npos ? 0 : slash);
  };
  size_t i = 0;
  while (i < in.size()) {
    const View rest = in.substr(i);
    if (rest.starts_with(u"../")) {
      i += 3;
    } else if (rest.starts_with(u"./")) {
      i += 2;
    } else if (rest.starts_with(u"/./")) {
      i += 2;
    } else if (rest == u"/.") {
      out.push_back(u'/');
      i = in.size();
    } else if (rest.starts_with(u"/../")) {
      popSegment();
      i += 3;
    } else if (rest == u"/..") {
      popSegment();
      out.push_back(u'/');
      i = in.size();
    } else if (rest == u"." || rest == u"..") {
      i = in.size();
    } else {
      size_t end = in.find(u'/', rest[0] == u'/' ? i + 1 : i);
      if (end == View::npos) end = in.size();
      out.append(in.substr(i, end - i));
      i = end;
    }
  }
  return out;
}

// Browser mode reads pasted and line-wrapped links: surrounding white space and control
// characters go, and so do CR, LF and TAB anywhere inside.
String CleanBrowserInput(View text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && text[begin] <= u' ') ++begin;
  while (end > begin && text[end - 1] <= u' ') --end;
  String out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    const char16_t c = text[i];
    if (c != u'\r' && c != u'\n' && c != u'\t') out.push_back(c);
  }
  return out;
}

// Backslashes before the query or fragment of an http(s) URL are path separators in browsers.
void SlashBackslashes(String& text) {
  const size_t end = std::min(text.find_first_of(u"?#"), text.size());
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == u'\\') text[i] = u'/';
  }
}

bool IsUnsafe(char16_t c) {
  if (c <= 0x20 || c > 0x7E) return true;
  switch (c) {
    case u'"': case u'<': case u'>': case u'\\': case u'^': case u'`': case u'{': case u'|':
    case u'}':
      return true;
    default:
      return false;
  }
}

void AppendEscapedByte(String& out, unsigned char b) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  out.push_back(u'%');
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0x0F]);
}

// Percent-encodes the unsafe characters of text[0, end); the rest is copied unchanged. Runs of
// non-ASCII characters are encoded together so that surrogate pairs become one UTF-8 sequence.
String EncodeUnsafe(View text, size_t end, bool spacesOnly) {
  String out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < end) {
    const char16_t c = text[i];
    if (spacesOnly ? c != u' ' : !IsUnsafe(c)) {
      out.push_back(c);
      ++i;
    } else if (c > 0x7E) {
      size_t runEnd = i;
      while (runEnd < end && text[runEnd] > 0x7E) ++runEnd;
      for (char b : fw::ToUtf8(text.substr(i, runEnd - i))) {
        AppendEscapedByte(out, static_cast<unsigned char>(b));
      }
      i = runEnd;
    } else {
      AppendEscapedByte(out, static_cast<unsigned char>(c));
      ++i;
    }
  }
  out.append(text.substr(end));
  return out;
}

String MergePaths(const TUrlSplit& base, View relativePath) {
  String merged;
  if (base.HasAuthority && base.Path.empty()) {
    merged = u"/";
  } else {
    const size_t slash = base.Path.rfind(u'/');
    if (slash != View::npos) merged = String(base.Path.substr(0, slash + 1));
  }
  merged.append(relativePath);
  return merged;
}

}  // namespace

bool InternetCrackUrl(std::u16string_view url, uint32_t flags, TUrlComponents& parts) {
  parts = TUrlComponents{};
  if ((flags & ~(ICU_DECODE | ICU_ESCAPE)) != 0) return Fail(ERROR_INVALID_PARAMETER);

  const TUrlSplit split = SplitUrl(url);
  if (!split.HasScheme) return Fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);

  const TSchemeInfo* scheme = FindScheme(split.Scheme);
  parts.Scheme = String(split.Scheme);
  parts.SchemeNumber = scheme ? scheme->Number : INTERNET_SCHEME_UNKNOWN;
  parts.Port = scheme ? scheme->DefaultPort : 0;

  const bool decodeAll = (flags & ICU_DECODE) != 0;
  const bool decodePath = decodeAll || (flags & ICU_ESCAPE) != 0;
  auto take = [](View text, bool decode) { return decode ? PercentDecode(text) : String(text); };

  if (split.HasAuthority) {
    View hostPort = split.Authority;
    // The last "@" ends the user information: a password may itself contain "@".
    const size_t at = hostPort.rfind(u'@');
    if (at != View::npos) {
      const View userInfo = hostPort.substr(0, at);
      const size_t colon = userInfo.find(u':');
      parts.UserName = take(userInfo.substr(0, colon), decodeAll);
      if (colon != View::npos) parts.Password = take(userInfo.substr(colon + 1), decodeAll);
      hostPort = hostPort.substr(at + 1);
    }

    View portText;
    bool hasPort = false;
    if (!hostPort.empty() && hostPort[0] == u'[') {
      const size_t close = hostPort.find(u']');
      if (close == View::npos) return Fail(ERROR_INTERNET_INVALID_URL);
      parts.HostName = String(hostPort.substr(0, close + 1));
      const View after = hostPort.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != u':') return Fail(ERROR_INTERNET_INVALID_URL);
        portText = after.substr(1);
        hasPort = true;
      }
    } else {
      const size_t colon = hostPort.find(u':');
      parts.HostName = take(hostPort.substr(0, colon), decodeAll);
      if (colon != View::npos) {
        portText = hostPort.substr(colon + 1);
        hasPort = true;
      }
    }
    // "host:" with nothing after the colon keeps the default port, as the generic syntax allows.
    if (hasPort && !portText.empty() && !ParsePort(portText, parts.Port)) {
      return Fail(ERROR_INTERNET_INVALID_URL);
    }
  }
  if (scheme && scheme->NeedsHost && parts.HostName.empty()) {
    return Fail(ERROR_INTERNET_INVALID_URL);
  }

  parts.UrlPath = take(split.Path, decodePath);
  String extra;
  if (split.HasQuery) extra.append(u"?").append(split.Query);
  if (split.HasFragment) extra.append(u"#").append(split.Fragment);
  parts.ExtraInfo = take(extra, decodePath);
  return true;
}

bool InternetCombineUrl(std::u16string_view base, std::u16string_view relative, uint32_t flags,
                        String& result) {
  constexpr uint32_t kKnownFlags =
      ICU_BROWSER_MODE | ICU_NO_ENCODE | ICU_NO_META | ICU_ENCODE_SPACES_ONLY;
  if ((flags & ~kKnownFlags) != 0) return Fail(ERROR_INVALID_PARAMETER);
  const bool browser = (flags & ICU_BROWSER_MODE) != 0;
  const bool removeDots = (flags & ICU_NO_META) == 0;

  String baseText = browser ? CleanBrowserInput(base) : String(base);
  String refText = browser ? CleanBrowserInput(relative) : String(relative);

  TUrlSplit b = SplitUrl(baseText);
  if (browser && b.HasScheme && IsHttpScheme(b.Scheme)) {
    SlashBackslashes(baseText);
    b = SplitUrl(baseText);
  }
  TUrlSplit r = SplitUrl(refText);
  if (browser && ((r.HasScheme && IsHttpScheme(r.Scheme)) ||
                  (!r.HasScheme && b.HasScheme && IsHttpScheme(b.Scheme)))) {
    SlashBackslashes(refText);
    r = SplitUrl(refText);
  }

  // "http:page.html" against an http base means a relative path, as browsers read it.
  if (r.HasScheme && b.HasScheme && fw::SameAscii(r.Scheme, b.Scheme)) r.HasScheme = false;

  auto clean = [removeDots](View path) { return removeDots ? RemoveDotSegments(path) : String(path); };

  View scheme;
  View authority;
  bool hasAuthority;
  String path;
  View query;
  bool hasQuery;
  if (r.HasScheme) {
    scheme = r.Scheme;
    authority = r.Authority;
    hasAuthority = r.HasAuthority;
    // An opaque path ("mailto:a@b", "javascript:...") has no segments to resolve.
    path = r.HasAuthority || r.Path.starts_with(u'/') ? clean(r.Path) : String(r.Path);
    query = r.Query;
    hasQuery = r.HasQuery;
  } else {
    if (!b.HasScheme) return Fail(ERROR_INTERNET_INVALID_URL);
    scheme = b.Scheme;
    if (r.HasAuthority) {
      authority = r.Authority;
      hasAuthority = true;
      path = clean(r.Path);
      query = r.Query;
      hasQuery = r.HasQuery;
    } else {
      authority = b.Authority;
      hasAuthority = b.HasAuthority;
      if (r.Path.empty()) {
        path = String(b.Path);
        query = r.HasQuery ? r.Query : b.Query;
        hasQuery = r.HasQuery || b.HasQuery;
      } else {
        path = clean(r.Path.starts_with(u'/') ? String(r.Path) : MergePaths(b, r.Path));
        query = r.Query;
        hasQuery = r.HasQuery;
      }
    }
  }

  String combined(scheme);
  combined.push_back(u':');
  if (hasAuthority) {
    combined.append(u"//").append(authority);
  } else if (path.starts_with(u"//")) {
    // Without an authority a path must not begin with "//", or it would read as one.
    combined.append(u"/.");
  }
  combined.append(path);
  if (hasQuery) combined.append(u"?").append(query);
  if (r.HasFragment) combined.append(u"#").append(r.Fragment);

  if ((flags & ICU_NO_ENCODE) == 0) {
    const size_t end = browser ? std::min(combined.find_first_of(u"?#"), combined.size())
                               : combined.size();
    combined = EncodeUnsafe(combined, end, (flags & ICU_ENCODE_SPACES_ONLY) != 0);
  }
  if (combined.size() > INTERNET_MAX_URL_LENGTH) return Fail(ERROR_INSUFFICIENT_BUFFER);
  result = std::move(combined);
  return true;
}

}  // namespace kal::platform
