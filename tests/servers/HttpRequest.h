#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace kal::test {

class LoopbackSocket;

// One request as a test server received it, kept for assertions.
struct HttpRequest {
  std::string method;
  std::string target;   // as sent: origin form, absolute form or authority form
  std::string version;  // "HTTP/1.1"
  std::vector<std::string> headerLines;                         // raw lines, in order
  std::vector<std::pair<std::string, std::string>> headers;     // name, trimmed value; in order
  std::string body;     // decoded from Content-Length or chunked framing
  bool chunked = false;
  int connection = 0;   // 1-based number of the connection that carried it

  // First value of a header (name without regard to case), "" when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  // Every value of a header, in order (for repeated lines such as Cookie).
  std::vector<std::string> HeaderValues(const std::string& name) const;
  // The path without query, also for an absolute-form target.
  std::string Path() const;
  // Whether the client asks to keep the connection after this exchange.
  bool WantsKeepAlive() const;
};

bool SameAsciiText(const std::string& a, const std::string& b);

// Reads requests one after another from a socket, keeping bytes that arrived early for the next
// request (pipelining).
class HttpRequestReader {
 public:
  enum ReadResult : unsigned char { RR_OK, RR_CLOSED, RR_MALFORMED };

  explicit HttpRequestReader(LoopbackSocket& socket) : FSocket(socket) {}

  // Reads the request line and headers. On RR_MALFORMED, Error() says why.
  ReadResult ReadHead(HttpRequest& request);
  // Reads the body announced by the head (Content-Length or chunked).
  ReadResult ReadBody(HttpRequest& request);
  const std::string& Error() const { return FError; }

  // Bytes received but not consumed yet (for a tunnel that takes over the socket).
  std::string TakeBuffered();

  static constexpr std::size_t kMaxHeadBytes = 64 * 1024;
  static constexpr std::size_t kMaxBodyBytes = std::size_t(256) * 1024 * 1024;

 private:
  bool Fill();
  bool ReadLine(std::string& line, std::size_t limit);
  bool ReadExactly(std::size_t count, std::string& out);

  LoopbackSocket& FSocket;
  std::string FBuffer;
  std::size_t FPos = 0;
  std::string FError;
};

// Splits "Name: value" lines; false for a line without a colon.
bool ParseHeaderLine(const std::string& line, std::string& name, std::string& value);

std::string Base64Encode(const std::string& bytes);

}  // namespace kal::test
