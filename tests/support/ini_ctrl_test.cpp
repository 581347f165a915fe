/*
 * Checks TIniCtrl, which writes typed settings to an INI file, the registry, an in-memory INI file
 * or an XML file and reads them back, along with TMemIniFile and the locale text conversions. The
 * fixture gives each of its tests a fresh directory, points XDG_CONFIG_HOME at it and swaps in a
 * scratch registry. Make builds a control whose file names and registry path all point into that
 * scratch space. The parameterized suite runs the same checks on every target, and Reopen saves
 * and starts a new control so reads prove what was stored. The remaining tests pin exact file
 * bytes, naming rules and behaviour when a save or load fails.
 */
#include "support/IniCtrl.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#endif

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/TestRegistry.h"
#include "framework/Exceptions.h"
#include "framework/PublishedProperties.h"
#include "platform/environment/KnownFolders.h"
#include "support/LocaleText.h"
#include "support/MemIniFile.h"
#include "support/Registry.h"

namespace kal {

// Test output shows a target as its number rather than as a raw byte.
void PrintTo(TIniTarget target, std::ostream* os) { *os << static_cast<int>(target); }

namespace {

namespace fs = std::filesystem;
using fw::TStringList;

// An object with one published property of each kind the control stores.
class TSample : public fw::TObject {
 public:
  bool Flag() const { return FFlag; }
  void SetFlag(bool v) { FFlag = v; }
  int32_t Count() const { return FCount; }
  void SetCount(int32_t v) { FCount = v; }
  double Ratio() const { return FRatio; }
  void SetRatio(double v) { FRatio = v; }
  const String& Title() const { return FTitle; }
  void SetTitle(const String& v) { FTitle = v; }
  int32_t Hidden() const { return FHidden; }
  void SetHidden(int32_t v) { FHidden = v; }
  // Has no setter and is registered with a getter only; the ObjectsStore test expects its value
  // never to appear among the written lines.
  int32_t ReadOnly() const { return 7; }

 private:
  // Starts true, matching Flag's declared default of 1, so an untouched sample leaves Flag out
  // when written.
  bool FFlag = true;
  int32_t FCount = 0;
  double FRatio = 0;
  String FTitle;
  int32_t FHidden = 0;
};

// Flag declares a default, Count declares none and is therefore written even at 0, and Hidden's
// predicate returning false marks it as never stored.
const fw::TPublishedRegistrar<TSample> kSampleProps({
    fw::Property<&TSample::Flag, &TSample::SetFlag>(u"Flag", fw::tkEnumeration, 1),
    fw::Property<&TSample::Count, &TSample::SetCount>(u"Count", fw::tkInteger),
    fw::Property<&TSample::Ratio, &TSample::SetRatio>(u"Ratio", fw::tkFloat),
    fw::Property<&TSample::Title, &TSample::SetTitle>(u"Title", fw::tkUString),
    fw::Property<&TSample::Hidden, &TSample::SetHidden>(u"Hidden", fw::tkInteger, {},
                                                        [](fw::TObject*) { return false; }),
    fw::Property<&TSample::ReadOnly>(u"ReadOnly", fw::tkInteger),
});

// Copies a string list into a vector so gtest can compare and print whole lists at once.
std::vector<String> Lines(const fw::TStrings& s) {
  std::vector<String> out;
  for (int i = 0; i < s.Count(); ++i) out.push_back(s.Strings(i));
  return out;
}

// Reads in binary mode so CR LF pairs and UTF-8 bytes are compared exactly as written.
std::string FileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class IniCtrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir = test::FreshTestDirectory("ini_ctrl_test");
    // The settings folder on POSIX; Windows keeps its own.
    FConfigHome = std::make_unique<test::ScopedEnv>("XDG_CONFIG_HOME", fw::ToUtf8(fw::FromPath(FDir)));
    FRegistry = std::make_unique<test::ScratchRegistry>();
  }
  // Undoes SetUp in reverse, restoring the registry and the environment before the directory is
  // removed.
  void TearDown() override {
    FRegistry.reset();
    FConfigHome.reset();
    test::RemoveTree(FDir);
  }

  // An empty name yields the directory with a trailing separator, which
  // NamesOfFilesAndRegistryPaths uses as the settings folder.
  String Path(const char* name) const { return fw::FromPath(FDir / name); }

  // With ppFixed the names are used as given, and every control made here shares s.ini, s.xml and
  // one registry path, so a second control with the same target sees what the first saved.
  std::unique_ptr<TIniCtrl> Make(TIniTarget target) {
    auto c = std::make_unique<TIniCtrl>(nullptr);
    c->SetIniPrefix(ppFixed);
    c->SetIniFile(Path("s.ini"));
    c->SetXmlFile(Path("s.xml"));
    c->SetRegPath(u"Software\\KalTest");
    c->SetTarget(target);
    return c;
  }

  fs::path FDir;
  std::unique_ptr<test::ScopedEnv> FConfigHome;
  std::unique_ptr<test::ScratchRegistry> FRegistry;
};

class IniCtrlTargetTest : public IniCtrlTest, public ::testing::WithParamInterface<TIniTarget> {
 protected:
  // The in-memory stores reach their files only on Save; a fresh control proves what was kept.
  std::unique_ptr<TIniCtrl> Reopen(std::unique_ptr<TIniCtrl> c) {
    c->Save();
    // The new control starts with default settings, so tests that set a user, encoding or counter
    // must set it again after reopening.
    return Make(GetParam());
  }
};

TEST_P(IniCtrlTargetTest, TypedValuesReadBackAndMissingOnesGiveTheDefault) {
  auto c = Make(GetParam());
  fw::TFont font;
  font.SetName(u"Courier");
  font.SetSize(12);
  font.SetStyle({fw::fsBold});
  // Written below as a date, a time and a full stamp; each read keeps only its own part
  // (2024-03-07, 13:05:09, or both).
  const fw::TDateTime when = fw::EncodeDate(2024, 3, 7) + fw::EncodeTime(13, 5, 9, 0);
  c->WriteString(u"Main", u"Name", u"Žluťoučký kůň");
  c->WriteInteger(u"Main", u"Size", -42);
  c->WriteBool(u"Main", u"On", true);
  c->WriteFloat(u"Main", u"Ratio", 1.5);
  c->WriteColor(u"Main", u"Back", fw::clBtnFace);
  c->WriteColor(u"Main", u"Fore", 0x00123456);
  c->WritePoint(u"Main", u"At", fw::Point(3, -4));
  c->WriteRect(u"Main", u"Box", fw::Rect(1, 2, 640, 480));
  c->WriteFont(u"Main", u"Font", font);
  c->WriteDate(u"Main", u"Day", when);
  c->WriteTime(u"Main", u"Hour", when);
  c->WriteDateTime(u"Main", u"Stamp", when);
  c = Reopen(std::move(c));

  // ANSI INI files hold only Latin-1; the other stores keep every character.
  const String name = c->ReadString(u"Main", u"Name", u"");
  EXPECT_EQ(name, GetParam() == itIniFile || GetParam() == itMemIniFile
                      ? fw::FromAnsi(fw::ToAnsi(u"Žluťoučký kůň"))
                      : u"Žluťoučký kůň");
  EXPECT_EQ(c->ReadInteger(u"Main", u"Size", 0), -42);
  EXPECT_TRUE(c->ReadBool(u"Main", u"On", false));
  EXPECT_EQ(c->ReadFloat(u"Main", u"Ratio", 0), 1.5);
  // The float is stored as dot-form text, so reading it as a string gives "1.5" whatever the
  // locale.
  EXPECT_EQ(c->ReadString(u"Main", u"Ratio", u""), u"1.5");
  EXPECT_EQ(c->ReadColor(u"Main", u"Back", 0), fw::clBtnFace);
  EXPECT_EQ(c->ReadColor(u"Main", u"Fore", 0), 0x00123456u);
  EXPECT_EQ(c->ReadPoint(u"Main", u"At", {}), fw::Point(3, -4));
  EXPECT_EQ(c->ReadRect(u"Main", u"Box", {}), fw::Rect(1, 2, 640, 480));
  fw::TFont back;
  EXPECT_TRUE(c->ReadFont(u"Main", u"Font", back));
  EXPECT_EQ(FontToStr(back), FontToStr(font));
  EXPECT_EQ(c->ReadDate(u"Main", u"Day", 0), fw::EncodeDate(2024, 3, 7));
  EXPECT_EQ(c->ReadTime(u"Main", u"Hour", 0), fw::EncodeTime(13, 5, 9, 0));
  EXPECT_EQ(c->ReadDateTime(u"Main", u"Stamp", 0), when);

  EXPECT_EQ(c->ReadString(u"Main", u"None", u"dflt"), u"dflt");
  EXPECT_EQ(c->ReadInteger(u"Nowhere", u"None", 17), 17);
  EXPECT_FALSE(c->ReadBool(u"Main", u"None", false));
  EXPECT_EQ(c->ReadFloat(u"Main", u"None", 2.25), 2.25);
  EXPECT_EQ(c->ReadDate(u"Main", u"None", fw::EncodeDate(1999, 12, 31)), fw::EncodeDate(1999, 12, 31));
  EXPECT_EQ(c->ReadRect(u"Main", u"None", fw::Rect(9, 8, 7, 6)), fw::Rect(9, 8, 7, 6));
  fw::TFont untouched;
  // A missing font returns false and leaves the passed font exactly as it was.
  EXPECT_FALSE(c->ReadFont(u"Main", u"None", untouched));
  EXPECT_EQ(FontToStr(untouched), FontToStr(fw::TFont()));

  // Text that cannot convert makes the typed reads throw EConvertError instead of quietly
  // returning the default.
  c->WriteString(u"Main", u"Bad", u"x");
  EXPECT_THROW(c->ReadFloat(u"Main", u"Bad", 0), fw::EConvertError);
  EXPECT_THROW(c->ReadDate(u"Main", u"Bad", 0), fw::EConvertError);
}

TEST_P(IniCtrlTargetTest, SectionsCarryTheUserPrefixExceptInTheRegistry) {
  auto c = Make(GetParam());
  c->SetCommon(false);
  c->SetUser(u"anna");
  // With Common off and user "anna", file targets store the section as "anna.Main" while the
  // registry keeps "Main".
  c->WriteString(u"Main", u"A", u"1");
  // An empty section means the one used last.
  c->WriteString(u"", u"B", u"2");
  // Section reports the last section used, with its prefix, which is what the empty section name
  // above resolved to.
  EXPECT_EQ(c->Section(), GetParam() == itRegistry ? u"Main" : u"anna.Main");
  c = Reopen(std::move(c));
  TStringList sections, values;
  c->ReadSections(sections);
  EXPECT_EQ(Lines(sections), std::vector<String>{GetParam() == itRegistry ? u"Main" : u"anna.Main"});
  // Reopen dropped the user settings, so they are restored before reading through the prefix.
  c->SetCommon(false);
  c->SetUser(u"anna");
  c->ReadSectionValues(u"Main", values);
  EXPECT_EQ(Lines(values), (std::vector<String>{u"A=1", u"B=2"}));
  EXPECT_TRUE(c->ValueExists(u"Main", u"B"));
  // SectionExists takes the name as given, without the prefix.
  EXPECT_EQ(c->SectionExists(u"Main"), GetParam() == itRegistry);

  c->DeleteKey(u"Main", u"A");
  c->ReadSection(u"Main", values);
  EXPECT_EQ(Lines(values), std::vector<String>{u"B"});
  c->EraseSection(u"Main");
  c->ReadSection(u"Main", values);
  EXPECT_TRUE(values.Count() == 0);

  // A fresh control with default settings; writing to a blank section name is read back under
  // "Common".
  auto first = Make(GetParam());
  first->WriteString(u" ", u"K", u"v");
  EXPECT_EQ(first->ReadString(u"Common", u"K", u""), u"v");
}

TEST_P(IniCtrlTargetTest, NumberedListsEraseTheSectionAndStopAtTheFirstGap) {
  auto c = Make(GetParam());
  TStringList three, back, names;
  three.SetText(u"one\ntwo\nthree");
  c->WriteString(u"List", u"Stale", u"x");
  // Writing a list erases the section first, so "Stale" is gone and only Item0 to Item2 remain.
  c->WriteStrings(u"List", u"Item", three);
  c->ReadSection(u"List", names);
  EXPECT_EQ(Lines(names), (std::vector<String>{u"Item0", u"Item1", u"Item2"}));
  c->SetAlphaCounter(true);
  // With the alpha counter the suffixes become letters, and the erase also removes the numbered
  // keys.
  c->WriteStrings(u"List", u"Item", three);
  c->ReadSection(u"List", names);
  EXPECT_EQ(Lines(names), (std::vector<String>{u"ItemA", u"ItemB", u"ItemC"}));
  // Leaves a gap after ItemA, so ReadStrings stops there and returns only "one".
  c->DeleteKey(u"List", u"ItemB");
  c = Reopen(std::move(c));
  c->SetAlphaCounter(true);
  c->ReadStrings(u"List", u"Item", back);
  EXPECT_EQ(Lines(back), std::vector<String>{u"one"});
  // Writes just two entries; "three" under ItemC does not come back, showing the section was
  // erased again.
  c->WriteStringsExt(u"List", u"Item", three, 2);
  c->ReadStringsExt(u"List", u"Item", back, 26);
  EXPECT_EQ(Lines(back), (std::vector<String>{u"one", u"two"}));
}

TEST_P(IniCtrlTargetTest, EncodedValuesArePrintableAndReadBack) {
  auto c = Make(GetParam());
  c->SetEncoded(true);
  c->SetCryptMode(icmTextKey);
  c->WriteString(u"Secret", u"Pass", u"heslo 123");
  TStringList list;
  list.SetText(u"alpha\nbeta");
  c->WriteStrings(u"Keys", u"K", list);
  c = Reopen(std::move(c));
  const String raw = c->ReadString(u"Secret", u"Pass", u"");
  // The stored form is digits, a colon and then characters only in the range '0' to 'o'.
  EXPECT_TRUE(std::regex_match(fw::ToUtf8(raw), std::regex("[0-9]+:[0-o]*"))) << fw::ToUtf8(raw);
  c->SetEncoded(true);
  c->SetCryptMode(icmTextKey);
  EXPECT_EQ(c->ReadString(u"Secret", u"Pass", u""), u"heslo 123");
  // A missing key returns the default unchanged, without being decoded.
  EXPECT_EQ(c->ReadString(u"Secret", u"None", u"plain"), u"plain");
  TStringList back;
  c->ReadStrings(u"Keys", u"K", back);
  EXPECT_EQ(Lines(back), (std::vector<String>{u"alpha", u"beta"}));

  // A custom encoder sees every value on its way in and out.
  c->SetCryptMode(icmCustom);
  // The encoder wraps the value in angle brackets and the decoder strips the first and last
  // character, so a round trip gives "v".
  c->SetOnEncodeString(TIniCryptEvent::FromFunction([](fw::TObject*, String& d) { d = u"<" + d + u">"; }));
  c->SetOnDecodeString(TIniCryptEvent::FromFunction([](fw::TObject*, String& d) { d = d.substr(1, d.size() - 2); }));
  c->WriteString(u"Secret", u"Custom", u"v");
  EXPECT_EQ(c->ReadString(u"Secret", u"Custom", u""), u"v");
  c->SetEncoded(false);
  // With encoding off the stored form shows, proving the encoder ran on the write.
  EXPECT_EQ(c->ReadString(u"Secret", u"Custom", u""), u"<v>");
}

TEST_P(IniCtrlTargetTest, ObjectsStoreOnlyWhatDiffersFromTheDefaults) {
  auto c = Make(GetParam());
  TSample plain;
  c->WriteObject(u"Obj", &plain);
  TStringList values;
  c->ReadSectionValues(u"Obj", values);
  EXPECT_EQ(Lines(values), std::vector<String>{u"Count=0"}) << "Count has no declared default";

  TSample set;
  set.SetFlag(false);
  set.SetCount(5);
  set.SetRatio(0.25);
  set.SetTitle(u"T");
  set.SetHidden(9);
  c->WriteObject(u"Obj", &set);
  c = Reopen(std::move(c));
  TSample back;
  // Hidden is never stored, so the 1 set here must survive ReadObject even though 9 was set before
  // writing.
  back.SetHidden(1);
  c->ReadObject(u"Obj", &back);
  EXPECT_FALSE(back.Flag());
  EXPECT_EQ(back.Count(), 5);
  EXPECT_EQ(back.Ratio(), 0.25);
  EXPECT_EQ(back.Title(), u"T");
  EXPECT_EQ(back.Hidden(), 1) << "a property that is not stored is not written";
}

TEST_P(IniCtrlTargetTest, ColourListsKeepNamedLinesOnly) {
  auto c = Make(GetParam());
  TStringList colours, back;
  // The middle line has no '=' and is dropped on the round trip.
  colours.SetText(u"Back=clRed\nno separator\nFore=$00112233");
  c->SetEncoded(true);  // colour lists are never encoded
  c->WriteColorList(u"Colours", colours);
  c = Reopen(std::move(c));
  c->ReadColorList(u"Colours", back);
  EXPECT_EQ(Lines(back), (std::vector<String>{u"Back=clRed", u"Fore=$00112233"}));
}

// Indexes by the target's numeric value, so the array must follow the enum's order even for Auto,
// which the suite never runs.
std::string TargetName(const ::testing::TestParamInfo<TIniTarget>& info) {
  static const char* const kNames[] = {"IniFile", "Registry", "Auto", "MemIniFile", "Xml"};
  return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Targets, IniCtrlTargetTest,
                         ::testing::Values(itIniFile, itRegistry, itMemIniFile, itXml), TargetName);

TEST_F(IniCtrlTest, NamesOfFilesAndRegistryPaths) {
  TIniCtrl c(nullptr);
  // The program's name without its extension (Windows programs have one), in the settings
  // folder: XDG_CONFIG_HOME on POSIX, the Windows directory on Windows.
  const String program = fw::FromPath(fs::path(fw::ToPath(platform::ProgramFile())).stem());
#if defined(_WIN32)
  const String folder = platform::WindowsDirectory() + u"\\";
#else
  const String folder = Path("");
#endif
  // With the default prefix the name is the program name plus ".ini" in the settings folder.
  EXPECT_EQ(c.GetIniName(), folder + program + u".ini");
  c.SetIniPrefix(ppFixed);
  struct Case {
    String set, ini, xml;
  };
  // A name with no extension gets ".ini" or ".xml"; one that has an extension is kept for both; a
  // dot in a directory name does not count.
  const Case cases[] = {
      {u"settings", u"settings.ini", u"settings.xml"},
      {u"data.cfg", u"data.cfg", u"data.cfg"},
      {u"/etc/app/x", u"/etc/app/x.ini", u"/etc/app/x.xml"},
      {u"dir.d/name", u"dir.d/name.ini", u"dir.d/name.xml"},
  };
  for (const Case& k : cases) {
    c.SetIniFile(k.set);
    c.SetXmlFile(k.set);
    EXPECT_EQ(c.GetIniName(), k.ini);
    EXPECT_EQ(c.GetXmlName(), k.xml);
  }
  // The last name set was "dir.d/name"; ppWindows keeps only "name" and places it in the settings
  // folder.
  c.SetIniPrefix(ppWindows);
  EXPECT_EQ(c.GetIniName(), folder + u"name.ini");

  // The default registry path is "Software\" plus the program file plus a closing backslash.
  EXPECT_EQ(c.GetRegPath(), u"Software\\" + platform::ProgramFile() + u"\\");
  SetDefaultRegPathFunc([] { return String(u"Software\\Maker\\App\\"); });
  EXPECT_EQ(c.GetRegPath(), u"Software\\Maker\\App\\");
  // Clearing the hook restores the built-in default for later tests.
  SetDefaultRegPathFunc(nullptr);
  c.SetRegPath(u"Software\\X");
  // A missing trailing backslash is added, and an existing one is not doubled.
  EXPECT_EQ(c.GetRegPath(), u"Software\\X\\");
  c.SetRegPath(u"Software\\X\\");
  EXPECT_EQ(c.GetRegPath(), u"Software\\X\\");
}

TEST_F(IniCtrlTest, AutoTargetUsesTheRegistryAndRootMeansThePathItself) {
  auto c = Make(itAuto);
  EXPECT_EQ(c->Target(), itAuto);
  // "#ROOT" writes straight into the path's own key, while "Main" becomes a subkey.
  c->WriteString(u"#ROOT", u"Direct", u"1");
  c->WriteString(u"Main", u"Nested", u"2");
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(u"Software\\KalTest"));
  EXPECT_EQ(reg.ReadString(u"Direct"), u"1");
  EXPECT_TRUE(reg.KeyExists(u"Main"));
  // Auto went to the registry, so no INI file was created.
  EXPECT_FALSE(fs::exists(FDir / "s.ini"));
  // Erasing the root section clears its values but keeps the other sections.
  c->EraseSection(u"#ROOT");
  EXPECT_FALSE(reg.ValueExists(u"Direct"));
  EXPECT_EQ(c->ReadString(u"Main", u"Nested", u""), u"2");

  // A value of the wrong type is the registry's error, naming the value.
  reg.CloseKey();
  ASSERT_TRUE(reg.OpenKey(u"Software\\KalTest\\Main", false));
  try {
    // The value was stored as a string, so reading it as an integer raises the registry's error.
    reg.ReadInteger(u"Nested");
    ADD_FAILURE() << "no error";
  } catch (const fw::ERegistryException& e) {
    EXPECT_EQ(e.Message(), u"Invalid data type for 'Nested'");
  }
}

TEST_F(IniCtrlTest, AlphaCounterLimitsMaxEntries) {
  TIniCtrl c(nullptr);
  // The default is 16; with the alpha counter, values are capped at 26, one per letter, while
  // smaller values stay as set.
  EXPECT_EQ(c.MaxEntries(), 16);
  c.SetMaxEntries(40);
  c.SetAlphaCounter(true);
  EXPECT_EQ(c.MaxEntries(), 26);
  c.SetMaxEntries(30);
  EXPECT_EQ(c.MaxEntries(), 26);
  c.SetMaxEntries(5);
  EXPECT_EQ(c.MaxEntries(), 5);
}

TEST_F(IniCtrlTest, FilesHaveTheExpectedBytes) {
  auto ini = Make(itIniFile);
  // Leading and trailing spaces are kept by quoting the value.
  ini->WriteString(u"Main", u"Name", u" padded ");
  ini->WriteInteger(u"Main", u"Size", 10);
  ini->WriteBool(u"Other", u"On", true);
  // Section and key match case-insensitively, so this replaces Size with 11 in [Main] instead of
  // adding a section; the file is written without calling Save.
  ini->WriteInteger(u"main", u"size", 11);
  EXPECT_EQ(FileBytes(FDir / "s.ini"), "[Main]\r\nName=\" padded \"\r\nSize=11\r\n[Other]\r\nOn=1\r\n");

  auto mem = Make(itMemIniFile);
  mem->SetIniFile(Path("m.ini"));
  mem->SetMemIniUtf8(true);
  mem->WriteString(u"A", u"K", u"é");
  mem->WriteBool(u"B", u"On", false);
  mem->Save();
  // "é" becomes two UTF-8 bytes, and a blank line separates sections in this format.
  EXPECT_EQ(FileBytes(FDir / "m.ini"), "[A]\r\nK=\xC3\xA9\r\n\r\n[B]\r\nOn=0\r\n");

  auto xml = Make(itXml);
  // The handler supplies the root element name and is set before Load; the saved file has
  // "settings" as its root.
  xml->SetOnGetXmlRootName(
      TIniCtrlGetXmlRoot::FromFunction([](fw::TObject*, String& name) { name = u"settings"; }));
  xml->Load();
  xml->WriteString(u"Main", u"Name", u"a<b & \"c\"");
  xml->WriteBool(u"Main", u"On", true);
  xml->WriteInteger(u"Other", u"Size", 3);
  xml->Save();
  // "<" and "&" are escaped while quotes stay, booleans are written as "True", and nesting is
  // shown with tabs.
  EXPECT_EQ(FileBytes(FDir / "s.xml"),
            "<?xml version=\"1.0\"?>\n<settings>\n\t<Main>\n\t\t<Name>a&lt;b &amp; \"c\"</Name>\n"
            "\t\t<On>True</On>\n\t</Main>\n\t<Other>\n\t\t<Size>3</Size>\n\t</Other>\n</settings>\n");
  // Names that no element can carry are refused instead of saved into an unreadable file.
  EXPECT_THROW(xml->WriteString(u"Two words", u"K", u"v"), fw::EConvertError);
}

TEST_F(IniCtrlTest, AFailedSaveLeavesTheOldFileWhole) {
  for (TIniTarget target : {itMemIniFile, itXml}) {
    auto c = Make(target);
    c->WriteString(u"S", u"K", u"old");
    c->Save();
    const fs::path file = FDir / (target == itXml ? "s.xml" : "s.ini");
    const std::string old = FileBytes(file);
    // 4000 characters exceed the 1000-byte limit set below, so the second save cannot finish.
    c->WriteString(u"S", u"K", String(4000, u'n'));

    // The file-size limit that makes the save fail halfway is POSIX's.
#if !defined(_WIN32)
    signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit tight = saved;
    tight.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    bool raised = false;
    try {
      c->Save();
    } catch (const fw::Exception& e) {
      raised = true;
      EXPECT_NE(e.Message().find(u"Unable to write to"), String::npos);
    }
    // The limit is restored before any further check, so later writes are not cut short.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_TRUE(raised);
#endif
    EXPECT_EQ(FileBytes(file), old);
  }
  // Only the two settings files remain, so nothing else written during the failed saves is left
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(FDir), fs::directory_iterator()), 2);
}

TEST_F(IniCtrlTest, AnUnreadableXmlFileIsReportedNotReplaced) {
  // Truncated XML that cannot be parsed.
  std::ofstream(FDir / "s.xml") << "<root><Main>";
  auto c = std::make_unique<TIniCtrl>(nullptr);
  c->SetXmlFile(Path("s.xml"));
  EXPECT_THROW(c->SetTarget(itXml), fw::EReadError);
  // After the failed load, writes are refused, and Save leaves the broken file exactly as it was.
  EXPECT_THROW(c->WriteString(u"Main", u"K", u"v"), fw::EInvalidOperation);
  c->Save();
  EXPECT_EQ(FileBytes(FDir / "s.xml"), "<root><Main>");
}

TEST_F(IniCtrlTest, InMemoryFileIsRenamedWithoutReloadAndDroppedUnsaved) {
  auto c = Make(itMemIniFile);
  c->WriteString(u"S", u"K", u"v");
  // The new name gains ".ini", and the in-memory content stays until reloaded.
  c->SetIniFile(Path("other"));
  EXPECT_EQ(c->MemIniFile()->FileName(), Path("other.ini"));
  EXPECT_EQ(c->ReadString(u"S", u"K", u""), u"v");
  c->Load();  // rebuilds from the file, which does not exist yet
  EXPECT_EQ(c->ReadString(u"S", u"K", u""), u"");
  c->WriteString(u"S", u"K", u"v");
  c->Clear();
  EXPECT_EQ(c->ReadString(u"S", u"K", u"none"), u"none");
  // Clear only empties memory, and without Save nothing reaches the disk.
  EXPECT_FALSE(fs::exists(FDir / "other.ini"));
}

TEST_F(IniCtrlTest, MemIniFileStreamsNormalizesAndRenames) {
  TMemIniFile f(Path("n.ini"));
  fw::TMemoryStream stream;
  const std::string text =
      "; head\r\n[Main] ; note\r\nName = value ; remark\r\nPlain=x\r\n[Old]\r\nK=1\r\n";
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  stream.SetPosition(0);
  f.LoadFromStream(stream);
  // Lookups ignore case, spaces around '=' are trimmed on load, and the inline remark stays part
  // of the value until Normalize.
  EXPECT_EQ(f.ReadString(u"main", u"NAME", u""), u"value ; remark");

  struct Case {
    String token;
    bool trim;
    String name;
  };
  // ";" with trimming gives "value"; without trimming it keeps the space before ';'; an empty
  // token cuts nothing.
  const Case cases[] = {{u";", true, u"value"}, {u";", false, u"value "}, {u"", true, u"value ; remark"}};
  for (const Case& k : cases) {
    // Normalize changes the loaded content, so each case reloads the original text first.
    stream.SetPosition(0);
    f.LoadFromStream(stream);
    f.Normalize(k.token, k.trim);
    EXPECT_EQ(f.ReadString(u"Main", u"Name", u""), k.name) << fw::ToUtf8(k.token) << k.trim;
    EXPECT_EQ(f.ReadString(u"Main", u"Plain", u""), u"x");
  }
  // "OLD" matches "Old" regardless of case; renaming a missing section changes nothing.
  f.RenameSection(u"OLD", u"New");
  f.RenameSection(u"Missing", u"Other");
  TStringList sections;
  f.ReadSections(sections);
  EXPECT_EQ(Lines(sections), (std::vector<String>{u"Main", u"New"}));
  EXPECT_EQ(f.ReadString(u"New", u"K", u""), u"1");
}

TEST(LocaleTextTest, DatesTimesAndFloatsInAGivenLocale) {
  platform::TLocaleFormats czech;
  czech.DateOrder = platform::doDMY;
  czech.DateSeparator = u'.';
  czech.DecimalSeparator = u',';
  platform::TLocaleFormats us;
  // Only twelve-hour time is set; the output shows the other defaults give month/day/year with
  // slashes.
  us.TwelveHour = true;
  const fw::TDateTime when = fw::EncodeDate(2024, 3, 7) + fw::EncodeTime(15, 4, 5, 0);

  EXPECT_EQ(DateTimeToStr(when, czech), u"07.03.2024 15:04:05");
  EXPECT_EQ(DateTimeToStr(when, us), u"03/07/2024 3:04:05 PM");
  // A value with no time part prints the date alone.
  EXPECT_EQ(DateTimeToStr(fw::EncodeDate(2024, 3, 7), us), u"03/07/2024");
  // Parsing accepts an unpadded day and month.
  EXPECT_EQ(StrToDateTime(u"7.3.2024 15:04:05", czech), when);
  EXPECT_EQ(StrToDateTime(u"03/07/2024 3:04:05 pm", us), when);
  // 12:00 AM is midnight, which is 0.0.
  EXPECT_EQ(StrToTime(u"12:00 AM", us), 0.0);
  // An impossible date, a missing year, junk and hour 25 are each rejected.
  for (const char16_t* bad : {u"31.02.2024", u"7.3", u"x", u"07.03.2024 25:00"}) {
    EXPECT_THROW(StrToDateTime(bad, czech), fw::EConvertError) << fw::ToUtf8(bad);
  }

  struct FloatCase {
    double value;
    const char16_t* dot;
  };
  // Exponents use a capital E with no plus sign, and 0.1 + 0.2 prints as "0.3".
  const FloatCase floats[] = {{1.5, u"1.5"}, {-0.001, u"-0.001"}, {1e20, u"1E20"},
                              {2.5e-7, u"2.5E-7"}, {0, u"0"}, {0.1 + 0.2, u"0.3"}};
  for (const auto& f : floats) {
    EXPECT_EQ(FloatToStrDot(f.value), f.dot);
    // "0.3" parses to a double slightly different from 0.1 + 0.2, so this compares within a few
    // units in the last place.
    EXPECT_DOUBLE_EQ(StrToFloatDot(f.dot), f.value);
  }
  EXPECT_EQ(FloatToStrLocale(1.5, czech), u"1,5");
  EXPECT_EQ(StrToFloatLocale(u"1,5", czech), 1.5);
  // The dot parser rejects empty text, trailing junk, "infinity" and a comma as decimal separator.
  for (const char16_t* bad : {u"", u"x", u"1.5x", u"infinity", u"1,5"}) {
    EXPECT_THROW(StrToFloatDot(bad), fw::EConvertError) << fw::ToUtf8(bad);
  }
}

}  // namespace
}  // namespace kal
