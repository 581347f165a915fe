// Drives the markup tokenizer over arbitrary text. The first byte picks the encoding of the rest:
// odd means one byte per character (ISO-8859-1, which keeps seeds readable), even means UTF-16LE
// code units. Checks: nothing raises; every token consumes input, so the run ends with an end
// token within one token per character; every recorded attribute value stands in the text where
// its position says; a cloned tag equals its original; one token kept and refilled by every call
// comes out as each new token does; and the one-unit-per-read stream form yields the same tokens
// and positions as the memory form.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/Stream.h"
#include "html/WebHTMLLex.h"

namespace {

using kal::fw::String;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "html_lex_fuzzer: %s\n", what);
  std::abort();
}

std::u16string Describe(const kal::TWebToken& token) {
  std::u16string out(1, static_cast<char16_t>(u'0' + token.TokenType()));
  if (token.TokenType() == kal::ttEOF) return out;
  const auto& text = static_cast<const kal::TWebTextToken&>(token);
  out += text.TokenText();
  if (token.TokenType() != kal::ttTAG) return out;
  const auto& lines = static_cast<const kal::TWebTagToken&>(token).Attributes();
  for (int i = 0; i < lines.Count(); ++i) {
    out += u'\x1F';
    out += lines.Strings(i);
    out += u'@';
    out += kal::fw::IntToStr(lines.Integers(i));
  }
  return out;
}

void CheckPositions(const kal::TWebTagToken& tag, const String& text, bool hasNul) {
  if (tag.TokenText() == u"!--") return;
  const auto& lines = tag.Attributes();
  for (int i = 0; i < lines.Count(); ++i) {
    const intptr_t position = lines.Integers(i);
    // A line without a position has a quoted name holding "="; there is nothing to locate.
    if (position == 0) continue;
    const String value = lines.ValueFromIndex(i);
    if (position < 0 || static_cast<size_t>(position) + value.size() > text.size())
      Fail("position outside the text");
    if (!hasNul && text.compare(static_cast<size_t>(position), value.size(), value) != 0)
      Fail("value not at its position");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  String text;
  if (data[0] & 1) {
    text.assign(data + 1, data + size);
  } else {
    for (size_t i = 1; i + 1 < size; i += 2)
      text += static_cast<char16_t>(data[i] | data[i + 1] << 8);
  }
  const bool hasNul = text.find(u'\0') != String::npos;

  std::u16string fromMemory;
  {
    kal::TWebHTMLLex lex;
    kal::TWebTextCursor cursor(text);
    kal::TWebHTMLLex keptLex;
    kal::TWebTextCursor keptCursor(text);
    kal::TWebTagToken kept;
    size_t tokens = 0;
    for (;;) {
      auto token = lex.GetToken(cursor);
      if (++tokens > text.size() + 1) Fail("more tokens than characters");
      if (cursor.Offset() > text.size()) Fail("cursor past the end");
      keptLex.GetToken(keptCursor, kept);
      // A kept token that is no tag must have shed the lines of the tags before it.
      if (Describe(kept) != Describe(*token) || keptCursor.Offset() != cursor.Offset() ||
          (kept.TokenType() != kal::ttTAG && kept.Attributes().Count() != 0))
        Fail("kept token differs");
      fromMemory += Describe(*token);
      fromMemory += u'\x1E';
      fromMemory += kal::fw::IntToStr(static_cast<int64_t>(cursor.Offset()));
      if (token->TokenType() == kal::ttEOF) break;
      if (token->TokenType() == kal::ttTAG) {
        CheckPositions(static_cast<const kal::TWebTagToken&>(*token), text, hasNul);
        if (Describe(*token->Clone()) != Describe(*token)) Fail("clone differs");
      }
    }
    if (lex.GetToken(cursor)->TokenType() != kal::ttEOF || cursor.Offset() != text.size())
      Fail("end of input not final");
  }

  // The stream form costs a seek per character; large inputs add nothing the small ones miss.
  if (text.size() <= 4096) {
    kal::fw::TMemoryStream stream;
    for (char16_t c : text) {
      const uint8_t bytes[2] = {static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>(c >> 8)};
      stream.WriteBuffer(bytes, 2);
    }
    stream.SetPosition(0);
    kal::TWebHTMLLex lex;
    std::u16string fromStream;
    for (;;) {
      auto token = lex.GetToken(stream);
      fromStream += Describe(*token);
      fromStream += u'\x1E';
      fromStream += kal::fw::IntToStr(stream.Position() / 2);
      if (token->TokenType() == kal::ttEOF) break;
      if (fromStream.size() > fromMemory.size()) break;
    }
    if (fromStream != fromMemory) Fail("stream and memory forms differ");
  }
  return 0;
}
