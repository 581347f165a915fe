// The full, locale-free upper case of a text from tables, where the system has no such mapping
// (the Windows build; Linux uses ICU). Unpaired surrogates are kept as they are.
#pragma once

#include <string_view>

#include "framework/Text.h"

namespace kal::fw {

String UpperCaseByTable(std::u16string_view text);

}  // namespace kal::fw
