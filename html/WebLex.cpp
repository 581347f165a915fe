/*
 * Gives the token classes their factory and copy methods, the attribute position accessors, the
 * base tokenizer's defaults and the stream reader's character step. Clone builds on the virtual
 * Create, so each class adds only its own fields: a tag copy takes the text copy and appends its
 * attribute lines with their integers. The base forms that fill a caller's tag token read a new
 * token through the overridden form and copy it in with CopyToken, reusing the target's lines.
 */
#include "html/WebLex.h"

#include "framework/Exceptions.h"

namespace kal {

std::unique_ptr<TWebToken> TWebToken::Create() const { return std::make_unique<TWebToken>(); }

std::unique_ptr<TWebToken> TWebToken::Clone() const { return Create(); }

std::unique_ptr<TWebToken> TWebEofToken::Create() const {
  return std::make_unique<TWebEofToken>();
}

std::unique_ptr<TWebToken> TWebTextToken::Create() const {
  return std::make_unique<TWebTextToken>();
}

std::unique_ptr<TWebToken> TWebTextToken::Clone() const {
  auto copy = Create();
  static_cast<TWebTextToken&>(*copy).FTokenText = FTokenText;
  return copy;
}

std::unique_ptr<TWebToken> TWebTagToken::Create() const {
  return std::make_unique<TWebTagToken>();
}

std::unique_ptr<TWebToken> TWebTagToken::Clone() const {
  // The inherited Clone calls the virtual Create, so the copy is already a TWebTagToken and the
  // cast is valid.
  auto copy = TWebTextToken::Clone();
  fw::TStringList& lines = static_cast<TWebTagToken&>(*copy).FAttributes;
  for (int i = 0; i < FAttributes.Count(); ++i) lines.AddObject(FAttributes.Strings(i), FAttributes.Objects(i));
  return copy;
}

int64_t TWebTagToken::GetPosition(const fw::String& aAttrName) const {
  // An absent name gives index -1, which the list reports as out of bounds.
  return FAttributes.Integers(FAttributes.IndexOfName(aAttrName));
}

void TWebTagToken::SetPosition(const fw::String& aAttrName, int64_t aValue) {
  const int index = FAttributes.IndexOfName(aAttrName);
  // An absent name is ignored here, unlike GetPosition, which raises.
  if (index >= 0) FAttributes.SetIntegers(index, static_cast<intptr_t>(aValue));
}

TWebCharSet TWebLex::GetDelimiters() const { return GetSpaces(); }

TWebCharSet TWebLex::GetQuotes() const { return kWebQuotes; }

TWebCharSet TWebLex::GetSpaces() const { return kWebSpaces; }

std::unique_ptr<TWebLex> TWebLex::Create() const { return std::make_unique<TWebLex>(); }

std::unique_ptr<TWebToken> TWebLex::GetToken(fw::TStream&) { fw::AbstractError("TWebLex", "GetToken"); }

std::unique_ptr<TWebToken> TWebLex::GetToken(TWebTextCursor&) {
  fw::AbstractError("TWebLex", "GetToken");
}

namespace {

// Gives aTarget the kind and content of aSource, reusing aTarget's storage.
void CopyToken(const TWebToken& aSource, TWebTagToken& aTarget) {
  aTarget.FTokenType = aSource.TokenType();
  const auto* text = dynamic_cast<const TWebTextToken*>(&aSource);
  if (text) aTarget.FTokenText = text->FTokenText;
  else aTarget.FTokenText.clear();
  fw::TStringList& lines = aTarget.FAttributes;
  const auto* tag = dynamic_cast<const TWebTagToken*>(&aSource);
  const int count = tag ? tag->FAttributes.Count() : 0;
  for (int i = 0; i < count; ++i) {
    if (i < lines.Count()) lines.SetStrings(i, tag->FAttributes.Strings(i));
    else lines.Add(tag->FAttributes.Strings(i));
    lines.SetObjects(i, tag->FAttributes.Objects(i));
  }
  while (lines.Count() > count) lines.Delete(lines.Count() - 1);
}

}  // namespace

void TWebLex::GetToken(fw::TStream& aStream, TWebTagToken& aToken) { CopyToken(*GetToken(aStream), aToken); }

void TWebLex::GetToken(TWebTextCursor& aText, TWebTagToken& aToken) { CopyToken(*GetToken(aText), aToken); }

void TWebLex::SkipSpaces(fw::TStream& aStream) {
  TWebStreamReader reader(aStream);
  SkipSpaces(reader);
}

bool TWebStreamReader::Next(fw::Char& aChar) {
  if (AtEnd()) return false;
  uint8_t bytes[2];
  const int64_t got = FStream.Read(bytes, 2);
  if (got != 2) {
    // A stream that delivers less than its size promised ends here, whole code units only.
    if (got > 0) FStream.Seek(-got, fw::soCurrent);
    // Shrinking FSize to the current position makes AtEnd true from now on: size 10, one byte
    // delivered at position 8, seek back to 8, FSize 8, and 8+2 > 8.
    FSize = FStream.Position();
    return false;
  }
  // Low byte first: bytes 0x41, 0x00 give U+0041.
  aChar = static_cast<fw::Char>(bytes[0] | bytes[1] << 8);
  return true;
}

}  // namespace kal
