/*
 * Turns the numeric codes a download item records into display texts by a linear search of
 * constant tables. Internet client errors and HTTP statuses go through LookUp. LookUp puts the
 * matching row's string-table text into a format string, or puts the bare code into a fallback
 * string. The item's own codes go through ItemErrorText, which gives a string-table text, a fixed
 * untranslated literal, or an empty text. Nothing is cached: each call loads its strings from the
 * current string table again.
 */
#include "transfer/ErrorText.h"

#include <optional>
#include <span>

#include "framework/Format.h"
#include "platform/internet/InternetErrors.h"
#include "resources/StringTable.h"

namespace kal {

namespace {

using namespace kal::platform;

// One row of the internet or HTTP table: a signed code and the string-table id of its text.
struct TErrorRow {
  int32_t Code;
  TResStringId Text;
};

// Searched in this order; the first matching row wins.
constexpr TErrorRow kInternetErrors[] = {
    {ERROR_INTERNET_OUT_OF_HANDLES, SInetOutOfHandles},
    {ERROR_INTERNET_TIMEOUT, SInetTimeout},
    {ERROR_INTERNET_EXTENDED_ERROR, SInetExtendedError},
    {ERROR_INTERNET_INTERNAL_ERROR, SInetInternalError},
    {ERROR_INTERNET_INVALID_URL, SInetInvalidUrl},
    {ERROR_INTERNET_UNRECOGNIZED_SCHEME, SInetUnrecognizedScheme},
    {ERROR_INTERNET_NAME_NOT_RESOLVED, SInetNameNotResolved},
    {ERROR_INTERNET_PROTOCOL_NOT_FOUND, SInetProtocolNotFound},
    {ERROR_INTERNET_INVALID_OPTION, SInetInvalidOption},
    {ERROR_INTERNET_BAD_OPTION_LENGTH, SInetBadOptionLength},
    {ERROR_INTERNET_OPTION_NOT_SETTABLE, SInetOptionNotSettable},
    {ERROR_INTERNET_SHUTDOWN, SInetShutdown},
    {ERROR_INTERNET_INCORRECT_USER_NAME, SInetIncorrectUserName},
    {ERROR_INTERNET_INCORRECT_PASSWORD, SInetIncorrectPassword},
    {ERROR_INTERNET_LOGIN_FAILURE, SInetLoginFailure},
    {ERROR_INTERNET_INVALID_OPERATION, SInetInvalidOperation},
    {ERROR_INTERNET_OPERATION_CANCELLED, SInetOperationCancelled},
    {ERROR_INTERNET_INCORRECT_HANDLE_TYPE, SInetIncorrectHandleType},
    {ERROR_INTERNET_INCORRECT_HANDLE_STATE, SInetIncorrectHandleState},
    {ERROR_INTERNET_NOT_PROXY_REQUEST, SInetNotProxyRequest},
    {ERROR_INTERNET_REGISTRY_VALUE_NOT_FOUND, SInetRegistryValueNotFound},
    {ERROR_INTERNET_BAD_REGISTRY_PARAMETER, SInetBadRegistryParameter},
    {ERROR_INTERNET_NO_DIRECT_ACCESS, SInetNoDirectAccess},
    {ERROR_INTERNET_NO_CONTEXT, SInetNoContext},
    {ERROR_INTERNET_NO_CALLBACK, SInetNoCallback},
    {ERROR_INTERNET_REQUEST_PENDING, SInetRequestPending},
    {ERROR_INTERNET_INCORRECT_FORMAT, SInetIncorrectFormat},
    {ERROR_INTERNET_ITEM_NOT_FOUND, SInetItemNotFound},
    {ERROR_INTERNET_CANNOT_CONNECT, SInetCannotConnect},
    {ERROR_INTERNET_CONNECTION_ABORTED, SInetConnectionAborted},
    {ERROR_INTERNET_CONNECTION_RESET, SInetConnectionReset},
    {ERROR_INTERNET_FORCE_RETRY, SInetForceRetry},
    {ERROR_INTERNET_INVALID_PROXY_REQUEST, SInetInvalidProxyRequest},
    {ERROR_INVALID_HANDLE, SInetStopped},
};

// Searched in this order, highest status first.
constexpr TErrorRow kHttpErrors[] = {
    {504, SHttpGatewayTimeout},   {503, SHttpServiceUnavailable}, {502, SHttpBadGateway},
    {501, SHttpNotSupported},     {500, SHttpServerError},        {415, SHttpUnsupportedMedia},
    {414, SHttpUriTooLong},       {413, SHttpRequestTooLarge},    {412, SHttpPrecondFailed},
    {411, SHttpAuthRefused},      {410, SHttpGone},               {409, SHttpConflict},
    {408, SHttpRequestTimeout},   {407, SHttpProxyAuthReq},       {406, SHttpNoneAcceptable},
    {405, SHttpBadMethod},        {404, SHttpNotFound},           {403, SHttpForbidden},
    {401, SHttpAccessDenied},     {400, SHttpBadRequest},
};

// The item's own codes. A row names a string-table text or, for the page driver's two stops
// (whose words are not translated), a fixed one.
struct TItemErrorRow {
  TItemError Code;
  // Empty for the rows whose text is the literal in Fixed; when set, Fixed is ignored.
  std::optional<TResStringId> Text;
  const char16_t* Fixed;  // when there is no string-table text
};

// Code 2 has one row, so ieHttpRefused also yields the not-connected text here, and ieException
// (1) has no row at all.
constexpr TItemErrorRow kItemErrors[] = {
    {ieNotConnected, SNotConnected, nullptr},
    {ieStopped, SInetStopped, nullptr},
    {ieSizeLimit, std::nullopt, u"Size limit"},
    {ieTooOld, std::nullopt, u"URL is olded"},
    {ieContentRefused, SContentRefused, nullptr},
};

// Stops at the first row whose code matches. For example, HttpErrorText(404) formats the
// SHttpNotFound text into SHttpErrorFormat. HttpErrorText(418) matches no row and formats the
// number 418 into SHttpErrorFallback. An unknown code therefore still gives a text, never an empty
// one.
fw::String LookUp(std::span<const TErrorRow> rows, int32_t code, TResStringId format,
                  TResStringId fallback) {
  fw::String result;
  for (const TErrorRow& row : rows) {
    if (row.Code == code) {
      result = fw::Format(LoadResString(format), {LoadResString(row.Text)});
      break;
    }
  }
  // A translation that leaves a row empty still gets a text that names the code.
  if (result.empty()) result = fw::Format(LoadResString(fallback), {code});
  return result;
}

}  // namespace

fw::String ItemErrorText(uint32_t code) {
  for (const TItemErrorRow& row : kItemErrors) {
    // TItemError has uint32_t as its underlying type, so the comparison is unsigned on both sides.
    if (row.Code == code) return row.Text ? LoadResString(*row.Text) : fw::String(row.Fixed);
  }
  // Reached for code 1 and for any code with no row; callers supply their own text in those cases.
  return fw::String();
}

fw::String InternetErrorText(int32_t code) {
  // Codes such as ERROR_INVALID_HANDLE outside the 12001-and-up range still match, because the
  // search compares values only.
  return LookUp(kInternetErrors, code, SInetErrorFormat, SInetErrorFallback);
}

fw::String HttpErrorText(int32_t code) {
  return LookUp(kHttpErrors, code, SHttpErrorFormat, SHttpErrorFallback);
}

}  // namespace kal
