/*
 * Keeps the built-in texts as a compile-time array whose length and order are checked against the
 * id enum, and serves the active table through one atomic pointer. LoadResString reads that
 * pointer and falls back to DefaultStringTable() while it is null. ReplaceStringTable first
 * trial-formats each format text of the new set against the argument kinds recorded in the
 * built-in rows, then stores a copy in a deque that only grows and publishes its address.
 * CzechStringTable derives a second ready-made set from the defaults. ResetStringTable publishes
 * null again, and it and ReplaceStringTable take the same lock.
 */
#include "resources/StringTable.h"

#include <atomic>
#include <deque>
#include <iterator>
#include <mutex>
#include <string_view>

#include "framework/Exceptions.h"
#include "framework/Format.h"

namespace kal {

namespace {

using fw::String;

// What a text is handed when it is used as a format; a replacement must keep accepting it.
enum TResTextKind : uint8_t { rkPlain, rkTextFormat, rkTwoTextFormat, rkNumberFormat };

// One built-in row; Text views a static literal, so the array needs no start-up code, and Kind is
// used only by CheckFormat to test a replacement text for this id.
struct TResStringEntry {
  TResStringId Id;
  TResTextKind Kind;
  std::u16string_view Text;
};

// One row per id, in id order (checked below), so the built-in set cannot drift from the enum.
constexpr TResStringEntry kDefaults[] = {
    {SInetOutOfHandles, rkPlain, u"Out of handles"},
    {SInetTimeout, rkPlain, u"Timeout"},
    {SInetExtendedError, rkPlain, u"Extended error"},
    {SInetInternalError, rkPlain, u"Internal error"},
    {SInetInvalidUrl, rkPlain, u"Invalid URL"},
    {SInetUnrecognizedScheme, rkPlain, u"Unrecognized scheme"},
    {SInetNameNotResolved, rkPlain, u"Name not resolved"},
    {SInetProtocolNotFound, rkPlain, u"Protocol not found"},
    {SInetInvalidOption, rkPlain, u"Invalid option"},
    {SInetBadOptionLength, rkPlain, u"Bad option length"},
    {SInetOptionNotSettable, rkPlain, u"Option not settable"},
    {SInetShutdown, rkPlain, u"Shutdown"},
    {SInetIncorrectUserName, rkPlain, u"Incorrect user name"},
    {SInetIncorrectPassword, rkPlain, u"Incorrect password"},
    {SInetLoginFailure, rkPlain, u"Login failure"},
    {SInetInvalidOperation, rkPlain, u"Invalid operation"},
    {SInetOperationCancelled, rkPlain, u"Operation cancelled"},
    {SInetIncorrectHandleType, rkPlain, u"Incorrect handle type"},
    {SInetIncorrectHandleState, rkPlain, u"Incorrect handle state"},
    {SInetNotProxyRequest, rkPlain, u"Not proxy request"},
    {SInetRegistryValueNotFound, rkPlain, u"Registry value not found"},
    {SInetBadRegistryParameter, rkPlain, u"Bad registry parameter"},
    {SInetNoDirectAccess, rkPlain, u"No direct access"},
    {SInetNoContext, rkPlain, u"No context"},
    {SInetNoCallback, rkPlain, u"No callback"},
    {SInetRequestPending, rkPlain, u"Request pending"},
    {SInetIncorrectFormat, rkPlain, u"Incorrect format"},
    {SInetItemNotFound, rkPlain, u"Item not found"},
    {SInetCannotConnect, rkPlain, u"Cannot connect"},
    {SInetConnectionAborted, rkPlain, u"Connection aborted"},
    {SInetConnectionReset, rkPlain, u"Connection reset"},
    {SInetForceRetry, rkPlain, u"Force retry"},
    {SInetInvalidProxyRequest, rkPlain, u"Invalid proxy request"},
    {SInetStopped, rkPlain, u"Stopped"},
    {SInetErrorFormat, rkTextFormat, u"%s"},
    {SInetErrorFallback, rkNumberFormat, u"Internet Error: %d"},

    {SHttpGatewayTimeout, rkPlain, u"Gateway timeout"},
    {SHttpServiceUnavailable, rkPlain, u"Service unavailable"},
    {SHttpBadGateway, rkPlain, u"Bad gateway"},
    {SHttpNotSupported, rkPlain, u"Not supported"},
    {SHttpServerError, rkPlain, u"Server error"},
    {SHttpUnsupportedMedia, rkPlain, u"Unsupported media"},
    {SHttpUriTooLong, rkPlain, u"URI too long"},
    {SHttpRequestTooLarge, rkPlain, u"Request too large"},
    {SHttpPrecondFailed, rkPlain, u"Precond failed"},
    {SHttpAuthRefused, rkPlain, u"Auth refused"},
    {SHttpGone, rkPlain, u"Gone"},
    {SHttpConflict, rkPlain, u"HTTP Conflict"},
    {SHttpRequestTimeout, rkPlain, u"Request timeout"},
    {SHttpProxyAuthReq, rkPlain, u"Proxy auth req"},
    {SHttpNoneAcceptable, rkPlain, u"None acceptable"},
    {SHttpBadMethod, rkPlain, u"Bad method"},
    {SHttpNotFound, rkPlain, u"File not found"},
    {SHttpForbidden, rkPlain, u"Access forbidden"},
    {SHttpAccessDenied, rkPlain, u"Access denied"},
    {SHttpBadRequest, rkPlain, u"Bad request"},
    {SHttpErrorFormat, rkTextFormat, u"%s"},
    {SHttpErrorFallback, rkNumberFormat, u"HTTP Error: %d"},

    {SNotConnected, rkPlain, u"Not connected"},
    {SContentRefused, rkPlain, u"Precond failed"},
    {SIdle, rkPlain, u"Idle"},
    {SProcessing, rkPlain, u"Processing"},
    {SCompleted, rkPlain, u"Completed"},
    {SError, rkPlain, u"Error"},
    {SPercent, rkPlain, u"%"},

    {SDownloadCaption, rkPlain, u"Download"},
    {SDownloadFrom, rkPlain, u"from"},
    {SDownloadRateUnit, rkPlain, u"Kb/s"},
    {SDownloadSizeUnit, rkPlain, u"Kb"},
    {SDownloadFileLabel, rkPlain, u"Download:"},
    {SDownloadRateLabel, rkPlain, u"Transfer rate:"},
    {SDownloadSizeLabel, rkPlain, u"Total size:"},
    {SDownloadClose, rkPlain, u"&Close"},
    {SDownloadCancel, rkPlain, u"Cancel"},

    {SRasCantGetDialParams, rkPlain, u"Can't get dial params"},
    {SRasUnknownError, rkNumberFormat, u"Unknown Error # %d"},
    {SRasUnknownRasError, rkNumberFormat, u"Unknown RAS error # %d"},
    {SRasOpenPort, rkPlain, u"Opening port"},
    {SRasPortOpened, rkPlain, u"Port opened"},
    {SRasConnectDevice, rkPlain, u"Connecting device"},
    {SRasDeviceConnected, rkPlain, u"Device connected"},
    {SRasAllDevicesConnected, rkPlain, u"All devices connected"},
    {SRasAuthenticate, rkPlain, u"Start authenticating"},
    {SRasAuthNotify, rkPlain, u"Authentication: notify"},
    {SRasAuthRetry, rkPlain, u"Authentication: retry"},
    {SRasAuthCallback, rkPlain, u"Authentication: callback"},
    {SRasAuthChangePassword, rkPlain, u"Authentication: change password"},
    {SRasAuthProject, rkPlain, u"Authentication: projecting"},
    {SRasAuthLinkSpeed, rkPlain, u"Authentication: link speed"},
    {SRasAuthAck, rkPlain, u"Authentication: acknowledge"},
    {SRasReAuthenticate, rkPlain, u"Authentication: reauthenticate"},
    {SRasAuthenticated, rkPlain, u"Authenticated"},
    {SRasPrepareForCallback, rkPlain, u"Preparing for callback"},
    {SRasWaitForModemReset, rkPlain, u"Waiting for modem reset"},
    {SRasWaitForCallback, rkPlain, u"Waiting for callback"},
    {SRasProjected, rkPlain, u"Projected"},
    {SRasStartAuthentication, rkPlain, u"Start authentication"},
    {SRasCallbackComplete, rkPlain, u"Callback complete"},
    {SRasLogonNetwork, rkPlain, u"Logging on network"},
    {SRasInteractive, rkPlain, u"Interactive"},
    {SRasRetryAuthentication, rkPlain, u"Retry Authentication"},
    {SRasCallbackSetByCaller, rkPlain, u"Callback set by caller"},
    {SRasPasswordExpired, rkPlain, u"Password expired"},
    {SRasConnected, rkPlain, u"Connected"},
    {SRasDisconnected, rkPlain, u"Disconnected"},

    {SCzechWarning, rkPlain, u"Upozornění"},
    {SCzechError, rkPlain, u"Chyba"},
    {SCzechInformation, rkPlain, u"Informace"},
    {SCzechConfirmation, rkPlain, u"Potvrzení"},
    {SPromptOk, rkPlain, u"OK"},
    {SCzechFailureCaption, rkPlain, u"Špatně"},
    {SCzechFailurePrefix, rkPlain, u"Soubor "},
    {SCzechFailureMiddle, rkPlain, u" se nepodařil stáhnout. Běžte na "},
    {SCzechFailureSuffix, rkPlain, u" a stáhněte jej ručně."},
    {SReasonNotFound, rkPlain, u"Server soubor nenašel (HTTP 404)."},
    {SReasonHttpError, rkNumberFormat, u"Server odpověděl chybou (HTTP %d)."},
    {SReasonNoConnection, rkTextFormat, u"Nepodařilo se spojit se serverem %s."},
    {SReasonStalled, rkPlain, u"Server přestal odpovídat."},
    {SReasonCutOff, rkPlain, u"Spojení se serverem se přerušilo."},
    {SReasonTls, rkPlain, u"Zabezpečené spojení se serverem se nepodařilo ověřit."},
    {SReasonProxy, rkPlain, u"Proxy server odmítl požadavek."},
    {SReasonNotWritten, rkTwoTextFormat, u"Soubor se nepodařilo uložit do složky %s (%s)."},
    {SReasonSignature, rkPlain, u"Stažený soubor nemá platný podpis výrobce, proto nebyl spuštěn."},
    {SReasonWebPage, rkPlain,
     u"Místo programu přišla webová stránka; možná se musíte nejprve přihlásit do sítě."},
    {SReasonNotStarted, rkTextFormat, u"Stažený soubor se nepodařilo spustit (%s)."},
    {SReasonCancelled, rkPlain, u"Stahování bylo zrušeno."},
    {SStartedFrom, rkTextFormat, u"Spuštěno: %s"},
};

// The download window's texts for Czech users; the rest stays as built in.
constexpr TResStringEntry kCzechWindow[] = {
    {SDownloadCaption, rkPlain, u"Stahování"},
    {SDownloadFrom, rkPlain, u"z"},
    {SDownloadRateUnit, rkPlain, u"Kb/s"},
    {SDownloadSizeUnit, rkPlain, u"Kb"},
    {SDownloadFileLabel, rkPlain, u"Stahování:"},
    {SDownloadRateLabel, rkPlain, u"Rychlost přenosu:"},
    {SDownloadSizeLabel, rkPlain, u"Celková velikost:"},
    {SDownloadClose, rkPlain, u"&Zavřít"},
    {SDownloadCancel, rkPlain, u"Zrušit"},
};

// Together with the order check below, row i always holds id i, so DefaultStringTable and
// ReplaceStringTable can index by entry.Id and the CheckFormat loop covers every id; adding an
// enum value without a row stops the build here.
static_assert(std::size(kDefaults) == SResStringCount, "every id needs exactly one built-in text");

// Evaluated by the compiler; if the first two rows were swapped, kDefaults[1].Id would be
// SInetOutOfHandles (0), 0 != 1, and the assert below fails.
constexpr bool DefaultsInIdOrder() {
  for (size_t i = 0; i < std::size(kDefaults); ++i) {
    if (kDefaults[i].Id != i) return false;
  }
  return true;
}
static_assert(DefaultsInIdOrder(), "built-in texts must be listed in id order");

// Null while the built-in set is in force, so reading needs no start-up order.
std::atomic<const TStringTable*> gActive{nullptr};

// A function-local static is built on first call, so ReplaceStringTable works even when called
// during another file's static initialisation.
std::mutex& ReplaceLock() {
  static std::mutex lock;
  return lock;
}

// Every replacement ever installed. A deque never moves its elements, and nothing is removed,
// so references returned by LoadResString outlive any later replacement.
std::deque<TStringTable>& InstalledTables() {
  // Built on first use, for the same reason as the lock.
  static std::deque<TStringTable> tables;
  return tables;
}

// Runs fw::Format on the replacement text with the kind of arguments its callers pass and throws
// away the result; only a thrown fw::Exception matters. Plain rows are skipped, which is why a
// text such as the lone "%" of SPercent is never parsed as a format.
void CheckFormat(const TResStringEntry& entry, const String& text) {
  if (entry.Kind == rkPlain) return;
  try {
    if (entry.Kind == rkTextFormat) {
      (void)fw::Format(text, {u"text"});
    } else if (entry.Kind == rkTwoTextFormat) {
      (void)fw::Format(text, {u"text", u"text"});
    } else {
      (void)fw::Format(text, {int32_t{-12345}});
    }
  } catch (const fw::Exception& e) {
    // The message shows the built-in text of the row, not the rejected one; for example, a bad
    // fallback text for SInetErrorFallback reads "String table entry 35 ("Internet Error: %d")
    // cannot take its number: ..." followed by the formatter's own message.
    throw fw::EConvertError(fw::Format(u"String table entry %d (\"%s\") cannot take its %s: %s",
                                       {int32_t{entry.Id}, entry.Text,
                                        entry.Kind == rkNumberFormat ? u"number" : u"text",
                                        e.Message()}));
  }
}

}  // namespace

// Initialisation of a function-local static runs once even when the first calls race, so every
// thread gets the same table, which lives until the process ends.
const TStringTable& DefaultStringTable() {
  static const TStringTable table = [] {
    TStringTable t;
    // Row order does not matter here since each row writes by its own id, but the asserts above
    // guarantee every slot is written exactly once.
    for (const auto& entry : kDefaults) t[entry.Id] = String(entry.Text);
    return t;
  }();
  return table;
}

// The returned reference points either into the static default table or into a deque element, and
// neither is destroyed or moved before exit.
const fw::String& LoadResString(TResStringId id) {
  // An id is a plain number underneath; one made up by a cast must not read past the table.
  if (id >= SResStringCount) fw::ListIndexError(int{id}, int{SResStringCount});
  // Acquire pairs with the release stores in ReplaceStringTable and ResetStringTable, so a reader
  // that sees the new pointer also sees the table contents pushed before it was stored.
  const TStringTable* table = gActive.load(std::memory_order_acquire);
  if (table == nullptr) table = &DefaultStringTable();
  return (*table)[id];
}

// Validation runs on the caller's table before the lock is taken, so a refused set throws with
// nothing appended and gActive unchanged. Each successful call keeps one more full table for the
// life of the process.
void ReplaceStringTable(const TStringTable& texts) {
  // The Kind comes from the built-in row of the same index, so a translation cannot change which
  // argument a text must accept.
  for (const auto& entry : kDefaults) CheckFormat(entry, texts[entry.Id]);
  std::lock_guard<std::mutex> guard(ReplaceLock());
  auto& tables = InstalledTables();
  // The caller's table is copied in, so it may be discarded or changed after the call without
  // affecting the active texts.
  tables.push_back(texts);
  // Stored only after push_back has finished, so no reader can reach a half-built table.
  gActive.store(&tables.back(), std::memory_order_release);
}

// Built from DefaultStringTable(), not from the active table, so an installed translation never
// leaks into it. Calling this installs nothing; the texts take effect only when the result is
// passed to ReplaceStringTable.
const TStringTable& CzechStringTable() {
  static const TStringTable table = [] {
    TStringTable t = DefaultStringTable();
    for (const auto& entry : kCzechWindow) t[entry.Id] = String(entry.Text);
    return t;
  }();
  return table;
}

// Tables installed earlier stay in the deque, so references already handed out stay valid. The
// lock orders this store against a concurrent ReplaceStringTable, so whichever call finishes last
// decides the active set.
void ResetStringTable() {
  std::lock_guard<std::mutex> guard(ReplaceLock());
  gActive.store(nullptr, std::memory_order_release);
}

}  // namespace kal
