/*
 * Text helpers for HTTP header handling, with no shared state. ParseHeaderLine is the common
 * parser: SplitHeaderBlock applies it to each CRLF-separated line of a block, and HeaderValue
 * applies it to received lines. Names are matched case-insensitively by SameName in both
 * ApplyHeader and HeaderValue. The remaining functions map query levels to header names, read the
 * status code, and percent-escape request targets, FTP paths and colon-bearing hosts.
 */
#include "platform/internet/HttpHeaderText.h"

#include <algorithm>
#include <cstring>

#include "platform/internet/InternetClient.h"

namespace kal::platform::httptext {

namespace {

// Rejects controls, space, DEL, bytes above 127 and the listed separators.
bool IsTokenChar(unsigned char c) {
  if (c <= 32 || c >= 127) return false;
  return std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

// Byte 0xE9 is written as "%E9".
void AppendEscape(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

}  // namespace

bool HasLineBreakOrNul(std::string_view text) {
  // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
           return IsTokenChar(static_cast<unsigned char>(c));
         });
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The name before the first colon must be a token, so "Host : x" fails on the space; the value is
// trimmed of blanks and tabs.
bool ParseHeaderLine(std::string_view line, THeader& header) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view name = line.substr(0, colon);
  if (!IsToken(name)) return false;
  header.Name = std::string(name);
  header.Value = std::string(TrimBlanks(line.substr(colon + 1)));
  return true;
}

// A line that fails to parse makes the whole call false, but headers parsed before it stay
// appended to out.
bool SplitHeaderBlock(std::string_view block, std::vector<THeader>& out) {
  while (!block.empty()) {
    size_t end = block.find("\r\n");
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
    if (line.empty()) continue;
    if (HasLineBreakOrNul(line)) return false;
    THeader header;
    if (!ParseHeaderLine(line, header)) return false;
    out.push_back(std::move(header));
  }
  return true;
}

// Returns 0 on success or the HTTP error code. With replace, an empty value removes every header
// of that name and a missing header is added only under the add flag; coalescing joins values, as
// "a" and "b" give "a, b" or "a; b".
uint32_t ApplyHeader(std::vector<THeader>& headers, THeader header, uint32_t modifiers) {
  auto existing = std::find_if(headers.begin(), headers.end(),
                               [&](const THeader& h) { return SameName(h.Name, header.Name); });
  bool found = existing != headers.end();
  if (modifiers & HTTP_ADDREQ_FLAG_REPLACE) {
    if (!found) {
      if (!(modifiers & HTTP_ADDREQ_FLAG_ADD)) return ERROR_HTTP_HEADER_NOT_FOUND;
      if (!header.Value.empty()) headers.push_back(std::move(header));
      return 0;
    }
    if (header.Value.empty()) {
      std::erase_if(headers, [&](const THeader& h) { return SameName(h.Name, header.Name); });
    } else {
      existing->Value = header.Value;
    }
    return 0;
  }
  if (modifiers & HTTP_ADDREQ_FLAG_ADD_IF_NEW) {
    if (found) return ERROR_HTTP_HEADER_ALREADY_EXISTS;
    headers.push_back(std::move(header));
    return 0;
  }
  if (found && (modifiers & (HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA | HTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON))) {
    existing->Value += (modifiers & HTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON) ? "; " : ", ";
    existing->Value += header.Value;
    return 0;
  }
  headers.push_back(std::move(header));
  return 0;
}

// The first line is skipped; index chooses the nth match and is advanced on success so repeated
// calls walk all matches. Following lines that begin with a blank or tab are folded in with one
// space.
bool HeaderValue(const std::vector<std::string>& lines, std::string_view name, uint32_t& index,
                 std::string& value) {
  uint32_t seen = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    THeader header;
    if (!ParseHeaderLine(lines[i], header) || !SameName(header.Name, name)) continue;
    if (seen++ == index) {
      value = header.Value;
      for (size_t j = i + 1; j < lines.size() && !lines[j].empty() &&
                             (lines[j][0] == ' ' || lines[j][0] == '\t');
           ++j)
        value += " " + std::string(TrimBlanks(lines[j]));
      ++index;
      return true;
    }
  }
  return false;
}

// Returns nullptr for any level not listed.
const char* HeaderNameOfLevel(uint32_t level) {
  switch (level) {
    case HTTP_QUERY_CONTENT_TYPE: return "Content-Type";
    case HTTP_QUERY_CONTENT_LENGTH: return "Content-Length";
    case HTTP_QUERY_DATE: return "Date";
    case HTTP_QUERY_EXPIRES: return "Expires";
    case HTTP_QUERY_LAST_MODIFIED: return "Last-Modified";
    case HTTP_QUERY_PRAGMA: return "Pragma";
    case HTTP_QUERY_CONNECTION: return "Connection";
    case HTTP_QUERY_CONTENT_ENCODING: return "Content-Encoding";
    case HTTP_QUERY_LOCATION: return "Location";
    case HTTP_QUERY_ACCEPT_RANGES: return "Accept-Ranges";
    case HTTP_QUERY_SET_COOKIE: return "Set-Cookie";
    case HTTP_QUERY_ETAG: return "ETag";
    case HTTP_QUERY_CONTENT_RANGE: return "Content-Range";
    default: return nullptr;
  }
}

// "HTTP/1.1 404 Not Found" gives 404; "HTTP/1.1 20" gives 0.
int ParseStatusCode(std::string_view statusLine) {
  size_t space = statusLine.find(' ');
  if (space == std::string_view::npos) return 0;
  // Three digits, as the status line has them; anything else is no status.
  std::string_view rest = statusLine.substr(space + 1);
  int code = 0;
  size_t digits = 0;
  while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9')
    code = code * 10 + (rest[digits++] - '0');
  return digits == 3 ? code : 0;
}

// "a b#c" becomes "a%20b%23c"; every other byte, including '%', is kept as given.
std::string EncodeTarget(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 32 || c >= 127 || c == '#') AppendEscape(out, c);
    else out += ch;
  }
  return out;
}

// Only unreserved and sub-delimiter characters, '/', ':' and '@' stay plain; a space becomes
// "%20".
std::string EncodeFtpPath(std::string_view text) {
  std::string out;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 (c != 0 && std::strchr("-._~/!$&'()*+,;=:@", c) != nullptr);
    if (plain) out += ch;
    else AppendEscape(out, c);
  }
  return out;
}

// A host with a colon that is not yet bracketed is wrapped, so "::1" becomes "[::1]".
std::string HostForUrl(const std::string& host) {
  if (host.find(':') != std::string::npos && (host.empty() || host.front() != '[')) return "[" + host + "]";
  return host;
}

}  // namespace kal::platform::httptext
