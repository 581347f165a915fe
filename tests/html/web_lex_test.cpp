#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <random>
#include <sstream>

#include "framework/Exceptions.h"
#include "framework/Stream.h"
#include "html/WebHTMLLex.h"

namespace kal {
namespace {

using fw::String;

// One token as a short readable text: [word], <name line@pos ...>, $ for the end.
std::string Render(const TWebToken& token, bool withPositions = true) {
  switch (token.TokenType()) {
    case ttTEXT:
      return "[" + fw::ToUtf8(static_cast<const TWebTextToken&>(token).TokenText()) + "]";
    case ttTAG: {
      const auto& tag = static_cast<const TWebTagToken&>(token);
      std::string out = "<" + fw::ToUtf8(tag.TokenText());
      for (int i = 0; i < tag.Attributes().Count(); ++i)
        out += " " + fw::ToUtf8(tag.Attributes().Strings(i)) +
               (withPositions ? "@" + std::to_string(tag.Attributes().Integers(i)) : "");
      return out + ">";
    }
    case ttEOF:
      return "$";
    default:
      return "?";
  }
}

// All tokens of a text read from memory, and the offset reached after each one.
struct Tokens {
  std::string tokens;
  std::vector<size_t> offsets;
};

Tokens ReadFromMemory(std::u16string_view text) {
  TWebHTMLLex lex;
  TWebTextCursor cursor(text);
  Tokens run;
  for (;;) {
    auto token = lex.GetToken(cursor);
    run.tokens += Render(*token);
    run.offsets.push_back(cursor.Offset());
    if (token->TokenType() == ttEOF) return run;
  }
}

void Fill(fw::TMemoryStream& stream, std::u16string_view text) {
  for (char16_t c : text) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>(c >> 8)};
    stream.WriteBuffer(bytes, 2);
  }
  stream.SetPosition(0);
}

// The same through the stream, one code unit per read; offsets in characters.
Tokens ReadFromStream(std::u16string_view text) {
  fw::TMemoryStream stream;
  Fill(stream, text);
  TWebHTMLLex lex;
  Tokens run;
  for (;;) {
    auto token = lex.GetToken(stream);
    run.tokens += Render(*token);
    run.offsets.push_back(static_cast<size_t>(stream.Position() / 2));
    if (token->TokenType() == ttEOF) return run;
  }
}

struct Case {
  const char16_t* input;
  const char* tokens;
};

TEST(WebHTMLLex, TokenTable) {
  const Case cases[] = {
      {u"", "$"},
      {u"Hello  \r\n world", "[Hello][ ][world]$"},
      {u"\t\r\n", "[ ]$"},
      {u"a<b>c", "[a]<b>[c]$"},
      {u"<A HREF='x.htm' Target=_top>", "<A HREF=x.htm@9 Target=_top@23>$"},
      {u"<img src=pic.gif alt>", "<img src=pic.gif@9>$"},
      {u"<br />", "<br></br>$"},
      {u"<br/>", "<br/>$"},
      {u"<a href=\"x\"/>z", "<a href=x@9></a>[z]$"},
      {u"<a href=x/>", "<a href=x/@8>$"},
      {u"<a / href=x>", "<a href=x@10>$"},
      {u"</p >", "</p>$"},
      // Quotes of the other kind and ">" are ordinary inside a quoted value.
      {u"<a title=\"x>'y\" alt='p>\"q'>", "<a title=x>'y@10 alt=p>\"q@21>$"},
      // A line break ends a quoted value; the rest of the line is more attributes.
      {u"<a title=\"one\ntwo=2 three\">", "<a title=one@10 two=2@18>$"},
      {u"<a href='u.htm'>", "<a href=u.htm@9>$"},
      {u"<a href=u.htm>", "<a href=u.htm@8>$"},
      {u"<a href= u.htm>", "<a href=u.htm@9>$"},
      // Later duplicates replace the first line in place; an empty value removes it.
      {u"<a HREF=1 x=3 href=2>", "<a href=2@19 x=3@12>$"},
      {u"<a HREF=1 x=3 Href=>", "<a x=3@12>$"},
      // A quoted name may hold "="; the list then knows the line by the text before it.
      {u"<a 'k=v'=1 k=2>", "<a k=2@13>$"},
      {u"<!-- note -->", "<!--     note --@0>$"},
      {u"<!--x-->y", "<!-->[y]$"},
      {u"<!-- <a href=x> -->z", "<!--     <a href=x> --@0>[z]$"},
      {u"<!-- open", "<!--     ope@0>$"},
      {u"<!DOCTYPE html>", "[ ][html>]$"},
      {u"<?xml version='1.0'?>", "<?xml version=1.0@15>$"},
      {u"< p>", "<>$"},
      {u"<", "$"},
      {u"x<abc", "[x]$"},
      {u"<a href='abc", "<a href=ab@9>$"},
      {u"/", "[/]$"},
      {u"a /> b", "[a][ ][/>][ ][b]$"},
      {u"/<b>", "[/]<b>$"},
      {u"a/>b", "[a/>b]$"},
      // Characters above U+00FF are never spaces or delimiters; a letter there opens a tag.
      {u"\u00A0<\u4E2D a=\u3000>", "[\u00A0]<\u4E2D a=\u3000@6>$"},
      {u"<\u00D7>", "[>]$"},
  };
  for (const Case& c : cases) {
    const std::u16string_view input(c.input);
    SCOPED_TRACE(fw::ToUtf8(input));
    EXPECT_EQ(ReadFromMemory(input).tokens, c.tokens);
  }
}

// Tags of many attributes take an index by name instead of a search per attribute; the rules
// (a later duplicate replaces the earlier line in place, an empty value removes it, a name
// removed and given again goes last) must not change with the number of attributes.
TEST(WebHTMLLex, LongTagsKeepTheDuplicateRules) {
  std::mt19937 random(20261213);
  const char* const names[] = {"a", "A", "b", "B", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n",
                               "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "Z", "href", "HREF"};
  for (const int attributes : {3, 15, 17, 40, 300}) {
    SCOPED_TRACE(attributes);
    std::string tag = "<t";
    std::vector<std::pair<std::string, std::string>> model;
    for (int i = 0; i < attributes; ++i) {
      std::string name = names[random() % std::size(names)];
      if (attributes >= 40) name += std::to_string(random() % (attributes / 4));
      const std::string value = random() % 5 == 0 ? "" : std::to_string(i);
      tag += " " + name + "=\"" + value + "\"";
      const auto same = [&](const auto& line) {
        return std::equal(line.first.begin(), line.first.end(), name.begin(), name.end(),
                          [](char x, char y) { return std::toupper(x) == std::toupper(y); });
      };
      const auto found = std::find_if(model.begin(), model.end(), same);
      if (value.empty()) {
        if (found != model.end()) model.erase(found);
      } else if (found != model.end()) {
        found->second = value;
      } else {
        model.emplace_back(name, value);
      }
    }
    tag += ">";
    std::string expected = "<t";
    for (const auto& [name, value] : model) expected += " " + name + "=" + value;
    expected += ">$";

    TWebHTMLLex lex;
    const String text = fw::FromUtf8(tag);
    TWebTextCursor cursor(text);
    std::string read;
    for (;;) {
      auto token = lex.GetToken(cursor);
      read += Render(*token, false);
      if (token->TokenType() == ttEOF) break;
    }
    // Names compare without regard to case; the model keeps the first spelling, the tokenizer
    // the latest, so both sides are compared in upper case.
    std::transform(read.begin(), read.end(), read.begin(), [](unsigned char c) { return std::toupper(c); });
    std::transform(expected.begin(), expected.end(), expected.begin(), [](unsigned char c) { return std::toupper(c); });
    EXPECT_EQ(read, expected);
  }
}

TEST(WebHTMLLex, NulCharactersAreInput) {
  // The table above holds C strings, which end at U+0000; these inputs carry it in the middle.
  const std::pair<String, std::string> cases[] = {
      {String(u"a\0b \0", 5), "[ab][ ]$"},
      {String(u"\0 x", 3), "[ ][x]$"},
      {String(u"\0<p>", 4), "<p>$"},
      {String(u"<a hr\0ef='x\0y'>", 15), "<a href=xy@10>$"},
  };
  for (const auto& [input, tokens] : cases) {
    SCOPED_TRACE(tokens);
    EXPECT_EQ(ReadFromMemory(input).tokens, tokens);
    EXPECT_EQ(ReadFromStream(input).tokens, tokens);
  }
}

TEST(WebHTMLLex, EndOfInputRepeatsAndNeverMoves) {
  const String text = u"<p>x";
  TWebTextCursor cursor(text);
  TWebHTMLLex lex;
  while (lex.GetToken(cursor)->TokenType() != ttEOF) {
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(lex.GetToken(cursor)->TokenType(), ttEOF);
    EXPECT_EQ(cursor.Offset(), text.size());
  }
}

TEST(WebTagToken, AttributeLookupPositionsAndClone) {
  const String text = u"<A HREF='x.htm' Target=_top>";
  TWebTextCursor cursor(text);
  TWebHTMLLex lex;
  auto token = lex.GetToken(cursor);
  ASSERT_EQ(token->TokenType(), ttTAG);
  auto& tag = static_cast<TWebTagToken&>(*token);
  EXPECT_EQ(tag.Attributes().Values(u"href"), u"x.htm");
  EXPECT_EQ(tag.Attributes().IndexOfName(u"href"), 0);
  EXPECT_EQ(tag.Position(u"target"), 23);
  EXPECT_THROW(tag.GetPosition(u"alt"), fw::EListError);

  tag.SetPosition(u"alt", 5);  // absent: nothing happens
  tag.SetPosition(u"href", 42);
  EXPECT_EQ(tag.GetPosition(u"HREF"), 42);

  auto copy = tag.Clone();
  ASSERT_EQ(copy->TokenType(), ttTAG);
  EXPECT_EQ(Render(*copy), "<A HREF=x.htm@42 Target=_top@23>");
  tag.Attributes().Clear();  // the copy owns its own lines
  EXPECT_EQ(static_cast<TWebTagToken&>(*copy).Attributes().Count(), 2);

  EXPECT_EQ(TWebEofToken().Clone()->TokenType(), ttEOF);
  EXPECT_EQ(Render(*TWebTextToken(u"w").Clone()), "[w]");
}

TEST(WebLex, BaseClassHasNoTokenReader) {
  TWebLex base;
  const String text = u"x";
  TWebTextCursor cursor(text);
  fw::TMemoryStream stream;
  EXPECT_THROW(base.GetToken(cursor), fw::EAbstractError);
  EXPECT_THROW(base.GetToken(stream), fw::EAbstractError);
  EXPECT_EQ(base.GetDelimiters(), kWebSpaces);
  EXPECT_EQ(TWebHTMLLex().GetDelimiters(), kWebSpaces + TWebCharSet(u"<=>"));
}

TEST(WebLex, StreamSkipSpacesAndOddTail) {
  fw::TMemoryStream stream;
  Fill(stream, u" \t\r\nab");
  TWebLex::SkipSpaces(stream);
  EXPECT_EQ(stream.Position(), 8);

  // A lone byte after the last code unit is not a character and ends the input.
  stream.SetPosition(stream.Size());
  const uint8_t tail = 'c';
  stream.WriteBuffer(&tail, 1);
  stream.SetPosition(8);
  TWebHTMLLex lex;
  EXPECT_EQ(Render(*lex.GetToken(stream)), "[ab]");
  EXPECT_EQ(stream.Position(), 12);
  EXPECT_EQ(lex.GetToken(stream)->TokenType(), ttEOF);
  EXPECT_EQ(stream.Position(), 12);
}

String LoadFixture(const char* name) {
  std::ifstream file(std::string(KAL_TEST_FIXTURES_DIR) + "/html/" + name, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return fw::FromAnsi(bytes.str());
}

// Tag tokens only, one per line; the page's text words do not matter here.
std::string TagsOf(const String& page) {
  TWebHTMLLex lex;
  TWebTextCursor cursor(page);
  std::string out;
  for (;;) {
    auto token = lex.GetToken(cursor);
    if (token->TokenType() == ttEOF) return out;
    if (token->TokenType() != ttTAG) continue;
    const auto& tag = static_cast<const TWebTagToken&>(*token);
    // Every recorded value stands in the page exactly where its position says.
    for (int i = 0; i < tag.Attributes().Count() && tag.TokenText() != u"!--"; ++i) {
      const String value = tag.Attributes().ValueFromIndex(i);
      const auto at = static_cast<size_t>(tag.Attributes().Integers(i));
      EXPECT_EQ(page.substr(at, value.size()), value) << fw::ToUtf8(tag.Attributes().Strings(i));
    }
    out += Render(*token, false) + "\n";
  }
}

TEST(WebHTMLLex, RealPages) {
  const std::pair<const char*, const char*> fixtures[] = {
      {"frames.htm",
       "<HTML>\n<HEAD>\n<TITLE>\n</TITLE>\n</HEAD>\n<FRAMESET COLS=20%,*>\n"
       "<FRAME SRC=menu.htm NAME=menu>\n"
       "<FRAME src=main.htm#top name=main scrolling=auto>\n"
       "<NOFRAMES>\n<BODY>\n<A HREF=noframes.htm>\n</A>\n</BODY>\n</NOFRAMES>\n</FRAMESET>\n"
       "</HTML>\n"},
      {"applet.htm",
       "<html>\n<body background=img/bg.gif bgcolor=#ffffff>\n"
       "<applet code=Clock.class codebase=classes/ width=100 height=50>\n</applet>\n"
       "<APPLET CODEBASE=../java/ CODE=Ticker.class WIDTH=300>\n"
       "<param name=speed value=5>\n</APPLET>\n</body>\n</html>\n"},
      {"links.htm",
       "<html>\n<head>\n<link rel=stylesheet href=style.css?v=2 type=text/css>\n"
       "<script src=js/site.js>\n</script>\n"
       "<!--     <a href=\"commented.htm\">hidden</a> and <img src=hidden.gif> -->\n"
       "</head>\n<body>\n<p>\n<a href=page.htm#section-2>\n</a>\n"
       "<A HREF=search.cgi?q=a+b&amp;lang=cs>\n</A>\n"
       "<a href=http://example.test/a%20b/index.htm?x=1#frag>\n</a>\n<br/>\n"
       "<img src=pics/logo.gif alt=Logo &quot;K&quot; width=88>\n<br>\n</br>\n"
       "<form action=post.cgi>\n<input type=text name=Email value=you@example.test>\n"
       "<input type=submit>\n</form>\n</body>\n</html>\n"},
  };
  for (const auto& [name, tags] : fixtures) {
    SCOPED_TRACE(name);
    const String page = LoadFixture(name);
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(TagsOf(page), tags);
  }
}

// The fixture pages and noise built from the characters the tokenizer's rules care about.
std::vector<String> DifferentialInputs() {
  std::vector<String> inputs;
  for (const char* name : {"frames.htm", "applet.htm", "links.htm"}) inputs.push_back(LoadFixture(name));
  const char16_t alphabet[] = {u'<', u'>', u'/',    u'=',    u'"',    u'\'',   u' ', u'\n',
                               u'\r', u'!', u'-',    u'?',    u'a',    u'B',    u'1', u'\0',
                               u'\t', u'x', u'\u00E9', u'\u4E2D', char16_t{0xD800}, u'\u00D7'};
  std::mt19937 random(20240611);
  for (int i = 0; i < 3000; ++i) {
    String text(random() % 48, u' ');
    for (auto& c : text) c = alphabet[random() % std::size(alphabet)];
    inputs.push_back(text);
  }
  return inputs;
}

// The memory reader must match the one-unit-per-read stream reader token for token and position
// for position, on pages and on noise built from the characters the rules care about.
TEST(WebHTMLLex, MemoryReaderMatchesStreamReader) {
  for (const String& input : DifferentialInputs()) {
    const Tokens memory = ReadFromMemory(input);
    const Tokens stream = ReadFromStream(input);
    ASSERT_EQ(memory.tokens, stream.tokens) << fw::ToUtf8(input);
    ASSERT_EQ(memory.offsets, stream.offsets) << fw::ToUtf8(input);
  }
}

// All tokens read into one kept token, by the tokenizer itself or (`generic`) by the base class,
// which copies each new token into it.
Tokens ReadIntoOneToken(std::u16string_view text, bool fromStream, bool generic) {
  fw::TMemoryStream stream;
  Fill(stream, text);
  TWebTextCursor cursor(text);
  TWebHTMLLex lex;
  TWebTagToken token;
  Tokens run;
  for (;;) {
    if (fromStream) {
      if (generic) lex.TWebLex::GetToken(stream, token);
      else lex.GetToken(stream, token);
    } else {
      if (generic) lex.TWebLex::GetToken(cursor, token);
      else lex.GetToken(cursor, token);
    }
    run.tokens += Render(token);
    // Only tags show their lines; any other kind must have none left over.
    if (token.TokenType() != ttTAG && token.Attributes().Count() != 0) run.tokens += "(lines)";
    run.offsets.push_back(fromStream ? static_cast<size_t>(stream.Position() / 2) : cursor.Offset());
    if (token.TokenType() == ttEOF) return run;
  }
}

// A kept token must come out of every call exactly as a new one would, whatever the tokens
// before it left in its text and attribute lines.
TEST(WebHTMLLex, KeptTokenMatchesNewTokens) {
  // Fewer lines than the tag before, a duplicate removed ahead of left-over lines, a comment
  // and a text token after a tag with lines.
  const String reuse = u"<a x=1 y=2 z='3'><b X=4 q=5 x=><i 'k=v'=1><!-- c -->w<br />";
  EXPECT_EQ(ReadIntoOneToken(reuse, false, false).tokens,
            "<a x=1@5 y=2@9 z=3@14><b q=5@26><i k=v=1@0><!--     c --@0>[w]<br></br>$");
  std::vector<String> inputs = DifferentialInputs();
  inputs.push_back(reuse);
  for (const String& input : inputs) {
    const Tokens expected = ReadFromMemory(input);
    for (const bool fromStream : {false, true}) {
      for (const bool generic : {false, true}) {
        const Tokens kept = ReadIntoOneToken(input, fromStream, generic);
        ASSERT_EQ(kept.tokens, expected.tokens) << fw::ToUtf8(input) << fromStream << generic;
        ASSERT_EQ(kept.offsets, expected.offsets) << fw::ToUtf8(input) << fromStream << generic;
      }
    }
  }
}

}  // namespace
}  // namespace kal
