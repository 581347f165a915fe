#include "platform/internet/InternetUrl.h"

#include <gtest/gtest.h>

#include "platform/base/LastError.h"

namespace kal::platform {
namespace {

using fw::String;

struct CrackCase {
  const char16_t* Url;
  uint32_t Flags;
  const char16_t* Scheme;
  TInternetScheme Number;
  const char16_t* Host;
  uint16_t Port;
  const char16_t* User;
  const char16_t* Password;
  const char16_t* Path;
  const char16_t* Extra;
};

TEST(InternetCrackUrl, SplitsUrlsIntoTheirParts) {
  const CrackCase cases[] = {
      {u"http://host/dir/page.html?x=1#top", 0, u"http", INTERNET_SCHEME_HTTP, u"host", 80, u"", u"",
       u"/dir/page.html", u"?x=1#top"},
      {u"HTTP://Host", 0, u"HTTP", INTERNET_SCHEME_HTTP, u"Host", 80, u"", u"", u"", u""},
      {u"http://host#frag", 0, u"http", INTERNET_SCHEME_HTTP, u"host", 80, u"", u"", u"", u"#frag"},
      {u"https://user:p@ss@host:8443/a", 0, u"https", INTERNET_SCHEME_HTTPS, u"host", 8443, u"user",
       u"p@ss", u"/a", u""},
      {u"http://u@h/", 0, u"http", INTERNET_SCHEME_HTTP, u"h", 80, u"u", u"", u"/", u""},
      {u"ftp://h/pub/f.zip", 0, u"ftp", INTERNET_SCHEME_FTP, u"h", 21, u"", u"", u"/pub/f.zip", u""},
      {u"gopher://h", 0, u"gopher", INTERNET_SCHEME_GOPHER, u"h", 70, u"", u"", u"", u""},
      {u"http://[::1]:8080/x?y", 0, u"http", INTERNET_SCHEME_HTTP, u"[::1]", 8080, u"", u"", u"/x",
       u"?y"},
      {u"http://[::1]/x", 0, u"http", INTERNET_SCHEME_HTTP, u"[::1]", 80, u"", u"", u"/x", u""},
      {u"http://host:/x", 0, u"http", INTERNET_SCHEME_HTTP, u"host", 80, u"", u"", u"/x", u""},
      {u"http://host:00080/x", 0, u"http", INTERNET_SCHEME_HTTP, u"host", 80, u"", u"", u"/x", u""},
      {u"http://host:65535", 0, u"http", INTERNET_SCHEME_HTTP, u"host", 65535, u"", u"", u"", u""},
      {u"file:///C:/x/y.txt", 0, u"file", INTERNET_SCHEME_FILE, u"", 0, u"", u"", u"/C:/x/y.txt", u""},
      {u"file:///home/a", 0, u"file", INTERNET_SCHEME_FILE, u"", 0, u"", u"", u"/home/a", u""},
      {u"file://server/share/f", 0, u"file", INTERNET_SCHEME_FILE, u"server", 0, u"", u"", u"/share/f",
       u""},
      {u"mailto:a@b.c?subject=hi", 0, u"mailto", INTERNET_SCHEME_MAILTO, u"", 0, u"", u"", u"a@b.c",
       u"?subject=hi"},
      {u"x-my+app://h:5/p", 0, u"x-my+app", INTERNET_SCHEME_UNKNOWN, u"h", 5, u"", u"", u"/p", u""},
      // Flags 0 takes everything as written; the decoding flags differ in which parts they touch.
      {u"http://us%40er:p%3Aw@host/a%20b/%C3%A9?q=%41#%zz", 0, u"http", INTERNET_SCHEME_HTTP,
       u"host", 80, u"us%40er", u"p%3Aw", u"/a%20b/%C3%A9", u"?q=%41#%zz"},
      {u"http://us%40er:p%3Aw@host/a%20b/%C3%A9?q=%41#%zz", ICU_DECODE, u"http",
       INTERNET_SCHEME_HTTP, u"host", 80, u"us@er", u"p:w", u"/a b/\u00E9", u"?q=A#%zz"},
      {u"http://us%40er@host/a%20b/%E9%", ICU_ESCAPE, u"http", INTERNET_SCHEME_HTTP, u"host", 80,
       u"us%40er", u"", u"/a b/\u00E9%", u""},
  };
  for (const CrackCase& c : cases) {
    SCOPED_TRACE(fw::ToUtf8(c.Url));
    TUrlComponents parts;
    ASSERT_TRUE(InternetCrackUrl(c.Url, c.Flags, parts));
    EXPECT_EQ(parts.Scheme, c.Scheme);
    EXPECT_EQ(parts.SchemeNumber, c.Number);
    EXPECT_EQ(parts.HostName, c.Host);
    EXPECT_EQ(parts.Port, c.Port);
    EXPECT_EQ(parts.UserName, c.User);
    EXPECT_EQ(parts.Password, c.Password);
    EXPECT_EQ(parts.UrlPath, c.Path);
    EXPECT_EQ(parts.ExtraInfo, c.Extra);
  }
}

TEST(InternetCrackUrl, RejectsMalformedUrlsWithTheirErrorCode) {
  const struct {
    const char16_t* Url;
    uint32_t Flags;
    uint32_t Error;
  } cases[] = {
      {u"", 0, ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {u"host/page.html", 0, ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {u"://host/", 0, ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {u"1http://host/", 0, ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {u"C:\\dir\\file.txt", 0, ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {u"http://host:80a/", 0, ERROR_INTERNET_INVALID_URL},
      {u"http://host:65536/", 0, ERROR_INTERNET_INVALID_URL},
      {u"http://host:99999999999999999999/", 0, ERROR_INTERNET_INVALID_URL},
      {u"http://host:-1/", 0, ERROR_INTERNET_INVALID_URL},
      {u"http://[::1/x", 0, ERROR_INTERNET_INVALID_URL},
      {u"http://[::1]x/", 0, ERROR_INTERNET_INVALID_URL},
      {u"http:///path", 0, ERROR_INTERNET_INVALID_URL},
      {u"http:path", 0, ERROR_INTERNET_INVALID_URL},
      {u"http://host/", 0x1, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fw::ToUtf8(c.Url));
    SetLastError(ERROR_SUCCESS);
    TUrlComponents parts;
    parts.UrlPath = u"stale";
    EXPECT_FALSE(InternetCrackUrl(c.Url, c.Flags, parts));
    EXPECT_EQ(GetLastError(), c.Error);
    EXPECT_EQ(parts.UrlPath, u"");
  }
}

String Combine(std::u16string_view base, std::u16string_view relative, uint32_t flags) {
  String result = u"<failed>";
  InternetCombineUrl(base, relative, flags, result);
  return result;
}

// Reference resolution examples, normal and abnormal, against the base http://a/b/c/d;p?q. The
// last one is read the browser way (same scheme, no "//": relative).
TEST(InternetCombineUrl, ResolvesReferencesAgainstTheBase) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"g:h", u"g:h"},
      {u"g", u"http://a/b/c/g"},
      {u"./g", u"http://a/b/c/g"},
      {u"g/", u"http://a/b/c/g/"},
      {u"/g", u"http://a/g"},
      {u"//g", u"http://g"},
      {u"?y", u"http://a/b/c/d;p?y"},
      {u"g?y", u"http://a/b/c/g?y"},
      {u"#s", u"http://a/b/c/d;p?q#s"},
      {u"g#s", u"http://a/b/c/g#s"},
      {u"g?y#s", u"http://a/b/c/g?y#s"},
      {u";x", u"http://a/b/c/;x"},
      {u"g;x", u"http://a/b/c/g;x"},
      {u"g;x?y#s", u"http://a/b/c/g;x?y#s"},
      {u"", u"http://a/b/c/d;p?q"},
      {u".", u"http://a/b/c/"},
      {u"./", u"http://a/b/c/"},
      {u"..", u"http://a/b/"},
      {u"../", u"http://a/b/"},
      {u"../g", u"http://a/b/g"},
      {u"../..", u"http://a/"},
      {u"../../", u"http://a/"},
      {u"../../g", u"http://a/g"},
      {u"../../../g", u"http://a/g"},
      {u"../../../../g", u"http://a/g"},
      {u"/./g", u"http://a/g"},
      {u"/../g", u"http://a/g"},
      {u"g.", u"http://a/b/c/g."},
      {u".g", u"http://a/b/c/.g"},
      {u"g..", u"http://a/b/c/g.."},
      {u"..g", u"http://a/b/c/..g"},
      {u"./../g", u"http://a/b/g"},
      {u"./g/.", u"http://a/b/c/g/"},
      {u"g/./h", u"http://a/b/c/g/h"},
      {u"g/../h", u"http://a/b/c/h"},
      {u"g;x=1/./y", u"http://a/b/c/g;x=1/y"},
      {u"g;x=1/../y", u"http://a/b/c/y"},
      {u"g?y/./x", u"http://a/b/c/g?y/./x"},
      {u"g?y/../x", u"http://a/b/c/g?y/../x"},
      {u"g#s/./x", u"http://a/b/c/g#s/./x"},
      {u"g#s/../x", u"http://a/b/c/g#s/../x"},
      {u"http:g", u"http://a/b/c/g"},
  };
  for (uint32_t flags : {0u, ICU_BROWSER_MODE}) {
    for (const auto& [relative, expected] : cases) {
      SCOPED_TRACE(fw::ToUtf8(relative));
      EXPECT_EQ(Combine(u"http://a/b/c/d;p?q", relative, flags), expected);
    }
  }
}

TEST(InternetCombineUrl, BrowserModeCleansAndEncodesLinksFromPages) {
  const std::u16string_view base = u"http://host/dir/page.html#top";
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"", u"http://host/dir/page.html"},
      {u" #x", u"http://host/dir/page.html#x"},
      {u"?q", u"http://host/dir/page.html?q"},
      {u"  img/a b.gif \r\n", u"http://host/dir/img/a%20b.gif"},
      {u"im\r\ng/x\t.gif", u"http://host/dir/img/x.gif"},
      {u"img\\sub\\x.gif", u"http://host/dir/img/sub/x.gif"},
      {u"\\\\other\\x.gif", u"http://other/x.gif"},
      {u"q.cgi?a=\\b c#f g", u"http://host/dir/q.cgi?a=\\b c#f g"},
      {u"\u00E9t\u00E9.png", u"http://host/dir/%C3%A9t%C3%A9.png"},
      {u"\U0001F600.png", u"http://host/dir/%F0%9F%98%80.png"},
      {u"a\"<>{}|^`.gif", u"http://host/dir/a%22%3C%3E%7B%7D%7C%5E%60.gif"},
      {u"50%25 off.gif", u"http://host/dir/50%25%20off.gif"},
      {u"HTTPS://Other:444/x/../y", u"HTTPS://Other:444/y"},
      {u"mailto:a@b.c", u"mailto:a@b.c"},
      {u"javascript:go('../x')", u"javascript:go('../x')"},
      {u"//[::1]:8080/a/./b", u"http://[::1]:8080/a/b"},
  };
  for (const auto& [relative, expected] : cases) {
    SCOPED_TRACE(fw::ToUtf8(relative));
    EXPECT_EQ(Combine(base, relative, ICU_BROWSER_MODE), expected);
  }
  // Backslashes are path separators only in http(s); elsewhere they are encoded like any unsafe
  // character.
  EXPECT_EQ(Combine(u"ftp://h/d/", u"a\\b", ICU_BROWSER_MODE), u"ftp://h/d/a%5Cb");
  // A stray backslash in the base is read the same way as one in the link.
  EXPECT_EQ(Combine(u"http://host\\dir\\page.html", u"x.gif", ICU_BROWSER_MODE),
            u"http://host/dir/x.gif");
}

TEST(InternetCombineUrl, EncodingFlags) {
  const std::u16string_view base = u"http://h/d/";
  EXPECT_EQ(Combine(base, u"a b?q=c d", 0), u"http://h/d/a%20b?q=c%20d");
  EXPECT_EQ(Combine(base, u"a b?q=c d", ICU_BROWSER_MODE), u"http://h/d/a%20b?q=c d");
  EXPECT_EQ(Combine(base, u"a b<\u00E9", ICU_NO_ENCODE), u"http://h/d/a b<\u00E9");
  EXPECT_EQ(Combine(base, u"a b<", ICU_ENCODE_SPACES_ONLY), u"http://h/d/a%20b<");
  EXPECT_EQ(Combine(base, u"../x/./y", ICU_NO_META), u"http://h/d/../x/./y");
}

TEST(InternetCombineUrl, FailuresLeaveTheResultAlone) {
  String result = u"unchanged";
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(InternetCombineUrl(u"no-scheme/dir/", u"page.html", ICU_BROWSER_MODE, result));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INTERNET_INVALID_URL));
  EXPECT_FALSE(InternetCombineUrl(u"", u"page.html", 0, result));
  EXPECT_FALSE(InternetCombineUrl(u"http://h/", u"x", 0x1, result));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(result, u"unchanged");

  // An absolute reference needs no usable base.
  EXPECT_TRUE(InternetCombineUrl(u"garbage", u"http://h/x", ICU_BROWSER_MODE, result));
  EXPECT_EQ(result, u"http://h/x");
}

TEST(InternetCombineUrl, ResultIsLimitedToTheMaximumUrlLength) {
  const String base = u"http://h/";
  const String fits(INTERNET_MAX_URL_LENGTH - base.size(), u'a');
  String result;
  ASSERT_TRUE(InternetCombineUrl(base, fits, ICU_BROWSER_MODE, result));
  EXPECT_EQ(result.size(), INTERNET_MAX_URL_LENGTH);

  // One character more, or encoding that grows the text past the limit, does not fit.
  result = u"unchanged";
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(InternetCombineUrl(base, fits + u"a", ICU_BROWSER_MODE, result));
  EXPECT_EQ(GetLastError(), static_cast<uint32_t>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_FALSE(InternetCombineUrl(base, String(400, u' ') + u"x" + String(400, u' ') + u"x",
                                  ICU_BROWSER_MODE, result));
  EXPECT_EQ(result, u"unchanged");
}

}  // namespace
}  // namespace kal::platform
