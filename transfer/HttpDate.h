// The date of a Last-Modified header as the download item reads it.
//
// A pure function of its argument, safe on any thread; it never raises and never reads outside
// the text it is given, whatever the server sent.
#pragma once

#include "framework/DateTime.h"
#include "framework/Text.h"

namespace kal {

// Reads an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT") as
// written, without zone conversion. A leading header name ("Date: ...") is passed over. Returns 0
// when the text holds no such date, or one that does not exist (31 April, hour 24, year 10000).
fw::TDateTime ParseHttpDate(const fw::String& Text);

}  // namespace kal
