/*
 * Tests the dial-up wrapper (TRAS and the free functions around it) against FakeDialUp, an
 * in-memory service installed through platform::SetDialUpService. Each fixture case starts with
 * the service unloaded, so the first IsRasAvailable, GetEntries or GetConnections call is what
 * loads the two libraries and looks up their entry points. Dial progress is posted to the
 * wrapper's message window and reaches the OnAsyncEvent handler only when messages are processed,
 * either by fw::ProcessMessages or during HangUp's wait. The cases also cover error texts, the
 * hang-up wait and its bound, the dialogs, and the default connection read from a scratch
 * registry.
 */
#include "config/RAS.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/TestRegistry.h"
#include "config/RASSupport.h"
#include "framework/Exceptions.h"
#include "framework/MessageLoop.h"
#include "support/Registry.h"
#include "transfer/InternetOptions.h"

namespace kal {
namespace {

namespace fs = std::filesystem;
using fw::String;
using platform::HRASCONN;

// A dial-up service in memory: entries, connections and a dial that posts scripted steps.
class FakeDialUp : public platform::TDialUpService {
 public:
  // What LoadLibrary answers for the programming library (dlApi) and for the dialog library
  // respectively.
  bool ApiLibrary = true;
  bool DialogLibrary = true;
  // Names HasEntryPoint reports as absent, whichever library is asked.
  std::set<std::string> MissingEntryPoints;
  // Each lookup in call order, as "api:" or "dlg:" followed by the name; recorded even when the
  // answer is no.
  std::vector<std::string> LookedUp;
  int Loads = 0;
  int Frees = 0;

  std::vector<String> Entries;
  std::vector<platform::TRasConnection> Connections;
  // Returned by both EnumEntries and EnumConnections, whatever lists they hand back.
  uint32_t EnumResult = 0;
  std::map<uint32_t, String> ErrorTexts;

  uint32_t DialParamsResult = 0;
  uint32_t DialResult = 0;
  // The handle Dial hands out; GetConnectStatus treats any other handle as invalid.
  HRASCONN NextHandle = 41;
  std::vector<std::pair<uint32_t, uint32_t>> DialSteps;  // (state, error) posted on Dial
  platform::TRasDialParams LastParams;
  uint32_t LastNotifierKind = 0;

  uint32_t HangUpResult = 0;
  int HangUps = 0;
  // Polls are counted only after a HangUp call; with 3, the third poll after it finds the handle
  // released.
  int PollsUntilReleased = 3;  // -1: the handle is never released
  int Polls = 0;
  bool Released = false;

  std::vector<String> DialogCalls;
  bool DialogAnswer = true;

  bool LoadLibrary(platform::TDialUpLibrary Library) override {
    ++Loads;
    return Library == platform::dlApi ? ApiLibrary : DialogLibrary;
  }
  void FreeLibrary(platform::TDialUpLibrary) override { ++Frees; }
  // A name containing "Dlg" belongs to the dialog library and any other name to the programming
  // library, so asking the wrong library answers no, as does any name in MissingEntryPoints.
  bool HasEntryPoint(platform::TDialUpLibrary Library, std::string_view Name) override {
    LookedUp.push_back((Library == platform::dlApi ? "api:" : "dlg:") + std::string(Name));
    const bool dialog = Name.find("Dlg") != std::string_view::npos;
    if (MissingEntryPoints.count(std::string(Name)) != 0) return false;
    return dialog ? Library == platform::dlDialogs : Library == platform::dlApi;
  }
  uint32_t EnumEntries(std::vector<String>& Names) override {
    Names = Entries;
    return EnumResult;
  }
  uint32_t EnumConnections(std::vector<platform::TRasConnection>& List) override {
    List = Connections;
    return EnumResult;
  }
  // Fills the phone number even when DialParamsResult reports a failure.
  uint32_t GetEntryDialParams(platform::TRasDialParams& Params) override {
    Params.PhoneNumber = u"555";
    return DialParamsResult;
  }
  // Sets the handle and clears Released even when DialResult is non-zero. Each scripted step is
  // posted to the notifier window as (Msg, state, error), so nothing reaches the handler until the
  // message loop runs.
  uint32_t Dial(const platform::TRasDialParams& Params, uint32_t NotifierKind,
                fw::TMessageWindow& Notifier, uint32_t Msg, HRASCONN& Handle) override {
    LastParams = Params;
    LastNotifierKind = NotifierKind;
    Handle = NextHandle;
    Released = false;
    for (auto [state, error] : DialSteps) Notifier.Post(Msg, state, error);
    return DialResult;
  }
  // Once released, or for a handle other than NextHandle, the handle is reported invalid.
  // Otherwise the state is that of the last scripted step, e.g. 8192 after the steps {0, 14,
  // 8192}, or 0 when there are none.
  uint32_t GetConnectStatus(HRASCONN Handle, platform::TRasConnStatus& Status) override {
    if (HangUps > 0) {
      ++Polls;
      if (PollsUntilReleased >= 0 && Polls >= PollsUntilReleased) Released = true;
    }
    if (Released || Handle != NextHandle) return platform::ERROR_RAS_INVALID_HANDLE;
    Status.State = DialSteps.empty() ? 0 : DialSteps.back().first;
    return 0;
  }
  // 87 means the fake has no text for the number, which the wrapper turns into "Unknown Error #
  // n".
  uint32_t GetErrorString(uint32_t Error, String& Text) override {
    auto it = ErrorTexts.find(Error);
    if (it == ErrorTexts.end()) return 87;
    Text = it->second;
    return 0;
  }
  uint32_t HangUp(HRASCONN) override {
    ++HangUps;
    return HangUpResult;
  }
  // Every dialog records its call, with its arguments joined by "|", and returns DialogAnswer.
  bool PhonebookDlg(const String& PhoneBook, const String& Entry, uintptr_t) override {
    DialogCalls.push_back(u"phonebook " + PhoneBook + u"|" + Entry);
    return DialogAnswer;
  }
  bool EntryDlg(const String& PhoneBook, const String& Entry) override {
    DialogCalls.push_back(u"entry " + PhoneBook + u"|" + Entry);
    return DialogAnswer;
  }
  bool DialDlg(const String& PhoneBook, const String& Entry, const String& PhoneNumber,
               uintptr_t) override {
    DialogCalls.push_back(u"dial " + PhoneBook + u"|" + Entry + u"|" + PhoneNumber);
    return DialogAnswer;
  }
  bool MonitorDlg(const String& DeviceName) override {
    DialogCalls.push_back(u"monitor " + DeviceName);
    return DialogAnswer;
  }
};

// One call of the OnAsyncEvent handler, with the sender kept so a case can check which wrapper
// sent it.
struct Step {
  int32_t State;
  int32_t Error;
  String Text;
  fw::TObject* Sender;
};

class RasTest : public ::testing::Test {
 protected:
  // Unloading first makes each case begin with nothing loaded, so the Loads and LookedUp counts
  // start from the case's own calls. Texts for 0 and 633 are the ones the cases expect to get
  // back.
  void SetUp() override {
    UnloadRas();
    FFake = std::make_shared<FakeDialUp>();
    FFake->ErrorTexts[0] = u"No error";
    FFake->ErrorTexts[633] = u"The modem is already in use";
    platform::SetDialUpService(FFake);
  }
  // Unloads while the fake is still the installed service, then removes the fake.
  void TearDown() override {
    UnloadRas();
    platform::SetDialUpService(nullptr);
  }

  // The handler holds steps by reference, so the vector has to outlive every message the wrapper
  // may still deliver.
  TOnAsyncEvent Recorder(std::vector<Step>& steps) {
    return TOnAsyncEvent::FromFunction(
        [&steps](fw::TObject* sender, int32_t state, int32_t error, const String& text) {
          steps.push_back({state, error, text, sender});
        });
  }

  std::shared_ptr<FakeDialUp> FFake;
};

// POSIX has no dial-up service. On Windows the service is the system's rasapi32 and rasdlg, which
// are there and would be called for real (their dialogs included), so this case is POSIX's only.
#if !defined(_WIN32)
TEST(RasUnavailableTest, ThisPlatformReportsDialUpUnavailableAndEverythingFailsQuietly) {
  // Unloading makes sure no earlier case left a service loaded; the stale entries show that
  // listing clears the list even when it gets nothing.
  UnloadRas();
  TRAS ras(nullptr);
  fw::TStringList list;
  list.Add(u"stale");
  ras.GetEntries(&list);
  EXPECT_EQ(list.Count(), 0);
  list.Add(u"stale");
  ras.GetConnections(&list);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(ras.ErrorString(), u"");
  EXPECT_FALSE(IsRasAvailable());
  EXPECT_FALSE(ras.Dial(u"Office"));
  EXPECT_EQ(ras.ErrorString(), u"");
  EXPECT_EQ(ras.SelectConnection(), u"");
  EXPECT_FALSE(ras.ShowRasPhonebookDlg(u"", u"Office"));
  EXPECT_FALSE(ras.ShowRasEntryDlg(u"", u"Office"));
  EXPECT_FALSE(ras.ShowRasDialDlg(u"", u"Office", u"555"));
  EXPECT_FALSE(ras.ShowRasMonitorDlg(u"modem"));
  EXPECT_FALSE(ras.IsConnected());
  EXPECT_EQ(ras.HangUp(), -1);
  // With no service to ask, an error is described by its number alone.
  EXPECT_EQ(ras.GetStatusString(0, 633), u"Unknown RAS error # 633");
  EXPECT_FALSE(HangUpDialUp());
  UnloadRas();
}
#endif

// The second IsRasAvailable finds the service loaded and loads nothing more, so Loads stays at 2.
// Lookups start with the programming library's eight-bit (A) names and end with the dialog
// library's.
TEST_F(RasTest, LoadsOnceLookingUpEightBitNamesInOrder) {
  EXPECT_FALSE(IsRasLoaded());
  EXPECT_TRUE(IsRasAvailable());
  EXPECT_TRUE(IsRasAvailable());
  EXPECT_EQ(FFake->Loads, 2);  // the two libraries, once
  ASSERT_GE(FFake->LookedUp.size(), 3u);
  EXPECT_EQ(FFake->LookedUp[0], "api:RasDialA");
  EXPECT_EQ(FFake->LookedUp[1], "api:RasEnumConnectionsA");
  EXPECT_EQ(FFake->LookedUp.back(), "dlg:RasMonitorDlgA");  // dialogs: api first, then dialogs
  for (int f = 0; f < rfRasFunctionCount; ++f) EXPECT_TRUE(RasFunctionPresent(TRasFunction(f)));
}

// One missing programming entry point makes the whole service unavailable: both libraries are
// freed (Frees 2), even RasDial reads as absent, and listing returns nothing although the fake has
// an entry.
TEST_F(RasTest, MissingLibraryOrEntryPointMakesDialUpUnavailable) {
  FFake->MissingEntryPoints = {"RasHangUpA"};
  EXPECT_FALSE(IsRasAvailable());
  EXPECT_EQ(FFake->Frees, 2);
  EXPECT_FALSE(RasFunctionPresent(rfRasDial));
  TRAS ras(nullptr);
  fw::TStringList list;
  FFake->Entries = {u"Office"};
  ras.GetEntries(&list);
  EXPECT_EQ(list.Count(), 0);

  // Without the dialog library the programming side still works and the dialogs say no.
  UnloadRas();
  FFake->MissingEntryPoints.clear();
  FFake->DialogLibrary = false;
  // A missing dialog library still leaves the service available; only the dialog functions read as
  // absent.
  EXPECT_TRUE(IsRasAvailable());
  EXPECT_TRUE(RasFunctionPresent(rfRasHangUp));
  EXPECT_FALSE(RasFunctionPresent(rfRasDialDlg));
  EXPECT_FALSE(ras.ShowRasDialDlg(u"", u"Office", u""));
  EXPECT_TRUE(FFake->DialogCalls.empty());

  // When the programming library does not load, no entry point is looked up at all, even though
  // the dialog library would load.
  UnloadRas();
  FFake->ApiLibrary = false;
  FFake->DialogLibrary = true;
  const size_t lookups = FFake->LookedUp.size();
  EXPECT_FALSE(IsRasAvailable());
  EXPECT_EQ(FFake->LookedUp.size(), lookups);
  EXPECT_FALSE(ras.ShowRasMonitorDlg(u"modem"));
}

// Known states map to fixed texts; states without one, such as 22, 23, 4100 and -1, give an empty
// text.
TEST_F(RasTest, StatusAndErrorTexts) {
  TRAS ras(nullptr);
  struct Case {
    int32_t state;
    const char16_t* text;
  };
  const Case cases[] = {
      {0, u"Opening port"}, {14, u"Authenticated"},       {21, u"Logging on network"},
      {22, u""},            {23, u""},                    {4096, u"Interactive"},
      {4099, u"Password expired"}, {4100, u""},           {8192, u"Connected"},
      {8193, u"Disconnected"},     {-1, u""},
  };
  for (const Case& c : cases) EXPECT_EQ(ras.GetStatusString(c.state, 0), c.text) << c.state;

  // Before loading nothing can describe an error; afterwards the service can, or says it cannot.
  EXPECT_EQ(ras.GetStatusString(8192, 633), u"Unknown RAS error # 633");
  // Loading lets the service describe 633; for 5 the fake answers 87, so the wrapper's own text
  // comes back.
  ASSERT_TRUE(IsRasAvailable());
  EXPECT_EQ(ras.GetStatusString(8192, 633), u"The modem is already in use");
  EXPECT_EQ(ras.GetStatusString(0, 5), u"Unknown Error # 5");
  // The service's text is 26 characters with a NUL after "Access denied"; the wrapper keeps only
  // what comes before the NUL.
  FFake->ErrorTexts[691] = String(u"Access denied\0stale buffer", 26);
  EXPECT_EQ(ras.GetStatusString(0, 691), u"Access denied");
}

// Progress steps reach the handler only through the message loop, after Dial has returned.
TEST_F(RasTest, DialReportsEachStepThroughTheMessageWindow) {
  TRAS ras(nullptr);
  std::vector<Step> steps;
  ras.SetOnAsyncEvent(Recorder(steps));
  FFake->DialSteps = {{0, 0}, {14, 0}, {8192, 0}};

  // Dial does not load the service itself.
  EXPECT_FALSE(ras.Dial(u"Office"));
  // Dial fails with an empty error text and without loading anything; GetEntries below is what
  // loads the service.
  EXPECT_EQ(ras.ErrorString(), u"");
  EXPECT_EQ(FFake->Loads, 0);

  fw::TStringList entries;
  FFake->Entries = {u"Office", u"Home"};
  ras.GetEntries(&entries);
  EXPECT_EQ(entries.Text(), u"Office\r\nHome\r\n");
  // Setting the selected connection dials it: the entry name goes to the service, with the window
  // notifier and the fake's handle 41.
  ras.SetSelectConnection(u"Office");
  EXPECT_EQ(ras.SelectConnection(), u"Office");
  EXPECT_EQ(FFake->LastParams.EntryName, u"Office");
  EXPECT_EQ(FFake->LastNotifierKind, platform::RAS_NOTIFIER_WINDOW);
  EXPECT_EQ(ras.HRASCONN(), 41);
  EXPECT_TRUE(steps.empty());  // progress comes through the loop, not from inside Dial
  fw::ProcessMessages();
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[1].State, 14);
  EXPECT_EQ(steps[1].Text, u"Authenticated");
  EXPECT_EQ(steps[2].Text, u"Connected");
  // The wrapper passes itself as the sender of each step.
  EXPECT_EQ(steps[2].Sender, &ras);
  // Connected because the fake reports state 8192 for handle 41.
  EXPECT_TRUE(ras.IsConnected());

  // A failed step carries the error text; without a handler messages are dropped quietly.
  steps.clear();
  FFake->DialSteps = {{2, 633}};
  // Dialing while connected hangs up the earlier connection first.
  EXPECT_TRUE(ras.Dial(u"Home"));
  EXPECT_EQ(FFake->HangUps, 1);  // the earlier connection went first
  fw::ProcessMessages();
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].Error, 633);
  EXPECT_EQ(steps[0].Text, u"The modem is already in use");
  // With no handler set, the posted steps are still served by the loop but go nowhere.
  ras.SetOnAsyncEvent(nullptr);
  EXPECT_TRUE(ras.Dial(u"Office"));
  fw::ProcessMessages();
  EXPECT_EQ(steps.size(), 1u);
}

// A failure, whether in fetching the dial parameters or in the dial itself, leaves the selected
// name at the last connection that succeeded.
TEST_F(RasTest, DialFailuresKeepTheLastConnectionName) {
  TRAS ras(nullptr);
  ASSERT_TRUE(IsRasAvailable());
  ASSERT_TRUE(ras.Dial(u"Office"));

  FFake->DialParamsResult = 623;
  ras.SetSelectConnection(u"Nowhere");
  // 623 from GetEntryDialParams gives the wrapper's own text rather than the service's.
  EXPECT_EQ(ras.ErrorString(), u"Can't get dial params");
  EXPECT_EQ(ras.SelectConnection(), u"Office");

  FFake->DialParamsResult = 0;
  FFake->DialResult = 633;
  EXPECT_FALSE(ras.Dial(u"Home"));
  // The dial's error number is turned into the service's text for it.
  EXPECT_EQ(ras.ErrorString(), u"The modem is already in use");
  EXPECT_EQ(ras.SelectConnection(), u"Office");

  // A name longer than any stored entry is refused, never cut down to another entry's name.
  FFake->DialResult = 0;
  // Clearing LastParams shows whether the refused name ever reached the service: 257 characters
  // are refused before the call, 256 go through.
  FFake->LastParams = {};
  EXPECT_FALSE(ras.Dial(String(257, u'x')));
  EXPECT_EQ(FFake->LastParams.EntryName, u"");
  EXPECT_NE(ras.ErrorString(), u"");
  EXPECT_TRUE(ras.Dial(String(256, u'x')));
}

// HangUp returns -1 when there is no handle. Otherwise it keeps polling the connection status
// until the handle becomes invalid, serving messages meanwhile, and gives up after the bound set
// by SetHangUpTimeout.
TEST_F(RasTest, HangUpWaitsForTheHandleServingMessagesAndGivesUpAfterItsBound) {
  TRAS ras(nullptr);
  EXPECT_EQ(ras.HangUp(), -1);
  EXPECT_FALSE(ras.IsConnected());
  ASSERT_TRUE(IsRasAvailable());
  std::vector<Step> steps;
  ras.SetOnAsyncEvent(Recorder(steps));
  FFake->DialSteps = {{8192, 0}};
  ASSERT_TRUE(ras.Dial(u"Office"));
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(ras.HangUp(), 0);
  // Polls are counted from the hang-up on, and the fake releases the handle at the third, so the
  // wait polled exactly three times.
  EXPECT_EQ(FFake->Polls, 3);
  EXPECT_EQ(steps.size(), 1u);  // the queued step was served during the wait
  // Once released, the handle is cleared, so a second HangUp has nothing left to hang up.
  EXPECT_EQ(ras.HRASCONN(), 0);
  EXPECT_EQ(ras.HangUp(), -1);

  // The service refuses: its number comes back and the handle stays.
  ASSERT_TRUE(ras.Dial(u"Office"));
  // A refusal returns the service's number at once and keeps the handle.
  FFake->HangUpResult = 668;
  EXPECT_EQ(ras.HangUp(), 668);
  EXPECT_EQ(ras.HRASCONN(), 41);

  // The service never lets go: the wait ends after its bound and the handle is kept for a retry.
  FFake->HangUpResult = 0;
  FFake->PollsUntilReleased = -1;
  // A bound of 50 rather than the default 30000 keeps the case short; finishing under five seconds
  // shows the wait ended by the bound.
  ras.SetHangUpTimeout(50);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ras.HangUp(), kRasHangUpTimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(ras.HRASCONN(), 41);
  EXPECT_EQ(TRAS(nullptr).HangUpTimeout(), 30000u);
}

// Each connection's handle is stored as the integer of its list line.
TEST_F(RasTest, ConnectionsCarryTheirHandles) {
  TRAS ras(nullptr);
  fw::TStringList list;
  FFake->Connections = {{7, u"Office"}, {9, u"Home"}};
  ras.GetConnections(&list);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Strings(1), u"Home");
  EXPECT_EQ(list.Integers(0), 7);
  EXPECT_EQ(list.Integers(1), 9);
  EXPECT_EQ(ras.ErrorString(), u"");

  // An empty answer reports the text of the returned number, 0 included.
  FFake->Connections.clear();
  // An empty list makes ErrorString report the text of the returned number, so a result of 0 reads
  // "No error".
  ras.GetConnections(&list);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(ras.ErrorString(), u"No error");
  FFake->EnumResult = 633;
  // The fake's Entries are empty here, so the text comes from the 633 that EnumEntries returns.
  ras.GetEntries(&list);
  EXPECT_EQ(ras.ErrorString(), u"The modem is already in use");

  // A failed status query reads as disconnected.
  EXPECT_EQ(ras.GetConnectionState(12345).State, platform::RASCS_Disconnected);
}

// Each dialog passes its phone book, entry and phone number as given.
TEST_F(RasTest, DialogsPassTheirNamesAndAnswer) {
  TRAS ras(nullptr);
  // False before loading, without calling the fake.
  EXPECT_FALSE(ras.ShowRasEntryDlg(u"", u"Office"));  // not loaded yet
  ASSERT_TRUE(IsRasAvailable());
  EXPECT_TRUE(ras.ShowRasPhonebookDlg(u"", u"Office"));
  EXPECT_TRUE(ras.ShowRasEntryDlg(u"book", u""));
  // A dial dialog with an empty entry is refused before the service is asked, so it does not
  // appear in DialogCalls.
  EXPECT_FALSE(ras.ShowRasDialDlg(u"", u"", u"555"));
  // The entry goes out in eight bits: "é" survives and "Ж" arrives as "?", as the expected calls
  // show.
  EXPECT_TRUE(ras.ShowRasDialDlg(u"", u"Caf\u00e9 \u0416", u"555"));
  FFake->DialogAnswer = false;
  // The monitor dialog is still called; its no comes back as false.
  EXPECT_FALSE(ras.ShowRasMonitorDlg(u"modem"));
  const std::vector<String> expected = {u"phonebook |Office", u"entry book|",
                                        u"dial |Caf\u00e9 ?|555", u"monitor modem"};
  EXPECT_EQ(FFake->DialogCalls, expected);
}

// The scratch registry keeps the machine's own settings out of the case. The machine value is what
// comes back for NT with a major version above 4 and a minor version above 0; every other version,
// and any non-NT system, reads the user value.
TEST_F(RasTest, DefaultConnectionDependsOnTheSystemVersion) {
  const test::ScratchRegistry registry;
  TRAS ras(nullptr);
  EXPECT_EQ(ras.DefaultConnection(), u"");  // no key at all
  {
    TRegistry reg;
    reg.SetRootKey(platform::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(u"SOFTWARE\\Microsoft\\RAS AutoDial\\Default", true));
    reg.WriteString(u"DefaultInternet", u"Machine");
    reg.SetRootKey(platform::HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey(u"RemoteAccess", true));
    reg.WriteString(u"InternetProfile", u"User");
  }
  struct Case {
    bool nt;
    uint32_t major, minor;
    const char16_t* name;
  };
  // 5.1 and 6.3 read the machine value; 5.0, 6.0 and 10.0 have a minor version of 0 and read the
  // user value, as does any non-NT system.
  const Case cases[] = {{true, 5, 1, u"Machine"}, {true, 6, 3, u"Machine"}, {true, 5, 0, u"User"},
                        {true, 6, 0, u"User"},    {true, 10, 0, u"User"},   {false, 5, 1, u"User"}};
  for (const Case& c : cases) {
    const platform::TDialUpSystemVersion v{c.nt, c.major, c.minor};
    platform::SetDialUpSystemVersion(&v);
    EXPECT_EQ(ras.DefaultConnection(), c.name) << c.major << "." << c.minor;
  }
  platform::SetDialUpSystemVersion(nullptr);
#if defined(_WIN32)
  // Without a chosen version the system's own decides, by the rule of the table above.
  const platform::TDialUpSystemVersion own = platform::GetDialUpSystemVersion();
  ASSERT_TRUE(own.NT);
  const bool machine = own.Major > 4 && own.Minor > 0;
  EXPECT_EQ(ras.DefaultConnection(), machine ? u"Machine" : u"User") << own.Major << "." << own.Minor;
#else
  EXPECT_EQ(ras.DefaultConnection(), u"User");  // this platform is not of the NT family
#endif
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(u"RemoteAccess", false));
    // Rewrites the user value as an integer, so the entry exists but is not text.
    reg.WriteInteger(u"InternetProfile", 3);
  }
  // The user's entry of another type names no connection (read where the user's entry counts).
  const platform::TDialUpSystemVersion userEntry{true, 10, 0};
  platform::SetDialUpSystemVersion(&userEntry);
  EXPECT_EQ(ras.DefaultConnection(), u"");
  platform::SetDialUpSystemVersion(nullptr);
}

// AutoCloseConnection loads the service only when the modem-connection, auto-dial and auto-close
// switches are all on.
TEST_F(RasTest, AutomaticHangUpOnlyWhenAllThreeSwitchesAreOn) {
  TInternetOptions options;
  const bool switches[][3] = {{false, true, true}, {true, false, true}, {true, true, false}};
  for (const auto& s : switches) {
    options.SetModemConnection(s[0]);
    options.SetAutoDial(s[1]);
    options.SetAutoClose(s[2]);
    options.AutoCloseConnection();
    EXPECT_EQ(FFake->Loads, 0);
  }
  options.SetModemConnection(true);
  options.SetAutoDial(true);
  options.SetAutoClose(true);
  options.AutoCloseConnection();
  // Loading counts both libraries; the hang-up goes to a fresh wrapper that has no handle, so the
  // fake's HangUp is never called, and HangUpDialUp still reports true.
  EXPECT_EQ(FFake->Loads, 2);
  EXPECT_EQ(FFake->HangUps, 0);  // a new wrapper holds no connection of its own
  EXPECT_TRUE(HangUpDialUp());
}

// The threadsafe style starts the child as a fresh run of the program, so no wrapper has
// registered the progress message there before the fillers take every number.
TEST(RasMessageTest, ProgressMessageIsRegisteredOrFallsBack) {
  // The child starts afresh, so no earlier wrapper has registered the number already.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // With every message number taken the wrapper still gets one to listen on.
        try {
          // Registers new names until the framework throws EOutOfResources, leaving no message
          // number free.
          for (int i = 0;; ++i) fw::RegisterWindowMessage(u"Filler" + fw::IntToStr(i));
        } catch (const fw::EOutOfResources&) {
        }
        TRAS late(nullptr);
        late.SetName(u"late");
        std::exit(late.ProgressMessage() == kRasFallbackMessage ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Registering the same name again gives the same number, so the wrapper's progress message is
  // the registered "RasDialEvent".
  TRAS ras(nullptr);
  EXPECT_EQ(ras.ProgressMessage(), fw::RegisterWindowMessage(u"RasDialEvent"));
}

}  // namespace
}  // namespace kal
