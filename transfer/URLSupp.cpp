#include "transfer/URLSupp.h"

#include "platform/internet/InternetUrl.h"
#include "support/Strings.h"

namespace kal {

namespace {

using View = std::u16string_view;

// Splits `source` at the first `separator`: returns the text before it and leaves the text after
// it in `source`. Without a separator the whole source is returned and `source` becomes empty.
String SplitAtFirst(String& source, char16_t separator) {
  const size_t at = source.find(separator);
  if (at == String::npos) {
    String whole = std::move(source);
    source.clear();
    return whole;
  }
  String before = source.substr(0, at);
  source.erase(0, at + 1);
  return before;
}

// The parameters start at the first "?", or at the first "=" when there is no "?": a link like
// "a/b=c/d" carries its arguments in the path. The directory ends at the last "/" before them.
void SplitPathAndParameters(const String& w, size_t& dirLength, size_t& paramStart) {
  paramStart = w.find(u'?');
  if (paramStart == String::npos) paramStart = w.find(u'=');
  const size_t slash = paramStart == String::npos ? w.rfind(u'/') : w.rfind(u'/', paramStart);
  dirLength = slash == String::npos ? 0 : slash + 1;
}

bool IsEncodeSafe(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) return true;
  switch (c) {
    case u'!': case u'$': case u'\'': case u'(': case u')': case u'*': case u'-': case u'.':
    case u'@': case u'_':
      return true;
    default:
      return false;
  }
}

// Where the fragment of a query starts. A "#" followed later by "&" is read as part of a
// parameter value (an unescaped "#" inside the query), so the search goes on from the next "#"
// after that "&".
size_t FragmentStart(View extra) {
  size_t hash = extra.find(u'#');
  while (hash != View::npos) {
    const size_t amp = extra.find(u'&', hash);
    if (amp == View::npos) return hash;
    hash = extra.find(u'#', amp);
  }
  return View::npos;
}

}  // namespace

void TURI::NormalizePath(String& path) {
  for (char16_t& c : path) {
    if (c == u'\\') c = u'/';
  }
}

TURLParts ParseURL(std::u16string_view url) {
  TURLParts parts;
  String w(url);
  TURI::NormalizePath(w);

  const size_t schemeEnd = w.find(u"://");
  const bool hasProtocol = schemeEnd != String::npos;
  if (hasProtocol) {
    parts.Protocol = w.substr(0, schemeEnd);
    w.erase(0, schemeEnd + 3);

    String authority = SplitAtFirst(w, u'/');
    String userInfo;
    const size_t at = authority.find(u'@');
    if (at != String::npos) {
      userInfo = authority.substr(0, at);
      authority.erase(0, at + 1);
    }
    parts.UserName = SplitAtFirst(userInfo, u':');
    parts.Password = parts.UserName.empty() ? String() : userInfo;

    // An IPv6 literal holds colons of its own; only a colon after its "]" starts the port.
    const size_t close = authority.starts_with(u'[') ? authority.find(u']') : String::npos;
    if (close != String::npos) {
      parts.Host = authority.substr(0, close + 1);
      String rest = authority.substr(close + 1);
      if (rest.starts_with(u':')) parts.Port = rest.substr(1);
    } else {
      parts.Host = SplitAtFirst(authority, u':');
      parts.Port = authority;
    }
  }

  size_t dirLength = 0;
  size_t paramStart = 0;
  SplitPathAndParameters(w, dirLength, paramStart);
  parts.Path = (hasProtocol ? u"/" : u"") + w.substr(0, dirLength);
  if (paramStart != String::npos) {
    parts.FileName = w.substr(dirLength, paramStart - dirLength);
    parts.Parameters = w.substr(paramStart);
  } else {
    parts.FileName = w.substr(dirLength);
  }
  if (hasProtocol) {
    String afterHash = parts.FileName;
    parts.FileName = SplitAtFirst(afterHash, u'#');
    parts.Fragment = afterHash;
  }
  if (parts.Fragment.empty()) {
    String afterHash = parts.Parameters;
    parts.Parameters = SplitAtFirst(afterHash, u'#');
    parts.Fragment = afterHash;
  }
  return parts;
}

bool IsLocalURL(std::u16string_view url) {
  const TURLParts parts = ParseURL(url);
  return parts.Protocol.empty() || SameText(parts.Protocol, u"FILE") ||
         SameText(parts.Host, u"localhost") || SameText(parts.Host, u"127.0.0.1");
}

String GetURLHost(std::u16string_view url) { return ParseURL(url).Host; }

String ExtractURLFileName(std::u16string_view url) {
  const size_t last = url.find_last_of(u"/\\:");
  return String(last == View::npos ? url : url.substr(last + 1));
}

String CanonicalURL(std::u16string_view url, bool KeepParams) {
  String decoded = URLDecode(url);
  platform::TUrlComponents parts;
  // A URL that cannot be cracked has no parts to rebuild from; it is compared as decoded.
  if (!platform::InternetCrackUrl(decoded, 0, parts)) return decoded;
  if (!fw::SameAscii(parts.Scheme, u"HTTP") && !fw::SameAscii(parts.Scheme, u"FTP")) {
    return decoded;
  }
  String result = parts.Scheme + u"://" + parts.HostName + parts.UrlPath;
  if (KeepParams && !parts.ExtraInfo.empty()) {
    result.append(View(parts.ExtraInfo).substr(0, FragmentStart(parts.ExtraInfo)));
  }
  return result;
}

String URLEncode(std::u16string_view text, std::u16string_view spaceReplacement) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  String result;
  result.reserve(text.size());
  for (char16_t c : text) {
    if (c > 0xFF) c = static_cast<char16_t>(fw::kAnsiReplacement);
    if (IsEncodeSafe(c)) {
      result.push_back(c);
    } else if (c == u' ') {
      result.append(spaceReplacement);
    } else {
      result.push_back(u'%');
      result.push_back(kHex[c >> 4]);
      result.push_back(kHex[c & 0x0F]);
    }
  }
  return result;
}

String URLDecode(std::u16string_view text) {
  // The text ends at its first character with code 0, as the form data it comes from does.
  const size_t n = std::min(text.find(u'\0'), text.size());
  String result;
  result.reserve(n);
  size_t i = 0;
  while (i < n) {
    const char16_t c = text[i];
    if (c == u'+') {
      result.push_back(u' ');
      ++i;
    } else if (c != u'%') {
      result.push_back(c);
      ++i;
    } else if (i + 1 == n) {
      result.push_back(u' ');
      ++i;
    } else if (text[i + 1] == u'%') {
      result.push_back(u'%');
      i += 2;
    } else if (const int high = fw::HexDigitValue(text[i + 1]); high >= 0 && i + 2 == n) {
      result.push_back(static_cast<char16_t>(high));
      i += 2;
    } else if (const int low = i + 2 < n ? fw::HexDigitValue(text[i + 2]) : -1; high >= 0 && low >= 0) {
      result.push_back(static_cast<char16_t>(high * 16 + low));
      i += 3;
    } else {
      result.push_back(u'%');
      result.push_back(text[i + 1]);
      i += 2;
    }
  }
  return result;
}

bool CrackURL(std::u16string_view url, uint32_t flags, TCrackedURL& parts) {
  platform::TUrlComponents cracked;
  const bool ok = platform::InternetCrackUrl(url, flags, cracked);
  parts.Scheme = fw::ToAnsi(cracked.Scheme);
  parts.HostName = fw::ToAnsi(cracked.HostName);
  parts.UserName = fw::ToAnsi(cracked.UserName);
  parts.Password = fw::ToAnsi(cracked.Password);
  parts.UrlPath = fw::ToAnsi(cracked.UrlPath);
  parts.ExtraInfo = fw::ToAnsi(cracked.ExtraInfo);
  parts.Port = cracked.Port;
  return ok;
}

}  // namespace kal
