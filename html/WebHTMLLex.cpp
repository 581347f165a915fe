#include "html/WebHTMLLex.h"

#include "framework/TextCase.h"
#include "support/Strings.h"

namespace kal {

namespace {

// Stop sets of the reading primitives, the spaces included.
constexpr TWebCharSet kTextStop = kWebSpaces + TWebCharSet(u"<");
constexpr TWebCharSet kTagNameStop = kWebSpaces + kWebQuotes + TWebCharSet(u">");
constexpr TWebCharSet kAttrNameStop = kWebSpaces + TWebCharSet(u"=>");
constexpr TWebCharSet kValueStop = kWebSpaces + TWebCharSet(u">");

// Lines of a reused token beyond the first `count` belong to an earlier token. Removed from the
// back, so that the list keeps its room for the next tag.
void KeepLines(fw::TStringList& aLines, int aCount) {
  for (int last = aLines.Count() - 1; last >= aCount; --last) aLines.Delete(last);
}

void SetText(TWebTagToken& aToken, std::u16string_view aText) {
  aToken.FTokenType = ttTEXT;
  aToken.FTokenText.assign(aText);
  KeepLines(aToken.FAttributes, 0);
}

void SetEof(TWebTagToken& aToken) {
  aToken.FTokenType = ttEOF;
  aToken.FTokenText.clear();
  KeepLines(aToken.FAttributes, 0);
}

// Writes line `index` of a reused token: over a left-over line, or as a new last line.
void PutLine(fw::TStringList& aLines, int aIndex, const fw::String& aLine, intptr_t aInteger) {
  if (aIndex < aLines.Count()) aLines.SetStrings(aIndex, aLine);
  else aLines.Add(aLine);
  aLines.SetIntegers(aIndex, aInteger);
}

// A tag name must begin with a letter or digit, "/" or "?"; anything else is text.
bool BeginsTag(fw::Char c) {
  if (c == u'/' || c == u'?') return true;
  if (c < 0x80) return (c >= u'0' && c <= u'9') || ((c | 0x20) >= u'a' && (c | 0x20) <= u'z');
  return IsAlphaNumeric(c);
}

}  // namespace

TWebCharSet TWebHTMLLex::GetDelimiters() const {
  return GetSpaces() + TWebCharSet(u"<=>");
}

std::unique_ptr<TWebLex> TWebHTMLLex::Create() const { return std::make_unique<TWebHTMLLex>(); }

std::unique_ptr<TWebToken> TWebHTMLLex::GetToken(fw::TStream& aStream) {
  if (!FSpare) FSpare = std::make_unique<TWebTagToken>();
  TWebStreamReader reader(aStream);
  ReadToken(reader, *FSpare);
  return Deliver();
}

std::unique_ptr<TWebToken> TWebHTMLLex::GetToken(TWebTextCursor& aText) {
  if (!FSpare) FSpare = std::make_unique<TWebTagToken>();
  TWebMemoryReader reader(aText);
  ReadToken(reader, *FSpare);
  return Deliver();
}

void TWebHTMLLex::GetToken(fw::TStream& aStream, TWebTagToken& aToken) {
  TWebStreamReader reader(aStream);
  ReadToken(reader, aToken);
}

void TWebHTMLLex::GetToken(TWebTextCursor& aText, TWebTagToken& aToken) {
  TWebMemoryReader reader(aText);
  ReadToken(reader, aToken);
}

std::unique_ptr<TWebToken> TWebHTMLLex::Deliver() {
  switch (FSpare->FTokenType) {
    case ttTAG:
      return std::move(FSpare);
    case ttTEXT:
      return std::make_unique<TWebTextToken>(std::move(FSpare->FTokenText));
    default:
      return std::make_unique<TWebEofToken>();
  }
}

template <class Reader>
void TWebHTMLLex::ReadToken(Reader& aReader, TWebTagToken& aToken) {
  // Constructs that turn out to be no token (a word of U+0000 alone, a "<" that opens no tag)
  // go round again rather than recursing, so that no input can exhaust the stack.
  for (;;) {
    fw::Char c;
    if (!ReadChar(aReader, c)) return SetEof(aToken);

    if (kWebSpaces.Contains(c)) {
      SkipSpaces(aReader);
      return SetText(aToken, u" ");
    }

    if (c == u'<') {
      bool notATag = false;
      ReadTag(aReader, aToken, notATag);
      if (notATag) continue;
      return;
    }

    if (c == u'/') {
      fw::Char next;
      if (ReadChar(aReader, next)) {
        if (next == u'>') {
          // Without a self-closed tag waiting, the two characters are plain text.
          const int top = FTagsStack.Count() - 1;
          if (top < 0) return SetText(aToken, u"/>");
          aToken.FTokenType = ttTAG;
          aToken.FTokenText.assign(1, u'/').append(FTagsStack.Strings(top));
          KeepLines(aToken.FAttributes, 0);
          FTagsStack.Delete(top);
          return;
        }
        // Also for "<": the "/" is a word of its own and the tag after it is read normally.
        PutBack(aReader);
      }
    }

    PutBack(aReader);
    ReadWord(aReader, kTextStop, aToken.FTokenText);
    if (!aToken.FTokenText.empty()) {
      aToken.FTokenType = ttTEXT;
      KeepLines(aToken.FAttributes, 0);
      return;
    }
  }
}

template <class Reader>
void TWebHTMLLex::ReadTag(Reader& aReader, TWebTagToken& aToken, bool& aNotATag) {
  fw::String& name = aToken.FTokenText;
  ReadWord(aReader, kTagNameStop, name);
  if (name.empty()) {
    // Drop the space, ">" or quote that ended the empty name.
    fw::Char dropped;
    ReadChar(aReader, dropped);
  }
  // A tag that runs into the end of the input is dropped.
  if (aReader.AtEnd()) return SetEof(aToken);

  if (name.starts_with(u"!--")) return ReadComment(aReader, aToken);

  if (!name.empty() && !BeginsTag(name[0])) {
    aNotATag = true;
    return;
  }
  aToken.FTokenType = ttTAG;
  KeepLines(aToken.FAttributes, ReadAttributes(aReader, aToken));
}

template <class Reader>
int TWebHTMLLex::ReadAttributes(Reader& aReader, TWebTagToken& aTag) {
  FIndexed = false;
  FLineIndex.clear();
  FRemoved.clear();
  FRemovedCount = 0;
  const int count = ReadAttributeLines(aReader, aTag);
  return FRemovedCount == 0 ? count : CompactLines(aTag.FAttributes, count);
}

template <class Reader>
int TWebHTMLLex::ReadAttributeLines(Reader& aReader, TWebTagToken& aTag) {
  fw::TStringList& lines = aTag.FAttributes;
  fw::String& name = FAttrName;
  fw::String& value = FAttrValue;
  fw::String& line = FAttrLine;
  int count = 0;
  for (;;) {
    SkipSpaces(aReader);
    fw::Char c;
    if (!ReadChar(aReader, c) || c == u'>') return count;
    if (c == u'/') {
      fw::Char next;
      if (!ReadChar(aReader, next)) return count;
      if (next == u'>') {
        // Leave "/>" unread: the next call turns it into this tag's end tag.
        FTagsStack.Add(aTag.FTokenText);
        PutBack(aReader);
        PutBack(aReader);
        return count;
      }
      // A "/" elsewhere in a tag means nothing and is skipped.
      PutBack(aReader);
    } else {
      PutBack(aReader);
    }

    ReadValue(aReader, kAttrNameStop, name);
    SkipSpaces(aReader);
    if (!ReadChar(aReader, c) || c == u'>') return count;
    if (c != u'=') {
      // An attribute without a value is not recorded.
      PutBack(aReader);
      continue;
    }

    SkipSpaces(aReader);
    if (!ReadChar(aReader, c)) return count;
    // The position just before the value: the opening quote, or whatever preceded the value.
    const int64_t position = kWebQuotes.Contains(c) ? aReader.Position() : aReader.Position() - 1;
    PutBack(aReader);
    ReadValue(aReader, kValueStop, value);

    // A later attribute of the same name (without regard to case) replaces the earlier line in
    // place; an empty value removes it.
    const int index = FindLine(lines, count, name);
    if (value.empty()) {
      if (index >= 0) RemoveLine(lines, index);
      continue;
    }
    line.assign(name).append(1, u'=').append(value);
    if (index >= 0) {
      lines.SetStrings(index, line);
      lines.SetIntegers(index, static_cast<intptr_t>(position));
    } else {
      // A quoted name holding "=" cannot be looked up by name, so it carries no position.
      const bool named = name.find(u'=') == fw::String::npos;
      PutLine(lines, count, line, named ? static_cast<intptr_t>(position) : 0);
      if (FIndexed) FLineIndex.emplace(FoldedName(name), count);
      FRemoved.push_back(0);
      ++count;
    }
  }
}

fw::String TWebHTMLLex::FoldedName(std::u16string_view aName) {
  bool ascii = true;
  for (const fw::Char c : aName) ascii = ascii && c < 0x80;
  if (!ascii) return fw::UpperCaseFull(aName);
  fw::String folded(aName);
  for (fw::Char& c : folded) c = c >= u'a' && c <= u'z' ? static_cast<fw::Char>(c - 32) : c;
  return folded;
}

int TWebHTMLLex::FindLine(const fw::TStringList& aLines, int aCount, std::u16string_view aName) {
  // A tag of a few attributes is searched line by line; a long one through an index by name, so
  // that a tag of n attributes costs n lookups, not n * n comparisons.
  if (!FIndexed && aCount > kIndexedAttributes) {
    const fw::Char separator = aLines.NameValueSeparator();
    for (int i = 0; i < aCount; ++i) {
      if (FRemoved[static_cast<size_t>(i)]) continue;
      const std::u16string_view line = aLines.Strings(i);
      const size_t cut = line.find(separator);
      if (cut != std::u16string_view::npos) FLineIndex.emplace(FoldedName(line.substr(0, cut)), i);
    }
    FIndexed = true;
  }
  if (FIndexed) {
    const auto found = FLineIndex.find(FoldedName(aName));
    return found == FLineIndex.end() ? -1 : found->second;
  }
  const fw::Char separator = aLines.NameValueSeparator();
  for (int i = 0; i < aCount; ++i) {
    if (FRemoved[static_cast<size_t>(i)]) continue;
    const std::u16string_view line = aLines.Strings(i);
    const size_t cut = line.find(separator);
    if (cut != std::u16string_view::npos && fw::SameTextFull(line.substr(0, cut), aName)) return i;
  }
  return -1;
}

void TWebHTMLLex::RemoveLine(fw::TStringList& aLines, int aIndex) {
  // Marked now and left out when the tag is complete: removing it at once would move every
  // later line.
  FRemoved[static_cast<size_t>(aIndex)] = 1;
  ++FRemovedCount;
  if (FIndexed) {
    const std::u16string_view line = aLines.Strings(aIndex);
    const size_t cut = line.find(aLines.NameValueSeparator());
    if (cut != std::u16string_view::npos) FLineIndex.erase(FoldedName(line.substr(0, cut)));
  }
}

int TWebHTMLLex::CompactLines(fw::TStringList& aLines, int aCount) {
  int kept = 0;
  for (int i = 0; i < aCount; ++i) {
    if (FRemoved[static_cast<size_t>(i)]) continue;
    if (kept != i) {
      aLines.SetStrings(kept, aLines.Strings(i));
      aLines.SetIntegers(kept, aLines.Integers(i));
    }
    ++kept;
  }
  return kept;
}

template <class Reader>
void TWebHTMLLex::ReadComment(Reader& aReader, TWebTagToken& aToken) {
  // "<!--x-->" is whole when its first word already holds the closing dashes.
  const bool closedInName = aToken.FTokenText.find(u"--", 3) != fw::String::npos;
  aToken.FTokenType = ttTAG;
  aToken.FTokenText.assign(u"!--");
  if (closedInName) {
    fw::Char c;
    if (ReadChar(aReader, c)) {
      if (c == u'>') return KeepLines(aToken.FAttributes, 0);
      PutBack(aReader);
    }
  }
  fw::String& gathered = FGathered;
  gathered.clear();
  fw::Char c;
  while (ReadChar(aReader, c)) {
    gathered += c;
    if (c == u'>' && gathered.ends_with(u"-->")) break;
  }
  // The line keeps the comment's text up to its closing dashes; nothing reads it back.
  fw::String& line = FAttrLine;
  line.assign(u"   ");
  if (!gathered.empty()) gathered.pop_back();
  for (fw::Char g : gathered)
    if (g != 0) line += g;
  PutLine(aToken.FAttributes, 0, line, 0);
  KeepLines(aToken.FAttributes, 1);
}

}  // namespace kal
