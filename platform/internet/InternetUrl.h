// URL cracking and combining of the internet client. The operations keep the shape, flag values
// and scheme numbers of the internet client's own calls so that callers read the same on every
// platform, but they are portable code: no operating-system call is made.
//
// Both operations take text straight from web pages and configuration, so they accept any input
// without reading outside it. On failure they return false and leave the reason in the thread's
// last error (platform/LastError.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "framework/Text.h"

namespace kal::platform {

using fw::String;

enum TInternetScheme : int32_t {
  INTERNET_SCHEME_UNKNOWN = -1,
  INTERNET_SCHEME_DEFAULT = 0,
  INTERNET_SCHEME_FTP = 1,
  INTERNET_SCHEME_GOPHER = 2,
  INTERNET_SCHEME_HTTP = 3,
  INTERNET_SCHEME_HTTPS = 4,
  INTERNET_SCHEME_FILE = 5,
  INTERNET_SCHEME_NEWS = 6,
  INTERNET_SCHEME_MAILTO = 7,
  INTERNET_SCHEME_SOCKS = 8,
  INTERNET_SCHEME_JAVASCRIPT = 9,
  INTERNET_SCHEME_VBSCRIPT = 10,
  INTERNET_SCHEME_RES = 11,
};

// Default ports of the schemes that have one; other schemes get 0.
inline constexpr uint16_t INTERNET_DEFAULT_FTP_PORT = 21;
inline constexpr uint16_t INTERNET_DEFAULT_GOPHER_PORT = 70;
inline constexpr uint16_t INTERNET_DEFAULT_HTTP_PORT = 80;
inline constexpr uint16_t INTERNET_DEFAULT_HTTPS_PORT = 443;

// Flags of InternetCrackUrl and InternetCombineUrl.
inline constexpr uint32_t ICU_ESCAPE = 0x80000000u;
inline constexpr uint32_t ICU_NO_ENCODE = 0x20000000u;
inline constexpr uint32_t ICU_DECODE = 0x10000000u;
inline constexpr uint32_t ICU_NO_META = 0x08000000u;
inline constexpr uint32_t ICU_ENCODE_SPACES_ONLY = 0x04000000u;
inline constexpr uint32_t ICU_BROWSER_MODE = 0x02000000u;

// The longest URL that InternetCombineUrl produces, in characters.
inline constexpr size_t INTERNET_MAX_URL_LENGTH = 1024;

// The parts of a cracked URL. Every text is a copy of the characters in the URL (decoded only
// when a flag asks for it); absent parts are empty.
struct TUrlComponents {
  String Scheme;                          // as written, without the ":"
  TInternetScheme SchemeNumber = INTERNET_SCHEME_UNKNOWN;
  String HostName;                        // an IPv6 literal keeps its brackets: "[::1]"
  uint16_t Port = 0;                      // the explicit port, else the scheme's default
  String UserName;
  String Password;
  String UrlPath;                         // from the "/" after the authority to the first "?" or "#"
  String ExtraInfo;                       // from that "?" or "#" to the end
};

// Splits `url` into its parts.
//   flags 0:          every part is taken as written.
//   ICU_DECODE:       percent escapes in the user name, password, host, path and extra
//                     information are decoded (a run of escapes that forms UTF-8 becomes those
//                     characters; other escaped bytes become the characters 0-255).
//   ICU_ESCAPE:       the same decoding for the path and extra information only.
// Any other flag fails with ERROR_INVALID_PARAMETER. Text that does not begin with "scheme:"
// fails with ERROR_INTERNET_UNRECOGNIZED_SCHEME; a port that is not a number up to 65535, an
// unclosed IPv6 literal, or a missing host where the scheme needs one (http, https, ftp, gopher)
// fails with ERROR_INTERNET_INVALID_URL. `parts` is reset first and, on failure, keeps what had
// been found before the fault.
bool InternetCrackUrl(std::u16string_view url, uint32_t flags, TUrlComponents& parts);

// Resolves `relative` against `base` as a browser does (reference resolution with dot-segment
// removal; a reference with a scheme of its own is absolute, except that one with the base's
// scheme and no "//" is read as relative).
//   ICU_BROWSER_MODE:        surrounding white space and any CR, LF or TAB are removed from both
//                            inputs, backslashes before the query in http(s) URLs read as "/",
//                            and only the part before the first "?" or "#" is encoded.
//   ICU_NO_ENCODE:           nothing is percent-encoded.
//   ICU_ENCODE_SPACES_ONLY:  only spaces are percent-encoded.
//   ICU_NO_META:             "." and ".." segments are kept as written.
// Encoding writes unsafe characters (controls, space, '"', '<', '>', '\\', '^', '`', '{', '|',
// '}' and everything above '~') as "%XX" of their UTF-8 bytes; an existing "%" is kept.
// Fails with ERROR_INTERNET_INVALID_URL when the reference is relative and the base has no
// scheme, with ERROR_INSUFFICIENT_BUFFER when the result would exceed INTERNET_MAX_URL_LENGTH,
// and with ERROR_INVALID_PARAMETER for an unknown flag. `result` is changed only on success.
bool InternetCombineUrl(std::u16string_view base, std::u16string_view relative, uint32_t flags,
                        String& result);

}  // namespace kal::platform
