/*
 * Tests of the cookie helpers on raw header blocks and cookie lists: GetHeaderValues gathers the
 * values of matching header lines, ParseCookies turns Set-Cookie lines into list entries,
 * CookieRequestHeader builds the outgoing Cookie line and AddText merges text into a list. Joined
 * flattens a list into one comparable string, and Block adds the two trailing NULs of a real
 * header block.
 */
#include "transfer/Cookies.h"

#include <gtest/gtest.h>

using namespace kal;
using kal::fw::String;
using namespace std::string_literals;

namespace {

// Entries are joined with "|", so a list holding A=1 and B=2 reads "A=1|B=2" and an empty list
// reads as an empty string.
String Joined(const TCookiesList& list) {
  String out;
  for (int i = 0; i < list.Count(); ++i) out += (i ? u"|" : u"") + list.Strings(i);
  return out;
}

// A raw header block as the internet client hands it over: CR LF lines, NUL at the end.
String Block(std::u16string_view lines) { return String(lines) + String(2, u'\0'); }

}  // namespace

TEST(Cookies, GetHeaderValuesMatchesPrefixWithoutRegardToCase) {
  // Values are joined with "; ". The indented lower-case line still matches and keeps its trailing
  // space, and the NUL inside the literal ends a line as CR LF does, so 4 and 5 come out apart.
  const String headers = Block(
      u"HTTP/1.1 200 OK\r\nX-A: 1\r\n  x-a: two \r\nX-A:\r\nX-A: \r\nX-Ab: 3\r\nX-A: 4\0X-A: 5"s);
  // "X-A: " alone is not longer than the prefix; "X-Ab: 3" does not begin with it.
  EXPECT_EQ(GetHeaderValues(headers, u"X-A: "), u"1; two ; 4; 5");
  EXPECT_EQ(GetHeaderValues(headers, u"Nothing: "), u"");
  // A block without trailing NULs keeps its last character.
  EXPECT_EQ(GetHeaderValues(u"X-A: 12", u"X-A: "), u"12");
  // A lone LF does not end a line.
  EXPECT_EQ(GetHeaderValues(u"X-A: 1\nX-A: 2\r\n", u"X-A: "), u"1\nX-A: 2");
}

// With deleteEx set, path, expires, Path and Domain entries are dropped while Max-Age and secure
// stay; a double-quoted value keeps its ";", empty parts between ";;" vanish, and "Set-Cookie:"
// without the space is no match.
TEST(Cookies, ParseCookiesTable) {
  const struct {
    std::u16string_view headers;
    bool deleteEx;
    std::u16string_view entries;
  } cases[] = {
      {u"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", true, u""},
      {u"Set-Cookie: A=1; path=/\r\nSet-Cookie: B=2; expires=Wed, 09 Jun 2021 10:18:14 GMT\r\n",
       true, u"A=1|B=2"},
      {u"Set-Cookie: A=1; path=/\r\nSet-Cookie: B=2; expires=Wed, 09 Jun 2021 10:18:14 GMT\r\n",
       false, u"A=1|path=/|B=2|expires=Wed, 09 Jun 2021 10:18:14 GMT"},
      {u"set-cookie: A=1\r\n", true, u"A=1"},
      {u"Set-Cookie:A=1\r\n", true, u""},
      {u"Set-Cookie: \r\n", true, u""},
      {u"Set-Cookie: q=\"a;b\"; Max-Age=5; secure\r\n", true, u"q=\"a;b\"|Max-Age=5|secure"},
      {u"Set-Cookie: q='open;to end\r\n", true, u"q='open;to end"},
      {u"Set-Cookie: A=1 ;;  B=2  \r\n", false, u"A=1 |B=2  "},
      {u"Set-Cookie: Path=/; Domain=x; A=1\r\n", true, u"A=1"},
  };
  for (const auto& c : cases) {
    TCookiesList list;
    ParseCookies(Block(c.headers), list, c.deleteEx);
    EXPECT_EQ(Joined(list), c.entries) << kal::fw::ToUtf8(c.headers);
  }
}

// The whole parse counts as one change: two cookies arrive, yet OnChange fires once.
TEST(Cookies, ParseCookiesNotifiesObserversOnce) {
  TCookiesList list;
  int changes = 0;
  list.OnChange = kal::fw::TNotifyEvent::FromFunction([&](kal::fw::TObject*) { ++changes; });
  ParseCookies(Block(u"Set-Cookie: A=1; B=2; path=/\r\n"), list, true);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(Joined(list), u"A=1|B=2");
}

// Only lower-case path= and expires= entries are left out, while Path= and Domain= go out as they
// are. Text is narrowed to single bytes, so U+00E9 becomes 0xE9 and U+0165 becomes "?".
TEST(Cookies, RequestHeaderSkipsOnlyExactLowerCaseAttributes) {
  const struct {
    std::u16string_view entries;
    const char* header;
  } cases[] = {
      {u"A=1\r\nPath=/\r\npath=/\r\nexpires=x\r\nDomain=d\r\nsecure", "Cookie: A=1; Path=/; Domain=d; secure"},
      {u"expires=x", "Cookie: "},
      {u"path=/\r\nB=\u00e9\u0165", "Cookie: B=\xe9?"},
  };
  for (const auto& c : cases) {
    TCookiesList list;
    list.SetText(String(c.entries));
    EXPECT_EQ(CookieRequestHeader(list), c.header);
  }
}

// "A=2" replaces "a=1" in its place, names matching without regard to case; new names and bare
// words such as httponly are appended, a lone LF also separates entries, and empty text adds
// nothing.
TEST(Cookies, AddTextReplacesByNameOrAppends) {
  TCookiesList list;
  list.SetText(u"a=1\r\nsecure\r\nc=3");
  list.AddText(u"A=2\r\nB=3\nhttponly");
  EXPECT_EQ(Joined(list), u"A=2|secure|c=3|B=3|httponly");
  list.AddText(u"");
  EXPECT_EQ(list.Count(), 5);
}
