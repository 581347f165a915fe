// The one way into the Windows API for the platform's Windows files (and the few guarded
// Windows hunks of portable files). No header of the project includes it: <windows.h> stays out
// of every header.
//
// The system headers define many names of ours as macros: the numbers our headers define with
// the same values (error numbers, internet client flags and options, registry types and rights,
// message numbers), and the "A or W" names of functions that are also names of our calls
// (LoadLibrary, PostMessage, GetUserName, InternetOpenUrl, ...). This header checks at compile
// time that every such number of ours equals the system's, then removes the macros, so that after
// it the names mean ours again and Windows functions are called by their explicit W or A names.
#pragma once

#include <cstdint>

#include "framework/MessageWindow.h"
#include "framework/WaitResult.h"
#include "platform/base/FileErrors.h"
#include "platform/base/LastError.h"
#include "platform/internet/InternetClient.h"
#include "platform/internet/InternetErrors.h"
#include "platform/internet/InternetUrl.h"
#include "platform/registry/Registry.h"

// Our numbers that the system defines too.
#define KAL_WINDOWS_SHARED_NUMBERS(X) \
  X(platform, DELETE) \
  X(platform, ERROR_ACCESS_DENIED) \
  X(platform, ERROR_BADDB) \
  X(platform, ERROR_BADKEY) \
  X(platform, ERROR_DISK_FULL) \
  X(platform, ERROR_FILE_NOT_FOUND) \
  X(platform, ERROR_HTTP_HEADER_ALREADY_EXISTS) \
  X(platform, ERROR_HTTP_HEADER_NOT_FOUND) \
  X(platform, ERROR_HTTP_INVALID_HEADER) \
  X(platform, ERROR_HTTP_INVALID_SERVER_RESPONSE) \
  X(platform, ERROR_HTTP_REDIRECT_FAILED) \
  X(platform, ERROR_INSUFFICIENT_BUFFER) \
  X(platform, ERROR_INTERNET_BAD_OPTION_LENGTH) \
  X(platform, ERROR_INTERNET_BAD_REGISTRY_PARAMETER) \
  X(platform, ERROR_INTERNET_CANNOT_CONNECT) \
  X(platform, ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED) \
  X(platform, ERROR_INTERNET_CONNECTION_ABORTED) \
  X(platform, ERROR_INTERNET_CONNECTION_RESET) \
  X(platform, ERROR_INTERNET_EXTENDED_ERROR) \
  X(platform, ERROR_INTERNET_FORCE_RETRY) \
  X(platform, ERROR_INTERNET_INCORRECT_FORMAT) \
  X(platform, ERROR_INTERNET_INCORRECT_HANDLE_STATE) \
  X(platform, ERROR_INTERNET_INCORRECT_HANDLE_TYPE) \
  X(platform, ERROR_INTERNET_INCORRECT_PASSWORD) \
  X(platform, ERROR_INTERNET_INCORRECT_USER_NAME) \
  X(platform, ERROR_INTERNET_INTERNAL_ERROR) \
  X(platform, ERROR_INTERNET_INVALID_CA) \
  X(platform, ERROR_INTERNET_INVALID_OPERATION) \
  X(platform, ERROR_INTERNET_INVALID_OPTION) \
  X(platform, ERROR_INTERNET_INVALID_PROXY_REQUEST) \
  X(platform, ERROR_INTERNET_INVALID_URL) \
  X(platform, ERROR_INTERNET_ITEM_NOT_FOUND) \
  X(platform, ERROR_INTERNET_LOGIN_FAILURE) \
  X(platform, ERROR_INTERNET_NAME_NOT_RESOLVED) \
  X(platform, ERROR_INTERNET_NOT_PROXY_REQUEST) \
  X(platform, ERROR_INTERNET_NO_CALLBACK) \
  X(platform, ERROR_INTERNET_NO_CONTEXT) \
  X(platform, ERROR_INTERNET_NO_DIRECT_ACCESS) \
  X(platform, ERROR_INTERNET_OPERATION_CANCELLED) \
  X(platform, ERROR_INTERNET_OPTION_NOT_SETTABLE) \
  X(platform, ERROR_INTERNET_OUT_OF_HANDLES) \
  X(platform, ERROR_INTERNET_PROTOCOL_NOT_FOUND) \
  X(platform, ERROR_INTERNET_REGISTRY_VALUE_NOT_FOUND) \
  X(platform, ERROR_INTERNET_REQUEST_PENDING) \
  X(platform, ERROR_INTERNET_SECURITY_CHANNEL_ERROR) \
  X(platform, ERROR_INTERNET_SEC_CERT_CN_INVALID) \
  X(platform, ERROR_INTERNET_SEC_CERT_DATE_INVALID) \
  X(platform, ERROR_INTERNET_SEC_CERT_REV_FAILED) \
  X(platform, ERROR_INTERNET_SHUTDOWN) \
  X(platform, ERROR_INTERNET_TIMEOUT) \
  X(platform, ERROR_INTERNET_UNRECOGNIZED_SCHEME) \
  X(platform, ERROR_INVALID_HANDLE) \
  X(platform, ERROR_INVALID_PARAMETER) \
  X(platform, ERROR_KEY_DELETED) \
  X(platform, ERROR_MORE_DATA) \
  X(platform, ERROR_NOT_ENOUGH_MEMORY) \
  X(platform, ERROR_NOT_SUPPORTED) \
  X(platform, ERROR_NO_MORE_FILES) \
  X(platform, ERROR_NO_MORE_ITEMS) \
  X(platform, ERROR_READ_FAULT) \
  X(platform, ERROR_SUCCESS) \
  X(platform, ERROR_WRITE_FAULT) \
  X(platform, FILE_ATTRIBUTE_NORMAL) \
  X(platform, FTP_TRANSFER_TYPE_ASCII) \
  X(platform, FTP_TRANSFER_TYPE_BINARY) \
  X(platform, GENERIC_READ) \
  X(platform, GENERIC_WRITE) \
  X(platform, HTTP_ADDREQ_FLAG_ADD) \
  X(platform, HTTP_ADDREQ_FLAG_ADD_IF_NEW) \
  X(platform, HTTP_ADDREQ_FLAG_COALESCE) \
  X(platform, HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA) \
  X(platform, HTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON) \
  X(platform, HTTP_ADDREQ_FLAG_REPLACE) \
  X(platform, HTTP_QUERY_ACCEPT_RANGES) \
  X(platform, HTTP_QUERY_CONNECTION) \
  X(platform, HTTP_QUERY_CONTENT_ENCODING) \
  X(platform, HTTP_QUERY_CONTENT_LENGTH) \
  X(platform, HTTP_QUERY_CONTENT_RANGE) \
  X(platform, HTTP_QUERY_CONTENT_TYPE) \
  X(platform, HTTP_QUERY_CUSTOM) \
  X(platform, HTTP_QUERY_DATE) \
  X(platform, HTTP_QUERY_ETAG) \
  X(platform, HTTP_QUERY_EXPIRES) \
  X(platform, HTTP_QUERY_FLAG_NUMBER) \
  X(platform, HTTP_QUERY_HEADER_MASK) \
  X(platform, HTTP_QUERY_LAST_MODIFIED) \
  X(platform, HTTP_QUERY_LOCATION) \
  X(platform, HTTP_QUERY_PRAGMA) \
  X(platform, HTTP_QUERY_RAW_HEADERS) \
  X(platform, HTTP_QUERY_RAW_HEADERS_CRLF) \
  X(platform, HTTP_QUERY_SET_COOKIE) \
  X(platform, HTTP_QUERY_STATUS_CODE) \
  X(platform, HTTP_QUERY_STATUS_TEXT) \
  X(platform, HTTP_QUERY_VERSION) \
  X(platform, ICU_BROWSER_MODE) \
  X(platform, ICU_DECODE) \
  X(platform, ICU_ENCODE_SPACES_ONLY) \
  X(platform, ICU_ESCAPE) \
  X(platform, ICU_NO_ENCODE) \
  X(platform, ICU_NO_META) \
  X(platform, INTERNET_CONNECTION_LAN) \
  X(platform, INTERNET_CONNECTION_OFFLINE) \
  X(platform, INTERNET_DEFAULT_FTP_PORT) \
  X(platform, INTERNET_DEFAULT_GOPHER_PORT) \
  X(platform, INTERNET_DEFAULT_HTTPS_PORT) \
  X(platform, INTERNET_DEFAULT_HTTP_PORT) \
  X(platform, INTERNET_ERROR_BASE) \
  X(platform, INTERNET_FLAG_ASYNC) \
  X(platform, INTERNET_FLAG_EXISTING_CONNECT) \
  X(platform, INTERNET_FLAG_FROM_CACHE) \
  X(platform, INTERNET_FLAG_KEEP_CONNECTION) \
  X(platform, INTERNET_FLAG_MAKE_PERSISTENT) \
  X(platform, INTERNET_FLAG_NO_AUTO_REDIRECT) \
  X(platform, INTERNET_FLAG_NO_CACHE_WRITE) \
  X(platform, INTERNET_FLAG_NO_COOKIES) \
  X(platform, INTERNET_FLAG_NO_UI) \
  X(platform, INTERNET_FLAG_PASSIVE) \
  X(platform, INTERNET_FLAG_PRAGMA_NOCACHE) \
  X(platform, INTERNET_FLAG_RAW_DATA) \
  X(platform, INTERNET_FLAG_RELOAD) \
  X(platform, INTERNET_FLAG_SECURE) \
  X(platform, INTERNET_HANDLE_TYPE_CONNECT_FTP) \
  X(platform, INTERNET_HANDLE_TYPE_CONNECT_HTTP) \
  X(platform, INTERNET_HANDLE_TYPE_FILE_REQUEST) \
  X(platform, INTERNET_HANDLE_TYPE_FTP_FILE) \
  X(platform, INTERNET_HANDLE_TYPE_FTP_FIND) \
  X(platform, INTERNET_HANDLE_TYPE_HTTP_REQUEST) \
  X(platform, INTERNET_HANDLE_TYPE_INTERNET) \
  X(platform, INTERNET_INVALID_PORT_NUMBER) \
  X(platform, INTERNET_OPEN_TYPE_DIRECT) \
  X(platform, INTERNET_OPEN_TYPE_PRECONFIG) \
  X(platform, INTERNET_OPEN_TYPE_PROXY) \
  X(platform, INTERNET_OPTION_CONNECT_RETRIES) \
  X(platform, INTERNET_OPTION_CONNECT_TIME) \
  X(platform, INTERNET_OPTION_CONNECT_TIMEOUT) \
  X(platform, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT) \
  X(platform, INTERNET_OPTION_DATA_SEND_TIMEOUT) \
  X(platform, INTERNET_OPTION_HANDLE_TYPE) \
  X(platform, INTERNET_OPTION_PROXY) \
  X(platform, INTERNET_OPTION_PROXY_PASSWORD) \
  X(platform, INTERNET_OPTION_PROXY_USERNAME) \
  X(platform, INTERNET_OPTION_RECEIVE_TIMEOUT) \
  X(platform, INTERNET_OPTION_SEND_TIMEOUT) \
  X(platform, INTERNET_OPTION_URL) \
  X(platform, INTERNET_SERVICE_FTP) \
  X(platform, INTERNET_SERVICE_HTTP) \
  X(platform, KEY_ALL_ACCESS) \
  X(platform, KEY_CREATE_SUB_KEY) \
  X(platform, KEY_ENUMERATE_SUB_KEYS) \
  X(platform, KEY_QUERY_VALUE) \
  X(platform, KEY_READ) \
  X(platform, KEY_SET_VALUE) \
  X(platform, KEY_WRITE) \
  X(platform, REG_BINARY) \
  X(platform, REG_DWORD) \
  X(platform, REG_EXPAND_SZ) \
  X(platform, REG_NONE) \
  X(platform, REG_QWORD) \
  X(platform, REG_SZ) \
  X(fw, WM_TIMER) X(fw, WM_USER) X(fw, WM_APP) X(fw, INFINITE)

// Our values, taken before the system's macros hide the names.
namespace kal::windows_check {
// For each listed name, defines our_<name> in kal::windows_check holding kal::ns::name; ns picks
// platform or fw. This must run before <windows.h>, because afterwards the system macro would
// replace the name. The uint32_t cast compares 32-bit patterns, so a signed int32_t of ours and a
// system DWORD agree. For example, ERROR_FILE_NOT_FOUND gives our_ERROR_FILE_NOT_FOUND = 2.
#define KAL_TAKE_OURS(ns, name) inline constexpr uint64_t our_##name = \
    static_cast<uint32_t>(::kal::ns::name);
// Expands the list once into one constant per entry; a listed name with no declaration in its kal
// namespace stops the build here.
KAL_WINDOWS_SHARED_NUMBERS(KAL_TAKE_OURS)
#undef KAL_TAKE_OURS
}  // namespace kal::windows_check

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// Every system header the Windows files need comes here, before the macros are removed: the
// later ones would need some of them.
#include <commctrl.h>
#include <ras.h>
#include <rasdlg.h>
#include <raserror.h>
#include <shellapi.h>
#include <shlobj.h>
#include <wininet.h>

// Here the bare name is still the system's macro, so each assertion compares the system value
// against the value taken before the include. Both sides are cut to 32 bits, so a value the system
// writes as a long or an unsigned long still matches ours when the bits agree.
#define KAL_CHECK_SYSTEM(ns, name)                                                 \
  static_assert(::kal::windows_check::our_##name == static_cast<uint32_t>(name), \
                #name " differs from the system's value");
// Expanded after every system header, so any mismatch stops the build. The #undef lines must
// follow this expansion: once a macro is removed, the name would mean ours, and the check would
// compare our value with itself.
KAL_WINDOWS_SHARED_NUMBERS(KAL_CHECK_SYSTEM)
#undef KAL_CHECK_SYSTEM

// From here on the names are ours: the numbers (checked above) ...
#undef DELETE
#undef ERROR_ACCESS_DENIED
#undef ERROR_BADDB
#undef ERROR_BADKEY
#undef ERROR_DISK_FULL
#undef ERROR_FILE_NOT_FOUND
#undef ERROR_HTTP_HEADER_ALREADY_EXISTS
#undef ERROR_HTTP_HEADER_NOT_FOUND
#undef ERROR_HTTP_INVALID_HEADER
#undef ERROR_HTTP_INVALID_SERVER_RESPONSE
#undef ERROR_HTTP_REDIRECT_FAILED
#undef ERROR_INSUFFICIENT_BUFFER
#undef ERROR_INTERNET_BAD_OPTION_LENGTH
#undef ERROR_INTERNET_BAD_REGISTRY_PARAMETER
#undef ERROR_INTERNET_CANNOT_CONNECT
#undef ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED
#undef ERROR_INTERNET_CONNECTION_ABORTED
#undef ERROR_INTERNET_CONNECTION_RESET
#undef ERROR_INTERNET_EXTENDED_ERROR
#undef ERROR_INTERNET_FORCE_RETRY
#undef ERROR_INTERNET_INCORRECT_FORMAT
#undef ERROR_INTERNET_INCORRECT_HANDLE_STATE
#undef ERROR_INTERNET_INCORRECT_HANDLE_TYPE
#undef ERROR_INTERNET_INCORRECT_PASSWORD
#undef ERROR_INTERNET_INCORRECT_USER_NAME
#undef ERROR_INTERNET_INTERNAL_ERROR
#undef ERROR_INTERNET_INVALID_CA
#undef ERROR_INTERNET_INVALID_OPERATION
#undef ERROR_INTERNET_INVALID_OPTION
#undef ERROR_INTERNET_INVALID_PROXY_REQUEST
#undef ERROR_INTERNET_INVALID_URL
#undef ERROR_INTERNET_ITEM_NOT_FOUND
#undef ERROR_INTERNET_LOGIN_FAILURE
#undef ERROR_INTERNET_NAME_NOT_RESOLVED
#undef ERROR_INTERNET_NOT_PROXY_REQUEST
#undef ERROR_INTERNET_NO_CALLBACK
#undef ERROR_INTERNET_NO_CONTEXT
#undef ERROR_INTERNET_NO_DIRECT_ACCESS
#undef ERROR_INTERNET_OPERATION_CANCELLED
#undef ERROR_INTERNET_OPTION_NOT_SETTABLE
#undef ERROR_INTERNET_OUT_OF_HANDLES
#undef ERROR_INTERNET_PROTOCOL_NOT_FOUND
#undef ERROR_INTERNET_REGISTRY_VALUE_NOT_FOUND
#undef ERROR_INTERNET_REQUEST_PENDING
#undef ERROR_INTERNET_SECURITY_CHANNEL_ERROR
#undef ERROR_INTERNET_SEC_CERT_CN_INVALID
#undef ERROR_INTERNET_SEC_CERT_DATE_INVALID
#undef ERROR_INTERNET_SEC_CERT_REV_FAILED
#undef ERROR_INTERNET_SHUTDOWN
#undef ERROR_INTERNET_TIMEOUT
#undef ERROR_INTERNET_UNRECOGNIZED_SCHEME
#undef ERROR_INVALID_HANDLE
#undef ERROR_INVALID_PARAMETER
#undef ERROR_KEY_DELETED
#undef ERROR_MORE_DATA
#undef ERROR_NOT_ENOUGH_MEMORY
#undef ERROR_NOT_SUPPORTED
#undef ERROR_NO_MORE_FILES
#undef ERROR_NO_MORE_ITEMS
#undef ERROR_READ_FAULT
#undef ERROR_SUCCESS
#undef ERROR_WRITE_FAULT
#undef FILE_ATTRIBUTE_NORMAL
#undef FTP_TRANSFER_TYPE_ASCII
#undef FTP_TRANSFER_TYPE_BINARY
#undef GENERIC_READ
#undef GENERIC_WRITE
#undef HTTP_ADDREQ_FLAG_ADD
#undef HTTP_ADDREQ_FLAG_ADD_IF_NEW
#undef HTTP_ADDREQ_FLAG_COALESCE
#undef HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA
#undef HTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON
#undef HTTP_ADDREQ_FLAG_REPLACE
#undef HTTP_QUERY_ACCEPT_RANGES
#undef HTTP_QUERY_CONNECTION
#undef HTTP_QUERY_CONTENT_ENCODING
#undef HTTP_QUERY_CONTENT_LENGTH
#undef HTTP_QUERY_CONTENT_RANGE
#undef HTTP_QUERY_CONTENT_TYPE
#undef HTTP_QUERY_CUSTOM
#undef HTTP_QUERY_DATE
#undef HTTP_QUERY_ETAG
#undef HTTP_QUERY_EXPIRES
#undef HTTP_QUERY_FLAG_NUMBER
#undef HTTP_QUERY_HEADER_MASK
#undef HTTP_QUERY_LAST_MODIFIED
#undef HTTP_QUERY_LOCATION
#undef HTTP_QUERY_PRAGMA
#undef HTTP_QUERY_RAW_HEADERS
#undef HTTP_QUERY_RAW_HEADERS_CRLF
#undef HTTP_QUERY_SET_COOKIE
#undef HTTP_QUERY_STATUS_CODE
#undef HTTP_QUERY_STATUS_TEXT
#undef HTTP_QUERY_VERSION
#undef ICU_BROWSER_MODE
#undef ICU_DECODE
#undef ICU_ENCODE_SPACES_ONLY
#undef ICU_ESCAPE
#undef ICU_NO_ENCODE
#undef ICU_NO_META
#undef INTERNET_CONNECTION_LAN
#undef INTERNET_CONNECTION_OFFLINE
#undef INTERNET_DEFAULT_FTP_PORT
#undef INTERNET_DEFAULT_GOPHER_PORT
#undef INTERNET_DEFAULT_HTTPS_PORT
#undef INTERNET_DEFAULT_HTTP_PORT
#undef INTERNET_ERROR_BASE
#undef INTERNET_FLAG_ASYNC
#undef INTERNET_FLAG_EXISTING_CONNECT
#undef INTERNET_FLAG_FROM_CACHE
#undef INTERNET_FLAG_KEEP_CONNECTION
#undef INTERNET_FLAG_MAKE_PERSISTENT
#undef INTERNET_FLAG_NO_AUTO_REDIRECT
#undef INTERNET_FLAG_NO_CACHE_WRITE
#undef INTERNET_FLAG_NO_COOKIES
#undef INTERNET_FLAG_NO_UI
#undef INTERNET_FLAG_PASSIVE
#undef INTERNET_FLAG_PRAGMA_NOCACHE
#undef INTERNET_FLAG_RAW_DATA
#undef INTERNET_FLAG_RELOAD
#undef INTERNET_FLAG_SECURE
#undef INTERNET_HANDLE_TYPE_CONNECT_FTP
#undef INTERNET_HANDLE_TYPE_CONNECT_HTTP
#undef INTERNET_HANDLE_TYPE_FILE_REQUEST
#undef INTERNET_HANDLE_TYPE_FTP_FILE
#undef INTERNET_HANDLE_TYPE_FTP_FIND
#undef INTERNET_HANDLE_TYPE_HTTP_REQUEST
#undef INTERNET_HANDLE_TYPE_INTERNET
#undef INTERNET_INVALID_PORT_NUMBER
#undef INTERNET_OPEN_TYPE_DIRECT
#undef INTERNET_OPEN_TYPE_PRECONFIG
#undef INTERNET_OPEN_TYPE_PROXY
#undef INTERNET_OPTION_CONNECT_RETRIES
#undef INTERNET_OPTION_CONNECT_TIME
#undef INTERNET_OPTION_CONNECT_TIMEOUT
#undef INTERNET_OPTION_DATA_RECEIVE_TIMEOUT
#undef INTERNET_OPTION_DATA_SEND_TIMEOUT
#undef INTERNET_OPTION_HANDLE_TYPE
#undef INTERNET_OPTION_PROXY
#undef INTERNET_OPTION_PROXY_PASSWORD
#undef INTERNET_OPTION_PROXY_USERNAME
#undef INTERNET_OPTION_RECEIVE_TIMEOUT
#undef INTERNET_OPTION_SEND_TIMEOUT
#undef INTERNET_OPTION_URL
#undef INTERNET_SERVICE_FTP
#undef INTERNET_SERVICE_HTTP
#undef KEY_ALL_ACCESS
#undef KEY_CREATE_SUB_KEY
#undef KEY_ENUMERATE_SUB_KEYS
#undef KEY_QUERY_VALUE
#undef KEY_READ
#undef KEY_SET_VALUE
#undef KEY_WRITE
#undef REG_BINARY
#undef REG_DWORD
#undef REG_EXPAND_SZ
#undef REG_NONE
#undef REG_QWORD
#undef REG_SZ
#undef WM_TIMER
#undef WM_USER
#undef WM_APP
#undef INFINITE

// ... the longest URL our combiner writes (a limit of its own, shorter than the system's) ...
#undef INTERNET_MAX_URL_LENGTH

// ... the registry's roots (the system's are pointers; the registry store converts) ...
#undef HKEY_CLASSES_ROOT
#undef HKEY_CURRENT_CONFIG
#undef HKEY_CURRENT_USER
#undef HKEY_DYN_DATA
#undef HKEY_LOCAL_MACHINE
#undef HKEY_USERS

// ... the names of our calls that the system maps onto its A or W functions ...
#undef FindWindow
#undef FtpCommand
#undef FtpFindFirstFile
#undef FtpOpenFile
#undef GetUserName
#undef HttpAddRequestHeaders
#undef HttpOpenRequest
#undef HttpQueryInfo
#undef HttpSendRequest
#undef InternetCombineUrl
#undef InternetConnect
#undef InternetCrackUrl
#undef InternetGetLastResponseInfo
#undef InternetOpen
#undef InternetOpenUrl
#undef InternetQueryOption
#undef InternetSetOption
#undef LoadLibrary
#undef PostMessage
#undef RasDial
#undef RasEnumConnections
#undef RasEnumEntries
#undef RasGetConnectStatus
#undef RasGetEntryDialParams
#undef RasGetErrorString
#undef RasHangUp
#undef RegisterWindowMessage
#undef SendMessage
#undef WriteProfileString

// ... and plain words the system reserves for old compilers and COM.
#undef near
#undef far
#undef interface
#undef IN
#undef ERROR
#undef RGB
