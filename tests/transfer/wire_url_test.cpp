// The ASCII wire form of URLs and the reading of page bytes as UTF-8.
#include "transfer/WireURL.h"

#include <gtest/gtest.h>

namespace kal {
namespace {

TEST(WireURL, EncodesOutsideAsciiOnceAndKeepsTheRest) {
  struct Case {
    std::u16string url;
    std::string wire;
  };
  const Case cases[] = {
      {u"http://h/soubor-\u010D.exe", "http://h/soubor-%C4%8D.exe"},
      {u"http://h/\u65E5\u672C?q=\u65E5#\u00E9", "http://h/%E6%97%A5%E6%9C%AC?q=%E6%97%A5#%C3%A9"},
      {u"http://h/caf%C3%A9.png?%zz%", "http://h/caf%C3%A9.png?%zz%"},  // escapes stay as written
      {u"http://h/a b\t\x7F", "http://h/a%20b%09%7F"},
      {u"http://h/\U0001F600\xD800x", "http://h/%F0%9F%98%80%EF%BF%BDx"},  // a lone half: U+FFFD
      {u"https://J\u00FCrgen:p\u00E4ss@B\u00FCcher.Example:8080/", 
       "https://J%C3%BCrgen:p%C3%A4ss@xn--bcher-kva.example:8080/"},
      {u"http://[::1]:81/\u00E9", "http://[::1]:81/%C3%A9"},
      {u"http://MiXeD.example/", "http://MiXeD.example/"},  // an ASCII host as written
      {u"ftp://\u0441\u0430\u0439\u0442.\u0440\u0444/x", "ftp://xn--80aswg.xn--p1ai/x"},
      {u"relative/\u00E9 x", "relative/%C3%A9%20x"},
      {u"", ""},
  };
  for (const Case& c : cases) {
    fw::AnsiString wire = "stale";
    EXPECT_TRUE(WireURL(c.url, wire)) << c.wire;
    EXPECT_EQ(wire, c.wire);
    fw::AnsiString twice;
    EXPECT_TRUE(WireURL(fw::FromAnsi(wire), twice));
    EXPECT_EQ(twice, wire) << "a wire form is its own wire form";
  }

  fw::AnsiString wire = "stale";
  EXPECT_FALSE(WireURL(u"http://bad\uFFFDhost/x", wire)) << "a host UTS #46 refuses";
  EXPECT_EQ(wire, "");
  // A full-width "/" or "@" maps to the ASCII one, which must not move the end of the host.
  EXPECT_FALSE(WireURL(u"http://\u00E9vil.example\uFF0Fgood.example/x", wire));
  EXPECT_FALSE(WireURL(u"http://user\uFF20\u00E9vil.example/x", wire));
  EXPECT_FALSE(WireURL(u"http://a@b c\x01/x", wire)) << "a blank or control in a host";
}

TEST(WireURL, PageBytesReadAsUtf8) {
  struct Case {
    std::u16string bytes;
    std::u16string text;
  };
  const Case cases[] = {
      {u"caf\u00C3\u00A9.png", u"caf\u00E9.png"},
      {u"\u00E6\u0097\u00A5\u00E6\u009C\u00AC", u"\u65E5\u672C"},
      {u"\u00F0\u009F\u0098\u0080", u"\U0001F600"},
      {u"caf\u00E9.png", u"caf\u00E9.png"},          // a Latin-1 byte alone is no UTF-8
      {u"\u00C0\u00AF\u00ED\u00A0\u0080", u"\u00C0\u00AF\u00ED\u00A0\u0080"},  // overlong, surrogate
      {u"\u00C3", u"\u00C3"},                        // cut short
      {u"\u010D\u00C3\u00A9", u"\u010D\u00E9"},      // a real character stays beside decoded bytes
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeUtf8Bytes(c.bytes), c.text);
}

}  // namespace
}  // namespace kal
