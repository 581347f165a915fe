// The program's replaceable string table: every text a user can see, keyed by id.
//
// The built-in set holds the English texts of the download engine and its window and the Czech
// captions of the start-up flow. A translation replaces the set as a whole: it starts from
// DefaultStringTable(), changes what it translates and installs the result with
// ReplaceStringTable(). Codes, table orders and the formats around these texts stay in code.
//
// Threads: LoadResString may be called from any thread at any time. Replace the table before any
// worker thread starts, so that one run shows one language throughout; a reference handed out
// before a replacement stays valid (installed tables are kept until the process ends), so a late
// replacement is never unsafe, only inconsistent.
#pragma once

#include <array>
#include <cstdint>

#include "framework/Text.h"

namespace kal {

enum TResStringId : uint16_t {
  // Internet client errors, in the order the error lookup searches them.
  SInetOutOfHandles,
  SInetTimeout,
  SInetExtendedError,
  SInetInternalError,
  SInetInvalidUrl,
  SInetUnrecognizedScheme,
  SInetNameNotResolved,
  SInetProtocolNotFound,
  SInetInvalidOption,
  SInetBadOptionLength,
  SInetOptionNotSettable,
  SInetShutdown,
  SInetIncorrectUserName,
  SInetIncorrectPassword,
  SInetLoginFailure,
  SInetInvalidOperation,
  SInetOperationCancelled,
  SInetIncorrectHandleType,
  SInetIncorrectHandleState,
  SInetNotProxyRequest,
  SInetRegistryValueNotFound,
  SInetBadRegistryParameter,
  SInetNoDirectAccess,
  SInetNoContext,
  SInetNoCallback,
  SInetRequestPending,
  SInetIncorrectFormat,
  SInetItemNotFound,
  SInetCannotConnect,
  SInetConnectionAborted,
  SInetConnectionReset,
  SInetForceRetry,
  SInetInvalidProxyRequest,
  SInetStopped,
  SInetErrorFormat,    // applied to a row text; takes one text
  SInetErrorFallback,  // for a code without a row; takes one number

  // HTTP status texts, in the order the status lookup searches them.
  SHttpGatewayTimeout,
  SHttpServiceUnavailable,
  SHttpBadGateway,
  SHttpNotSupported,
  SHttpServerError,
  SHttpUnsupportedMedia,
  SHttpUriTooLong,
  SHttpRequestTooLarge,
  SHttpPrecondFailed,
  SHttpAuthRefused,
  SHttpGone,
  SHttpConflict,
  SHttpRequestTimeout,
  SHttpProxyAuthReq,
  SHttpNoneAcceptable,
  SHttpBadMethod,
  SHttpNotFound,
  SHttpForbidden,
  SHttpAccessDenied,
  SHttpBadRequest,
  SHttpErrorFormat,    // applied to a row text; takes one text
  SHttpErrorFallback,  // for a status without a row; takes one number

  // Other texts of the download engine: failures and the state words of a download item.
  SNotConnected,
  SContentRefused,  // a refused content type; the same words as the 412 status by default
  SIdle,
  SProcessing,
  SCompleted,
  SError,
  SPercent,  // appended to the progress number

  // The download window (resource numbers 65025 to 65032 where it had them).
  SDownloadCaption,
  SDownloadFrom,
  SDownloadRateUnit,
  SDownloadSizeUnit,
  SDownloadFileLabel,
  SDownloadRateLabel,
  SDownloadSizeLabel,
  SDownloadClose,
  SDownloadCancel,

  // Dial-up: its failures and the connection states it reports while dialling.
  SRasCantGetDialParams,
  SRasUnknownError,     // the system could not describe an error; takes one number
  SRasUnknownRasError,  // dial-up support cannot describe errors at all; takes one number
  SRasOpenPort,
  SRasPortOpened,
  SRasConnectDevice,
  SRasDeviceConnected,
  SRasAllDevicesConnected,
  SRasAuthenticate,
  SRasAuthNotify,
  SRasAuthRetry,
  SRasAuthCallback,
  SRasAuthChangePassword,
  SRasAuthProject,
  SRasAuthLinkSpeed,
  SRasAuthAck,
  SRasReAuthenticate,
  SRasAuthenticated,
  SRasPrepareForCallback,
  SRasWaitForModemReset,
  SRasWaitForCallback,
  SRasProjected,
  SRasStartAuthentication,
  SRasCallbackComplete,
  SRasLogonNetwork,
  SRasInteractive,
  SRasRetryAuthentication,
  SRasCallbackSetByCaller,
  SRasPasswordExpired,
  SRasConnected,
  SRasDisconnected,

  // The start-up flow's message dialog (Czech).
  SCzechWarning,
  SCzechError,
  SCzechInformation,
  SCzechConfirmation,
  SPromptOk,
  SCzechFailureCaption,
  SCzechFailurePrefix,  // before the file name
  SCzechFailureMiddle,  // between the file name and the web site's host
  SCzechFailureSuffix,  // after the host
  // The start-up flow's cause of a failure, the line below the failure message (Czech).
  SReasonNotFound,
  SReasonHttpError,      // takes the HTTP status
  SReasonNoConnection,   // takes the server's host
  SReasonStalled,
  SReasonCutOff,
  SReasonTls,
  SReasonProxy,
  SReasonNotWritten,     // takes the directory, then the system's reason
  SReasonSignature,
  SReasonWebPage,
  SReasonNotStarted,     // takes the system's reason
  SReasonCancelled,
  SStartedFrom,          // the terminal's last line after a start; takes the path

  SResStringCount
};

using TStringTable = std::array<fw::String, SResStringCount>;

// The current text of an id. The reference stays valid for the life of the process.
const fw::String& LoadResString(TResStringId id);

// The built-in texts, as a starting point for a translation.
const TStringTable& DefaultStringTable();

// Installs a complete translated set. Texts that are formats (the error formats and fallbacks)
// must still accept the argument their callers pass; a set where one does not is refused with
// EConvertError naming the entry, and the current set stays in force.
void ReplaceStringTable(const TStringTable& texts);

// Returns to the built-in texts.
void ResetStringTable();

// The built-in texts with the download window's texts in Czech, for Czech users.
const TStringTable& CzechStringTable();

}  // namespace kal
