// The text of HTTP header lines and request targets, as the internet client reads and writes it:
// the checks that keep caller text from splitting or smuggling protocol lines, the parsing of
// "Name: value" lines and header blocks, the request-header edits of HttpAddRequestHeaders, the
// response-header lookups of HttpQueryInfo, and the percent-encoding of request targets.
//
// Portable and free of state: every routine takes text from callers or servers, accepts any
// bytes, indexes only inside its input and never raises. Safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kal::platform::httptext {

struct THeader {
  std::string Name;
  std::string Value;
};

// Whether the text holds a CR, LF or NUL (which would end or split a protocol line).
bool HasLineBreakOrNul(std::string_view text);

// An HTTP token (a method or header name): one or more visible ASCII characters, no separator.
bool IsToken(std::string_view text);

// The text without blanks and tabs at either end.
std::string_view TrimBlanks(std::string_view text);

// Header names compare without regard to ASCII case.
bool SameName(std::string_view a, std::string_view b);

// "Name: value" with a token name; the value (possibly empty) loses surrounding blanks. Line
// breaks are the caller's to refuse first.
bool ParseHeaderLine(std::string_view line, THeader& header);

// Splits a block of header lines at CR LF (empty lines are skipped); each line must read
// "Name: value" and hold no line break or NUL, else the block is refused whole.
bool SplitHeaderBlock(std::string_view block, std::vector<THeader>& out);

// Adds or changes one request header as HttpAddRequestHeaders' modifiers say. Returns 0, or
// ERROR_HTTP_HEADER_NOT_FOUND / ERROR_HTTP_HEADER_ALREADY_EXISTS.
uint32_t ApplyHeader(std::vector<THeader>& headers, THeader header, uint32_t modifiers);

// The `index`-th value of header `name` in a response's lines (the first line is the status
// line and is skipped); folded continuation lines join the value. On success `index` moves to
// the next one.
bool HeaderValue(const std::vector<std::string>& lines, std::string_view name, uint32_t& index,
                 std::string& value);

// The header a fixed query level names, or null for levels that name none.
const char* HeaderNameOfLevel(uint32_t level);

// The status code of a status line ("HTTP/1.1 200 OK"), or 0 when it has none.
int ParseStatusCode(std::string_view statusLine);

// Percent-encodes what may not stand in a request target as it is: controls, blanks, "#" (which
// would cut the target short) and every byte outside ASCII. The rest is the caller's text.
std::string EncodeTarget(std::string_view text);

// Percent-encodes an FTP path for a URL, where "?" and "#" are ordinary characters of a name.
std::string EncodeFtpPath(std::string_view text);

// A host as it stands in a URL: an IPv6 literal gets its brackets.
std::string HostForUrl(const std::string& host);

}  // namespace kal::platform::httptext
