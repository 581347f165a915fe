// The system's dial-up networking service: its phone-book entries, active connections, an
// asynchronous dial that reports progress to a message window, status queries, hang-up and four
// modal dialogs.
//
// The service lives in two libraries, a programming one and a dialog one, loaded on demand; the
// caller looks each entry point up by its exported (8-bit) name and uses only the ones found. A
// system without the service loads neither library. POSIX systems have none, so the built-in
// service there reports both libraries missing; tests install a service of their own with
// SetDialUpService.
//
// Results are the service's error numbers: 0 for success, anything else a failure the service
// can describe through GetErrorString.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "framework/MessageWindow.h"
#include "framework/Text.h"

namespace kal::platform {

using fw::String;

// A connection handle; 0 is none.
using HRASCONN = int32_t;

// Connection states that callers test for; the dialling steps before them count up from 0.
inline constexpr uint32_t RASCS_Connected = 0x2000;
inline constexpr uint32_t RASCS_Disconnected = 0x2001;

// The status query's answer once a handle has been hung up and released.
inline constexpr uint32_t ERROR_RAS_INVALID_HANDLE = 6;

// The notifier kind that sends progress to a message window.
inline constexpr uint32_t RAS_NOTIFIER_WINDOW = 0xFFFFFFFFu;

enum TDialUpLibrary : uint8_t { dlApi, dlDialogs };

// What the dial of one entry needs; the service completes it from the stored entry.
struct TRasDialParams {
  String EntryName;
  String PhoneNumber;
  String CallbackNumber;
  String UserName;
  String Password;
  String Domain;
};

struct TRasConnection {
  HRASCONN Handle = 0;
  String EntryName;
};

struct TRasConnStatus {
  uint32_t State = 0;
  uint32_t Error = 0;
  String DeviceType;
  String DeviceName;
};

class TDialUpService {
 public:
  virtual ~TDialUpService() = default;

  // Loads one library by name; false when the system has none such. Loading twice is harmless.
  virtual bool LoadLibrary(TDialUpLibrary Library) = 0;
  virtual void FreeLibrary(TDialUpLibrary Library) = 0;
  // Whether a loaded library exports the entry point of that name.
  virtual bool HasEntryPoint(TDialUpLibrary Library, std::string_view Name) = 0;

  // The default phone book's entry names.
  virtual uint32_t EnumEntries(std::vector<String>& Names) = 0;
  virtual uint32_t EnumConnections(std::vector<TRasConnection>& Connections) = 0;
  // Completes Params (number, user name, password) from the stored entry named in it.
  virtual uint32_t GetEntryDialParams(TRasDialParams& Params) = 0;
  // Starts dialling and returns at once with the new handle. Each step is then posted to
  // Notifier as message Msg with the state as wParam and an error number (0 or a failure) as
  // lParam, until connected or failed.
  virtual uint32_t Dial(const TRasDialParams& Params, uint32_t NotifierKind,
                        fw::TMessageWindow& Notifier, uint32_t Msg, HRASCONN& Handle) = 0;
  virtual uint32_t GetConnectStatus(HRASCONN Handle, TRasConnStatus& Status) = 0;
  virtual uint32_t GetErrorString(uint32_t Error, String& Text) = 0;
  // Starts the hang-up; the handle stays valid until the status query answers
  // ERROR_RAS_INVALID_HANDLE.
  virtual uint32_t HangUp(HRASCONN Handle) = 0;

  // The dialogs answer whether the user confirmed them. OwnerWindow is 0 when none is known.
  virtual bool PhonebookDlg(const String& PhoneBook, const String& Entry, uintptr_t OwnerWindow) = 0;
  virtual bool EntryDlg(const String& PhoneBook, const String& Entry) = 0;
  virtual bool DialDlg(const String& PhoneBook, const String& Entry, const String& PhoneNumber,
                       uintptr_t OwnerWindow) = 0;
  virtual bool MonitorDlg(const String& DeviceName) = 0;
};

// The system version that decides where the default dial-up connection is recorded. On systems
// other than the NT family (POSIX among them) NT is false.
struct TDialUpSystemVersion {
  bool NT = false;
  uint32_t Major = 0;
  uint32_t Minor = 0;
};

// The process's service: the one installed with SetDialUpService, else the system's.
TDialUpService& GetDialUpService();
// Installs `service` (null restores the system's) and returns the one it replaces.
std::shared_ptr<TDialUpService> SetDialUpService(std::shared_ptr<TDialUpService> service);

TDialUpSystemVersion GetDialUpSystemVersion();
// For tests of the version-dependent lookup: installs a version to report (null restores the
// system's).
void SetDialUpSystemVersion(const TDialUpSystemVersion* version);

}  // namespace kal::platform
