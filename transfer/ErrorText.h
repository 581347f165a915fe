// Texts for the codes a download item records: internet client errors, refused HTTP statuses and
// the item's own codes. Each is a constant table with one lookup, a pure function of the code and
// the current string table, safe on any thread; none raises.
#pragma once

#include <cstdint>

#include "framework/Text.h"

namespace kal {

// The text of an internet client error; "Internet Error: <code>" for a code without its own text.
fw::String InternetErrorText(int32_t code);

// The text of a refused HTTP status; "HTTP Error: <code>" for a status without its own text.
fw::String HttpErrorText(int32_t code);

// The codes a download item records of its own, beside the client's (12001 and up) and the
// server's statuses. The page driver records 8 and 9 through SetError.
enum TItemError : uint32_t {
  ieException = 1,          // an exception ended the run; its message is the text
  ieNotConnected = 2,       // no connection
  ieHttpRefused = 2,        // the same code for a refused HTTP status, with the status's text
  ieStopped = 6,            // stopped, and the client reported no code of its own
  ieSizeLimit = 8,          // the page driver stopped a job over its size limit
  ieTooOld = 9,             // the page driver stopped a job not newer than the copy it has
  ieContentRefused = 412,   // the response's content type was refused
};

// The text that goes with one of the item's own codes. Code 1 has none (the exception's message
// is the text), so it and a code outside the table give an empty text.
fw::String ItemErrorText(uint32_t code);

}  // namespace kal
