/*
 * Tests how TWebConfig stores its request settings and its TInternetOptions in INI files and in
 * the registry, and how it notifies the master component linked to it. Each case gets a fresh
 * directory for its INI files and a ScratchRegistry that isolates registry access, made in SetUp
 * and destroyed in TearDown before the directory is removed. Saved layouts are compared byte for
 * byte with a fixture file or read back through the matching load. Missing entries, gaps in
 * numbered lists, malformed numbers and values of the wrong type each have their own case.
 * CountingMaster counts the store's update calls, which shows which setters, loads and Assign
 * notify the master.
 */
#include "config/WebConfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/TestRegistry.h"
#include "common/TestFiles.h"
#include "framework/Exceptions.h"
#include "framework/PublishedProperties.h"
#include "framework/Text.h"
#include "support/Registry.h"

namespace kal {
namespace {

namespace fs = std::filesystem;
using fw::String;

// A master that counts how often the store asks it to update.
class CountingMaster : public TMasterWebComponent {
 public:
  using TMasterWebComponent::TMasterWebComponent;
  // Counts each update request from the store instead of reading the configuration.
  void UpdateFromConfig() override { ++Updates; }
  int Updates = 0;
};

// The whole file as bytes, read through its stream buffer; empty when the file is missing.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Writes in binary, so the "\r\n" in the text lands in the file unchanged.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class WebConfigTest : public ::testing::Test {
 protected:
  // A scratch registry for every case, so the registry cases neither read nor leave real settings.
  void SetUp() override {
    FDir = test::FreshTestDirectory("web_config_test");
    FRegistry = std::make_unique<test::ScratchRegistry>();
  }
  // The registry goes before the directory is removed.
  void TearDown() override {
    FRegistry.reset();
    test::RemoveTree(FDir);
  }

  // A file in the case's directory, converted from its UTF-8 path to the framework's text.
  String Ini(const char* name) const { return fw::FromUtf8((FDir / name).string()); }

  // The store of the stored-layout fixture: two accepted types, no post parameters, default
  // options.
  static void FillFixtureStore(TWebConfig& c) {
    c.AcceptTypes()->Add(u"text/html");
    c.AcceptTypes()->Add(u"image/*");
    c.SetURL(u"http://127.0.0.1/index.html");
    c.SetUserName(u"anna");
    c.SetPassword(u"se cret");
    c.SetReferer(u"http://127.0.0.1/");
  }

  fs::path FDir;
  std::unique_ptr<test::ScratchRegistry> FRegistry;
};

// The first save must equal the fixture file exactly, entry order and line ends included.
TEST_F(WebConfigTest, SaveToIniFileWritesTheLayoutByteForByte) {
  TWebConfig config(nullptr);
  FillFixtureStore(config);
  config.SaveToIniFile(Ini("store.ini"));
  EXPECT_EQ(ReadFile(FDir / "store.ini"),
            ReadFile(fs::path(KAL_TEST_FIXTURES_DIR) / "config" / "default_store.ini"));

  // Every setting comes back, including ones that differ from the missing-entry values.
  TWebConfig changed(nullptr);
  FillFixtureStore(changed);
  changed.PostParams()->Add(u"a=1");
  changed.InternetOptions()->PathList()->Add(u"/pub");
  changed.InternetOptions()->SetConnectRetries(-5);
  changed.InternetOptions()->SetSocksVersion(sv5);
  changed.InternetOptions()->SetProxyName(u"proxy.local");
  changed.InternetOptions()->SetProxyPort(3128);
  // Leading and trailing spaces in a value survive the round trip.
  changed.InternetOptions()->SetUserAgent(u" padded agent ");
  changed.InternetOptions()->SetDUN(u"Office");
  changed.SaveToIniFile(Ini("changed.ini"));
  TWebConfig loaded(nullptr);
  loaded.LoadFromIniFile(Ini("changed.ini"));
  EXPECT_EQ(loaded.AcceptTypes()->Text(), changed.AcceptTypes()->Text());
  EXPECT_EQ(loaded.PostParams()->Text(), u"a=1\r\n");
  EXPECT_EQ(loaded.Password(), u"se cret");
  const TInternetOptions& o = *loaded.InternetOptions();
  EXPECT_EQ(o.PathList()->Text(), u"/pub\r\n");
  EXPECT_EQ(o.ConnectRetries(), -5);
  EXPECT_EQ(o.SocksVersion(), sv5);
  EXPECT_EQ(o.ProxyName(), u"proxy.local");
  EXPECT_EQ(o.ProxyPort(), 3128);
  EXPECT_EQ(o.UserAgent(), u" padded agent ");
  EXPECT_EQ(o.DUN(), u"Office");
  // AutoDial was never set, so the constructed false is saved and read back, although a missing
  // entry reads as true.
  EXPECT_FALSE(o.AutoDial());
}

// Each missing entry gets its own missing-entry value rather than keeping what the object held:
// the path list "old" is cleared, a DataTimeout of 99 becomes 0, and the user agent becomes empty
// instead of kDefaultUserAgent.
TEST_F(WebConfigTest, MissingIniEntriesTakeTheirOwnValuesNotTheConstructedOnes) {
  WriteFile(FDir / "dun.ini", "[InternetOptions]\r\nDUN=Home\r\n");
  TWebConfig config(nullptr);
  config.InternetOptions()->PathList()->Add(u"old");
  config.InternetOptions()->SetDataTimeout(99);
  config.LoadFromIniFile(Ini("dun.ini"));
  const TInternetOptions& o = *config.InternetOptions();
  EXPECT_EQ(o.PathList()->Count(), 0);
  EXPECT_EQ(o.ConnectRetries(), 2);
  EXPECT_EQ(o.ConnectTimeout(), 30);
  EXPECT_EQ(o.DataTimeout(), 0);
  EXPECT_FALSE(o.UseProxy());
  EXPECT_TRUE(o.SocksProxy());
  EXPECT_EQ(o.SocksVersion(), sv4);
  EXPECT_TRUE(o.UseProxyAuth());
  EXPECT_EQ(o.ServerThreads(), 4);
  EXPECT_TRUE(o.ModemConnection());
  EXPECT_TRUE(o.UseDefaultBrowser());
  EXPECT_TRUE(o.AutoDial());
  EXPECT_TRUE(o.AutoClose());
  EXPECT_FALSE(o.ForceInternetCheck());
  EXPECT_TRUE(o.UseIEDUNSettings());
  EXPECT_EQ(o.UserAgent(), u"");
  EXPECT_EQ(o.DUN(), u"Home");
}

// Groups with no entries, and a file that does not exist, leave every value alone and never notify
// the master; loading does not create the missing file.
TEST_F(WebConfigTest, IniGroupsWithoutEntriesChangeNothing) {
  WriteFile(FDir / "empty.ini", "[WebConfig]\r\n[InternetOptions]\r\n");
  TWebConfig config(nullptr);
  CountingMaster master(nullptr);
  config.SetMasterComponent(&master);
  config.AcceptTypes()->Add(u"text/html");
  config.PostParams()->Add(u"a=1");
  config.SetURL(u"http://127.0.0.1/");
  config.SetPassword(u"pw");
  master.Updates = 0;
  config.LoadFromIniFile(Ini("empty.ini"));
  config.LoadFromIniFile(Ini("missing.ini"));
  EXPECT_EQ(master.Updates, 0);
  EXPECT_EQ(config.URL(), u"http://127.0.0.1/");
  EXPECT_EQ(config.Password(), u"pw");
  EXPECT_EQ(config.AcceptTypes()->Count(), 1);
  EXPECT_EQ(config.PostParams()->Count(), 1);
  EXPECT_EQ(config.InternetOptions()->UserAgent(), kDefaultUserAgent);
  EXPECT_FALSE(fs::exists(FDir / "missing.ini"));

  // A present group goes through the four text setters.
  WriteFile(FDir / "web.ini", "[WebConfig]\r\nURL=http://127.0.0.1/a\r\n");
  config.LoadFromIniFile(Ini("web.ini"));
  // One URL entry is enough for the whole group to be read: the four text setters run once each,
  // and the missing entries clear the password and empty both lists.
  EXPECT_EQ(master.Updates, 4);
  EXPECT_EQ(config.URL(), u"http://127.0.0.1/a");
  EXPECT_EQ(config.Password(), u"");
  EXPECT_EQ(config.AcceptTypes()->Count(), 0);
  EXPECT_EQ(config.PostParams()->Count(), 0);
}

// A number is decimal with an optional sign, or hexadecimal after "0x" and read as 32 bits, so
// "0xffffffff" gives -1. Anything else, including an empty value, "0x" alone, trailing letters,
// more than 32 bits or a "$" prefix, gives the missing-entry value of 2.
TEST_F(WebConfigTest, IniNumbersAreDecimalOrHexAndOtherwiseTakeTheMissingValue) {
  struct Case {
    const char* text;
    int32_t retries;
  };
  const Case cases[] = {
      {"7", 7},           {"-3", -3},  {"0x1F", 31}, {"0xffffffff", -1},
      {"0x", 2},          {"12ab", 2}, {"", 2},      {"0x1G", 2},
      {"0x123456789", 2}, {"$10", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFile(FDir / "n.ini", std::string("[InternetOptions]\r\nConnectRetries=") + c.text + "\r\n");
    TWebConfig config(nullptr);
    config.LoadFromIniFile(Ini("n.ini"));
    EXPECT_EQ(config.InternetOptions()->ConnectRetries(), c.retries);
  }

  // Booleans are numbers, any non-zero one true; a SOCKS version out of range keeps the old one;
  // a negative count reads nothing.
  WriteFile(FDir / "b.ini",
            "[InternetOptions]\r\nUseProxy=0x2\r\nAutoDial=0\r\nSocksVersion=7\r\n"
            "PathListCount=-1\r\nPathList_0=x\r\n");
  TWebConfig config(nullptr);
  config.InternetOptions()->SetSocksVersion(sv4A);
  config.LoadFromIniFile(Ini("b.ini"));
  // "0x2" parses as the number 2 and counts as true.
  EXPECT_TRUE(config.InternetOptions()->UseProxy());
  EXPECT_FALSE(config.InternetOptions()->AutoDial());
  // 7 is not a SOCKS version, so the sv4A set before the load stays.
  EXPECT_EQ(config.InternetOptions()->SocksVersion(), sv4A);
  // With a negative count the numbered entry PathList_0 is never read.
  EXPECT_EQ(config.InternetOptions()->PathList()->Count(), 0);
}

// A count of 3 with only AcceptTypes_0 present gives three lines, two of them empty, from an INI
// file, but a single line from the registry.
TEST_F(WebConfigTest, MissingNumberedEntriesAreEmptyLinesInIniAndSkippedInRegistry) {
  WriteFile(FDir / "gap.ini", "[WebConfig]\r\nAcceptTypesCount=3\r\nAcceptTypes_0=text/html\r\n");
  TWebConfig fromIni(nullptr);
  fromIni.LoadFromIniFile(Ini("gap.ini"));
  EXPECT_EQ(fromIni.AcceptTypes()->Text(), u"text/html\r\n\r\n\r\n");

  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(u"Software\\Gap\\WebConfig", true));
    reg.WriteInteger(u"AcceptTypesCount", 3);
    reg.WriteString(u"AcceptTypes_0", u"text/html");
  }
  TWebConfig fromRegistry(nullptr);
  fromRegistry.LoadFromRegistry(u"Software\\Gap");
  EXPECT_EQ(fromRegistry.AcceptTypes()->Text(), u"text/html\r\n");
}

// Counts and switches are stored as integers and texts as strings; the key path works with a
// trailing or a leading backslash.
TEST_F(WebConfigTest, RegistryRoundTripWithTypedValuesAndEitherPathForm) {
  TWebConfig config(nullptr);
  FillFixtureStore(config);
  config.PostParams()->Add(u"q=1");
  config.InternetOptions()->SetAutoClose(true);
  config.InternetOptions()->SetConnectTimeout(-1);
  config.SaveToRegistry(u"Software\\Kal\\Store\\");

  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(u"Software\\Kal\\Store\\WebConfig", false));
  EXPECT_EQ(reg.GetDataType(u"AcceptTypesCount"), rdInteger);
  EXPECT_EQ(reg.ReadInteger(u"AcceptTypesCount"), 2);
  EXPECT_EQ(reg.GetDataType(u"Password"), rdString);
  EXPECT_EQ(reg.ReadString(u"Password"), u"se cret");
  ASSERT_TRUE(reg.OpenKey(u"\\Software\\Kal\\Store\\InternetOptions", false));
  EXPECT_EQ(reg.GetDataType(u"AutoClose"), rdInteger);
  EXPECT_EQ(reg.ReadInteger(u"AutoClose"), 1);
  // The default SOCKS version, sv4, is stored as 0.
  EXPECT_EQ(reg.ReadInteger(u"SocksVersion"), 0);
  reg.CloseKey();

  TWebConfig loaded(nullptr);
  loaded.LoadFromRegistry(u"Software\\Kal\\Store");
  EXPECT_EQ(loaded.AcceptTypes()->Text(), u"text/html\r\nimage/*\r\n");
  EXPECT_EQ(loaded.URL(), config.URL());
  EXPECT_EQ(loaded.UserName(), u"anna");
  EXPECT_EQ(loaded.Referer(), config.Referer());
  EXPECT_EQ(loaded.PostParams()->Text(), u"q=1\r\n");
  EXPECT_TRUE(loaded.InternetOptions()->AutoClose());
  EXPECT_EQ(loaded.InternetOptions()->ConnectTimeout(), -1);
  // The constructed user agent was saved, so it comes back, unlike the empty value of a missing
  // entry.
  EXPECT_EQ(loaded.InternetOptions()->UserAgent(), kDefaultUserAgent);

  // A blank path neither writes nor reads.
  TWebConfig blank(nullptr);
  // Blank or all-space paths create no key: neither WebConfig nor one under an all-space name
  // shows up under the root.
  blank.SaveToRegistry(u"   ");
  blank.SaveToRegistry(u"");
  blank.LoadFromRegistry(u"  ");
  EXPECT_FALSE(reg.KeyExists(u"WebConfig"));
  EXPECT_FALSE(reg.KeyExists(u"   \\WebConfig"));
  EXPECT_EQ(blank.InternetOptions()->UserAgent(), kDefaultUserAgent);
}

// With only the InternetOptions key present, the request settings and the master are left alone,
// while each missing option value takes its missing-entry value.
TEST_F(WebConfigTest, RegistryMissingValuesAndMissingKeys) {
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(u"Software\\Sparse\\InternetOptions", true));
    reg.WriteString(u"DUN", u"Home");
  }
  TWebConfig config(nullptr);
  CountingMaster master(nullptr);
  config.SetURL(u"kept");
  config.SetMasterComponent(&master);
  config.LoadFromRegistry(u"Software\\Sparse");
  EXPECT_EQ(master.Updates, 0);  // no WebConfig key: request values untouched
  EXPECT_EQ(config.URL(), u"kept");
  EXPECT_TRUE(config.InternetOptions()->AutoDial());
  EXPECT_TRUE(config.InternetOptions()->SocksProxy());
  EXPECT_EQ(config.InternetOptions()->ConnectRetries(), 2);
  EXPECT_EQ(config.InternetOptions()->UserAgent(), u"");
  EXPECT_EQ(config.InternetOptions()->DUN(), u"Home");

  TWebConfig untouched(nullptr);
  // With neither key present, nothing is changed, so the user agent keeps kDefaultUserAgent.
  untouched.LoadFromRegistry(u"Software\\Nowhere");
  EXPECT_EQ(untouched.InternetOptions()->UserAgent(), kDefaultUserAgent);
}

// A string where an integer belongs throws an ERegistryException that names the value. Values read
// before it, such as ConnectRetries 9, are kept; DataTimeout after it is never read, so its 5 is
// not applied.
TEST_F(WebConfigTest, RegistryValueOfTheWrongTypeStopsTheLoadWithItsName) {
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(u"Software\\Bad\\InternetOptions", true));
    reg.WriteInteger(u"ConnectRetries", 9);
    reg.WriteString(u"ConnectTimeout", u"30");
    reg.WriteInteger(u"DataTimeout", 5);
  }
  TWebConfig config(nullptr);
  try {
    config.LoadFromRegistry(u"Software\\Bad");
    FAIL() << "no error";
  } catch (const fw::ERegistryException& e) {
    EXPECT_EQ(e.Message(), u"Invalid data type for 'ConnectTimeout'");
  }
  EXPECT_EQ(config.InternetOptions()->ConnectRetries(), 9);
  EXPECT_EQ(config.InternetOptions()->DataTimeout(), 0);
}

// A URL holding a line break would add a group of its own, so writing it fails with
// EIniFileException naming the file. The accept types were written before the URL and stay in the
// file.
TEST_F(WebConfigTest, IniWriteFailureNamesTheFileAndKeepsEarlierEntries) {
  TWebConfig config(nullptr);
  config.AcceptTypes()->Add(u"text/html");
  config.SetURL(u"http://127.0.0.1/\r\n[InternetOptions]");  // would forge a section
  const String file = Ini("fail.ini");
  try {
    config.SaveToIniFile(file);
    FAIL() << "no error";
  } catch (const fw::EIniFileException& e) {
    EXPECT_EQ(e.Message(), u"Unable to write to " + file);
  }
  EXPECT_EQ(ReadFile(FDir / "fail.ini"),
            "[WebConfig]\r\nAcceptTypesCount=1\r\nAcceptTypes_0=text/html\r\n");
}

TEST_F(WebConfigTest, MasterHearsEverySetterAndAssignFourTimes) {
  CountingMaster master(nullptr);
  TWebConfig config(nullptr);
  config.SetMasterComponent(&master);
  // Only setter calls notify the master, once per call: seven setters below give 7.
  EXPECT_EQ(master.Updates, 0);  // linking alone does not update
  fw::TStringList lines;
  lines.Add(u"x");
  TInternetOptions options;
  config.SetURL(u"u");
  config.SetUserName(u"n");
  config.SetPassword(u"p");
  config.SetReferer(u"r");
  config.SetAcceptTypes(&lines);
  config.SetPostParams(&lines);
  config.SetInternetOptions(&options);
  EXPECT_EQ(master.Updates, 7);
  // The handler is handed on to the internet options without notifying the master.
  config.SetOnInteractiveEvent(TInternetOptionsInteractiveEvent::FromFunction(
      [](TInternetOptions*, TInternetOptionsInteractiveAction) { return IR_YES; }));
  EXPECT_TRUE(static_cast<bool>(config.InternetOptions()->OnInteractiveEvent()));
  EXPECT_EQ(master.Updates, 7);

  TWebConfig source(nullptr);
  FillFixtureStore(source);
  source.PostParams()->Add(u"a=1");
  source.InternetOptions()->SetProxyPort(8080);
  CountingMaster other(nullptr);
  source.SetMasterComponent(&other);
  master.Updates = 0;
  // Assign copies the lists, texts and options through four notifications but keeps this store's
  // own master, not the source's.
  config.Assign(&source);
  EXPECT_EQ(master.Updates, 4);
  EXPECT_EQ(config.MasterComponent(), &master);
  EXPECT_EQ(config.AcceptTypes()->Text(), source.AcceptTypes()->Text());
  EXPECT_EQ(config.PostParams()->Text(), u"a=1\r\n");
  EXPECT_EQ(config.InternetOptions()->ProxyPort(), 8080);
  EXPECT_EQ(config.URL(), source.URL());

  // A source that is not a TWebConfig throws EConvertError.
  EXPECT_THROW(config.Assign(&options), fw::EConvertError);

  // A stored description sets the texts through the same setters, so the master hears it.
  master.Updates = 0;
  // Setting a published property calls the same setter as SetReferer, so the master hears it once.
  for (const fw::TPropInfo* p : fw::TPublishedProperties::Of(config)) {
    if (p->Name == u"Referer") p->SetStr(&config, u"http://127.0.0.1/from-form");
  }
  EXPECT_EQ(config.Referer(), u"http://127.0.0.1/from-form");
  EXPECT_EQ(master.Updates, 1);
}

// Deleting the master clears the store's link to it, and setters keep working with no master to
// notify.
TEST_F(WebConfigTest, DestroyedMasterIsForgotten) {
  TWebConfig config(nullptr);
  auto* master = new CountingMaster(nullptr);
  config.SetMasterComponent(master);
  delete master;
  EXPECT_EQ(config.MasterComponent(), nullptr);
  config.SetURL(u"http://127.0.0.1/");
  EXPECT_EQ(config.URL(), u"http://127.0.0.1/");

  // The other way round: a store destroyed first leaves its master with no dangling link, and
  // replacing a master stops watching the old one.
  CountingMaster first(nullptr), second(nullptr);
  {
    TWebConfig shortLived(nullptr);
    // Replacing the master stops notifying the first: SetURL reaches only the second. Both masters
    // outlive the store, which is destroyed at the end of the block.
    shortLived.SetMasterComponent(&first);
    shortLived.SetMasterComponent(&second);
    shortLived.SetURL(u"x");
    EXPECT_EQ(first.Updates, 0);
    EXPECT_EQ(second.Updates, 1);
  }
}

}  // namespace
}  // namespace kal
