#include "transfer/Cookies.h"

#include "framework/TextCase.h"

namespace kal {

using fw::String;

void TCookiesList::AddText(const String& szText) {
  if (szText.empty()) return;
  fw::TStringList lines;
  lines.SetText(szText);
  BeginUpdate();
  for (int i = 0; i < lines.Count(); ++i) {
    const String& line = lines.Strings(i);
    const auto cut = line.find(u'=');
    const int index = cut == String::npos ? -1 : IndexOfName(line.substr(0, cut));
    if (index < 0) Add(line);
    else SetStrings(index, line);
  }
  EndUpdate();
}

String GetHeaderValues(const String& Headers, const String& Prefix) {
  String result;
  bool first = true;
  size_t pos = 0;
  const size_t n = Headers.size();
  while (pos < n) {
    // A line ends at NUL or at CR LF; the end of the block ends the last line. (The platform's
    // block always ends in NULs; a caller's block without them keeps its last character.)
    size_t end = pos;
    while (end < n && Headers[end] != u'\0' &&
           !(Headers[end] == u'\r' && end + 1 < n && Headers[end + 1] == u'\n')) {
      ++end;
    }
    size_t start = pos;
    while (start < end && Headers[start] <= 32) ++start;  // also eats the LF of the CR LF before
    const std::u16string_view line(Headers.data() + start, end - start);
    if (line.size() > Prefix.size() && fw::SameTextFull(line.substr(0, Prefix.size()), Prefix)) {
      if (!first) result += u"; ";
      result += line.substr(Prefix.size());
      first = false;
    }
    pos = end + 1;
  }
  return result;
}

void ParseCookies(const String& Headers, TCookiesList& List, bool DeleteEx) {
  List.BeginUpdate();
  const String text = GetHeaderValues(Headers, u"Set-Cookie: ");
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    while (i < n && (text[i] == u' ' || text[i] == u'\r' || text[i] == u'\n')) ++i;
    const size_t start = i;
    while (i < n && text[i] != u';' && text[i] != u'\r' && text[i] != u'\n') {
      if (text[i] == u'"' || text[i] == u'\'') {
        // A quoted part runs to the same quote (or the end); separators inside it do not count.
        const char16_t quote = text[i++];
        while (i < n && text[i] != quote) ++i;
        if (i < n) ++i;
      } else {
        ++i;
      }
    }
    if (i > start) List.Add(text.substr(start, i - start));
    if (i < n) ++i;  // the separator
  }
  if (DeleteEx) {
    for (int k = List.Count() - 1; k >= 0; --k) {
      const String name = List.Names(k);
      if (fw::SameTextFull(name, u"EXPIRES") || fw::SameTextFull(name, u"DOMAIN") ||
          fw::SameTextFull(name, u"PATH")) {
        List.Delete(k);
      }
    }
  }
  List.EndUpdate();
}

fw::AnsiString CookieRequestHeader(const TCookiesList& SetCookies) {
  fw::AnsiString header = "Cookie: ";
  bool first = true;
  for (int i = 0; i < SetCookies.Count(); ++i) {
    const String name = SetCookies.Names(i);
    // Only these exact lower-case spellings are attributes the server must not see again.
    if (name == u"expires" || name == u"path") continue;
    if (!first) header += "; ";
    header += fw::ToAnsi(SetCookies.Strings(i));
    first = false;
  }
  return header;
}

}  // namespace kal
