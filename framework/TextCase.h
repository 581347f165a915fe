// Case-insensitive comparison of the framework: both texts are upper-cased under the full Unicode
// case mapping (one character may become several, "ß" becomes "SS") and then compared exactly.
// String lists use it for name lookup; the support layer's SameText/UpperCase are the same rule.
#pragma once

#include "framework/Text.h"

namespace kal::fw {

String UpperCaseFull(std::u16string_view text);
bool SameTextFull(std::u16string_view a, std::u16string_view b);
// <0, 0, >0 like a three-way comparison of the upper-cased texts (code unit order).
int CompareTextFull(std::u16string_view a, std::u16string_view b);

}  // namespace kal::fw
