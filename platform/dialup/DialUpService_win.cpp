// The system's dial-up service: rasapi32 (programming) and rasdlg (dialogs), loaded at run time
// and used only through the entry points they export, so a system without them reports the
// service unavailable instead of failing to start.
#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "platform/base/WindowsApi.h"
#include "platform/dialup/DialUpService.h"

namespace kal::platform {

namespace {

// Copies the text unit by unit into a wide string; on Windows both are 16-bit units.
std::wstring Wide(const String& text) { return std::wstring(text.begin(), text.end()); }

// The text must end in a NUL; the fixed character fields of the service's structures do.
String FromWide(const wchar_t* text) {
  return String(reinterpret_cast<const char16_t*>(text), wcslen(text));
}

// Copies at most N-1 units and always writes the NUL, so longer text is cut: a 300-unit name in a
// 257-unit field keeps 256 units.
template <size_t N>
void CopyWide(WCHAR (&target)[N], const String& text) {
  const size_t n = std::min(text.size(), N - 1);
  for (size_t i = 0; i < n; ++i) target[i] = static_cast<WCHAR>(text[i]);
  target[n] = L'\0';
}

using TRasEnumEntriesW = DWORD(WINAPI*)(LPCWSTR, LPCWSTR, LPRASENTRYNAMEW, LPDWORD, LPDWORD);
using TRasEnumConnectionsW = DWORD(WINAPI*)(LPRASCONNW, LPDWORD, LPDWORD);
using TRasGetEntryDialParamsW = DWORD(WINAPI*)(LPCWSTR, LPRASDIALPARAMSW, LPBOOL);
using TRasDialW = DWORD(WINAPI*)(LPRASDIALEXTENSIONS, LPCWSTR, LPRASDIALPARAMSW, DWORD, LPVOID,
                                 ::HRASCONN*);
using TRasGetConnectStatusW = DWORD(WINAPI*)(::HRASCONN, LPRASCONNSTATUSW);
using TRasGetErrorStringW = DWORD(WINAPI*)(UINT, LPWSTR, DWORD);
using TRasHangUpW = DWORD(WINAPI*)(::HRASCONN);
using TRasPhonebookDlgW = BOOL(WINAPI*)(LPWSTR, LPWSTR, LPRASPBDLGW);
using TRasEntryDlgW = BOOL(WINAPI*)(LPWSTR, LPWSTR, LPRASENTRYDLGW);
using TRasDialDlgW = BOOL(WINAPI*)(LPWSTR, LPWSTR, LPWSTR, LPRASDIALDLG);

// The service's connections under numbers of ours (the system's handles are pointers), and the
// message window each dial reports to.
struct TConnections {
  // Guards both maps and Next; the step callback takes it on the service's own thread.
  std::mutex Lock;
  // Our number to the system's handle; an entry stays until a status query finds the system handle
  // gone.
  std::map<HRASCONN, ::HRASCONN> System;
  // Dials still reporting progress: the window and message each step is posted to.
  std::map<::HRASCONN, std::pair<fw::TMessageWindow*, uint32_t>> Notifiers;
  // Numbering starts at 1, so 0 keeps meaning "no connection".
  HRASCONN Next = 1;

  // The caller must hold Lock. A system handle already known keeps its number; a new one takes
  // Next: with Next at 3 it gets 3 and Next becomes 4.
  HRASCONN Ours(::HRASCONN system) {
    for (const auto& [ours, sys] : System) {
      if (sys == system) return ours;
    }
    const HRASCONN ours = Next++;
    System.emplace(ours, system);
    return ours;
  }
};

// One table for the whole process, shared by every service object and by OnDialStep.
TConnections& Connections() {
  static TConnections connections;
  return connections;
}

// Called by the service on a thread of its own for each dialling step.
VOID WINAPI OnDialStep(::HRASCONN Connection, UINT, RASCONNSTATE State, DWORD Error, DWORD) {
  TConnections& all = Connections();
  std::lock_guard<std::mutex> lock(all.Lock);
  // Steps of a connection with no window, never registered or already hung up, are dropped.
  const auto it = all.Notifiers.find(Connection);
  if (it == all.Notifiers.end()) return;
  it->second.first->Post(it->second.second, static_cast<fw::WPARAM>(State),
                         static_cast<fw::LPARAM>(Error));
  // After an error, Connected or Disconnected, the registration ends; any later step of that
  // connection is not posted.
  if (Error != 0 || State == RASCS_Connected || State == RASCS_Disconnected) all.Notifiers.erase(it);
}

// Each operation looks its entry point up on every call, so it answers ERROR_NOT_SUPPORTED (or
// false, or an invalid handle) when the library is not loaded or lacks that export.
class TSystemDialUpService : public TDialUpService {
 public:
  // Frees both libraries when the object dies.
  ~TSystemDialUpService() override {
    FreeLibrary(dlApi);
    FreeLibrary(dlDialogs);
  }

  // Loads only when not yet loaded, so a second call keeps the module it already has.
  bool LoadLibrary(TDialUpLibrary Library) override {
    HMODULE& module = Module(Library);
    if (!module) module = LoadLibraryW(Library == dlApi ? L"rasapi32.dll" : L"rasdlg.dll");
    return module != nullptr;
  }

  void FreeLibrary(TDialUpLibrary Library) override {
    HMODULE& module = Module(Library);
    if (module) ::FreeLibrary(module);
    // Cleared so later lookups find no module and answer null.
    module = nullptr;
  }

  bool HasEntryPoint(TDialUpLibrary Library, std::string_view Name) override {
    // Copied because a string_view need not end in a NUL.
    return Entry<FARPROC>(Library, std::string(Name).c_str()) != nullptr;
  }

  uint32_t EnumEntries(std::vector<String>& Names) override {
    Names.clear();
    auto enumerate = Entry<TRasEnumEntriesW>(dlApi, "RasEnumEntriesW");
    if (!enumerate) return ERROR_NOT_SUPPORTED;
    // First try with room for one entry; the service checks dwSize against the structure it
    // expects.
    std::vector<RASENTRYNAMEW> entries(1);
    entries[0].dwSize = sizeof(RASENTRYNAMEW);
    DWORD size = sizeof(RASENTRYNAMEW), count = 0;
    // Null phone book: the default one.
    DWORD result = enumerate(nullptr, nullptr, entries.data(), &size, &count);
    if (result == ERROR_BUFFER_TOO_SMALL) {
      // On this answer size holds the bytes needed: for 3 entries' worth, 3 + 1 = 4 entries are
      // made.
      entries.resize(size / sizeof(RASENTRYNAMEW) + 1);
      // Every element carries its size again, since resize adds zeroed elements.
      for (auto& e : entries) e.dwSize = sizeof(RASENTRYNAMEW);
      size = static_cast<DWORD>(entries.size() * sizeof(RASENTRYNAMEW));
      result = enumerate(nullptr, nullptr, entries.data(), &size, &count);
    }
    // Any failure, of the first call or the retry, leaves Names empty.
    if (result != 0) return result;
    for (DWORD i = 0; i < count; ++i) Names.push_back(FromWide(entries[i].szEntryName));
    return 0;
  }

  uint32_t EnumConnections(std::vector<TRasConnection>& Result) override {
    Result.clear();
    auto enumerate = Entry<TRasEnumConnectionsW>(dlApi, "RasEnumConnectionsW");
    if (!enumerate) return ERROR_NOT_SUPPORTED;
    std::vector<RASCONNW> connections(1);
    connections[0].dwSize = sizeof(RASCONNW);
    DWORD size = sizeof(RASCONNW), count = 0;
    DWORD result = enumerate(connections.data(), &size, &count);
    if (result == ERROR_BUFFER_TOO_SMALL) {
      connections.resize(size / sizeof(RASCONNW) + 1);
      for (auto& c : connections) c.dwSize = sizeof(RASCONNW);
      size = static_cast<DWORD>(connections.size() * sizeof(RASCONNW));
      result = enumerate(connections.data(), &size, &count);
    }
    if (result != 0) return result;
    TConnections& all = Connections();
    // Ours may add to the map, so the lock is held; a connection seen by an earlier call keeps the
    // number it had.
    std::lock_guard<std::mutex> lock(all.Lock);
    for (DWORD i = 0; i < count; ++i) {
      Result.push_back({all.Ours(connections[i].hrasconn), FromWide(connections[i].szEntryName)});
    }
    return 0;
  }

  uint32_t GetEntryDialParams(TRasDialParams& Params) override {
    auto get = Entry<TRasGetEntryDialParamsW>(dlApi, "RasGetEntryDialParamsW");
    if (!get) return ERROR_NOT_SUPPORTED;
    RASDIALPARAMSW params = {};
    params.dwSize = sizeof params;
    // Only the entry name goes in; the service fills in the rest.
    CopyWide(params.szEntryName, Params.EntryName);
    BOOL password = FALSE;
    const DWORD result = get(nullptr, &params, &password);
    if (result != 0) return result;
    Params.PhoneNumber = FromWide(params.szPhoneNumber);
    Params.CallbackNumber = FromWide(params.szCallbackNumber);
    Params.UserName = FromWide(params.szUserName);
    // The password is taken only when the service says it has one stored; otherwise it stays
    // empty.
    Params.Password = password ? FromWide(params.szPassword) : String();
    Params.Domain = FromWide(params.szDomain);
    // The local copy of the password is wiped once it has been copied out.
    SecureZeroMemory(params.szPassword, sizeof params.szPassword);
    return 0;
  }

  // The notifier kind is not used here: steps always go through OnDialStep to Notifier.
  uint32_t Dial(const TRasDialParams& Params, uint32_t, fw::TMessageWindow& Notifier, uint32_t Msg,
                HRASCONN& Handle) override {
    // Stays 0 unless the service hands back a connection.
    Handle = 0;
    auto dial = Entry<TRasDialW>(dlApi, "RasDialW");
    if (!dial) return ERROR_NOT_SUPPORTED;
    RASDIALPARAMSW params = {};
    params.dwSize = sizeof params;
    CopyWide(params.szEntryName, Params.EntryName);
    CopyWide(params.szPhoneNumber, Params.PhoneNumber);
    CopyWide(params.szCallbackNumber, Params.CallbackNumber);
    CopyWide(params.szUserName, Params.UserName);
    CopyWide(params.szPassword, Params.Password);
    CopyWide(params.szDomain, Params.Domain);
    TConnections& all = Connections();
    // The lock is held across the call, so the first step's report waits until the window is
    // registered for the new connection.
    std::lock_guard<std::mutex> lock(all.Lock);
    ::HRASCONN connection = nullptr;
    // Steps go to a function (notifier kind 1) that posts them to the caller's message window.
    const DWORD result =
        dial(nullptr, nullptr, &params, 1, reinterpret_cast<LPVOID>(&OnDialStep), &connection);
    SecureZeroMemory(params.szPassword, sizeof params.szPassword);
    // The service may return a connection even when the call fails; it still gets a number, so the
    // caller can hang it up. Only a successful start registers the window.
    if (connection) {
      Handle = all.Ours(connection);
      if (result == 0) all.Notifiers[connection] = {&Notifier, Msg};
    }
    return result;
  }

  uint32_t GetConnectStatus(HRASCONN Handle, TRasConnStatus& Status) override {
    auto get = Entry<TRasGetConnectStatusW>(dlApi, "RasGetConnectStatusW");
    if (!get) return ERROR_RAS_INVALID_HANDLE;
    ::HRASCONN connection = System(Handle);
    // A number never given out, or already forgotten, is answered as an invalid handle.
    if (!connection) return ERROR_RAS_INVALID_HANDLE;
    RASCONNSTATUSW status = {};
    status.dwSize = sizeof status;
    const DWORD result = get(connection, &status);
    if (result != 0) {
      // Once the system no longer knows the handle, our number is dropped, so later queries answer
      // ERROR_RAS_INVALID_HANDLE from the lookup above.
      if (result == ERROR_INVALID_HANDLE) Forget(Handle);
      return result;
    }
    Status.State = status.rasconnstate;
    Status.Error = status.dwError;
    Status.DeviceType = FromWide(status.szDeviceType);
    Status.DeviceName = FromWide(status.szDeviceName);
    return 0;
  }

  uint32_t GetErrorString(uint32_t Error, String& Text) override {
    auto get = Entry<TRasGetErrorStringW>(dlApi, "RasGetErrorStringW");
    if (!get) return ERROR_NOT_SUPPORTED;
    WCHAR buffer[512] = {};
    // The room is given in characters, matching the buffer's 512 units; on failure Text is left as
    // it was.
    const DWORD result = get(Error, buffer, 512);
    if (result == 0) Text = FromWide(buffer);
    return result;
  }

  uint32_t HangUp(HRASCONN Handle) override {
    auto hangUp = Entry<TRasHangUpW>(dlApi, "RasHangUpW");
    ::HRASCONN connection = System(Handle);
    // Without the entry point or a known handle there is nothing to hang up.
    if (!hangUp || !connection) return ERROR_RAS_INVALID_HANDLE;
    {
      TConnections& all = Connections();
      std::lock_guard<std::mutex> lock(all.Lock);
      // Unregistered before the hang-up, so no further steps reach the window. The number stays
      // mapped so the status query can follow the hang-up to its end.
      all.Notifiers.erase(connection);
    }
    return hangUp(connection);
  }

  bool PhonebookDlg(const String& PhoneBook, const String& Entry, uintptr_t OwnerWindow) override {
    auto show = this->Entry<TRasPhonebookDlgW>(dlDialogs, "RasPhonebookDlgW");
    if (!show) return false;
    RASPBDLGW info = {};
    info.dwSize = sizeof info;
    info.hwndOwner = reinterpret_cast<HWND>(OwnerWindow);
    // Writable copies, since the dialog takes non-const strings; empty text goes as null below.
    std::wstring book = Wide(PhoneBook), entry = Wide(Entry);
    return show(book.empty() ? nullptr : book.data(), entry.empty() ? nullptr : entry.data(), &info);
  }

  bool EntryDlg(const String& PhoneBook, const String& Entry) override {
    auto show = this->Entry<TRasEntryDlgW>(dlDialogs, "RasEntryDlgW");
    if (!show) return false;
    RASENTRYDLGW info = {};
    info.dwSize = sizeof info;
    std::wstring book = Wide(PhoneBook), entry = Wide(Entry);
    return show(book.empty() ? nullptr : book.data(), entry.empty() ? nullptr : entry.data(), &info);
  }

  bool DialDlg(const String& PhoneBook, const String& Entry, const String& PhoneNumber,
               uintptr_t OwnerWindow) override {
    auto show = this->Entry<TRasDialDlgW>(dlDialogs, "RasDialDlgW");
    if (!show) return false;
    RASDIALDLG info = {};
    info.dwSize = sizeof info;
    info.hwndOwner = reinterpret_cast<HWND>(OwnerWindow);
    std::wstring book = Wide(PhoneBook), entry = Wide(Entry), number = Wide(PhoneNumber);
    // The entry name is passed even when empty, as an empty string rather than null.
    return show(book.empty() ? nullptr : book.data(), entry.data(),
                number.empty() ? nullptr : number.data(), &info);
  }

  // The connection monitor left the system with its dial-up dialogs' older versions; where the
  // dialog library no longer exports it, the caller finds no entry point and offers none.
  bool MonitorDlg(const String&) override { return false; }

 private:
  // A reference to the member, so LoadLibrary and FreeLibrary update it in place.
  HMODULE& Module(TDialUpLibrary Library) { return Library == dlApi ? FApi : FDialogs; }

  template <typename TFunction>
  TFunction Entry(TDialUpLibrary Library, const char* Name) {
    HMODULE module = Module(Library);
    if (!module) return nullptr;
    return reinterpret_cast<TFunction>(reinterpret_cast<void*>(GetProcAddress(module, Name)));
  }

  // Null for a number this table does not hold.
  static ::HRASCONN System(HRASCONN Handle) {
    TConnections& all = Connections();
    std::lock_guard<std::mutex> lock(all.Lock);
    const auto it = all.System.find(Handle);
    return it == all.System.end() ? nullptr : it->second;
  }

  static void Forget(HRASCONN Handle) {
    TConnections& all = Connections();
    std::lock_guard<std::mutex> lock(all.Lock);
    all.System.erase(Handle);
  }

  // Null until LoadLibrary succeeds and again after FreeLibrary.
  HMODULE FApi = nullptr;
  HMODULE FDialogs = nullptr;
};

}  // namespace

std::shared_ptr<TDialUpService> SystemDialUpService() {
  // A new object on each call; DialUpService.cpp makes the call once and keeps the result.
  return std::make_shared<TSystemDialUpService>();
}

TDialUpSystemVersion SystemDialUpVersion() {
  // GetVersionEx answers what the program's manifest declares; the kernel's own numbers are what
  // decide where the system records the default connection.
  using TRtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  TDialUpSystemVersion version;
  // Only this build reaches here, and it runs only on the NT family.
  version.NT = true;
  // ntdll is already part of every process, so its handle is only looked up, not loaded or freed.
  if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
    if (auto get = reinterpret_cast<TRtlGetVersion>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))) {
      OSVERSIONINFOW info = {};
      info.dwOSVersionInfoSize = sizeof info;
      // Zero is success; otherwise Major and Minor stay 0.
      if (get(&info) == 0) {
        version.Major = info.dwMajorVersion;
        version.Minor = info.dwMinorVersion;
      }
    }
  }
  return version;
}

}  // namespace kal::platform
