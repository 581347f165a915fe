// The dial-up connection wrapper: lists phone-book entries and active connections, dials an entry
// in the background and reports each dialling step with a readable text, tells whether its own
// connection is up, hangs it up, finds the system's default internet connection and opens the
// service's dialogs. On a system without dial-up support every operation fails quietly (false,
// empty lists, -1) and nothing raises.
//
// A wrapper holds at most one connection: set by a Dial that started, cleared by a completed
// HangUp. Destroying the wrapper leaves that connection up.
//
// Main thread only. Dialling progress arrives as messages to the wrapper's message window, served
// by the main thread's loop; HangUp serves pending messages while it waits, so OnAsyncEvent
// handlers may run during a hang-up.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/MessageWindow.h"
#include "framework/Method.h"
#include "framework/StringList.h"
#include "platform/dialup/DialUpService.h"
#include "web/bases/WebBase.h"

namespace kal {

// State is the service's connection state, Error 0 or a dial-up error number.
using TOnAsyncEvent = fw::TMethod<void(fw::TObject* Sender, int32_t State, int32_t Error,
                                       const fw::String& MessageText)>;

// The progress message number used when no number can be registered for it.
inline constexpr uint32_t kRasFallbackMessage = 0xCCCD;
// HangUp's answer when the service never released the handle within the wait.
inline constexpr int32_t kRasHangUpTimedOut = 258;
inline constexpr uint32_t kRasDefaultHangUpTimeoutMs = 30000;

class TRAS : public TWebComponent {
 public:
  explicit TRAS(fw::TComponent* AOwner);
  ~TRAS() override;

  // The default phone book's entry names (the list is cleared first).
  void GetEntries(fw::TStrings* Entries);
  // The active connections' entry names, each with its connection handle as the line's integer
  // (TStrings::Integers).
  void GetConnections(fw::TStrings* Connections);
  // The service's status of a connection; a failed query reads as disconnected.
  platform::TRasConnStatus GetConnectionState(platform::HRASCONN Handle);

  // Starts dialling the entry; true when it started. Progress goes to OnAsyncEvent. Needs dial-up
  // support to have been found available already (GetEntries or GetConnections load it).
  bool Dial(const fw::String& szEntry);
  // 0 when hung up, -1 when there is nothing to hang up, else the service's error number (or
  // kRasHangUpTimedOut when the connection did not go within HangUpTimeout; the handle is then
  // kept so that a later call can try again).
  int32_t HangUp();

  // The readable text of a dialling step, or the error text when Error is not 0.
  fw::String GetStatusString(int32_t State, int32_t Error);
  // The name of the system's default internet connection, or empty.
  fw::String DefaultConnection();

  bool ShowRasPhonebookDlg(const fw::String& PhoneBook, const fw::String& Entry);
  bool ShowRasEntryDlg(const fw::String& PhoneBook, const fw::String& Entry);
  // False without an entry name.
  bool ShowRasDialDlg(const fw::String& PhoneBook, const fw::String& Entry,
                      const fw::String& PhoneNumber);
  bool ShowRasMonitorDlg(const fw::String& DeviceName);

  const fw::String& ErrorString() const { return FErrorString; }
  void SetErrorString(const fw::String& Value) { FErrorString = Value; }
  bool IsConnected();
  // The entry of the last dial that started; writing a name dials it, exactly as Dial.
  const fw::String& SelectConnection() const { return FCurrentConnection; }
  void SetSelectConnection(const fw::String& Value) { Dial(Value); }
  platform::HRASCONN HRASCONN() const { return hRAS; }

  const TOnAsyncEvent& OnAsyncEvent() const { return FOnAsyncEvent; }
  void SetOnAsyncEvent(const TOnAsyncEvent& Value) { FOnAsyncEvent = Value; }

  // The message number that carries dialling progress to this wrapper.
  uint32_t ProgressMessage() const { return uMsg; }
  // How long HangUp waits for the service to release the connection.
  uint32_t HangUpTimeout() const { return FHangUpTimeoutMs; }
  void SetHangUpTimeout(uint32_t Milliseconds) { FHangUpTimeoutMs = Milliseconds; }

 private:
  fw::LRESULT NotifierProc(uint32_t Msg, fw::WPARAM wParam, fw::LPARAM lParam);

  fw::String FErrorString;
  fw::String FCurrentConnection;
  TOnAsyncEvent FOnAsyncEvent;
  platform::HRASCONN hRAS = 0;
  uint32_t uMsg = kRasFallbackMessage;
  std::unique_ptr<fw::TMessageWindow> hNotifier;
  uint32_t FHangUpTimeoutMs = kRasDefaultHangUpTimeoutMs;
};

}  // namespace kal
