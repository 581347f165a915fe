#include "support/Procs.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/Exceptions.h"
#include "platform/environment/KnownFolders.h"

namespace kal {
namespace {

using fw::String;

TEST(ProcsTest, RectAndPointTextForms) {
  EXPECT_EQ(RectToStr(fw::Rect(0, 0, 640, 480)), u"0,0,640,480");
  EXPECT_EQ(RectToStr(fw::Rect(-1, INT32_MIN, INT32_MAX, 7)), u"-1,-2147483648,2147483647,7");
  EXPECT_EQ(PointToStr(fw::Point(-3, 12)), u"-3,12");

  struct RectCase {
    std::u16string_view text;
    fw::TRect rect;
  };
  const RectCase rects[] = {
      {u"1,2,3,4", fw::Rect(1, 2, 3, 4)},
      {u"1,2,3,4,", fw::Rect(1, 2, 3, 4)},  // a trailing comma adds no item
      {u"1,x,3,4", fw::Rect(1, 0, 3, 4)},
      {u"1,,3,4", fw::Rect(1, 0, 3, 4)},
      {u"1,2,3", fw::TRect{}},
      {u"1,2,3,4,5", fw::TRect{}},
      {u"", fw::TRect{}},
      {u"-1,-2147483648,2147483647,7", fw::Rect(-1, INT32_MIN, INT32_MAX, 7)},
  };
  for (const auto& c : rects) EXPECT_EQ(StrToRect(c.text), c.rect) << fw::ToUtf8(c.text);

  struct PointCase {
    std::u16string_view text;
    fw::TPoint point;
  };
  const PointCase points[] = {
      {u" 7 , 9", fw::Point(7, 9)},
      {u"\t-7,\r\n9 ", fw::Point(-7, 9)},
      {u"5,", fw::TPoint{}},  // the comma is the last character
      {u"5", fw::TPoint{}},
      {u",5", fw::Point(0, 5)},
      {u"a,5", fw::Point(0, 5)},
      {u"1,2,3", fw::Point(1, 0)},  // everything after the first comma is Y
  };
  for (const auto& c : points) EXPECT_EQ(StrToPoint(c.text), c.point) << fw::ToUtf8(c.text);
}

TEST(ProcsTest, FontTextForm) {
  fw::TFont font;
  font.SetName(u"Tahoma");
  font.SetSize(8);
  font.SetColor(fw::clWindowText);
  font.SetStyle({fw::fsBold});
  EXPECT_EQ(FontToStr(font), u"Tahoma,8,clWindowText,1,0,0,0");

  font.SetColor(0x00123456u);
  font.SetStyle({fw::fsItalic, fw::fsStrikeOut});
  EXPECT_EQ(FontToStr(font), u"Tahoma,8,$00123456,0,1,0,1");

  fw::TFont read;
  StrToFont(FontToStr(font), read);
  EXPECT_EQ(FontToStr(read), FontToStr(font));

  StrToFont(u"Courier New,abc,255,256,1,-1,0", read);
  EXPECT_EQ(read.Name(), u"Courier New");
  EXPECT_EQ(read.Size(), 10);  // unreadable size
  EXPECT_EQ(read.Color(), fw::clRed);
  // Only the low byte of a style item counts: 256 is off, -1 is on.
  EXPECT_EQ(read.Style(), (fw::TFontStyles{fw::fsItalic, fw::fsUnderline}));
}

TEST(ProcsTest, StrToFontLeavesFontAloneOrStopsPartWay) {
  fw::TFont font;
  font.SetName(u"Arial");
  font.SetSize(11);
  font.SetStyle({fw::fsBold});
  const String before = FontToStr(font);
  StrToFont(u"Tahoma,8,clRed,1,0,0", font);  // six items
  StrToFont(u"Tahoma,8,clRed,1,0,0,0,0", font);
  StrToFont(u"", font);
  EXPECT_EQ(FontToStr(font), before);

  // The name and size before a bad colour are applied; the rest is not.
  EXPECT_THROW(StrToFont(u"Tahoma,9,clPink,0,0,0,0", font), fw::EConvertError);
  EXPECT_EQ(font.Name(), u"Tahoma");
  EXPECT_EQ(font.Size(), 9);
  EXPECT_TRUE(font.Style().Contains(fw::fsBold));

  // A bad style item stops after the style was emptied and the earlier flags applied.
  EXPECT_THROW(StrToFont(u"Tahoma,9,clRed,0,1,x,1", font), fw::EConvertError);
  EXPECT_EQ(font.Color(), fw::clRed);
  EXPECT_EQ(font.Style(), fw::TFontStyles{fw::fsItalic});
}

TEST(ProcsTest, KeyScramblerRoundTrips) {
  String allBytes;
  for (int b = 0; b < 256; ++b) allBytes.push_back(static_cast<fw::Char>(b));
  const std::vector<String> texts = {u"", u"x", u"Kalvenka", u"heslo s mezerou ÿ", allBytes};
  const uint16_t keys[] = {0, 1, 0x1234, 0x8000, 0xFFFF};
  for (uint16_t key : keys) {
    for (const String& text : texts) {
      const String encoded = KeyEncode(text, key);
      EXPECT_EQ(encoded.size(), text.size());
      EXPECT_EQ(KeyDecode(encoded, key), text) << "key " << key;
      if (text.size() > 1) {
        EXPECT_NE(KeyDecode(encoded, static_cast<uint16_t>(key ^ 0x5A00)), text) << "key " << key;
      }
    }
  }
  // Pins the constants: a multiplier read as octal would change every byte after the first.
  const String expected = fw::FromAnsi("\x59\x87\xb4\xfe\xc5\x62\x51\x89");
  EXPECT_EQ(KeyEncode(u"Kalvenka", 0x1234), expected);
}

TEST(ProcsTest, TextEncodeForms) {
  EXPECT_EQ(TextEncode(u"ABC"), u"3:@D93");
  const String two = TextEncode(u"AB");  // padded with one space
  EXPECT_EQ(two.substr(0, 2), u"2:");
  EXPECT_EQ(two.size(), 6u);
  EXPECT_EQ(TextDecode(two), u"AB");
  EXPECT_EQ(TextEncode(u""), u"0:8200");  // the empty text still yields one group
  EXPECT_EQ(TextDecode(u"0:8200"), u"");

  String allBytes;
  for (int b = 0; b < 256; ++b) allBytes.push_back(static_cast<fw::Char>(b));
  for (size_t n = 0; n <= allBytes.size(); n += (n < 8 ? 1 : 31)) {
    const String text = allBytes.substr(allBytes.size() - n);
    const String encoded = TextEncode(text);
    for (fw::Char c : encoded.substr(encoded.find(u':') + 1)) {
      ASSERT_TRUE(c >= u'0' && c <= u'o') << "length " << n;
    }
    EXPECT_EQ(TextDecode(encoded), text) << "length " << n;
  }
}

TEST(ProcsTest, TextDecodeOfMalformedInput) {
  struct Case {
    std::u16string_view text;
    std::u16string_view decoded;
  };
  const Case cases[] = {
      {u"3:", u""},
      {u"3:@D9", u""},          // no whole group
      {u"3:@D93@D", u"ABC"},     // a short tail is ignored
      {u"9:@D93", u"ABC"},       // more promised than present
      {u"1:@D93", u"A"},
      {u"3:@D93:x", u"ABC"},     // only the first colon separates
  };
  for (const auto& c : cases) EXPECT_EQ(TextDecode(c.text), String(c.decoded)) << fw::ToUtf8(c.text);

  // Characters outside the alphabet keep to their own six bits and never touch other bytes.
  const String odd = TextDecode(u"3:\u00FF\u00FF\u00FF\u00FF");
  EXPECT_EQ(odd.size(), 3u);

  for (std::u16string_view bad : {u"", u"@D93", u":@D93", u"x:@D93", u"-1:@D93", u" 3:@D93"}) {
    EXPECT_THROW(TextDecode(bad), fw::EConvertError) << fw::ToUtf8(bad);
  }
}

#if defined(_WIN32)
// On Windows the folders are the system's: each prefix is an existing folder with the delimiter
// after it, and the program's prefix is the folder the running program is in.
TEST(ProcsTest, PrefixPathsAreTheSystemsFolders) {
  namespace fs = std::filesystem;
  for (const TPathPrefix prefix : {ppWindows, ppSystem, ppAppData, ppAppDataLocal, ppProgram}) {
    const String path = GetPrefixPath(prefix);
    ASSERT_FALSE(path.empty()) << int(prefix);
    EXPECT_EQ(path.back(), u'\\') << fw::ToUtf8(path);
    EXPECT_TRUE(fs::is_directory(fw::ToPath(path))) << fw::ToUtf8(path);
  }
  EXPECT_EQ(GetPrefixPath(ppFixed), u"");
  const fs::path program = fw::ToPath(platform::ProgramFile());
  EXPECT_EQ(program.filename(), fs::path("procs_test.exe"));
  EXPECT_TRUE(fs::is_regular_file(program));
  EXPECT_EQ(GetPrefixPath(ppProgram), fw::FromPath(program.parent_path()) + u"\\");
}
#else
// Sets or clears an environment variable for the life of the guard.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvGuard() {
    if (FOld) setenv(FName, FOld->c_str(), 1);
    else unsetenv(FName);
  }

 private:
  const char* FName;
  std::optional<std::string> FOld;
};

TEST(ProcsTest, PrefixPathsFollowTheEnvironment) {
  EnvGuard home("HOME", "/home/tester");
  {
    EnvGuard config("XDG_CONFIG_HOME", "/tmp/cfg");
    EnvGuard data("XDG_DATA_HOME", "/tmp/data/");
    EXPECT_EQ(GetPrefixPath(ppWindows), u"/tmp/cfg/");
    EXPECT_EQ(GetPrefixPath(ppAppData), u"/tmp/cfg/");
    EXPECT_EQ(GetPrefixPath(ppAppDataLocal), u"/tmp/data/");
  }
  {
    EnvGuard config("XDG_CONFIG_HOME", nullptr);
    EnvGuard data("XDG_DATA_HOME", "relative/share");  // relative values do not count
    EXPECT_EQ(GetPrefixPath(ppAppData), u"/home/tester/.config/");
    EXPECT_EQ(GetPrefixPath(ppAppDataLocal), u"/home/tester/.local/share/");
  }
  EXPECT_EQ(GetPrefixPath(ppSystem), u"/etc/xdg/");
  EXPECT_EQ(GetPrefixPath(ppFixed), u"");

  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
  ASSERT_GT(n, 0);
  const std::string exePath(exe, static_cast<size_t>(n));
  EXPECT_EQ(platform::ProgramFile(), fw::FromUtf8(exePath));
  EXPECT_EQ(GetPrefixPath(ppProgram), fw::FromUtf8(exePath.substr(0, exePath.rfind('/') + 1)));
}
#endif

TEST(ProcsTest, UserNameAsksAgainWithMoreRoom) {
  // An account without an entry in the database still has its login name in the environment.
  String expected;
#if defined(_WIN32)
  // Windows keeps the logon name in the environment as well.
  if (const char* user = std::getenv("USERNAME")) expected = fw::FromUtf8(user);
#else
  if (const passwd* entry = getpwuid(geteuid())) expected = fw::FromUtf8(entry->pw_name);
  else if (const char* user = std::getenv("USER")) expected = fw::FromUtf8(user);
#endif
  if (expected.empty()) GTEST_SKIP() << "this account has no name to compare with";
  EXPECT_EQ(GetUserName(), expected);

  std::vector<fw::Char> small(1);
  uint32_t room = 1;
  ASSERT_EQ(platform::CurrentUserName(small, room), platform::unMoreRoom);
  EXPECT_EQ(room, expected.size() + 1);
  std::vector<fw::Char> exact(room);
  ASSERT_EQ(platform::CurrentUserName(exact, room), platform::unOk);
  EXPECT_EQ(String(exact.data(), room - 1), expected);
  EXPECT_EQ(exact.back(), u'\0');
}

}  // namespace
}  // namespace kal
