/*
 * Tests THTMLObject, which analyses a page or a style sheet into links and form inputs and
 * regenerates the text with each link value written as found (lcNone), resolved against the base
 * (lcOnline) or pointed at saved local files (lcOffline). The cases cover which tags and
 * attributes yield links and of which kind, regeneration that changes only link values, the
 * character-reference and CSS escaping helpers, stopping an analysis early, the title, lookups,
 * and the binary Write/Read form, checked against a stored fixture and against damaged input.
 */
#include "html/HTMLObjectUnit.h"
#include "html/StyleSheetLinks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/Exceptions.h"
#include "framework/Filer.h"
#include "framework/Stream.h"
#include "support/Strings.h"

using namespace kal;
using kal::fw::String;

namespace {

// KAL_TEST_FIXTURES_DIR is joined to the subdirectory by literal concatenation.
const std::string kFixtures = KAL_TEST_FIXTURES_DIR "/html/";

// Fixture pages are stored as the saved page bytes; pages are read through the 8-bit code page.
String LoadPage(const std::string& name) {
  // Opened in binary mode so the saved bytes, line ends included, reach FromAnsi unchanged; the
  // round-trip tests compare against them exactly.
  std::ifstream file(kFixtures + name, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  // A read that ended on anything but end of file fails the test for this fixture.
  EXPECT_TRUE(file.good() || file.eof()) << name;
  return fw::FromAnsi(bytes.str());
}

// A link cut down to its type and stored value, comparable so a whole link list can be checked
// with one EXPECT_EQ.
struct LinkView {
  THTMLLinkType type;
  String url;
  bool operator==(const LinkView&) const = default;
};

// Keeps the order of the link list, so order is part of every expectation built from it.
std::vector<LinkView> LinksOf(const THTMLObject& object) {
  std::vector<LinkView> links;
  for (int i = 0; i < object.Links()->Count(); ++i) {
    links.push_back({object.Links()->Link(i)->LinkType(), object.Links()->Link(i)->StoredURL()});
  }
  return links;
}

// Found by gtest through argument lookup; it shows LinkView values readably in failure messages.
void PrintTo(const LinkView& link, std::ostream* os) {
  *os << "{" << int(link.type) << ", " << fw::ToUtf8(link.url) << "}";
}

// A saved file's name on this platform, given in POSIX form: on Windows on drive C: with
// backslashes, since the offline paths are worked out with the platform's delimiter and drives.
String LocalName(std::u16string_view posix) {
#if defined(_WIN32)
  // On Windows "/save/page.htm" becomes "C:\save\page.htm".
  String name = u"C:" + String(posix);
  std::replace(name.begin(), name.end(), u'/', u'\\');
  return name;
#else
  return String(posix);
#endif
}

// A relative path as the offline conversion writes it on this platform, given in POSIX form.
String RelativeName(std::u16string_view posix) {
  String name(posix);
  // Each '/' becomes the platform delimiter, so the expected text matches what the offline
  // conversion writes on this platform.
  std::replace(name.begin(), name.end(), u'/', kPathDelimiter);
  return name;
}

// The base and the conversion are set after analysis and take effect when HTML() regenerates the
// text.
String Regenerated(std::u16string_view page, TLinkConversion conversion, std::u16string_view base = u"") {
  THTMLObject object;
  object.SetHTML(page);
  object.SetBaseURL(base);
  object.SetLinkConversion(conversion);
  return object.HTML();
}

}  // namespace

TEST(HTMLObjectTest, AnalysisFindsLinksAndRegeneratesWithValuesCleaned) {
  struct Case {
    const char* what;
    String page;
    String regenerated;  // with lcNone
    std::vector<LinkView> links;
  };
  const Case cases[] = {
      {"quoted href", u"<a href='x.htm'>X</a>", u"<a href='x.htm'>X</a>", {{LT_HREF, u"x.htm"}}},
      {"unquoted src", u"<p><img src=a.gif> after", u"<p><img src=a.gif> after", {{LT_IMAGE, u"a.gif"}}},
      {"upper-case tags and names", u"<IMG SRC=\"A.GIF\"><LINK REL=STYLESHEET HREF=s.css><FRAME SRC=f.htm><BODY BACKGROUND=bg.jpg>",
       u"<IMG SRC=\"A.GIF\"><LINK REL=STYLESHEET HREF=s.css><FRAME SRC=f.htm><BODY BACKGROUND=bg.jpg>",
       {{LT_IMAGE, u"A.GIF"}, {LT_LINK, u"s.css"}, {LT_FRAME, u"f.htm"}, {LT_BODY, u"bg.jpg"}}},
      {"a without href and script without src add nothing", u"<a name=top>T</a><script>x=1</script>",
       u"<a name=top>T</a><script>x=1</script>", {}},
      {"script with src", u"<script src=\"s.js\"></script>", u"<script src=\"s.js\"></script>", {{LT_SCRIPT, u"s.js"}}},
      {"quotes inside a value are kept", u"<a href=\"it's.htm\">", u"<a href=\"it's.htm\">", {{LT_HREF, u"it's.htm"}}},
      {"control characters 1 and 4 are dropped", u"<a href=a\x01" u"b\x04" u"c>", u"<a href=abc>", {{LT_HREF, u"abc"}}},
      {"tags inside comments are not links", u"<!-- <a href=x.htm> --><img src=y.gif>",
       u"<!-- <a href=x.htm> --><img src=y.gif>", {{LT_IMAGE, u"y.gif"}}},
      {"an iframe is a frame; end tags have no effect", u"<iframe src=f.htm></iframe></a>", u"<iframe src=f.htm></iframe></a>",
       {{LT_FRAME, u"f.htm"}}},
      {"fragment and query stay in the value", u"<a href=\"p.htm?a=1&amp;b=2#s\">",
       u"<a href=\"p.htm?a=1&amp;b=2#s\">", {{LT_HREF, u"p.htm?a=1&amp;b=2#s"}}},
      {"value cut by a line break", u"<a href=\"x.htm\nnext\">", u"<a href=\"x.htm\nnext\">", {{LT_HREF, u"x.htm"}}},
      {"value running into the end of the page", u"<a href=\"abc", u"<a href=\"abc", {{LT_HREF, u"ab"}}},
      {"no tags at all", u"plain text, no markup", u"plain text, no markup", {}},
      // U+0000 is dropped from values by the tokenizer; the characters after the value must
      // neither repeat nor vanish.
      {"value holding U+0000", String(u"<a href=ab\0cd>z", 15), u"<a href=abcd>z", {{LT_HREF, u"abcd"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    THTMLObject object;
    object.SetHTML(c.page);
    object.SetLinkConversion(lcNone);
    // Links are compared first, then the text regenerated under lcNone; only the control
    // characters 1 and 4 and U+0000 are dropped from it.
    EXPECT_EQ(LinksOf(object), c.links);
    EXPECT_EQ(object.HTML(), c.regenerated);
  }
}

// What each kind of tag contributes: <link> by its rel, the requisites of current pages, style
// text, the base. Under lcNone every page comes back exactly as it was.
TEST(HTMLObjectTest, LinksOfEveryKindAndTheirPlaces) {
  struct Case {
    const char* what;
    String page;
    std::vector<LinkView> links;
  };
  // A link with no rel or an unknown rel counts as LT_HREF, icons as images, and any rel holding
  // stylesheet as LT_LINK. Preloads follow their as: style is LT_LINK, script and modulepreload
  // LT_SCRIPT, font LT_STYLE, image LT_IMAGE and fetch LT_HREF. src is listed before the srcset
  // candidates even though it stands after them, and a comma with no space after it stays in the
  // URL, as in "a,b.png".
  const Case cases[] = {
      {"link by rel",
       u"<link rel=next href=n.htm><link rel='Shortcut Icon' href=f.ico><link rel=stylesheet href=s.css>"
       u"<link rel=canonical href=c.htm><link rel=apple-touch-icon href=t.png><link rel=alternate href=a.xml>"
       u"<link href=norel.css><link rel=\"alternate stylesheet\" href=alt.css>",
       {{LT_HREF, u"n.htm"}, {LT_IMAGE, u"f.ico"}, {LT_LINK, u"s.css"}, {LT_HREF, u"c.htm"}, {LT_IMAGE, u"t.png"},
        {LT_HREF, u"a.xml"}, {LT_HREF, u"norel.css"}, {LT_LINK, u"alt.css"}}},
      {"preloads follow their as",
       u"<link rel=preload as=style href=p.css><link rel=preload as=script href=p.js>"
       u"<link rel=preload as=font href=f.woff2><link rel=preload as=image href=i.png>"
       u"<link rel=modulepreload href=m.js><link rel=preload as=fetch href=d.json>",
       {{LT_LINK, u"p.css"}, {LT_SCRIPT, u"p.js"}, {LT_STYLE, u"f.woff2"}, {LT_IMAGE, u"i.png"},
        {LT_SCRIPT, u"m.js"}, {LT_HREF, u"d.json"}}},
      {"srcset candidates, in the order they stand",
       u"<img srcset=\"a-1x.png 1x, a-2x.png 2x,a,b.png 3x\" src=a.png>",
       {{LT_IMAGE, u"a.png"}, {LT_IMAGE, u"a-1x.png"}, {LT_IMAGE, u"a-2x.png"}, {LT_IMAGE, u"a,b.png"}}},
      {"current requisites",
       u"<picture><source srcset=w.webp type=image/webp><source src=v.mp4></picture><video poster=p.jpg>"
       u"<input type=IMAGE src=b.png><input type=text src=no.png><object data=o.svg><embed src=e.swf>"
       u"<map><area href=m.htm></map><iframe src=f.htm></iframe>",
       {{LT_IMAGE, u"w.webp"}, {LT_IMAGE, u"v.mp4"}, {LT_IMAGE, u"p.jpg"}, {LT_IMAGE, u"b.png"}, {LT_IMAGE, u"o.svg"},
        {LT_IMAGE, u"e.swf"}, {LT_HREF, u"m.htm"}, {LT_FRAME, u"f.htm"}}},
      {"style block and style attribute",
       u"<style>@import \"more.css\"; body{background:url(bg.png)} /* url(no.png) */</style>"
       u"<p style=\"color:red; background: url('x.png')\" id=p><a style='b:url(y.png)' href=z.htm>",
       {{LT_LINK, u"more.css"}, {LT_STYLE, u"bg.png"}, {LT_STYLE, u"x.png"}, {LT_HREF, u"z.htm"},
        {LT_STYLE, u"y.png"}}},
      {"tags inside a style block are style text", u"<style>p{} <img src=no.png></style><img src=yes.png>",
       {{LT_IMAGE, u"yes.png"}}},
      {"markup in script text is no link",
       u"<script src=s.js>if (a<b) x='<link rel=preload as=font href=\"${f}\">'</SCRIPT ><img src=yes.png>"
       u"<script src=t.js /><img src=also.png><script>never closed <img src=no.png>",
       {{LT_SCRIPT, u"s.js"}, {LT_IMAGE, u"yes.png"}, {LT_SCRIPT, u"t.js"}, {LT_IMAGE, u"also.png"}}},
      {"only the first base counts", u"<base href=\"/b/\"><base href=\"/c/\"><a href=x.htm>",
       {{LT_BASE, u"/b/"}, {LT_HREF, u"x.htm"}}},
  };
  // The style case shows @import giving LT_LINK, url() LT_STYLE, comments ignored, and a style
  // attribute listed after its tag's href; script text is never parsed, a spaced upper-case end
  // tag or a self-closing script ends it, and an unclosed script takes the rest of the page.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    THTMLObject object;
    object.SetHTML(c.page);
    EXPECT_EQ(LinksOf(object), c.links);
    object.SetLinkConversion(lcNone);
    EXPECT_EQ(object.HTML(), c.page);
  }
}

// An offline copy: the base emptied and used for every relative link, in-page anchors and other
// schemes untouched, a fragment kept after a local file, quotes and references faithful, style
// values and srcset candidates rewritten one by one.
TEST(HTMLObjectTest, OfflineCopyRewritesOnlyWhatItMust) {
  const String page =
      u"<base href=\"http://h/b/\"><a href=\"#x\">X</a><a href=\"o.htm#y\">O</a><img src=\"it's.png\">"
      u"<img src='q.png?a=1&amp;b=2'><a href=\"mailto:a@b\">m</a><a href=\"javascript:go('x')\">j</a>"
      u"<img src=\"data:image/png;base64,AAAA\"><img srcset=\"s1.png 1x, s2.png 2x\">"
      u"<style>p{background:url( 'bg.png' )}</style><a href=other.htm>";
  THTMLObject object;
  object.SetHTML(page);
  // The page's own address; the <base> in the page takes precedence, as EffectiveBase shows.
  object.SetBaseURL(u"http://h/d/page.htm");
  // A local URL is what gives the default lcOffline conversion a place to write paths relative to.
  object.SetLocalURL(LocalName(u"/save/page.htm"));
  EXPECT_EQ(object.EffectiveBase(), u"http://h/b/");
  // Resources taken as saved; a link whose web address, fragment cut off, matches one is marked
  // local and given that file.
  const std::pair<String, String> saved[] = {
      {u"http://h/b/o.htm", LocalName(u"/save/o.htm")},
      {u"http://h/b/it's.png", LocalName(u"/save/sub/it's.png")},
      {u"http://h/b/s2.png", LocalName(u"/save/s2.png")},
      {u"http://h/b/bg.png", LocalName(u"/save/bg.png")},
  };
  std::vector<String> webUrls;
  for (int i = 0; i < object.Links()->Count(); ++i) {
    THTMLLink* link = object.Links()->Link(i);
    webUrls.push_back(link->WebURL());
    // The fragment is cut before matching, so "o.htm#y" matches the saved "o.htm".
    const String address = link->WebURL().substr(0, link->WebURL().find(u'#'));
    for (const auto& [web, file] : saved) {
      if (address == web) {
        link->SetLocal(true);
        link->SetLocalFile(file);
      }
    }
  }
  // References are decoded before the value is resolved.
  EXPECT_NE(std::find(webUrls.begin(), webUrls.end(), u"http://h/b/q.png?a=1&b=2"), webUrls.end());
  EXPECT_NE(std::find(webUrls.begin(), webUrls.end(), u"http://h/b/it's.png"), webUrls.end());
  // Expected: the base emptied, the in-page anchor and other schemes kept, saved files written
  // relative to /save/ with the fragment kept, unsaved links given their absolute web address with
  // "&amp;" kept as written, only the saved srcset candidate s2 rewritten, and the style url left
  // as "bg.png" since it sits beside the page.
  EXPECT_EQ(object.HTML(),
            u"<base href=\"\"><a href=\"#x\">X</a><a href=\"o.htm#y\">O</a><img src=\"" + RelativeName(u"sub/it's.png") + u"\">"
            u"<img src='http://h/b/q.png?a=1&amp;b=2'><a href=\"mailto:a@b\">m</a><a href=\"javascript:go('x')\">j</a>"
            u"<img src=\"data:image/png;base64,AAAA\"><img srcset=\"http://h/b/s1.png 1x, s2.png 2x\">"
            u"<style>p{background:url( 'bg.png' )}</style><a href=http://h/b/other.htm>");
  object.SetLinkConversion(lcNone);
  // The conversion changes only the output, so switching to lcNone gives back the page unchanged.
  EXPECT_EQ(object.HTML(), page);
}

TEST(HTMLObjectTest, AttributeReferencesDecodeAndEscape) {
  // &amp and &copy also decode without ';', yet "&copy" before '=' stays text while &apos without
  // ';' stays too; zero, surrogate and too-large numeric references give U+FFFD, and numeric
  // references with no digits are left as text.
  const std::pair<String, String> decoded[] = {
      {u"a&amp;b", u"a&b"},           {u"&#39;&#x2F;&#X2f;", u"'//"},    {u"?a=1&copy=2", u"?a=1&copy=2"},
      {u"&copy;&copy x", u"\u00A9\u00A9 x"}, {u"&amp", u"&"},             {u"&unknown;", u"&unknown;"},
      {u"&#0;&#xD800;&#99999999;", u"\uFFFD\uFFFD\uFFFD"},               {u"&#;&#x;", u"&#;&#x;"},
      {u"&quot;q&quot;", u"\"q\""},      {u"&apos", u"&apos"},
  };
  for (const auto& [in, out] : decoded) EXPECT_EQ(DecodeCharacterReferences(in), out) << fw::ToUtf8(in);
  // The chosen quote is escaped while the other is kept; with no quote (0), space, '>' and '='
  // become references so the unquoted value cannot end early or be read as markup.
  EXPECT_EQ(EscapeAttributeValue(u"a&b\"c'd", u'"'), u"a&amp;b&quot;c'd");
  EXPECT_EQ(EscapeAttributeValue(u"a&b\"c'd", u'\''), u"a&amp;b\"c&#39;d");
  EXPECT_EQ(EscapeAttributeValue(u"a b>c=d", 0), u"a&#32;b&gt;c&#61;d");
}

TEST(HTMLObjectTest, StyleSheetAnalysisRewritesReferencesOnly) {
  // A reference as its raw text (offset and length into the sheet), its quote (0 when unquoted),
  // and whether it came from @import.
  struct Found {
    String value;
    char16_t quote;
    bool import;
    bool operator==(const Found&) const = default;
  };
  struct Case {
    const char* what;
    String css;
    std::vector<Found> found;
  };
  const Case cases[] = {
      {"plain", u"a{background:url(x.png)}", {{u"x.png", 0, false}}},
      {"quoted with space", u"url(\"a b.png\") url( 'c.png' )", {{u"a b.png", u'"', false}, {u"c.png", u'\'', false}}},
      {"imports", u"@import \"s.css\"; @IMPORT url(t.css) screen; @import/**/'u.css';",
       {{u"s.css", u'"', true}, {u"t.css", 0, true}, {u"u.css", u'\'', true}}},
      {"comments and strings are no references", u"/* url(no.png) */ content:\"url(no2.png)\"; b:url(yes.png)",
       {{u"yes.png", 0, false}}},
      {"other functions and case", u"xurl(no.png) URL(Up.png) -url(no.png)", {{u"Up.png", 0, false}}},
      {"escaped parenthesis", u"url(a\\).png)", {{u"a\\).png", 0, false}}},
      // A hex escape takes the one space after it, inside an unquoted value too.
      {"hex escape with its space", u"url(a\\1 b.png) url(c\\000020 d.png)", {{u"a\\1 b.png", 0, false}, {u"c\\000020 d.png", 0, false}}},
      {"broken ones", u"url(  ) url(\"a\" x) url(b c) url(\"open @import", {}},
      {"unclosed at the end", u"x{background:url(abc", {}},
  };
  // url( counts only as a whole, case-insensitive function name, so xurl( and -url( do not;
  // offsets cover the escaped text as written, and empty, malformed or unclosed url()s yield
  // nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Found> found;
    for (const TStyleReference& r : FindStyleReferences(c.css))
      found.push_back({c.css.substr(r.Offset, r.Length), r.Quote, r.Import});
    EXPECT_EQ(found, c.found);
  }
  EXPECT_EQ(UnescapeStyleValue(u"a\\).png"), u"a).png");
  // A hex escape takes up to six digits and one space after it: "\41 b" gives "Ab", and "\000042"
  // needs no space after its six digits.
  EXPECT_EQ(UnescapeStyleValue(u"\\41 b\\000042\\1F600"), u"AbB\U0001F600");
  EXPECT_EQ(EscapeStyleValue(u"a b(c)'.png", 0), u"a\\ b\\(c\\)\\'.png");
  // Quotes, spaces and parentheses get a backslash, and a newline is written as the hex escape "\a
  // " with its closing space.
  EXPECT_EQ(EscapeStyleValue(u"say\"hi\"\n", u'"'), u"say\\\"hi\\\"\\a ");

  // A saved sheet points at the local copies relative to itself; the rest stays byte for byte.
  THTMLObject sheet;
  const String css = u"@import 'more.css';\nbody { background: url(img/bg.png) } /* url(c.png) */ i{src:url(\"f.woff2\")}";
  sheet.SetCSS(css);
  sheet.SetBaseURL(u"http://h/css/site.css");
  sheet.SetLocalURL(LocalName(u"/save/css/site.css"));
  // The import, the background image and the font; the url inside the comment is not a link.
  ASSERT_EQ(sheet.Links()->Count(), 3);
  sheet.Links()->Link(1)->SetLocal(true);
  sheet.Links()->Link(1)->SetLocalFile(LocalName(u"/save/bg (1).png"));
  sheet.Links()->Link(2)->SetLocal(true);
  sheet.Links()->Link(2)->SetLocalFile(LocalName(u"/save/css/f.woff2"));
  // The import, not saved, becomes its absolute web address in its own quotes; the image becomes
  // "../" plus the escaped file name, relative to /save/css/; the font, saved beside the sheet,
  // keeps "f.woff2".
  EXPECT_EQ(sheet.HTML(),
            u"@import 'http://h/css/more.css';\nbody { background: url(" + EscapeStyleValue(RelativeName(u"../"), 0) +
                u"bg\\ \\(1\\).png) } /* url(c.png) */ "
            u"i{src:url(\"f.woff2\")}");
  sheet.SetLinkConversion(lcNone);
  EXPECT_EQ(sheet.HTML(), css);
}

// A stop asked for during a long analysis ends it early; no page character is lost.
TEST(HTMLObjectTest, StopEndsAnAnalysisEarlyAndLosesNothing) {
  String page;
  for (int i = 0; i < 20000; ++i) page += u"<img src=" + fw::IntToStr(i) + u".png> ";
  THTMLObject object;
  int asked = 0;
  // The check answers true from its second call on, so analysis ends after its first stretch of
  // the page.
  object.SetStopCheck([&] { return ++asked >= 2; });
  object.SetHTML(page);
  EXPECT_TRUE(object.Stopped());
  // Some links but not all 20000 are found before the stop.
  EXPECT_GT(object.Links()->Count(), 0);
  EXPECT_LT(object.Links()->Count(), 20000);
  object.SetLinkConversion(lcNone);
  // Text past the stop point is still in the output, though its links were never listed.
  EXPECT_EQ(object.HTML(), page);
}

TEST(HTMLObjectTest, TitleIsTheTextBetweenTheTitleTags) {
  struct Case {
    String page;
    String title;
  };
  // Title text is taken raw, references and line breaks included; tags match in any case, an
  // unclosed title or a lone end tag gives an empty title, and a later title replaces an earlier
  // one.
  const Case cases[] = {
      {u"<title> My page </title>", u" My page "},
      {u"<TITLE>a<b>c &amp;\r\nd</Title>", u"a<b>c &amp;\r\nd"},
      {u"<title>never closed", u""},
      {u"</title>end without start", u""},
      {u"<title>one</title><title>two</title>", u"two"},
  };
  for (const Case& c : cases) {
    THTMLObject object;
    object.SetHTML(c.page);
    EXPECT_EQ(object.Title(), c.title) << fw::ToUtf8(c.page);
  }
}

TEST(HTMLObjectTest, OnlineConversionResolvesAgainstTheBase) {
  const String page =
      u"<a href='x.htm'>X</a><img src=\"../i/p q.gif\"><a href=\"s.cgi?q=a b#f\"><a href=#top>"
      u"<a href=\"http://other.test/\">";
  // Relative values resolve against the base; a space in the path becomes %20 while one in the
  // query stays, the in-page anchor and the absolute address are left alone, and quoting is kept.
  EXPECT_EQ(Regenerated(page, lcOnline, u"http://h/d/p.htm"),
            u"<a href='http://h/d/x.htm'>X</a><img src=\"http://h/i/p%20q.gif\">"
            u"<a href=\"http://h/d/s.cgi?q=a b#f\"><a href=#top>"
            u"<a href=\"http://other.test/\">");
  // Without a base a relative value cannot be combined and is written as found.
  EXPECT_EQ(Regenerated(u"<a href=x.htm>", lcOnline), u"<a href=x.htm>");
}

TEST(HTMLObjectTest, OfflineConversionWritesPathsRelativeToThePage) {
  struct Case {
    const char* what;
    String page;       // saved page
    String href;       // the link as found
    bool local;
    String localFile;  // saved resource
    String written;
  };
  // In the sibling tree "/s/a/b/p.htm" reaches "/s/c/d.gif" by climbing two directories, so the
  // value is "../../c/d.gif".
  const Case cases[] = {
      {"subdirectory", u"/site/index.htm", u"img/a.gif", true, u"/site/img/a.gif", u"img/a.gif"},
      {"parent directory", u"/site/sub/p.htm", u"../x.htm", true, u"/site/x.htm", u"../x.htm"},
      {"same directory keeps the fragment", u"/site/p.htm", u"b.htm#top", true, u"/site/b.htm", u"b.htm#top"},
      {"sibling tree", u"/s/a/b/p.htm", u"x", true, u"/s/c/d.gif", u"../../c/d.gif"},
#if defined(_WIN32)
      // Windows file names do not differ by case: Img and img are one directory.
      {"case of directories does not count", u"/site/Img/p.htm", u"a.gif", true, u"/site/img/a.gif", u"a.gif"},
#else
      // POSIX file names differ by case, so Img and img are different directories.
      {"case of directories counts", u"/site/Img/p.htm", u"a.gif", true, u"/site/img/a.gif", u"../img/a.gif"},
#endif
      {"not saved locally gives the web address", u"/site/p.htm", u"a.gif", false, u"/site/a.gif",
       u"http://h/d/a.gif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    THTMLObject object;
    object.SetHTML(u"<img src=\"" + c.href + u"\">");
    ASSERT_EQ(object.Links()->Count(), 1);
    // Set after analysis and before URL() is read, since a link that is not local is resolved
    // against it.
    object.SetBaseURL(u"http://h/d/p.htm");
    object.SetLocalURL(LocalName(c.page));
    object.Links()->Link(0)->SetLocal(c.local);
    object.Links()->Link(0)->SetLocalFile(LocalName(c.localFile));
    // A link that is not local is written as its web address, so only local ones get the platform
    // delimiter.
    const String written = c.local ? RelativeName(c.written) : c.written;
    // URL() is the value the current conversion writes, the same text HTML() places in the
    // attribute.
    EXPECT_EQ(object.Links()->Link(0)->URL(), written);
    EXPECT_EQ(object.HTML(), u"<img src=\"" + written + u"\">");
  }
}

TEST(HTMLObjectTest, AppletCodeBaseIsRewrittenAndClassFileKept) {
  struct Case {
    const char* what;
    String page;
    String online;
  };
  const Case cases[] = {
      {"CODE before CODEBASE", u"<applet code=\"Clock.class\" codebase=\"cls/\" width=9>",
       u"<applet code=\"Clock.class\" codebase=\"http://h/d/cls/\" width=9>"},
      {"CODEBASE before CODE", u"<APPLET CODEBASE=cls/ CODE=Clock.class>",
       u"<APPLET CODEBASE=http://h/d/cls/ CODE=Clock.class>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    THTMLObject object;
    object.SetHTML(c.page);
    // Each applet gives two links: an LT_CLASS link whose stored value joins codebase and code,
    // then an LT_NONE link for the codebase itself, marked local with the codebase as its file.
    ASSERT_EQ(object.Links()->Count(), 2);
    const THTMLLink* applet = object.Links()->Link(0);
    const THTMLLink* base = object.Links()->Link(1);
    EXPECT_EQ(applet->LinkType(), LT_CLASS);
    EXPECT_EQ(applet->StoredURL(), u"cls/Clock.class");
    EXPECT_EQ(applet->ClassCode(), u"Clock.class");
    EXPECT_EQ(applet->CodeBase(), u"cls/");
    EXPECT_EQ(base->LinkType(), LT_NONE);
    EXPECT_TRUE(base->Local());
    EXPECT_EQ(base->LocalFile(), u"cls/");

    object.SetLinkConversion(lcNone);
    EXPECT_EQ(object.HTML(), c.page);
    object.SetLinkConversion(lcOnline);
    object.SetBaseURL(u"http://h/d/p.htm");
    // Online only the codebase is rewritten; code keeps the bare class name whichever attribute
    // comes first.
    EXPECT_EQ(object.HTML(), c.online);
  }
  // An applet naming neither leaves no link behind; one with only CODE keeps one.
  THTMLObject object;
  object.SetHTML(u"<applet width=1><applet code=A.class>");
  ASSERT_EQ(object.Links()->Count(), 1);
  // With no codebase the class link stores just the code.
  EXPECT_EQ(object.Links()->Link(0)->StoredURL(), u"A.class");
}

TEST(HTMLObjectTest, LookupsByUrlWebUrlAndInputName) {
  THTMLObject object;
  object.SetHTML(
      u"<a href=\"x.htm#one\">1</a><a href=\"./x.htm#two\">2</a><img src=\"%79.gif\">"
      u"<input name=Email value=\"a'b\"><input type=submit value=Go>");
  object.SetBaseURL(u"http://h/d/p.htm");
  object.SetLinkConversion(lcOnline);
  THTMLLinks* links = object.Links();
  ASSERT_EQ(links->Count(), 3);
  // IndexOf matches the resolved web URL, fragment included, not the value as written.
  EXPECT_EQ(links->IndexOf(u"http://h/d/x.htm#two"), 1);
  EXPECT_EQ(links->IndexOf(u"x.htm#two"), -1);
  // Both anchors name one resource; the page retrieval driver fetches it once, for the first.
  EXPECT_EQ(links->Link(1)->WebURLOnly(), u"http://h/d/x.htm");
  EXPECT_EQ(links->IndexOfWeb(u"http://h/d/x.htm"), 0);
  // The stored "%79.gif" is found by "y.gif", so percent escapes do not stop the match.
  EXPECT_EQ(links->IndexOfWeb(u"http://h/d/y.gif"), 2);
  EXPECT_EQ(links->IndexOfWeb(u"http://h/d/z.gif"), -1);

  ASSERT_EQ(object.Items()->Count(), 2);
  // Name lookup ignores case; the unnamed submit input still counts as an item.
  const THTMLItem* email = object.Items()->FindByName(u"EMAIL");
  ASSERT_NE(email, nullptr);
  EXPECT_EQ(email->Value(), u"a'b");
  EXPECT_EQ(object.Items()->FindByName(u"missing"), nullptr);
}

TEST(HTMLObjectTest, SecondAnalysisReplacesTheFirstPage) {
  THTMLObject object;
  object.SetHTML(u"<title>One</title><a href=1.htm><input name=a>");
  object.SetBaseURL(u"http://h/");
  // A second analysis drops the first page's links, title and inputs but keeps the base URL.
  object.SetHTML(u"<img src=2.gif><input name=b>");
  ASSERT_EQ(object.Links()->Count(), 1);
  EXPECT_EQ(object.Links()->Link(0)->StoredURL(), u"2.gif");
  EXPECT_EQ(object.Title(), u"");
  // Inputs belong to the page as much as links do.
  ASSERT_EQ(object.Items()->Count(), 1);
  EXPECT_EQ(object.Items()->Items(0)->Name(), u"b");
  EXPECT_EQ(object.BaseURL(), u"http://h/");
}

TEST(HTMLObjectTest, FixturePagesRoundTripUnderNoConversion) {
  struct Case {
    const char* file;
    String title;
    std::vector<LinkView> links;
  };
  // Reference text such as "&amp;" stays in stored values and in the title; the applet fixture
  // gives each applet its class link followed by its LT_NONE codebase link.
  const Case cases[] = {
      {"object_frames.htm", u"Frames demo",
       {{LT_FRAME, u"nav.htm"}, {LT_FRAME, u"main.htm?x=1#top"}, {LT_BODY, u"img/bg.gif"}, {LT_HREF, u"nav.htm"}}},
      {"object_applets.htm", u" Applets &amp; more ",
       {{LT_LINK, u"css/site.css"}, {LT_SCRIPT, u"js/app.js"}, {LT_BODY, u"bg.jpg"},
        {LT_CLASS, u"classes/Clock.class"}, {LT_NONE, u"classes/"}, {LT_CLASS, u"lib/Ticker.class"},
        {LT_NONE, u"lib/"}, {LT_HREF, u"page2.htm#sec2"}, {LT_HREF, u"search.cgi?q=a&amp;n=2"},
        {LT_FRAME, u"ad.htm"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const String page = LoadPage(c.file);
    ASSERT_FALSE(page.empty());
    THTMLObject object;
    object.SetHTML(page);
    EXPECT_EQ(object.Title(), c.title);
    EXPECT_EQ(LinksOf(object), c.links);
    object.SetLinkConversion(lcNone);
    // A whole saved page must come back byte for byte under lcNone.
    EXPECT_EQ(object.HTML(), page);
  }
}

TEST(HTMLObjectTest, FixturePageOnlineRewritesEveryLinkValueOnly) {
  const String page = LoadPage("object_applets.htm");
  String expected = page;
  // Each value as the page gives it, and as the online form writes it.
  const std::pair<String, String> rewrites[] = {
      {u"\"css/site.css\"", u"\"http://127.0.0.1/s/css/site.css\""},
      {u"'js/app.js'", u"'http://127.0.0.1/s/js/app.js'"},
      {u"=bg.jpg", u"=http://127.0.0.1/s/bg.jpg"},
      {u"\"classes/\"", u"\"http://127.0.0.1/s/classes/\""},
      {u"'lib/'", u"'http://127.0.0.1/s/lib/'"},
      {u"\"page2.htm#sec2\"", u"\"http://127.0.0.1/s/page2.htm#sec2\""},
      {u"\"search.cgi?", u"\"http://127.0.0.1/s/search.cgi?"},
      {u"\"ad.htm\"", u"\"http://127.0.0.1/s/ad.htm\""},
  };
  // Each value is replaced at its first occurrence, quotes included so the match is exact; the
  // page's own quoting stays in the expected text.
  for (const auto& [from, to] : rewrites) {
    const size_t at = expected.find(from);
    ASSERT_NE(at, String::npos) << fw::ToUtf8(from);
    expected.replace(at, from.size(), to);
  }
  EXPECT_EQ(Regenerated(page, lcOnline, u"http://127.0.0.1/s/index.htm"), expected);
}

TEST(HTMLObjectTest, PlacesOutsideThePrototypeLoseNoCharacters) {
  THTMLObject object;
  object.SetHTML(u"<a href=x>y");
  object.SetLinkConversion(lcNone);
  // Links added by hand are not in the page: one at place -1 is written before the text, one
  // placed past the end after it.
  THTMLLink* early = object.Links()->Add();
  early->SetURL(u"[early]");  // a new link has place -1
  THTMLLink* late = object.Links()->Add();
  late->SetURL(u"[late]");
  // 1000 is past the end of the 11-character page.
  late->SetSourcePos(1000);
  EXPECT_EQ(object.HTML(), u"[early]<a href=x>y[late]");
}

// ---- persistence

namespace {

// A known object: a title with a non-ASCII letter, links of several kinds, one saved locally
// under a name with a CJK character, empty strings.
void MakeKnownObject(THTMLObject& object) {
  // Three links: the anchor, then the applet's class link and its codebase link.
  object.SetHTML(u"<title>T\u00E9st</title><a href=\"x.htm#a\">X</a><applet codebase=c/ code=A.class>");
  // lcOnline, unlike the default lcOffline, so reading can be seen to restore the conversion from
  // the data.
  object.SetLinkConversion(lcOnline);
  object.Links()->Link(0)->SetLocal(true);
  object.Links()->Link(0)->SetLocalFile(u"/srv/\u7AD9/x.htm");
}

// Serialises through TWriter into memory and returns the bytes written.
std::vector<uint8_t> Written(const THTMLObject& object) {
  fw::TMemoryStream stream;
  fw::TWriter writer(stream);
  object.Write(writer);
  return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
}

// Rewinds after writing, so a TReader starts at the first byte.
void Fill(fw::TMemoryStream& stream, const std::vector<uint8_t>& bytes) {
  stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
}

}  // namespace

TEST(HTMLObjectTest, PersistenceMatchesTheStoredFixtureByteForByte) {
  THTMLObject object;
  MakeKnownObject(object);
  std::ifstream file(kFixtures + "object.bin", std::ios::binary);
  ASSERT_TRUE(file.good());
  const std::vector<uint8_t> fixture((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The written form must equal the stored fixture exactly, so any change to the format shows up
  // here.
  EXPECT_EQ(Written(object), fixture);

  fw::TMemoryStream stream;
  Fill(stream, fixture);
  THTMLObject read;
  // Set to lcNone first, so reading is seen to bring back lcOnline from the data.
  read.SetLinkConversion(lcNone);
  fw::TReader reader(stream);
  read.Read(reader);
  // Reading must consume the whole stream.
  EXPECT_EQ(stream.Position(), stream.Size());
  EXPECT_EQ(read.Title(), object.Title());
  // The prototype is stored, not rebuilt, so the read object regenerates without a new analysis.
  EXPECT_EQ(read.HTMLPrototype(), object.HTMLPrototype());
  EXPECT_EQ(read.LinkConversion(), lcOnline);
  ASSERT_EQ(read.Links()->Count(), 3);
  for (int i = 0; i < 3; ++i) {
    const THTMLLink* a = object.Links()->Link(i);
    const THTMLLink* b = read.Links()->Link(i);
    EXPECT_EQ(b->LinkType(), a->LinkType());
    EXPECT_EQ(b->SourcePos(), a->SourcePos());
    EXPECT_EQ(b->StoredURL(), a->StoredURL());
    EXPECT_EQ(b->Local(), a->Local());
    EXPECT_EQ(b->LocalFile(), a->LocalFile());
    EXPECT_EQ(b->ClassCode(), a->ClassCode());
    EXPECT_EQ(b->CodeBase(), a->CodeBase());
  }
  // Both get the same base, so regeneration has to agree once values are resolved.
  object.SetBaseURL(u"http://h/");
  read.SetBaseURL(u"http://h/");
  EXPECT_EQ(read.HTML(), object.HTML());
}

TEST(HTMLObjectTest, ReadingAppendsLinksAndDamagedDataChangesNothing) {
  THTMLObject source;
  MakeKnownObject(source);
  const std::vector<uint8_t> bytes = Written(source);

  // Links read join the links already present.
  THTMLObject target;
  // One link from the page, then the three read make four.
  target.SetHTML(u"<img src=old.gif>");
  fw::TMemoryStream whole;
  Fill(whole, bytes);
  fw::TReader wholeReader(whole);
  target.Read(wholeReader);
  EXPECT_EQ(target.Links()->Count(), 4);
  EXPECT_EQ(target.Links()->Link(0)->StoredURL(), u"old.gif");

  // Every cut of the stored bytes fails cleanly and leaves the object as it was. One cut is a
  // whole shorter object: the last link has type LT_NONE, whose first byte also ends a list.
  fw::TMemoryStream lastLink;
  fw::TWriter lastLinkWriter(lastLink);
  source.Links()->Link(source.Links()->Count() - 1)->Write(lastLinkWriter);
  ASSERT_EQ(source.Links()->Link(source.Links()->Count() - 1)->LinkType(), LT_NONE);
  // The length at which the cut falls just before the last link; reading that prefix succeeds, so
  // it is skipped below.
  const size_t shorterObject = bytes.size() - static_cast<size_t>(lastLink.Size());
  // Every shorter length, from empty up to one byte short, must raise EReadError.
  for (size_t length = 0; length < bytes.size(); ++length) {
    if (length == shorterObject) continue;
    THTMLObject object;
    object.SetHTML(u"<title>keep</title><img src=k.gif>");
    fw::TMemoryStream stream;
    Fill(stream, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(length)));
    fw::TReader reader(stream);
    EXPECT_THROW(object.Read(reader), fw::EReadError) << length;
    // Title, links and the default lcOffline conversion must all be unchanged, so a failed Read
    // applies none of what it read.
    EXPECT_EQ(object.Title(), u"keep");
    EXPECT_EQ(object.Links()->Count(), 1);
    EXPECT_EQ(object.LinkConversion(), lcOffline);
  }

  // Values outside their enumerations are refused rather than stored.
  fw::TMemoryStream strings;
  fw::TWriter stringWriter(strings);
  stringWriter.WriteString(source.Title());
  stringWriter.WriteString(source.HTMLPrototype());
  // The conversion byte follows the title and the prototype, so its offset is the length of those
  // two strings as TWriter writes them.
  const size_t conversionAt = static_cast<size_t>(strings.Size());
  std::vector<uint8_t> badConversion = bytes;
  ASSERT_EQ(badConversion[conversionAt], lcOnline);
  // 3 is not a conversion value, so reading must refuse it instead of storing it.
  badConversion[conversionAt] = 3;
  fw::TMemoryStream bad;
  Fill(bad, badConversion);
  fw::TReader badReader(bad);
  THTMLObject refused;
  EXPECT_THROW(refused.Read(badReader), fw::EReadError);
}
