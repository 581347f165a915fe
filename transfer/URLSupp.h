// URL routines shared by the download engine, the web download component, the download window
// and the page link table: splitting URLs with the transfer engine's own lenient grammar, telling
// local URLs from remote ones, the comparison form of a link, percent-encoding and -decoding, and
// cracking a URL into the 8-bit parts that the connection calls take.
//
// Every routine works only on its arguments, so all of them may run on several threads at once.
// None raises; failures show in the result.
#pragma once

#include <cstdint>
#include <string_view>

#include "framework/Object.h"
#include "framework/Text.h"

namespace kal {

using fw::AnsiString;
using fw::String;

class TURI : public fw::TObject {
 public:
  // Turns every backslash into "/" so that Windows-style paths and URLs split alike.
  static void NormalizePath(String& path);
};

// The nine parts of a URL as ParseURL finds them; absent parts are empty.
struct TURLParts {
  String Protocol;    // the text before the first "://", case as written
  String Host;        // without user information and port
  String Port;        // as written after the host's ":" (any text)
  String UserName;
  String Password;    // always empty when the user name is
  String Path;        // the directory part, ending in "/"; with a protocol it also begins with "/"
  String FileName;    // the last segment, without parameters and fragment
  String Parameters;  // the query with its leading "?" (or the "=" that started it)
  String Fragment;    // after the "#", without it
};

// Splits any text; nothing is rejected, missing parts stay empty. A plain file path splits too
// (no protocol, the path as written). An IPv6 literal "[::1]:8080" keeps its brackets in Host.
TURLParts ParseURL(std::u16string_view url);

// True for a URL without protocol (a file path), with the protocol "file", or naming the host
// "localhost" or "127.0.0.1" (case ignored).
bool IsLocalURL(std::u16string_view url);

String GetURLHost(std::u16string_view url);

// Everything after the last "/", "\" or ":"; the whole text when none occurs.
String ExtractURLFileName(std::u16string_view url);

// The form in which two links are compared: the URL percent-decoded, and for http and ftp only
// scheme, host and path (port and user information dropped), followed by the query without its
// fragment when `KeepParams` is true. Any other URL is only decoded.
String CanonicalURL(std::u16string_view url, bool KeepParams);

// Escapes everything but letters, digits and ! $ ' ( ) * - . @ _ as "%XX" (upper-case hex of the
// character's code, 0-255); a space becomes `spaceReplacement`. A character outside the 8-bit
// code page is escaped as the code page's replacement "?" (%3F), as the 8-bit request body would
// carry it anyway.
String URLEncode(std::u16string_view text, std::u16string_view spaceReplacement);

// "+" becomes a space, "%XX" (or "%X" at the very end) the character with that code, "%%" one
// "%", a "%" at the end a space; any other "%" is kept with the character after it. Decoding
// stops at the end of the text or at a character with code 0.
String URLDecode(std::u16string_view text);

// A URL cracked into the 8-bit parts (system code page) that the connection calls take.
struct TCrackedURL {
  AnsiString Scheme;
  AnsiString HostName;
  AnsiString UserName;
  AnsiString Password;
  AnsiString UrlPath;
  AnsiString ExtraInfo;  // query and fragment, beginning with "?" or "#"
  uint16_t Port = 0;     // the explicit port, else the scheme's default
};

// Cracks `url` with the internet client's cracker (platform/InternetUrl.h) and the given flags.
// On failure the parts hold what the cracker found before the fault, the rest empty.
bool CrackURL(std::u16string_view url, uint32_t flags, TCrackedURL& parts);

}  // namespace kal
