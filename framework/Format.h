// The framework's format routine for the system's fixed format texts ("HTTP Error: %d",
// "%s%0.8x", ...). Texts from replaceable resources are formats too, so a malformed or
// mismatched format raises EConvertError instead of reading past its arguments.
//
// Supported: %% and %[-][0][width][.precision](d|u|x|X|s). For d, u and x the precision is the
// minimum number of digits; for s it is the maximum number of characters. %x prints upper-case
// digits, as the framework always has.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <variant>

#include "framework/Text.h"

namespace kal::fw {

class FormatArg {
 public:
  FormatArg(int32_t v) : FValue(int64_t{v}) {}
  FormatArg(int64_t v) : FValue(v) {}
  FormatArg(uint32_t v) : FValue(int64_t{v}) {}
  FormatArg(const String& v) : FValue(std::u16string_view(v)) {}
  FormatArg(std::u16string_view v) : FValue(v) {}
  FormatArg(const char16_t* v) : FValue(std::u16string_view(v)) {}

  bool IsText() const { return std::holds_alternative<std::u16string_view>(FValue); }
  int64_t Number() const { return std::get<int64_t>(FValue); }
  std::u16string_view TextValue() const { return std::get<std::u16string_view>(FValue); }

 private:
  std::variant<int64_t, std::u16string_view> FValue;
};

String Format(std::u16string_view format, std::initializer_list<FormatArg> args);

}  // namespace kal::fw
