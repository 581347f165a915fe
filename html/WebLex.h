// The markup tokenizer's base: character classes, the four token classes, the two kinds of input
// a tokenizer reads and the character-level reading primitives that every tokenizer shares.
//
// Input is text in UTF-16 code units, each handled on its own (a surrogate pair is two ordinary
// characters). It comes either from a seekable stream holding UTF-16LE code units from its
// current position on, or from a text in memory read through a TWebTextCursor. Both give the same
// tokens and positions: the character position of a code unit is its 1-based index in the text
// (for a stream, the byte offset after the unit divided by two). An odd byte at the end of a
// stream is not a code unit and counts as the end of the input.
//
// Tokens are handed to the caller, who owns them. No input is ever an error.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string_view>

#include "framework/Object.h"
#include "framework/Stream.h"
#include "framework/StringList.h"

namespace kal {

// A set of characters in the range U+0000..U+00FF; characters above U+00FF are never members.
class TWebCharSet {
 public:
  constexpr TWebCharSet() = default;
  constexpr explicit TWebCharSet(std::u16string_view members) { Include(members); }

  constexpr bool Contains(fw::Char c) const {
    return c < 256 && (FBits[c >> 6] >> (c & 63) & 1u) != 0;
  }
  constexpr void Include(fw::Char c) {
    if (c < 256) FBits[c >> 6] |= uint64_t{1} << (c & 63);
  }
  constexpr void Include(std::u16string_view members) {
    for (fw::Char c : members) Include(c);
  }
  constexpr TWebCharSet operator+(const TWebCharSet& other) const {
    TWebCharSet sum = *this;
    for (int i = 0; i < 4; ++i) sum.FBits[i] |= other.FBits[i];
    return sum;
  }
  constexpr bool operator==(const TWebCharSet&) const = default;

 private:
  uint64_t FBits[4] = {0, 0, 0, 0};
};

inline constexpr TWebCharSet kWebSpaces{u"\t\n\r "};
inline constexpr TWebCharSet kWebQuotes{u"\"'"};

// The token kind, one byte. Only ttEOF, ttTEXT and ttTAG are ever produced.
enum TWebTokenType : uint8_t { ttEOF = 0, ttBAD = 1, ttTEXT = 2, ttTAG = 3, ttTERM = 4 };

// A token of no particular kind; its fields are public and read and written directly.
class TWebToken : public fw::TObject {
 public:
  TWebToken() = default;

  TWebTokenType TokenType() const { return FTokenType; }

  // A new token of the same class, made by that class's parameterless constructor.
  virtual std::unique_ptr<TWebToken> Create() const;
  // A new token of the same class carrying this token's content.
  virtual std::unique_ptr<TWebToken> Clone() const;

  TWebTokenType FTokenType = ttEOF;
};

// The end of the input; every call after the end returns a new one.
class TWebEofToken : public TWebToken {
 public:
  TWebEofToken() { FTokenType = ttEOF; }
  std::unique_ptr<TWebToken> Create() const override;
};

// A word of text, or " " for a run of white space.
class TWebTextToken : public TWebToken {
 public:
  TWebTextToken() { FTokenType = ttTEXT; }
  explicit TWebTextToken(fw::String aTokenText) : FTokenText(std::move(aTokenText)) {
    FTokenType = ttTEXT;
  }

  const fw::String& TokenText() const { return FTokenText; }

  std::unique_ptr<TWebToken> Create() const override;
  std::unique_ptr<TWebToken> Clone() const override;

  fw::String FTokenText;
};

// A tag. FTokenText is the name exactly as written (an end tag's name begins with "/"). Each
// attribute is one line "name=value" of FAttributes, in order of first appearance, names unique
// without regard to case; the line's integer is the character position just before the value's
// first character, so the value occupies positions p+1 .. p+length in the text.
class TWebTagToken : public TWebTextToken {
 public:
  TWebTagToken() { FTokenType = ttTAG; }
  explicit TWebTagToken(fw::String aTokenText) : TWebTextToken(std::move(aTokenText)) {
    FTokenType = ttTAG;
  }

  fw::TStringList& Attributes() { return FAttributes; }
  const fw::TStringList& Attributes() const { return FAttributes; }

  // The position of the named attribute's value; EListError when the tag has no such attribute.
  int64_t GetPosition(const fw::String& aAttrName) const;
  // Stores the position of the named attribute; does nothing when the tag has no such attribute.
  void SetPosition(const fw::String& aAttrName, int64_t aValue);
  int64_t Position(const fw::String& aAttrName) const { return GetPosition(aAttrName); }

  std::unique_ptr<TWebToken> Create() const override;
  std::unique_ptr<TWebToken> Clone() const override;

  fw::TStringList FAttributes;
};

// A text in memory read from its start. Offset() is the number of code units consumed so far,
// which is also the character position of the last one consumed.
class TWebTextCursor {
 public:
  explicit TWebTextCursor(std::u16string_view aText) : FText(aText) {}

  std::u16string_view Text() const { return FText; }
  size_t Offset() const { return FOffset; }
  void SetOffset(size_t aOffset) { FOffset = aOffset < FText.size() ? aOffset : FText.size(); }
  bool AtEnd() const { return FOffset >= FText.size(); }

 private:
  friend class TWebMemoryReader;
  std::u16string_view FText;
  size_t FOffset = 0;
};

// The tokenizer base. It cannot read tokens itself: GetToken raises the framework's abstract
// error here and is given a body by each concrete tokenizer.
class TWebLex : public fw::TObject {
 public:
  TWebLex() = default;

  // The characters that end a word; here the spaces.
  virtual TWebCharSet GetDelimiters() const;
  virtual TWebCharSet GetQuotes() const;
  virtual TWebCharSet GetSpaces() const;

  // A new tokenizer of the same class, ready for a new input.
  virtual std::unique_ptr<TWebLex> Create() const;

  // The next token from the stream's current position; the stream is left after what the token
  // consumed. Past the end of the input every call returns a new end token.
  virtual std::unique_ptr<TWebToken> GetToken(fw::TStream& aStream);
  // The same for a text in memory; tokens and positions are those the stream form gives.
  virtual std::unique_ptr<TWebToken> GetToken(TWebTextCursor& aText);
  // The same tokens written into one token the caller keeps: its kind, text and attribute lines
  // are replaced (a text or end token has no lines), and its storage is reused from call to call
  // so that reading a page does not allocate for every word and tag. Here the token is taken
  // from the forms above and copied; a tokenizer that can fill it directly does so.
  virtual void GetToken(fw::TStream& aStream, TWebTagToken& aToken);
  virtual void GetToken(TWebTextCursor& aText, TWebTagToken& aToken);

  // Advances the stream past any spaces.
  static void SkipSpaces(fw::TStream& aStream);

 protected:
  // The reading primitives, written once for both kinds of input (TWebStreamReader,
  // TWebMemoryReader) so that the two cannot drift apart.

  // The next character, or false at the end of the input, where nothing moves.
  template <class Reader>
  static bool ReadChar(Reader& aReader, fw::Char& aChar) { return aReader.Next(aChar); }
  // Steps back over a character that was actually read.
  template <class Reader>
  static void PutBack(Reader& aReader) { aReader.PutBack(); }
  template <class Reader>
    requires(!std::derived_from<Reader, fw::TStream>)
  static void SkipSpaces(Reader& aReader);
  // Characters up to the first member of aStop (which the caller gives with the spaces
  // included); that character is put back. U+0000 is dropped without ending the word. The word
  // replaces aWord's content, so that a caller may reuse one buffer for many words.
  template <class Reader>
  static void ReadWord(Reader& aReader, const TWebCharSet& aStop, fw::String& aWord);
  // A quoted value (ended by its own quote, a line break or the end of the input) or else a word.
  template <class Reader>
  static void ReadValue(Reader& aReader, const TWebCharSet& aStop, fw::String& aValue);
};

// Reads UTF-16LE code units from a stream, one stream read per character.
class TWebStreamReader {
 public:
  explicit TWebStreamReader(fw::TStream& aStream) : FStream(aStream), FSize(aStream.Size()) {}

  bool AtEnd() { return FStream.Position() + 2 > FSize; }
  bool Next(fw::Char& aChar);
  void PutBack() { FStream.Seek(-2, fw::soCurrent); }
  // The character position of the last character read.
  int64_t Position() { return FStream.Position() / 2; }

 private:
  fw::TStream& FStream;
  int64_t FSize;
};

// Reads a text in memory; the cursor learns how far reading went when the reader goes away.
class TWebMemoryReader {
 public:
  explicit TWebMemoryReader(TWebTextCursor& aCursor)
      : FCursor(aCursor), FData(aCursor.FText.data()), FSize(aCursor.FText.size()),
        FOffset(aCursor.FOffset) {}
  ~TWebMemoryReader() { FCursor.FOffset = FOffset; }
  TWebMemoryReader(const TWebMemoryReader&) = delete;
  TWebMemoryReader& operator=(const TWebMemoryReader&) = delete;

  bool AtEnd() const { return FOffset >= FSize; }
  bool Next(fw::Char& aChar) {
    if (FOffset >= FSize) return false;
    aChar = FData[FOffset++];
    return true;
  }
  void PutBack() { --FOffset; }
  int64_t Position() const { return static_cast<int64_t>(FOffset); }

  // SkipSpaces, ReadWord and the quoted part of ReadValue over runs of memory at once; results
  // and stopping points are those of reading one character at a time.
  void ScanWord(const TWebCharSet& aStop, fw::String& aWord) {
    size_t start = FOffset;
    while (FOffset < FSize) {
      const fw::Char c = FData[FOffset];
      if (c == 0) {
        aWord.append(FData + start, FOffset - start);
        start = ++FOffset;
      } else if (aStop.Contains(c)) {
        break;
      } else {
        ++FOffset;
      }
    }
    aWord.append(FData + start, FOffset - start);
  }
  void ScanSpaces() {
    while (FOffset < FSize && kWebSpaces.Contains(FData[FOffset])) ++FOffset;
  }
  void ScanQuoted(fw::Char aQuote, fw::String& aValue) {
    size_t start = FOffset;
    while (FOffset < FSize) {
      const fw::Char c = FData[FOffset++];
      if (c == aQuote || c == u'\r' || c == u'\n' || FOffset >= FSize) {
        aValue.append(FData + start, FOffset - 1 - start);
        return;
      }
      if (c == 0) {
        aValue.append(FData + start, FOffset - 1 - start);
        start = FOffset;
      }
    }
    aValue.append(FData + start, FOffset - start);
  }

 private:
  TWebTextCursor& FCursor;
  const fw::Char* FData;
  size_t FSize;
  size_t FOffset;
};

template <class Reader>
  requires(!std::derived_from<Reader, fw::TStream>)
void TWebLex::SkipSpaces(Reader& aReader) {
  if constexpr (requires { aReader.ScanSpaces(); }) {
    aReader.ScanSpaces();
  } else {
    fw::Char c;
    while (ReadChar(aReader, c)) {
      if (!kWebSpaces.Contains(c)) {
        PutBack(aReader);
        return;
      }
    }
  }
}

template <class Reader>
void TWebLex::ReadWord(Reader& aReader, const TWebCharSet& aStop, fw::String& aWord) {
  aWord.clear();
  if constexpr (requires { aReader.ScanWord(aStop, aWord); }) {
    aReader.ScanWord(aStop, aWord);
  } else {
    fw::Char c;
    while (ReadChar(aReader, c)) {
      if (aStop.Contains(c)) {
        PutBack(aReader);
        break;
      }
      if (c != 0) aWord += c;
    }
  }
}

template <class Reader>
void TWebLex::ReadValue(Reader& aReader, const TWebCharSet& aStop, fw::String& aValue) {
  aValue.clear();
  fw::Char quote;
  if (!ReadChar(aReader, quote)) return;
  if (!kWebQuotes.Contains(quote)) {
    PutBack(aReader);
    ReadWord(aReader, aStop, aValue);
    return;
  }
  if constexpr (requires { aReader.ScanQuoted(quote, aValue); }) {
    aReader.ScanQuoted(quote, aValue);
  } else {
    fw::Char c;
    while (ReadChar(aReader, c)) {
      if (c == quote || c == u'\r' || c == u'\n') break;
      // A value that runs into the end of the input loses the character read last.
      if (aReader.AtEnd()) break;
      if (c != 0) aValue += c;
    }
  }
}

}  // namespace kal
