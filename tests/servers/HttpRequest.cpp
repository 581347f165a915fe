/*
 * Parses HTTP/1.x requests for the test servers from a LoopbackSocket. HttpRequestReader keeps
 * received bytes in FBuffer, with FPos marking how far they have been consumed. Fill appends
 * socket reads, and ReadLine and ReadExactly consume from FPos, so bytes of a following pipelined
 * request stay buffered for the next ReadHead. Each request needs ReadHead and then ReadBody, and
 * TakeBuffered hands any leftover bytes to whoever takes over the socket. HttpRequest looks up
 * header names without regard to ASCII case. A padded Base64 encoder sits alongside.
 */
#include "servers/HttpRequest.h"

#include <cctype>
#include <cstdlib>

#include "servers/LoopbackSocket.h"

namespace kal::test {

// Compares byte by byte after tolower; the cast to unsigned char keeps bytes above 127 in the
// range tolower accepts.
bool SameAsciiText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

static std::string Trim(const std::string& text) {
  // Strips only spaces and tabs; text made only of those gives "".
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  std::size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

bool ParseHeaderLine(const std::string& line, std::string& name, std::string& value) {
  std::size_t colon = line.find(':');
  // A colon at position 0 would give an empty name, so it is rejected. The value may be empty and
  // the name is not trimmed, so "Host:  a.b " gives "Host" and "a.b".
  if (colon == std::string::npos || colon == 0) return false;
  name = line.substr(0, colon);
  value = Trim(line.substr(colon + 1));
  return true;
}

std::string HttpRequest::Header(const std::string& name) const {
  // The first match in arrival order wins; an absent header and an empty value both give "", which
  // is why HasHeader exists.
  for (const auto& [key, value] : headers)
    if (SameAsciiText(key, name)) return value;
  return {};
}

bool HttpRequest::HasHeader(const std::string& name) const {
  for (const auto& header : headers)
    if (SameAsciiText(header.first, name)) return true;
  return false;
}

std::vector<std::string> HttpRequest::HeaderValues(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers)
    if (SameAsciiText(key, name)) values.push_back(value);
  return values;
}

std::string HttpRequest::Path() const {
  std::string path = target;
  std::size_t scheme = path.find("://");
  // A target starting with '/' stays as it is even when its query holds "://".
  if (scheme != std::string::npos && path[0] != '/') {
    std::size_t slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? "/" : path.substr(slash);
  }
  std::size_t cut = path.find_first_of("?#");
  if (cut != std::string::npos) path.resize(cut);
  return path;
}

static bool ListHasToken(const std::string& list, const std::string& token) {
  std::size_t start = 0;
  // Splits on commas and trims each item, so "keep-alive, Upgrade" matches the token "upgrade".
  // Allowing start to equal the size lets a trailing empty item after a final comma be checked
  // too.
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    std::string item = Trim(list.substr(start, comma == std::string::npos ? std::string::npos
                                                                          : comma - start));
    if (SameAsciiText(item, token)) return true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return false;
}

bool HttpRequest::WantsKeepAlive() const {
  std::string connectionHeader = Header("Connection");
  // HTTP/1.0 closes unless keep-alive is listed; any other version string keeps the connection
  // unless close is listed.
  if (version == "HTTP/1.0") return ListHasToken(connectionHeader, "keep-alive");
  return !ListHasToken(connectionHeader, "close");
}

bool HttpRequestReader::Fill() {
  // The buffer is emptied only when it has been fully consumed, so unread bytes and FPos stay
  // valid; otherwise new data is appended.
  if (FPos > 0 && FPos == FBuffer.size()) {
    FBuffer.clear();
    FPos = 0;
  }
  char chunk[16384];
  std::size_t got = FSocket.Read(chunk, sizeof chunk);
  // A read of zero bytes ends filling and leaves FError untouched, which ReadHead uses to tell a
  // close apart from a bad line.
  if (got == 0) return false;
  FBuffer.append(chunk, got);
  return true;
}

bool HttpRequestReader::ReadLine(std::string& line, std::size_t limit) {
  for (;;) {
    std::size_t end = FBuffer.find('\n', FPos);
    if (end != std::string::npos) {
      // The limit counts the bytes before the newline, a carriage return included.
      if (end - FPos > limit) {
        FError = "line too long";
        return false;
      }
      line = FBuffer.substr(FPos, end - FPos);
      // A bare LF ending is accepted as well as CRLF.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      FPos = end + 1;
      return true;
    }
    // With no newline yet, more than limit bytes pending fails at once, so a line without an end
    // cannot grow the buffer past the limit.
    if (FBuffer.size() - FPos > limit) {
      FError = "line too long";
      return false;
    }
    if (!Fill()) return false;
  }
}

bool HttpRequestReader::ReadExactly(std::size_t count, std::string& out) {
  // The bytes are appended, not assigned, so successive chunks build up the body.
  while (FBuffer.size() - FPos < count) {
    if (!Fill()) return false;
  }
  out.append(FBuffer, FPos, count);
  FPos += count;
  return true;
}

HttpRequestReader::ReadResult HttpRequestReader::ReadHead(HttpRequest& request) {
  FError.clear();
  std::string line;
  // Empty lines before a request are tolerated, as clients may send a stray CRLF after a body.
  do {
    // An empty FError means the stream ended before a full line arrived (RR_CLOSED); a set one
    // means the line was too long.
    if (!ReadLine(line, kMaxHeadBytes)) return FError.empty() ? RR_CLOSED : RR_MALFORMED;
  } while (line.empty());

  // For "GET /a HTTP/1.1" first is 3 and second is 6, giving "GET", "/a" and "HTTP/1.1"; the text
  // after the second space must begin with "HTTP/".
  std::size_t first = line.find(' ');
  std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
  if (second == std::string::npos || line.compare(second + 1, 5, "HTTP/") != 0) {
    FError = "bad request line: " + line;
    return RR_MALFORMED;
  }
  request.method = line.substr(0, first);
  request.target = line.substr(first + 1, second - first - 1);
  request.version = line.substr(second + 1);

  // The request line counts towards kMaxHeadBytes together with the header lines; their line
  // endings are not counted.
  std::size_t headBytes = line.size();
  for (;;) {
    if (!ReadLine(line, kMaxHeadBytes)) {
      if (FError.empty()) FError = "connection closed inside the header block";
      return RR_MALFORMED;
    }
    if (line.empty()) break;
    headBytes += line.size();
    if (headBytes > kMaxHeadBytes) {
      FError = "header block too large";
      return RR_MALFORMED;
    }
    std::string name, value;
    if (!ParseHeaderLine(line, name, value)) {
      FError = "bad header line: " + line;
      return RR_MALFORMED;
    }
    // The raw and parsed forms are stored side by side, in the same order.
    request.headerLines.push_back(line);
    request.headers.emplace_back(name, value);
  }
  return RR_OK;
}

HttpRequestReader::ReadResult HttpRequestReader::ReadBody(HttpRequest& request) {
  std::string encoding = request.Header("Transfer-Encoding");
  // Any Transfer-Encoding containing "chunked" selects chunked framing, and Content-Length is then
  // not consulted.
  if (!encoding.empty() && encoding.find("chunked") != std::string::npos) {
    request.chunked = true;
    for (;;) {
      std::string sizeLine;
      if (!ReadLine(sizeLine, 1024)) {
        if (FError.empty()) FError = "connection closed inside a chunked body";
        return RR_MALFORMED;
      }
      char* end = nullptr;
      // strtoull stops at the first character that is not hex, so chunk extensions are ignored:
      // "1a;x=y" gives 26. The body so far plus this chunk may not go past kMaxBodyBytes.
      unsigned long long size = std::strtoull(sizeLine.c_str(), &end, 16);
      if (end == sizeLine.c_str() || request.body.size() + size > kMaxBodyBytes) {
        FError = "bad chunk size: " + sizeLine;
        return RR_MALFORMED;
      }
      if (size == 0) break;
      std::string crlf;
      // After the chunk data the next line must be empty, just CRLF; a limit of 2 also rejects
      // stray text there.
      if (!ReadExactly(static_cast<std::size_t>(size), request.body) || !ReadLine(crlf, 2) ||
          !crlf.empty()) {
        FError = "bad chunk framing";
        return RR_MALFORMED;
      }
    }
    // Trailer lines end with an empty line.
    std::string trailer;
    // Trailer lines are read and thrown away.
    do {
      if (!ReadLine(trailer, kMaxHeadBytes)) {
        FError = "connection closed inside the chunk trailer";
        return RR_MALFORMED;
      }
    } while (!trailer.empty());
    return RR_OK;
  }
  std::string length = request.Header("Content-Length");
  // With neither chunked framing nor Content-Length, the body stays empty.
  if (length.empty()) return RR_OK;
  char* end = nullptr;
  unsigned long long size = std::strtoull(length.c_str(), &end, 10);
  // The value must be decimal digits right to its end, so "12abc" is rejected.
  if (end == length.c_str() || *end != '\0' || size > kMaxBodyBytes) {
    FError = "bad Content-Length: " + length;
    return RR_MALFORMED;
  }
  if (!ReadExactly(static_cast<std::size_t>(size), request.body)) {
    FError = "connection closed inside the body";
    return RR_MALFORMED;
  }
  return RR_OK;
}

std::string HttpRequestReader::TakeBuffered() {
  // Hands back everything after FPos and empties the buffer, so the reader holds none of it any
  // longer.
  std::string rest = FBuffer.substr(FPos);
  FBuffer.clear();
  FPos = 0;
  return rest;
}

// Uses the standard alphabet with '=' padding: "Ma" gives "TWE=", "M" gives "TQ==", and "" gives
// "".
std::string Base64Encode(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Writing i + 2 < size rather than i < size - 2 avoids unsigned wrap-around for inputs shorter
  // than 2 bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace kal::test
