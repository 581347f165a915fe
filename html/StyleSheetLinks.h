// The style-sheet reader: finds the addresses a style sheet refers to, the url(...) values and
// the @import targets, in a style sheet file, a <style> block or a style attribute, and escapes
// a new address for the place an old one stood in.
//
// It reads network input: every text gives a result in one pass, nothing raises, and every
// reference it reports lies inside the text, in increasing order and without overlap.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "framework/Text.h"

namespace kal {

struct TStyleReference {
  size_t Offset = 0;    // index of the value's first character in the text
  size_t Length = 0;    // the value's characters, quotes excluded; never 0
  char16_t Quote = 0;   // the quote around the value, 0 for an unquoted url(...)
  bool Import = false;  // the target of an @import: a style sheet, not an image or font
};

// The references of a style sheet in the order they stand. Comments, strings that are no
// reference, a url( that is not closed and an empty value are passed over.
std::vector<TStyleReference> FindStyleReferences(std::u16string_view css);

// The address a reference's value stands for: escapes ("\\" and a character, or up to six hex
// digits and an optional white space) decoded; an escaped line break is dropped.
fw::String UnescapeStyleValue(std::u16string_view value);

// `value` written so that it stands as one value in the place of the reference: between quotes
// `quote` (its own quote, a backslash and line breaks escaped), or, for an unquoted url(...),
// with white space, quotes, parentheses and backslashes escaped.
fw::String EscapeStyleValue(std::u16string_view value, char16_t quote);

}  // namespace kal
