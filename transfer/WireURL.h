// The form in which a URL leaves for the internet client: plain ASCII, as a request line and the
// client's own URL grammar need it, whatever the page or the user wrote.
//
// The item keeps its URL as written (UTF-16); only what goes out is converted, exactly once:
//   - user information, path, query and fragment: every character outside printable ASCII is
//     percent-encoded as its UTF-8 bytes ("č" -> "%C4%8D", a space -> "%20", a control character
//     -> "%XX"); everything else, "%XX" escapes already present included, is kept as it is, so a
//     URL that is already encoded passes unchanged;
//   - a host name with letters outside ASCII goes out in its IDNA form (UTS #46, non-transitional:
//     "bücher.example" -> "xn--bcher-kva.example"); an ASCII host and an IPv6 literal are kept.
// A text without "scheme://" has no host; all of it is treated as path.
//
// Pure functions of their arguments, safe on any thread; none raises.
#pragma once

#include <string_view>

#include "framework/Text.h"

namespace kal {

// The ASCII wire form of `url`. False when the host cannot go out: a blank or control character
// in it, or no IDNA form (a label that UTS #46 refuses, or one that maps to a character that
// would end the host); `wire` is then emptied.
bool WireURL(std::u16string_view url, fw::AnsiString& wire);

// `text` with every character outside printable ASCII percent-encoded as its UTF-8 bytes (an
// unpaired surrogate as U+FFFD); the rest, "%" included, as it is.
fw::AnsiString PercentEncodeNonAscii(std::u16string_view text);

// Decodes the runs of characters U+0080..U+00FF that form well-formed UTF-8 when each is read as
// one byte (page text kept byte for byte: "cafÃ©" -> "café"); every other character stays.
fw::String DecodeUtf8Bytes(std::u16string_view text);

// Whether the link values of a page kept byte for byte are UTF-8: the charset its Content-Type
// names, else the one a <meta> declares within its first 1024 bytes, decides; a page that
// declares none is taken as UTF-8 when its bytes are well-formed UTF-8 (plain ASCII included),
// and as one byte per character otherwise.
bool PageLinksAreUtf8(std::u16string_view contentType, std::u16string_view pageBytes);

}  // namespace kal
