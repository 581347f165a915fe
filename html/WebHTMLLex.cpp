#include "html/WebHTMLLex.h"

#include "support/Strings.h"

namespace kal {

namespace {

// Stop sets of the reading primitives, the spaces included.
constexpr TWebCharSet kTextStop = kWebSpaces + TWebCharSet(u"<");
constexpr TWebCharSet kTagNameStop = kWebSpaces + kWebQuotes + TWebCharSet(u">");
constexpr TWebCharSet kAttrNameStop = kWebSpaces + TWebCharSet(u"=>");
constexpr TWebCharSet kValueStop = kWebSpaces + TWebCharSet(u">");

std::unique_ptr<TWebToken> NewText(fw::String aText) {
  return std::make_unique<TWebTextToken>(std::move(aText));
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
  TWebStreamReader reader(aStream);
  return ReadToken(reader);
}

std::unique_ptr<TWebToken> TWebHTMLLex::GetToken(TWebTextCursor& aText) {
  TWebMemoryReader reader(aText);
  return ReadToken(reader);
}

template <class Reader>
std::unique_ptr<TWebToken> TWebHTMLLex::ReadToken(Reader& aReader) {
  // Constructs that turn out to be no token (a word of U+0000 alone, a "<" that opens no tag)
  // go round again rather than recursing, so that no input can exhaust the stack.
  for (;;) {
    fw::Char c;
    if (!ReadChar(aReader, c)) return std::make_unique<TWebEofToken>();

    if (kWebSpaces.Contains(c)) {
      SkipSpaces(aReader);
      return NewText(u" ");
    }

    if (c == u'<') {
      bool notATag = false;
      auto tag = ReadTag(aReader, notATag);
      if (notATag) continue;
      return tag;
    }

    if (c == u'/') {
      fw::Char next;
      if (ReadChar(aReader, next)) {
        if (next == u'>') {
          // Without a self-closed tag waiting, the two characters are plain text.
          const int top = FTagsStack.Count() - 1;
          if (top < 0) return NewText(u"/>");
          auto end = std::make_unique<TWebTagToken>(u"/" + FTagsStack.Strings(top));
          FTagsStack.Delete(top);
          return end;
        }
        // Also for "<": the "/" is a word of its own and the tag after it is read normally.
        PutBack(aReader);
      }
    }

    PutBack(aReader);
    fw::String word;
    ReadWord(aReader, kTextStop, word);
    if (!word.empty()) return NewText(std::move(word));
  }
}

template <class Reader>
std::unique_ptr<TWebToken> TWebHTMLLex::ReadTag(Reader& aReader, bool& aNotATag) {
  fw::String name;
  ReadWord(aReader, kTagNameStop, name);
  if (name.empty()) {
    // Drop the space, ">" or quote that ended the empty name.
    fw::Char dropped;
    ReadChar(aReader, dropped);
  }
  // A tag that runs into the end of the input is dropped.
  if (aReader.AtEnd()) return std::make_unique<TWebEofToken>();

  if (name.starts_with(u"!--")) return ReadComment(aReader, name);

  if (!name.empty() && !BeginsTag(name[0])) {
    aNotATag = true;
    return nullptr;
  }
  auto tag = std::make_unique<TWebTagToken>(std::move(name));
  ReadAttributes(aReader, *tag);
  return tag;
}

template <class Reader>
void TWebHTMLLex::ReadAttributes(Reader& aReader, TWebTagToken& aTag) {
  fw::TStringList& lines = aTag.FAttributes;
  fw::String& name = FAttrName;
  fw::String& value = FAttrValue;
  fw::String& line = FAttrLine;
  for (;;) {
    SkipSpaces(aReader);
    fw::Char c;
    if (!ReadChar(aReader, c) || c == u'>') return;
    if (c == u'/') {
      fw::Char next;
      if (!ReadChar(aReader, next)) return;
      if (next == u'>') {
        // Leave "/>" unread: the next call turns it into this tag's end tag.
        FTagsStack.Add(aTag.FTokenText);
        PutBack(aReader);
        PutBack(aReader);
        return;
      }
      // A "/" elsewhere in a tag means nothing and is skipped.
      PutBack(aReader);
    } else {
      PutBack(aReader);
    }

    ReadValue(aReader, kAttrNameStop, name);
    SkipSpaces(aReader);
    if (!ReadChar(aReader, c) || c == u'>') return;
    if (c != u'=') {
      // An attribute without a value is not recorded.
      PutBack(aReader);
      continue;
    }

    SkipSpaces(aReader);
    if (!ReadChar(aReader, c)) return;
    // The position just before the value: the opening quote, or whatever preceded the value.
    const int64_t position = kWebQuotes.Contains(c) ? aReader.Position() : aReader.Position() - 1;
    PutBack(aReader);
    ReadValue(aReader, kValueStop, value);

    // A later attribute of the same name (without regard to case) replaces the earlier line in
    // place; an empty value removes it.
    const int index = lines.Count() > 0 ? lines.IndexOfName(name) : -1;
    if (value.empty()) {
      if (index >= 0) lines.Delete(index);
      continue;
    }
    line.assign(name).append(1, u'=').append(value);
    if (index >= 0) {
      lines.SetStrings(index, line);
      lines.SetIntegers(index, static_cast<intptr_t>(position));
    } else {
      const int added = lines.Add(line);
      // A quoted name holding "=" cannot be looked up by name, so it carries no position.
      if (name.find(u'=') == fw::String::npos) lines.SetIntegers(added, static_cast<intptr_t>(position));
    }
  }
}

template <class Reader>
std::unique_ptr<TWebToken> TWebHTMLLex::ReadComment(Reader& aReader, const fw::String& aName) {
  auto comment = std::make_unique<TWebTagToken>(u"!--");
  // "<!--x-->" is whole when its first word already holds the closing dashes.
  if (aName.find(u"--", 3) != fw::String::npos) {
    fw::Char c;
    if (ReadChar(aReader, c)) {
      if (c == u'>') return comment;
      PutBack(aReader);
    }
  }
  fw::String gathered;
  fw::Char c;
  while (ReadChar(aReader, c)) {
    gathered += c;
    if (gathered.ends_with(u"-->")) break;
  }
  // The line keeps the comment's text up to its closing dashes; nothing reads it back.
  fw::String line = u"   ";
  if (!gathered.empty()) gathered.pop_back();
  for (fw::Char g : gathered)
    if (g != 0) line += g;
  comment->FAttributes.Add(line);
  return comment;
}

}  // namespace kal
