// The HTTP date reader: a small lexer (words, numbers, single characters) and the fixed order in
// which a date's fields are read from its tokens.
#include "transfer/HttpDate.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace kal {

using fw::String;

namespace {

// Splits text into three kinds of token: words (a letter or underscore, then letters and digits),
// runs of digits, and single other characters. Any character at or below a space is skipped. It
// holds a view, so the text must outlive the lexer.
class TDateLexer {
 public:
  explicit TDateLexer(std::u16string_view text) : FText(text) {}

  enum TKind : uint8_t { tkEnd, tkWord, tkNumber, tkOther };
  struct TToken {
    TKind Kind = tkEnd;
    std::u16string_view Text;
  };

  // At the end of the text it returns a tkEnd token with empty text, and it keeps doing so on
  // further calls. The reader can therefore call Next past the end without a check. For example,
  // "Sun, 06" gives the word "Sun", then ",", then the number "06".
  TToken Next() {
    while (FPos < FText.size() && FText[FPos] <= u' ') ++FPos;
    if (FPos >= FText.size()) return {};
    const size_t start = FPos;
    const char16_t c = FText[FPos];
    if (IsLetter(c)) {
      while (FPos < FText.size() && (IsLetter(FText[FPos]) || IsDigit(FText[FPos]))) ++FPos;
      return {tkWord, FText.substr(start, FPos - start)};
    }
    if (IsDigit(c)) {
      while (FPos < FText.size() && IsDigit(FText[FPos])) ++FPos;
      return {tkNumber, FText.substr(start, FPos - start)};
    }
    ++FPos;
    return {tkOther, FText.substr(start, 1)};
  }

 private:
  static bool IsLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
  }
  static bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

  std::u16string_view FText;
  size_t FPos = 0;
};

bool Is(const TDateLexer::TToken& token, char16_t c) {
  // Reading Text[0] is in range: a tkOther token is always one character long, and the Kind test
  // rejects the empty tkEnd token first.
  return token.Kind == TDateLexer::tkOther && token.Text[0] == c;
}

// The value of a number token, capped so that an absurd run of digits cannot overflow.
bool NumberOf(const TDateLexer::TToken& token, uint32_t& value) {
  if (token.Kind != TDateLexer::tkNumber) return false;
  uint64_t v = 0;
  // Capping at 1,000,000 keeps v*10+9 far below the uint64_t limit. Any capped value also fails
  // the range checks below.
  for (char16_t c : token.Text) v = std::min<uint64_t>(v * 10 + (c - u'0'), 1'000'000);
  value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

fw::TDateTime ParseHttpDate(const String& Text) {
  static constexpr std::u16string_view kMonths[12] = {u"Jan", u"Feb", u"Mar", u"Apr",
                                                      u"May", u"Jun", u"Jul", u"Aug",
                                                      u"Sep", u"Oct", u"Nov", u"Dec"};
  TDateLexer lexer(Text);
  lexer.Next();  // the weekday, or a header name
  // With "Date: Sun, 06 ...", the header name and ":" are passed over to reach "Sun". The next
  // token, ",", is then skipped, so day reads "06". Without a header, this token is the "," after
  // the weekday, and the next line replaces it with "06".
  auto token = lexer.Next();
  if (Is(token, u':')) token = lexer.Next();
  token = lexer.Next();
  if (Is(token, u',')) token = lexer.Next();

  uint32_t day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (!NumberOf(token, day)) return 0;
  token = lexer.Next();
  if (Is(token, u'-')) token = lexer.Next();
  // 13 marks "no month name matched" and is rejected by the range check below.
  uint32_t month = 13;
  for (uint32_t i = 0; i < 12; ++i) {
    if (token.Kind == TDateLexer::tkWord && fw::SameAscii(token.Text, kMonths[i])) month = i + 1;
  }
  token = lexer.Next();
  if (Is(token, u'-')) token = lexer.Next();
  if (!NumberOf(token, year)) return 0;
  // A two-digit year is taken as 19xx: "94" gives 1994, and "05" gives 1905.
  if (year < 100) year += 1900;
  if (!NumberOf(lexer.Next(), hour)) return 0;
  token = lexer.Next();
  if (Is(token, u':')) token = lexer.Next();
  if (!NumberOf(token, minute)) return 0;
  token = lexer.Next();
  if (Is(token, u':')) token = lexer.Next();
  if (!NumberOf(token, second)) return 0;

  if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
  fw::TDateTime date = 0;
  fw::TDateTime time = 0;
  // These bounds are checked before the uint16_t casts, so no value can wrap around. TryEncodeDate
  // then rejects days that do not exist, such as 31 April.
  if (year > 9999 || hour > 23 || minute > 59 || second > 59) return 0;
  if (!fw::TryEncodeDate(static_cast<uint16_t>(year), static_cast<uint16_t>(month),
                         static_cast<uint16_t>(day), date) ||
      !fw::TryEncodeTime(static_cast<uint16_t>(hour), static_cast<uint16_t>(minute),
                         static_cast<uint16_t>(second), 0, time)) {
    return 0;
  }
  return fw::ComposeDateTime(date, time);
}

}  // namespace kal
