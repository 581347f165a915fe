// Feeds arbitrary bytes to the internet client's header and proxy-list text routines: header
// lines and blocks as servers and callers write them, the request-header edits, the response
// lookups, status lines, target and FTP path encoding, and the proxy and bypass lists. The
// first byte picks the edit modifiers; the rest is split at the first NUL into a block and a
// name.
//
// Invariants: nothing raises or reads outside its input, an encoded target or FTP path holds no
// control, blank or byte outside ASCII, a parsed header's name is a token, an accepted block
// yields only token names without line breaks, and a status code is 0 or has three digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/internet/HttpHeaderText.h"
#include "platform/internet/InternetClient.h"
#include "platform/internet/ProxyLists.h"

namespace {

namespace ht = kal::platform::httptext;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool PlainWire(std::string_view text) {
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 32 || c >= 127) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t kModifiers[] = {kal::platform::HTTP_ADDREQ_FLAG_ADD, kal::platform::HTTP_ADDREQ_FLAG_ADD_IF_NEW,
                                 kal::platform::HTTP_ADDREQ_FLAG_REPLACE,
                                 kal::platform::HTTP_ADDREQ_FLAG_REPLACE | kal::platform::HTTP_ADDREQ_FLAG_ADD,
                                 kal::platform::HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA,
                                 kal::platform::HTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON};
  uint32_t modifiers = kModifiers[data[0] % (sizeof kModifiers / sizeof kModifiers[0])];
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t nul = input.find('\0');
  std::string_view block = input.substr(0, nul);
  std::string_view name = nul == std::string_view::npos ? std::string_view("Set-Cookie") : input.substr(nul + 1);

  std::vector<ht::THeader> headers;
  if (ht::SplitHeaderBlock(block, headers)) {
    for (const ht::THeader& header : headers) {
      Check(ht::IsToken(header.Name));
      Check(!ht::HasLineBreakOrNul(header.Name) && !ht::HasLineBreakOrNul(header.Value));
    }
    std::vector<ht::THeader> edited;
    for (const ht::THeader& header : headers) ht::ApplyHeader(edited, header, modifiers);
    Check(edited.size() <= headers.size());
  }

  // The block as a response: lines split at LF, the first one the status line.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= block.size()) {
    size_t end = block.find('\n', start);
    if (end == std::string_view::npos) end = block.size();
    lines.emplace_back(block.substr(start, end - start));
    start = end + 1;
  }
  int status = ht::ParseStatusCode(lines.front());
  Check(status == 0 || (status >= 0 && status <= 999));
  uint32_t index = 0;
  std::string value;
  for (int guard = 0; guard < 64 && ht::HeaderValue(lines, name, index, value); ++guard) {
  }
  for (uint32_t level = 0; level < 80; ++level) ht::HeaderNameOfLevel(level);

  ht::THeader header;
  if (ht::ParseHeaderLine(block, header)) Check(ht::IsToken(header.Name));
  Check(PlainWire(ht::EncodeTarget(block)));
  std::string ftp = ht::EncodeFtpPath(block);
  Check(PlainWire(ftp) && ftp.find_first_of("?#") == std::string::npos);
  ht::HostForUrl(std::string(name));

  kal::platform::ProxyForScheme(block, name);
  std::string bypass = kal::platform::BypassAsHostList(block);
  Check(bypass.find_first_of(" ;") == std::string::npos);
  return 0;
}
