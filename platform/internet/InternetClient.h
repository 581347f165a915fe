// The operating system's internet client: sessions, HTTP and FTP connections, requests, header
// queries, reads, options and the connected-state query. The transfer engine talks to it through
// this interface only, so that one implementation per system (libcurl on POSIX, the system's own
// internet library on Windows) or a test fake can stand behind it.
//
// The operations keep the shape, flag values, option numbers, query levels, handle types and
// error numbers of the platform's own calls, so that values stored or logged by the engine mean
// the same on every system. Every operation that fails returns null or false and leaves the reason
// in the thread's last error (platform/LastError.h).
//
// Handles are opaque and never reused within a process; a handle that was closed (directly or
// with its parent) is unknown from then on, and any call on it fails with ERROR_INVALID_HANDLE.
// InternetCloseHandle may be called from any thread: a call blocked on the handle (or on a handle
// under it) returns failure with ERROR_INTERNET_OPERATION_CANCELLED within about 100 ms.
//
// Units of the time-out options: option 55 (connect time) is in seconds; options 2, 5, 6, 7 and 8
// are in milliseconds. Options 2 and 55 set the same connect limit (the last one set wins).
// Options 5 and 7 limit how long sending may stall, options 6 and 8 how long the response may
// stall (no byte arriving), whether while waiting for the response header or while reading the
// body; the smaller non-zero value of a pair applies. 0 does not mean "no limit": it means the
// client's default limit (InternetClientDefaultLimits: 30 s to connect, 60 s without a byte), so
// that no call ever waits for ever; a call that runs into a limit fails with
// ERROR_INTERNET_TIMEOUT. Every connection has TCP keep-alive on, so a peer that vanished
// without a word is noticed too.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/Text.h"
#include "platform/internet/InternetErrors.h"
#include "platform/base/LastError.h"

namespace kal::platform {

using HINTERNET = void*;

// The client's numbers above the 12001-12033 range that it reports where none of that range fits.
inline constexpr int32_t ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037;
inline constexpr int32_t ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038;
inline constexpr int32_t ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED = 12044;
inline constexpr int32_t ERROR_INTERNET_INVALID_CA = 12045;
inline constexpr int32_t ERROR_INTERNET_SEC_CERT_REV_FAILED = 12057;
inline constexpr int32_t ERROR_HTTP_HEADER_NOT_FOUND = 12150;
inline constexpr int32_t ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
// The server's header is unusable: here, a response header block over the client's limit.
inline constexpr int32_t ERROR_HTTP_INVALID_HEADER = 12153;
inline constexpr int32_t ERROR_HTTP_HEADER_ALREADY_EXISTS = 12155;
inline constexpr int32_t ERROR_HTTP_REDIRECT_FAILED = 12156;
inline constexpr int32_t ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;

// Access types of InternetOpen and of the proxy record.
inline constexpr uint32_t INTERNET_OPEN_TYPE_PRECONFIG = 0;
inline constexpr uint32_t INTERNET_OPEN_TYPE_DIRECT = 1;
inline constexpr uint32_t INTERNET_OPEN_TYPE_PROXY = 3;

// Services of InternetConnect.
inline constexpr uint32_t INTERNET_SERVICE_FTP = 1;
inline constexpr uint32_t INTERNET_SERVICE_HTTP = 3;

inline constexpr uint16_t INTERNET_INVALID_PORT_NUMBER = 0;

// Flags of InternetOpen, InternetConnect, HttpOpenRequest, InternetOpenUrl and the FTP calls.
inline constexpr uint32_t INTERNET_FLAG_RELOAD = 0x80000000u;
inline constexpr uint32_t INTERNET_FLAG_RAW_DATA = 0x40000000u;
inline constexpr uint32_t INTERNET_FLAG_EXISTING_CONNECT = 0x20000000u;
inline constexpr uint32_t INTERNET_FLAG_ASYNC = 0x10000000u;
inline constexpr uint32_t INTERNET_FLAG_PASSIVE = 0x08000000u;
inline constexpr uint32_t INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000u;
inline constexpr uint32_t INTERNET_FLAG_MAKE_PERSISTENT = 0x02000000u;
inline constexpr uint32_t INTERNET_FLAG_FROM_CACHE = 0x01000000u;
inline constexpr uint32_t INTERNET_FLAG_SECURE = 0x00800000u;
inline constexpr uint32_t INTERNET_FLAG_KEEP_CONNECTION = 0x00400000u;
inline constexpr uint32_t INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000u;
inline constexpr uint32_t INTERNET_FLAG_NO_COOKIES = 0x00080000u;
inline constexpr uint32_t INTERNET_FLAG_NO_UI = 0x00000200u;
inline constexpr uint32_t INTERNET_FLAG_PRAGMA_NOCACHE = 0x00000100u;

inline constexpr uint32_t FTP_TRANSFER_TYPE_ASCII = 0x00000001u;
inline constexpr uint32_t FTP_TRANSFER_TYPE_BINARY = 0x00000002u;

inline constexpr uint32_t GENERIC_READ = 0x80000000u;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000u;

// Modifiers of HttpAddRequestHeaders.
inline constexpr uint32_t HTTP_ADDREQ_FLAG_ADD_IF_NEW = 0x10000000u;
inline constexpr uint32_t HTTP_ADDREQ_FLAG_ADD = 0x20000000u;
inline constexpr uint32_t HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA = 0x40000000u;
inline constexpr uint32_t HTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON = 0x01000000u;
inline constexpr uint32_t HTTP_ADDREQ_FLAG_COALESCE = HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA;
inline constexpr uint32_t HTTP_ADDREQ_FLAG_REPLACE = 0x80000000u;

// Levels of HttpQueryInfo, with the system's numbers. A level names one response header; the low
// 16 bits carry the level, the high bits the modifiers below.
inline constexpr uint32_t HTTP_QUERY_CONTENT_TYPE = 1;
inline constexpr uint32_t HTTP_QUERY_CONTENT_LENGTH = 5;
inline constexpr uint32_t HTTP_QUERY_DATE = 9;
inline constexpr uint32_t HTTP_QUERY_EXPIRES = 10;
inline constexpr uint32_t HTTP_QUERY_LAST_MODIFIED = 11;
inline constexpr uint32_t HTTP_QUERY_PRAGMA = 17;
inline constexpr uint32_t HTTP_QUERY_VERSION = 18;
inline constexpr uint32_t HTTP_QUERY_STATUS_CODE = 19;
inline constexpr uint32_t HTTP_QUERY_STATUS_TEXT = 20;
inline constexpr uint32_t HTTP_QUERY_RAW_HEADERS = 21;
inline constexpr uint32_t HTTP_QUERY_RAW_HEADERS_CRLF = 22;
inline constexpr uint32_t HTTP_QUERY_CONNECTION = 23;
inline constexpr uint32_t HTTP_QUERY_CONTENT_ENCODING = 29;
inline constexpr uint32_t HTTP_QUERY_LOCATION = 33;
inline constexpr uint32_t HTTP_QUERY_ACCEPT_RANGES = 42;
inline constexpr uint32_t HTTP_QUERY_SET_COOKIE = 43;
inline constexpr uint32_t HTTP_QUERY_ETAG = 54;
// The header named by the text the caller puts into the buffer ("Name", without ":").
inline constexpr uint32_t HTTP_QUERY_CUSTOM = 65535;
inline constexpr uint32_t HTTP_QUERY_CONTENT_RANGE = 53;
inline constexpr uint32_t HTTP_QUERY_MODIFIER_MASK = 0xFFFF0000u;
inline constexpr uint32_t HTTP_QUERY_HEADER_MASK = 0x03FFFFFFu;
// The value as a 32-bit unsigned number instead of text.
inline constexpr uint32_t HTTP_QUERY_FLAG_NUMBER = 0x20000000u;

// Options of InternetQueryOption and InternetSetOption.
inline constexpr uint32_t INTERNET_OPTION_CONNECT_TIMEOUT = 2;       // milliseconds
inline constexpr uint32_t INTERNET_OPTION_CONNECT_RETRIES = 3;
inline constexpr uint32_t INTERNET_OPTION_SEND_TIMEOUT = 5;          // milliseconds
inline constexpr uint32_t INTERNET_OPTION_RECEIVE_TIMEOUT = 6;       // milliseconds
inline constexpr uint32_t INTERNET_OPTION_DATA_SEND_TIMEOUT = 7;     // milliseconds
inline constexpr uint32_t INTERNET_OPTION_DATA_RECEIVE_TIMEOUT = 8;  // milliseconds
inline constexpr uint32_t INTERNET_OPTION_HANDLE_TYPE = 9;
// (text) The address a request ended at after the redirects it followed.
inline constexpr uint32_t INTERNET_OPTION_URL = 34;
// The client's own option, a 64-bit unsigned value. Set on an FTP connection: the next
// FtpOpenFileA on it asks the server to start at that byte (REST); an open the server refuses so
// fails. Queried on an FTP file handle: the byte its transfer really started at, 0 when it
// started at the beginning. A client without it fails the query, which reads as 0.
inline constexpr uint32_t INTERNET_OPTION_FTP_RESUME_OFFSET = 0x8001;
inline constexpr uint32_t INTERNET_OPTION_PROXY = 38;
inline constexpr uint32_t INTERNET_OPTION_PROXY_USERNAME = 43;
inline constexpr uint32_t INTERNET_OPTION_PROXY_PASSWORD = 44;
inline constexpr uint32_t INTERNET_OPTION_CONNECT_TIME = 55;         // seconds

// The statuses a request follows when the answer carries a Location and the request allows
// redirects: the one list the client and its callers go by. Any other 3xx is a final answer.
inline constexpr bool IsFollowedRedirectStatus(int32_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Handle types reported by option 9.
inline constexpr uint32_t INTERNET_HANDLE_TYPE_INTERNET = 1;
inline constexpr uint32_t INTERNET_HANDLE_TYPE_CONNECT_FTP = 2;
inline constexpr uint32_t INTERNET_HANDLE_TYPE_CONNECT_HTTP = 4;
inline constexpr uint32_t INTERNET_HANDLE_TYPE_FTP_FIND = 5;
inline constexpr uint32_t INTERNET_HANDLE_TYPE_FTP_FILE = 7;
inline constexpr uint32_t INTERNET_HANDLE_TYPE_HTTP_REQUEST = 13;
inline constexpr uint32_t INTERNET_HANDLE_TYPE_FILE_REQUEST = 14;

// Answers of InternetGetConnectedState.
inline constexpr uint32_t INTERNET_CONNECTION_LAN = 0x02;
inline constexpr uint32_t INTERNET_CONNECTION_OFFLINE = 0x20;

// The proxy record of option 38. The lists are 8-bit, NUL-terminated text in the system's ANSI
// code page, or null for none. The proxy list holds "host:port" entries (optionally
// "scheme=host:port") separated by blanks or ";"; the bypass list holds host names or "*.domain"
// patterns separated the same way.
struct INTERNET_PROXY_INFO {
  uint32_t dwAccessType = INTERNET_OPEN_TYPE_DIRECT;
  const char* lpszProxy = nullptr;
  const char* lpszProxyBypass = nullptr;
};

// A file time: 100-nanosecond intervals since 1 January 1601, split into two 32-bit halves.
struct FILETIME {
  uint32_t dwLowDateTime = 0;
  uint32_t dwHighDateTime = 0;
};

inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

// One entry found by FtpFindFirstFile. The server reports the modification time in UTC and the
// time is given as reported, without any zone conversion.
struct WIN32_FIND_DATAA {
  uint32_t dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  uint32_t nFileSizeHigh = 0;
  uint32_t nFileSizeLow = 0;
  char cFileName[260] = {};
};

}  // namespace kal::platform

namespace kal::platform {

// The internet client. Names ending in A take 8-bit text in the system's ANSI code page (see
// framework/Text.h); those ending in W take UTF-16 text. A header line, referrer, agent, verb or
// object name that holds a CR or LF is refused with ERROR_INVALID_PARAMETER before anything is sent.
class TInternetClient {
 public:
  virtual ~TInternetClient() = default;

  // A root handle. `proxy` and `proxyBypass` are used with INTERNET_OPEN_TYPE_PROXY, and the
  // environment is then not consulted; INTERNET_OPEN_TYPE_PRECONFIG takes the system's settings
  // (on POSIX the proxy environment variables, by the rule of ProxyEnvironment.h);
  // INTERNET_OPEN_TYPE_DIRECT uses no proxy. A tunnel the proxy refuses is answered like a plain
  // request it refuses: a response with the proxy's status (407 for credentials) and no body.
  virtual HINTERNET InternetOpenW(const fw::String& agent, uint32_t accessType,
                                  const fw::String& proxy, const fw::String& proxyBypass,
                                  uint32_t flags) = 0;

  // A connection under a root handle for INTERNET_SERVICE_HTTP or INTERNET_SERVICE_FTP. Port 0
  // means the service's default. An FTP connection logs in at once (anonymously when `userName`
  // is empty), so a refused login fails here; an HTTP connection only records the server.
  // INTERNET_FLAG_SECURE on an HTTP connection or on its requests selects TLS, whatever the port
  // (port 0 then means 443); without it the request is plain HTTP, on port 443 too.
  virtual HINTERNET InternetConnectA(HINTERNET root, const fw::AnsiString& host, uint16_t port,
                                     const fw::AnsiString& userName,
                                     const fw::AnsiString& password, uint32_t service,
                                     uint32_t flags, uintptr_t context) = 0;

  // An HTTP request on a connection. An empty verb means "GET", an empty version the client's
  // default (HTTP/1.1), an empty referrer none; `acceptTypes` is a list of media types ending in a
  // null pointer, or null. The object name is sent as given (blanks and bytes outside ASCII are
  // percent-encoded); a "#fragment" is the caller's to remove.
  virtual HINTERNET HttpOpenRequestA(HINTERNET connection, const fw::AnsiString& verb,
                                     const fw::AnsiString& objectName,
                                     const fw::AnsiString& version,
                                     const fw::AnsiString& referrer, const char* const* acceptTypes,
                                     uint32_t flags, uintptr_t context) = 0;

  // Adds one header line "Name: value" (a single trailing CR LF is allowed) to a request not yet
  // sent. ADD appends; ADD_IF_NEW fails with ERROR_HTTP_HEADER_ALREADY_EXISTS when the name is
  // there; REPLACE replaces the header (an empty value removes it) and, without ADD, fails with
  // ERROR_HTTP_HEADER_NOT_FOUND when it is absent; COALESCE merges the value into the existing one.
  virtual bool HttpAddRequestHeadersA(HINTERNET request, const fw::AnsiString& headers,
                                      uint32_t modifiers) = 0;

  // Sends the request with `headers` (lines "Name: value" separated by CR LF; each replaces a
  // header of the same name added before) and a body of `bodyLength` bytes. Returns once the
  // final response's header has arrived; redirects are followed unless the request has
  // INTERNET_FLAG_NO_AUTO_REDIRECT, and the queries then see the last response. An HTTP error
  // status is a success here: the caller reads the status with HttpQueryInfoA.
  virtual bool HttpSendRequestW(HINTERNET request, const fw::String& headers, const void* body,
                                uint32_t bodyLength) = 0;

  // Copies a response header into `buffer`. In: `length` is the buffer size in bytes. Out on
  // success: the value's length without the NUL that follows it. When the value (with its NUL)
  // does not fit, fails with ERROR_INSUFFICIENT_BUFFER and sets `length` to the bytes needed.
  // An absent header fails with ERROR_HTTP_HEADER_NOT_FOUND. With HTTP_QUERY_FLAG_NUMBER the
  // value is written as a 32-bit number. `index` (optional) picks the n-th header of the name
  // and on success is advanced to the next one. Level 21 gives the raw header with its lines
  // separated by NUL and a second NUL at the end; level 22 the lines separated by CR LF with an
  // empty line at the end.
  virtual bool HttpQueryInfoA(HINTERNET request, uint32_t infoLevel, void* buffer,
                              uint32_t& length, uint32_t* index) = 0;

  // Options: numbers take a 32-bit value (length 4); option 38 an INTERNET_PROXY_INFO; options
  // 43 and 44 UTF-16 text whose length is given in characters. A query that does not fit fails
  // with ERROR_INSUFFICIENT_BUFFER and reports the size needed (bytes; characters for text).
  virtual bool InternetQueryOptionA(HINTERNET handle, uint32_t option, void* buffer,
                                    uint32_t& length) = 0;
  virtual bool InternetSetOptionW(HINTERNET handle, uint32_t option, const void* buffer,
                                  uint32_t length) = 0;

  // Reads at most `size` bytes of the body; success with 0 bytes means the body has ended.
  virtual bool InternetReadFile(HINTERNET handle, void* buffer, uint32_t size,
                                uint32_t& bytesRead) = 0;

  // The last reply of the server on this thread, or the cause of the thread's last failed
  // transfer: its code and text. After a failed call, when `error` equals the call's last error,
  // the text names the cause in the client's words (libcurl's description of a TLS, connection or
  // proxy failure such as "SSL certificate problem: self-signed certificate", the stall limit
  // that ran out, the redirect limit, a header block over the limit); for an FTP refusal the code
  // is the server's reply code and the text its reply. In: `length` is the buffer size in characters;
  // out: the text's length. A text that does not fit fails with ERROR_INSUFFICIENT_BUFFER and
  // reports the characters needed (NUL included).
  virtual bool InternetGetLastResponseInfoW(uint32_t& error, char16_t* buffer,
                                            uint32_t& length) = 0;

  // The size and modification time of one file on an FTP connection. A file that is not there
  // fails with ERROR_INTERNET_EXTENDED_ERROR (the server's reply through the last response info).
  virtual HINTERNET FtpFindFirstFileA(HINTERNET connection, const fw::AnsiString& path,
                                      WIN32_FIND_DATAA& findData, uint32_t flags,
                                      uintptr_t context) = 0;

  // Opens a file on an FTP connection for reading (GENERIC_READ only).
  virtual HINTERNET FtpOpenFileA(HINTERNET connection, const fw::AnsiString& path, uint32_t access,
                                 uint32_t flags, uintptr_t context) = 0;

  // Opens any URL: http and https (a GET with `headers`), ftp and file (local files, handle type
  // FILE_REQUEST). Other schemes fail with ERROR_INTERNET_UNRECOGNIZED_SCHEME.
  virtual HINTERNET InternetOpenUrlW(HINTERNET root, const fw::String& url,
                                     const fw::String& headers, uint32_t flags,
                                     uintptr_t context) = 0;

  // Closes a handle and every handle under it. Safe from any thread; closing a handle a second
  // time fails with ERROR_INVALID_HANDLE and touches nothing.
  virtual bool InternetCloseHandle(HINTERNET handle) = 0;

  // Whether the machine seems online; true when it cannot tell. `flags` (optional) receives
  // INTERNET_CONNECTION_LAN or INTERNET_CONNECTION_OFFLINE.
  virtual bool InternetGetConnectedState(uint32_t* flags, uint32_t reserved) = 0;
};

// The process's internet client: the one installed with SetInternetClient, else the system's.
TInternetClient& GetInternetClient();

// Installs `client` as the process's client (null restores the system's) and returns the one it
// replaces. Meant for start-up and tests; callers must not hold on to the old reference.
std::shared_ptr<TInternetClient> SetInternetClient(std::shared_ptr<TInternetClient> client);

// The limits that apply where a handle's time-out options are 0: the connect limit and the stall
// limit (the longest time without a byte sent or received), in milliseconds.
struct InternetClientDefaultLimits {
  uint32_t ConnectMs = 30000;
  uint32_t StallMs = 60000;
};

// Reads and replaces the default limits for transfers started afterwards (tests shorten them; a
// value of 0 is taken as 1 ms, never as "no limit"). Safe from any thread.
InternetClientDefaultLimits GetInternetClientDefaultLimits();
void SetInternetClientDefaultLimits(const InternetClientDefaultLimits& limits);

// The certificate authorities that TLS connections trust: a PEM file that replaces the system
// store, or the empty text for the system store. The environment variable KALVENKA_CA_FILE gives
// the value at start; this call overrides it for connections made afterwards.
void SetInternetClientCaFile(const fw::String& path);

// Whether the preconfigured access (INTERNET_OPEN_TYPE_PRECONFIG) takes the system's proxy
// settings: on POSIX the proxy variables of the environment, on Windows the user's internet
// settings. Turned off, it goes direct, as a program's "no proxy" switch asks; a named proxy still
// applies. On at start; process-wide, for roots opened and requests sent afterwards.
void SetInternetClientUsesSystemProxy(bool use);
bool InternetClientUsesSystemProxy();

}  // namespace kal::platform
