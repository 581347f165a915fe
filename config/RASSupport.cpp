/*
 * Loads the dial-up service's two libraries once, records which named entry points they offer, and
 * keeps that as process-wide state read by the wrapper's checks. Only IsRasAvailable triggers
 * loading, so IsRasLoaded and RasFunctionPresent report false until it has run. UnloadRas frees
 * the libraries and resets the state, so the next IsRasAvailable loads again. Error texts, and the
 * hang-up used by the internet options, build on the same checks.
 */
#include "config/RASSupport.h"

#include <array>
#include <string>

#include "config/RAS.h"
#include "framework/Exceptions.h"
#include "framework/Format.h"
#include "platform/dialup/DialUpService.h"
#include "resources/StringTable.h"
#include "transfer/InternetOptions.h"

namespace kal {

namespace {

using platform::dlApi;
using platform::dlDialogs;

// Indexed by TRasFunction value, both here and in Present, so the order must follow that
// numbering; the dialog functions come last, from kFirstDialogFunction on.
constexpr std::array<const char*, rfRasFunctionCount> kFunctionNames = {
    "RasDial",         "RasEnumConnections", "RasEnumEntries",  "RasGetConnectStatus",
    "RasGetErrorString", "RasHangUp",        "RasGetEntryDialParams", "RasPhonebookDlg",
    "RasDialDlg",      "RasEntryDlg",        "RasMonitorDlg",
};
constexpr int kFirstDialogFunction = rfRasPhonebookDlg;

struct LoaderState {
  bool Attempted = false;
  bool Available = false;
  bool ApiLoaded = false;
  bool DialogsLoaded = false;
  std::array<bool, rfRasFunctionCount> Present{};
};

LoaderState& State() {
  static LoaderState state;
  return state;
}

// Frees only the libraries recorded as loaded and clears every presence flag; Available is left
// for the caller to set.
void ReleaseLibraries(LoaderState& s) {
  platform::TDialUpService& service = platform::GetDialUpService();
  if (s.ApiLoaded) service.FreeLibrary(dlApi);
  if (s.DialogsLoaded) service.FreeLibrary(dlDialogs);
  s.ApiLoaded = s.DialogsLoaded = false;
  s.Present.fill(false);
}

// The exported names are the 8-bit ones, with "A" appended.
bool FindEntryPoint(const LoaderState& s, const char* name) {
  platform::TDialUpService& service = platform::GetDialUpService();
  const std::string exported = std::string(name) + "A";
  return service.HasEntryPoint(dlApi, exported) ||
         (s.DialogsLoaded && service.HasEntryPoint(dlDialogs, exported));
}

void Load(LoaderState& s) {
  platform::TDialUpService& service = platform::GetDialUpService();
  // Marked before loading so that a failed load is not retried on every query.
  s.Attempted = true;
  s.ApiLoaded = service.LoadLibrary(dlApi);
  s.DialogsLoaded = service.LoadLibrary(dlDialogs);
  s.Available = s.ApiLoaded;
  if (!s.Available) {
    ReleaseLibraries(s);
    return;
  }
  try {
    // Without the dialog library only the functions below rfRasPhonebookDlg are required, and the
    // dialog flags stay false.
    const int last = s.DialogsLoaded ? rfRasFunctionCount : kFirstDialogFunction;
    for (int f = 0; f < last; ++f) {
      if (!FindEntryPoint(s, kFunctionNames[f])) {
        throw fw::Exception(u"RAS fuction " + fw::FromAnsi(kFunctionNames[f]) + u" not found");
      }
      s.Present[f] = true;
    }
  } catch (const fw::Exception&) {
    // A partial service is treated as none: the callers rely on every programming entry point.
    ReleaseLibraries(s);
    s.Available = false;
  }
}

}  // namespace

bool IsRasAvailable() {
  LoaderState& s = State();
  if (!s.Attempted) Load(s);
  return s.Available;
}

bool IsRasLoaded() { return State().Available; }

bool RasFunctionPresent(TRasFunction Function) {
  // An out-of-range value reads as absent instead of indexing past the array.
  return Function < rfRasFunctionCount && State().Present[Function];
}

void UnloadRas() {
  LoaderState& s = State();
  if (s.Available) ReleaseLibraries(s);
  // Clearing Attempted makes the next IsRasAvailable load afresh.
  s = LoaderState{};
}

fw::String RasErrorString(uint32_t Error) {
  // Formatted as a signed number in the fallback texts.
  const auto code = static_cast<int32_t>(Error);
  if (!RasFunctionPresent(rfRasGetErrorString)) {
    return fw::Format(LoadResString(SRasUnknownRasError), {code});
  }
  fw::String text;
  if (platform::GetDialUpService().GetErrorString(Error, text) != 0) {
    return fw::Format(LoadResString(SRasUnknownError), {code});
  }
  // The service's buffer holds 512 characters of 8-bit text up to its NUL.
  const size_t end = text.find(u'\0');
  if (end != fw::String::npos) text.resize(end);
  if (text.size() > 512) text.resize(512);
  return text;
}

// The result tells whether dial-up support exists, not whether anything was hung up.
bool HangUpDialUp() {
  const bool available = IsRasAvailable();
  if (available) {
    TRAS ras(nullptr);
    if (ras.IsConnected()) ras.HangUp();
  }
  return available;
}

// Declared with the options in transfer/; it lives here because the hang-up needs the dial-up
// wrapper, which sits above the transfer layer.
void TInternetOptions::AutoCloseConnection() {
  // Hangs up only when all three options are set.
  if (FModemConnection && FAutoDial && FAutoClose) HangUpDialUp();
}

}  // namespace kal
