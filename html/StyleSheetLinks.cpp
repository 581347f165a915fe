#include "html/StyleSheetLinks.h"

namespace kal {

namespace {

bool IsStyleSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; }

bool IsLineBreak(char16_t c) { return c == u'\n' || c == u'\r' || c == u'\f'; }

bool IsHexDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Characters that continue a name, so that "xurl(" is a function of its own and no url(.
bool IsNameChar(char16_t c) {
  return (c >= u'0' && c <= u'9') || ((c | 0x20) >= u'a' && (c | 0x20) <= u'z') || c == u'-' ||
         c == u'_' || c == u'\\' || c >= 0x80;
}

// Whether the letters `word` (lower case ASCII) stand at `at`, without regard to case.
bool WordAt(std::u16string_view css, size_t at, std::u16string_view word) {
  if (css.size() - at < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    const char16_t c = css[at + k];
    const char16_t lower = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
    if (lower != word[k]) return false;
  }
  return true;
}

class TStyleScanner {
 public:
  explicit TStyleScanner(std::u16string_view css) : FCss(css) {}

  std::vector<TStyleReference> Run() {
    const size_t n = FCss.size();
    size_t i = 0;
    while (i < n) {
      const char16_t c = FCss[i];
      if (c == u'/' && i + 1 < n && FCss[i + 1] == u'*') {
        i = SkipComment(i);
      } else if (c == u'"' || c == u'\'') {
        size_t end = 0;
        i = SkipString(i, end);
      } else if (c == u'\\') {
        i += 2;
      } else if (c == u'@' && WordAt(FCss, i + 1, u"import") && (i + 7 >= n || !IsNameChar(FCss[i + 7]))) {
        i = ReadImport(i + 7);
      } else if ((c | 0x20) == u'u' && WordAt(FCss, i, u"url(") && (i == 0 || !IsNameChar(FCss[i - 1]))) {
        i = ReadUrl(i + 4, false);
      } else {
        ++i;
      }
    }
    return std::move(FFound);
  }

 private:
  // From the "/" of "/*" to just after the closing "*/", or the end of the text.
  size_t SkipComment(size_t at) const {
    const size_t close = FCss.find(u"*/", at + 2);
    return close == std::u16string_view::npos ? FCss.size() : close + 2;
  }

  // From an opening quote to just after its closing quote. `end` is the index of the closing
  // quote, or 0 when the string is not closed (a line break or the end of the text comes first).
  size_t SkipString(size_t at, size_t& end) const {
    const char16_t quote = FCss[at];
    size_t j = at + 1;
    end = 0;
    while (j < FCss.size()) {
      const char16_t c = FCss[j];
      if (c == u'\\') {
        j += 2;
      } else if (c == quote) {
        end = j;
        return j + 1;
      } else if (IsLineBreak(c)) {
        return j;
      } else {
        ++j;
      }
    }
    return FCss.size();
  }

  size_t SkipSpacesAndComments(size_t j) const {
    while (j < FCss.size()) {
      if (IsStyleSpace(FCss[j])) {
        ++j;
      } else if (FCss[j] == u'/' && j + 1 < FCss.size() && FCss[j + 1] == u'*') {
        j = SkipComment(j);
      } else {
        break;
      }
    }
    return j;
  }

  // From a backslash to just after its escape: a character, or up to six hex digits and the one
  // white space that may end them.
  size_t SkipEscape(size_t j) const {
    const size_t n = FCss.size();
    if (j + 1 >= n) return n;
    if (!IsHexDigit(FCss[j + 1])) return j + 2;
    size_t k = j + 1;
    for (int digits = 0; digits < 6 && k < n && IsHexDigit(FCss[k]); ++digits) ++k;
    if (k < n && IsStyleSpace(FCss[k])) k += (FCss[k] == u'\r' && k + 1 < n && FCss[k + 1] == u'\n') ? 2 : 1;
    return k;
  }

  size_t SkipSpaces(size_t j) const {
    while (j < FCss.size() && IsStyleSpace(FCss[j])) ++j;
    return j;
  }

  void Record(size_t start, size_t end, char16_t quote, bool import) {
    if (end <= start || end > FCss.size()) return;
    FFound.push_back(TStyleReference{start, end - start, quote, import});
  }

  size_t ReadImport(size_t j) {
    j = SkipSpacesAndComments(j);
    if (j >= FCss.size()) return j;
    const char16_t c = FCss[j];
    if (c == u'"' || c == u'\'') {
      size_t end = 0;
      const size_t next = SkipString(j, end);
      if (end != 0) Record(j + 1, end, c, true);
      return next;
    }
    if ((c | 0x20) == u'u' && WordAt(FCss, j, u"url(")) return ReadUrl(j + 4, true);
    return j;
  }

  // After "url(": a quoted or an unquoted value, then ")". A value not followed by ")" is no
  // reference.
  size_t ReadUrl(size_t j, bool import) {
    const size_t n = FCss.size();
    j = SkipSpaces(j);
    if (j >= n) return j;
    const char16_t c = FCss[j];
    if (c == u'"' || c == u'\'') {
      size_t end = 0;
      const size_t next = SkipString(j, end);
      if (end == 0) return next;
      const size_t close = SkipSpaces(next);
      if (close < n && FCss[close] == u')') {
        Record(j + 1, end, c, import);
        return close + 1;
      }
      return next;
    }
    const size_t start = j;
    while (j < n) {
      const char16_t v = FCss[j];
      if (v == u')' || IsStyleSpace(v) || v == u'"' || v == u'\'' || v == u'(') break;
      j = v == u'\\' ? SkipEscape(j) : j + 1;
    }
    const size_t end = j < n ? j : n;
    const size_t close = SkipSpaces(end);
    if (close < n && FCss[close] == u')') {
      Record(start, end, 0, import);
      return close + 1;
    }
    return end > start ? end : start + 1;
  }

  std::u16string_view FCss;
  std::vector<TStyleReference> FFound;
};

void AppendCodePoint(fw::String& out, uint32_t code) {
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  if (code >= 0x10000) {
    code -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (code >> 10));
    out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
  } else {
    out += static_cast<char16_t>(code);
  }
}

void AppendHexEscape(fw::String& out, char16_t c) {
  static const char16_t kHex[] = u"0123456789abcdef";
  out += u'\\';
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const unsigned digit = (c >> shift) & 0xF;
    if (digit != 0 || started || shift == 0) {
      out += kHex[digit];
      started = true;
    }
  }
  // The space ends the escape, so that a hex digit after it is not read as part of it.
  out += u' ';
}

}  // namespace

std::vector<TStyleReference> FindStyleReferences(std::u16string_view css) { return TStyleScanner(css).Run(); }

fw::String UnescapeStyleValue(std::u16string_view value) {
  if (value.find(u'\\') == std::u16string_view::npos) return fw::String(value);
  fw::String out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const char16_t c = value[i];
    if (c != u'\\') {
      out += c;
      continue;
    }
    if (i + 1 >= value.size()) break;
    const char16_t next = value[i + 1];
    if (IsHexDigit(next)) {
      uint32_t code = 0;
      size_t j = i + 1;
      for (int digits = 0; digits < 6 && j < value.size() && IsHexDigit(value[j]); ++digits, ++j) {
        const char16_t h = value[j];
        code = code * 16 + (h <= u'9' ? h - u'0' : (h | 0x20) - u'a' + 10);
      }
      if (j < value.size() && IsStyleSpace(value[j])) {
        if (value[j] == u'\r' && j + 1 < value.size() && value[j + 1] == u'\n') ++j;
        ++j;
      }
      AppendCodePoint(out, code);
      i = j - 1;
    } else if (IsLineBreak(next)) {
      i += (next == u'\r' && i + 2 < value.size() && value[i + 2] == u'\n') ? 2 : 1;
    } else {
      out += next;
      ++i;
    }
  }
  return out;
}

fw::String EscapeStyleValue(std::u16string_view value, char16_t quote) {
  fw::String out;
  out.reserve(value.size());
  for (const char16_t c : value) {
    if (c < 0x20 || c == 0x7F) {
      AppendHexEscape(out, c);
    } else if (c == u'\\' || (quote != 0 && c == quote) ||
               (quote == 0 && (c == u' ' || c == u'"' || c == u'\'' || c == u'(' || c == u')'))) {
      out += u'\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace kal
