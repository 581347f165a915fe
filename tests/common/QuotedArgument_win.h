// One argument of a Windows command line, for the suites' program runner and the servers that
// start host programs.
#pragma once

#include <cstddef>
#include <string>

namespace kal::test {

// One argument as the C runtime splits a command line again: quoted, with backslashes doubled
// only where they precede a quote.
inline std::wstring QuotedArgument(const std::wstring& Argument) {
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (const wchar_t c : Argument) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace kal::test
