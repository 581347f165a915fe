// Cookies of a download item: the list type, the parser of a response's Set-Cookie lines and the
// Cookie request header built from the cookies an item sends.
//
// The engine never carries received cookies over to later requests by itself; a caller that wants
// that copies one item's received list into another item's list to send.
#pragma once

#include "framework/StringList.h"

namespace kal {

// One cookie or cookie attribute per entry, as it stood between semicolons ("name=value", or a bare
// flag such as a secure marker, whose name is empty).
class TCookiesList : public fw::TStringList {
 public:
  // Merges lines of name=value text: a line replaces the first entry with the same name (without
  // regard to case) or is appended.
  void AddText(const fw::String& szText);
};

// The values of all header lines that begin with prefix (without regard to case), joined by "; ".
// A line ends at a NUL character or at a CR directly followed by LF.
fw::String GetHeaderValues(const fw::String& Headers, const fw::String& Prefix);

// Appends the cookies of a raw response header block to List; with DeleteEx, drops the expiry,
// domain and path attributes afterwards.
void ParseCookies(const fw::String& Headers, TCookiesList& List, bool DeleteEx);

// The "Cookie: ..." request header line (without CR LF) in 8-bit text, built from the cookies to
// send. Entries named exactly "expires" or "path" are left out.
fw::AnsiString CookieRequestHeader(const TCookiesList& SetCookies);

}  // namespace kal
