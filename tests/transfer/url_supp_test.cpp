/*
 * Tests the URL functions. They split a URL into nine parts, decide whether it is local, extract
 * its host and file name, and reduce web links to a comparison form. They also percent-encode and
 * decode text and crack a URL into 8-bit parts. Most tests loop over tables of input and expected
 * output under SCOPED_TRACE, so a failure names the URL it came from.
 */
#include "transfer/URLSupp.h"

#include <gtest/gtest.h>

namespace kal {
namespace {

struct ParseCase {
  const char16_t* Url;
  TURLParts Expected;
};

// Field order: protocol, host, port, user name, password, path, file name, parameters, fragment.
TEST(ParseURL, SplitsIntoNineParts) {
  // Without a scheme the host fields stay empty and backslashes become slashes; a host with no
  // path gets "/". An empty password or user name drops both, and the port stays text, so "x"
  // passes. An "=" ends the file name even inside the path. A bare name with no slash keeps its
  // "#" part in the file name, and an empty URL leaves every field empty.
  const ParseCase cases[] = {
      {u"http://host/dir/sub/page.html?x=1&y=2#top",
       {u"http", u"host", u"", u"", u"", u"/dir/sub/", u"page.html", u"?x=1&y=2", u"top"}},
      {u"http://host", {u"http", u"host", u"", u"", u"", u"/", u"", u"", u""}},
      {u"http://host/", {u"http", u"host", u"", u"", u"", u"/", u"", u"", u""}},
      {u"http://host/dir/", {u"http", u"host", u"", u"", u"", u"/dir/", u"", u"", u""}},
      {u"http://host:8080/a/b.cgi?q=1",
       {u"http", u"host", u"8080", u"", u"", u"/a/", u"b.cgi", u"?q=1", u""}},
      {u"ftp://user:pw@host:x/f", {u"ftp", u"host", u"x", u"user", u"pw", u"/", u"f", u"", u""}},
      {u"ftp://:pw@host/f", {u"ftp", u"host", u"", u"", u"", u"/", u"f", u"", u""}},
      {u"ftp://user@host/f", {u"ftp", u"host", u"", u"user", u"", u"/", u"f", u"", u""}},
      {u"http://host/page.html#sect", {u"http", u"host", u"", u"", u"", u"/", u"page.html", u"", u"sect"}},
      {u"http://host/cgi?x=1#a", {u"http", u"host", u"", u"", u"", u"/", u"cgi", u"?x=1", u"a"}},
      {u"http://host/a/b=c/d", {u"http", u"host", u"", u"", u"", u"/a/", u"b", u"=c/d", u""}},
      {u"http://[::1]:8080/x", {u"http", u"[::1]", u"8080", u"", u"", u"/", u"x", u"", u""}},
      {u"C:\\Data\\sub\\file.txt", {u"", u"", u"", u"", u"", u"C:/Data/sub/", u"file.txt", u"", u""}},
      {u"dir/page.htm?x=1#frag", {u"", u"", u"", u"", u"", u"dir/", u"page.htm", u"?x=1", u"frag"}},
      {u"page.htm#frag", {u"", u"", u"", u"", u"", u"", u"page.htm#frag", u"", u""}},
      {u"file:///C:/x/y.txt", {u"file", u"", u"", u"", u"", u"/C:/x/", u"y.txt", u"", u""}},
      {u"", {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(fw::ToUtf8(c.Url));
    const TURLParts p = ParseURL(c.Url);
    const TURLParts& e = c.Expected;
    EXPECT_EQ(p.Protocol, e.Protocol);
    EXPECT_EQ(p.Host, e.Host);
    EXPECT_EQ(p.Port, e.Port);
    EXPECT_EQ(p.UserName, e.UserName);
    EXPECT_EQ(p.Password, e.Password);
    EXPECT_EQ(p.Path, e.Path);
    EXPECT_EQ(p.FileName, e.FileName);
    EXPECT_EQ(p.Parameters, e.Parameters);
    EXPECT_EQ(p.Fragment, e.Fragment);
  }
}

TEST(URLSupp, LocalUrlsHostsAndFileNames) {
  for (const char16_t* url : {u"C:\\Data\\file.txt", u"/home/a/b.html", u"file:///C:/x/y.txt",
                              u"FILE://server/share", u"http://LocalHost/x", u"http://127.0.0.1:81/"}) {
    EXPECT_TRUE(IsLocalURL(url)) << fw::ToUtf8(url);
  }
  for (const char16_t* url : {u"http://host/", u"ftp://localhost.example/", u"https://127.0.0.2/"}) {
    EXPECT_FALSE(IsLocalURL(url)) << fw::ToUtf8(url);
  }

  EXPECT_EQ(GetURLHost(u"http://user:pw@www.example.org:8080/a"), u"www.example.org");
  EXPECT_EQ(ExtractURLFileName(u"http://host/dir/setup.exe"), u"setup.exe");
  EXPECT_EQ(ExtractURLFileName(u"C:\\dir\\f.txt"), u"f.txt");
  // A drive letter without a slash still ends at the colon, and a URL ending in a slash has no
  // file name.
  EXPECT_EQ(ExtractURLFileName(u"c:f.txt"), u"f.txt");
  EXPECT_EQ(ExtractURLFileName(u"plain"), u"plain");
  EXPECT_EQ(ExtractURLFileName(u"http://host/dir/"), u"");
}

// For http, in any case, the port, user name, password and fragment are dropped and escapes are
// decoded. Parameters stay only when KeepParams is true. The https and file cases keep their port
// and fragment but are still decoded, as %2F shows.
TEST(CanonicalURL, ReducesWebLinksToTheirComparisonForm) {
  const struct {
    const char16_t* Url;
    bool KeepParams;
    const char16_t* Expected;
  } cases[] = {
      {u"http://host:8080/dir/page.html?a=1&b=2#x", true, u"http://host/dir/page.html?a=1&b=2"},
      {u"http://host:8080/dir/page.html?a=1&b=2#x", false, u"http://host/dir/page.html"},
      {u"HTTP://user:pw@Host/a%20b.html", true, u"HTTP://Host/a b.html"},
      {u"ftp://host/pub/f.zip", true, u"ftp://host/pub/f.zip"},
      // A "#" followed by "&" belongs to a parameter value; the fragment starts at a later "#".
      {u"http://h/p?a=#1&b=2#frag", true, u"http://h/p?a=#1&b=2"},
      {u"http://h/p?a=#1&b=2", true, u"http://h/p?a=#1&b=2"},
      {u"http://h/p#only", true, u"http://h/p"},
      {u"https://h:444/a%2Fb?x#y", true, u"https://h:444/a/b?x#y"},
      {u"file:///C:/a%20b.htm", true, u"file:///C:/a b.htm"},
      {u"http://h:bad/x%41", true, u"http://h:bad/xA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fw::ToUtf8(c.Url));
    EXPECT_EQ(CanonicalURL(c.Url, c.KeepParams), c.Expected);
  }
}

// Letters, digits and !$'()*-.@_ pass unchanged. A space takes the given replacement. Every other
// character becomes "%" and two uppercase hex digits of its byte in the 8-bit code page.
TEST(URLEncode, EscapesAllButTheSafeCharacters) {
  EXPECT_EQ(URLEncode(u"a b/c?d=e&f", u"%20"), u"a%20b%2Fc%3Fd%3De%26f");
  EXPECT_EQ(URLEncode(u"a b c", u"+"), u"a+b+c");
  EXPECT_EQ(URLEncode(u"AZaz09!$'()*-.@_", u"+"), u"AZaz09!$'()*-.@_");
  EXPECT_EQ(URLEncode(u"\"#%+,:;<>[]^`{|}~\\", u"+"),
            u"%22%23%25%2B%2C%3A%3B%3C%3E%5B%5D%5E%60%7B%7C%7D%7E%5C");
  EXPECT_EQ(URLEncode(u"\u00E9\n\x7F", u"+"), u"%E9%0A%7F");
  // Outside the 8-bit code page: escaped as its replacement, never copied by its low byte.
  EXPECT_EQ(URLEncode(u"\u0141\u4E2D", u"+"), u"%3F%3F");
}

// "+" becomes a space and %XX becomes one character of that value, with no UTF-8 joining, so
// %C3%A9 stays two characters. The table fixes the edges: "100%" gives "100 ", "%4" gives the
// character 4, and "%4x" and "%2G" are copied as they are.
TEST(URLDecode, DecodesEscapesAndNeverReadsPastTheEnd) {
  const std::pair<std::u16string_view, std::u16string_view> cases[] = {
      {u"a+b%20c", u"a b c"},
      {u"100%", u"100 "},
      {u"%%", u"%"},
      {u"%2G", u"%2G"},
      {u"x%41y", u"xAy"},
      {u"page%2Ehtm", u"page.htm"},
      {u"%4", u"\x04"},
      {u"%4x", u"%4x"},
      {u"%C3%A9", u"\u00C3\u00A9"},
      {u"%e9", u"\u00E9"},
      {u"\u4E2D+", u"\u4E2D "},
      {u"", u""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(URLDecode(text), expected) << fw::ToUtf8(text);
  }
  // A character with code 0 ends the text, also right after a "%".
  EXPECT_EQ(URLDecode(std::u16string_view(u"ab\0cd", 5)), u"ab");
  EXPECT_EQ(URLDecode(std::u16string_view(u"a%\0%41", 6)), u"a ");
  EXPECT_EQ(URLDecode(std::u16string_view(u"a%4\0", 4)), u"a\x04");
  // Views that end inside a longer buffer must not look beyond their end.
  const std::u16string_view buffer = u"x%41";
  EXPECT_EQ(URLDecode(buffer.substr(0, 2)), u"x ");
  EXPECT_EQ(URLDecode(buffer.substr(0, 3)), u"x\x04");
}

// CrackURL fills TCrackedURL with 8-bit text. ExtraInfo keeps query and fragment together, a
// missing port is taken from the scheme, and characters outside the code page become "?". A URL
// with no scheme fails and clears the parts. A port above 65535 also fails, but the host already
// read stays in place.
TEST(CrackURL, GivesEightBitPartsAndTheCrackersResult) {
  TCrackedURL parts;
  ASSERT_TRUE(CrackURL(u"https://u:p@host/d/f.exe?v=1#x", 0, parts));
  EXPECT_EQ(parts.Scheme, "https");
  EXPECT_EQ(parts.HostName, "host");
  EXPECT_EQ(parts.UserName, "u");
  EXPECT_EQ(parts.Password, "p");
  EXPECT_EQ(parts.UrlPath, "/d/f.exe");
  EXPECT_EQ(parts.ExtraInfo, "?v=1#x");
  EXPECT_EQ(parts.Port, 443);

  ASSERT_TRUE(CrackURL(u"http://h/caf\u00E9/\u4E2D", 0, parts));
  EXPECT_EQ(parts.UrlPath, "/caf\xE9/?");
  EXPECT_EQ(parts.Port, 80);

  EXPECT_FALSE(CrackURL(u"C:\\local\\file.txt", 0, parts));
  EXPECT_EQ(parts.Scheme, "");
  EXPECT_EQ(parts.UrlPath, "");
  EXPECT_FALSE(CrackURL(u"http://host:99999/", 0, parts));
  EXPECT_EQ(parts.HostName, "host");
}

}  // namespace
}  // namespace kal
