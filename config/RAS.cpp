#include "config/RAS.h"

#include <chrono>
#include <thread>

#include "config/RASSupport.h"
#include "framework/Exceptions.h"
#include "framework/MessageLoop.h"
#include "platform/registry/Registry.h"
#include "resources/StringTable.h"
#include "support/Registry.h"

namespace kal {

namespace {

using platform::GetDialUpService;

// The longest entry name the service's dial record holds.
constexpr size_t kMaxEntryName = 256;
// The service's "no such phone-book entry": no stored entry can have a longer name, so a longer
// one is refused rather than cut down to the name of some other entry.
constexpr uint32_t kErrorCannotFindEntry = 623;

// Entry names travel to the service as 8-bit text; what that text cannot hold is lost there.
fw::String AsAnsi(const fw::String& text) { return fw::FromAnsi(fw::ToAnsi(text)); }

// The dialling steps counted from 0, then the paused states from 4096, then the two final ones.
constexpr uint32_t kPausedStates = 0x1000;
static_assert(SRasLogonNetwork - SRasOpenPort == 21);
static_assert(SRasPasswordExpired - SRasInteractive == 3);

}  // namespace

TRAS::TRAS(fw::TComponent* AOwner) : TWebComponent(AOwner) {
  try {
    uMsg = fw::RegisterWindowMessage(u"RasDialEvent");
  } catch (const fw::Exception&) {
    uMsg = kRasFallbackMessage;
  }
  hNotifier = std::make_unique<fw::TMessageWindow>(
      [this](uint32_t Msg, fw::WPARAM wParam, fw::LPARAM lParam) {
        return NotifierProc(Msg, wParam, lParam);
      });
}

TRAS::~TRAS() {
  BeforeDestruction();
  // Progress still queued for a wrapper that is gone is dropped with its window.
  hNotifier.reset();
}

fw::LRESULT TRAS::NotifierProc(uint32_t Msg, fw::WPARAM wParam, fw::LPARAM lParam) {
  if (Msg == uMsg && FOnAsyncEvent) {
    const auto state = static_cast<int32_t>(wParam);
    const auto error = static_cast<int32_t>(lParam);
    const fw::String text = GetStatusString(state, error);
    FOnAsyncEvent(this, state, error, text);
  }
  return 0;
}

void TRAS::GetEntries(fw::TStrings* Entries) {
  Entries->Clear();
  if (!IsRasAvailable()) return;
  std::vector<fw::String> names;
  const uint32_t rc = GetDialUpService().EnumEntries(names);
  if (rc == 0 && !names.empty()) {
    for (const fw::String& name : names) Entries->Add(name);
  } else {
    FErrorString = RasErrorString(rc);
  }
}

void TRAS::GetConnections(fw::TStrings* Connections) {
  Connections->Clear();
  if (!IsRasAvailable()) return;
  std::vector<platform::TRasConnection> connections;
  const uint32_t rc = GetDialUpService().EnumConnections(connections);
  if (rc == 0 && !connections.empty()) {
    for (const platform::TRasConnection& c : connections) {
      const int index = Connections->Add(c.EntryName);
      Connections->SetIntegers(index, c.Handle);
    }
  } else {
    FErrorString = RasErrorString(rc);
  }
}

platform::TRasConnStatus TRAS::GetConnectionState(platform::HRASCONN Handle) {
  platform::TRasConnStatus status;
  if (!RasFunctionPresent(rfRasGetConnectStatus)) {
    status.State = platform::RASCS_Disconnected;
    return status;
  }
  const uint32_t rc = GetDialUpService().GetConnectStatus(Handle, status);
  if (rc != 0) {
    status.State = platform::RASCS_Disconnected;
    FErrorString = RasErrorString(rc);
  }
  return status;
}

bool TRAS::IsConnected() {
  return hRAS != 0 && GetConnectionState(hRAS).State == platform::RASCS_Connected;
}

bool TRAS::Dial(const fw::String& szEntry) {
  FErrorString.clear();
  if (!IsRasLoaded() || !RasFunctionPresent(rfRasDial)) return false;
  HangUp();
  if (szEntry.size() > kMaxEntryName) {
    FErrorString = RasErrorString(kErrorCannotFindEntry);
    return false;
  }
  platform::TRasDialParams params;
  params.EntryName = AsAnsi(szEntry);
  if (GetDialUpService().GetEntryDialParams(params) != 0) {
    FErrorString = LoadResString(SRasCantGetDialParams);
    return false;
  }
  hRAS = 0;
  const uint32_t rc =
      GetDialUpService().Dial(params, platform::RAS_NOTIFIER_WINDOW, *hNotifier, uMsg, hRAS);
  if (rc != 0) {
    // A handle the service handed out anyway stays, so that HangUp can release it.
    FErrorString = RasErrorString(rc);
    return false;
  }
  FCurrentConnection = szEntry;
  return true;
}

int32_t TRAS::HangUp() {
  if (hRAS == 0 || !RasFunctionPresent(rfRasHangUp)) return -1;
  platform::TDialUpService& service = GetDialUpService();
  const uint32_t rc = service.HangUp(hRAS);
  if (rc != 0) return static_cast<int32_t>(rc);
  // The service ends the line in the background; the handle stays valid until then. A service
  // that never lets go must not hold the program forever, hence the bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FHangUpTimeoutMs);
  platform::TRasConnStatus status;
  while (service.GetConnectStatus(hRAS, status) != platform::ERROR_RAS_INVALID_HANDLE) {
    if (std::chrono::steady_clock::now() >= deadline) return kRasHangUpTimedOut;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fw::ProcessMessages();
  }
  hRAS = 0;
  return 0;
}

fw::String TRAS::GetStatusString(int32_t State, int32_t Error) {
  if (Error != 0) return RasErrorString(static_cast<uint32_t>(Error));
  const auto state = static_cast<uint32_t>(State);
  if (state <= 21) return LoadResString(static_cast<TResStringId>(SRasOpenPort + state));
  if (state >= kPausedStates && state <= kPausedStates + 3) {
    return LoadResString(static_cast<TResStringId>(SRasInteractive + (state - kPausedStates)));
  }
  if (state == platform::RASCS_Connected) return LoadResString(SRasConnected);
  if (state == platform::RASCS_Disconnected) return LoadResString(SRasDisconnected);
  return fw::String();
}

fw::String TRAS::DefaultConnection() {
  const platform::TDialUpSystemVersion v = platform::GetDialUpSystemVersion();
  const bool machineWide = v.NT && v.Major > 4 && v.Minor > 0;
  TRegistry reg(platform::KEY_ALL_ACCESS);
  reg.SetRootKey(machineWide ? platform::HKEY_LOCAL_MACHINE : platform::HKEY_CURRENT_USER);
  if (!reg.OpenKey(machineWide ? u"SOFTWARE\\Microsoft\\RAS AutoDial\\Default" : u"RemoteAccess",
                   false)) {
    return fw::String();
  }
  try {
    return reg.ReadString(machineWide ? u"DefaultInternet" : u"InternetProfile");
  } catch (const fw::ERegistryException&) {
    // A value of another type names no connection; the wrapper reports failures by results.
    return fw::String();
  }
}

// This platform's components have no native window that could own a dialog.
bool TRAS::ShowRasPhonebookDlg(const fw::String& PhoneBook, const fw::String& Entry) {
  if (!RasFunctionPresent(rfRasPhonebookDlg)) return false;
  return GetDialUpService().PhonebookDlg(AsAnsi(PhoneBook), AsAnsi(Entry), 0);
}

bool TRAS::ShowRasEntryDlg(const fw::String& PhoneBook, const fw::String& Entry) {
  if (!RasFunctionPresent(rfRasEntryDlg)) return false;
  return GetDialUpService().EntryDlg(AsAnsi(PhoneBook), AsAnsi(Entry));
}

bool TRAS::ShowRasDialDlg(const fw::String& PhoneBook, const fw::String& Entry,
                          const fw::String& PhoneNumber) {
  if (!RasFunctionPresent(rfRasDialDlg) || Entry.empty()) return false;
  return GetDialUpService().DialDlg(AsAnsi(PhoneBook), AsAnsi(Entry), AsAnsi(PhoneNumber), 0);
}

bool TRAS::ShowRasMonitorDlg(const fw::String& DeviceName) {
  if (!RasFunctionPresent(rfRasMonitorDlg)) return false;
  return GetDialUpService().MonitorDlg(AsAnsi(DeviceName));
}

}  // namespace kal
