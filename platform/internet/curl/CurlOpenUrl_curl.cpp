// The generic URL open on libcurl: http and https through a private connection and a GET, ftp
// through a private FTP connection and a file, file: URLs straight from disk. The private
// connection hangs under the returned request and is closed with it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/internet/InternetUrl.h"
#include "platform/internet/curl/CurlOperations.h"

namespace kal::platform::curlclient {

namespace {

HINTERNET OpenLocalFile(const std::shared_ptr<THandle>& root, const fw::String& url) {
  TUrlComponents parts;
  if (!InternetCrackUrl(url, ICU_DECODE, parts)) return nullptr;
  if (!parts.HostName.empty() && !fw::SameAscii(parts.HostName, u"localhost"))
    return FailNull(ERROR_INTERNET_INVALID_URL);
  fw::String path = parts.UrlPath;
  if (path.empty()) return FailNull(ERROR_FILE_NOT_FOUND);
  std::string native = fw::ToPath(path).string();
  // Only a regular file is read: a FIFO or a device could wait for ever (opening a FIFO waits
  // for a writer). The name is checked before the open, and the open itself does not wait, in
  // case the name was swapped in between; the opened file is checked again.
  struct stat info {};
  if (::stat(native.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    return FailNull(ERROR_FILE_NOT_FOUND);
  }
  int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return FailNull(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return FailNull(ERROR_FILE_NOT_FOUND);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  auto file = std::make_shared<TFileRequest>(root, fd);
  return Register(file, root);
}

// The host of cracked URL parts as InternetConnect takes it: an IPv6 literal without brackets.
std::string ConnectHost(const fw::String& hostName) {
  std::string host = fw::ToAnsi(hostName);
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  return host;
}

HINTERNET OpenHttpUrl(HINTERNET rootId, const TUrlComponents& parts, const fw::String& headers, uint32_t flags) {
  bool secure = parts.SchemeNumber == INTERNET_SCHEME_HTTPS;
  HINTERNET connectionId = Connect(rootId, ConnectHost(parts.HostName), parts.Port, "", "", INTERNET_SERVICE_HTTP,
                                   secure ? INTERNET_FLAG_SECURE : 0);
  if (!connectionId) return nullptr;
  std::string target = fw::ToAnsi(parts.UrlPath + parts.ExtraInfo);
  target = target.substr(0, target.find('#'));
  HINTERNET requestId =
      HttpOpenRequest(connectionId, "GET", target, "", "", nullptr, flags | (secure ? INTERNET_FLAG_SECURE : 0));
  auto connection = Handles().Remove(connectionId);  // kept by the request alone from here
  if (!requestId) {
    uint32_t code = GetLastError();
    if (connection) connection->CloseTree();
    return FailNull(code);
  }
  if (auto request = Handles().Find(requestId)) std::static_pointer_cast<TRequest>(request)->OwnedConnection = connection;
  if (!HttpSendRequest(requestId, headers, nullptr, 0)) {
    uint32_t code = GetLastError();
    if (auto request = Handles().Remove(requestId)) request->CloseTree();
    return FailNull(code);
  }
  return requestId;
}

HINTERNET OpenFtpUrl(HINTERNET rootId, const fw::String& url, const TUrlComponents& raw, uint32_t flags) {
  TUrlComponents parts;
  if (!InternetCrackUrl(url, ICU_DECODE, parts)) return nullptr;
  HINTERNET connectionId = Connect(rootId, ConnectHost(raw.HostName), parts.Port, fw::ToAnsi(parts.UserName),
                                   fw::ToAnsi(parts.Password), INTERNET_SERVICE_FTP, 0);
  if (!connectionId) return nullptr;
  auto connection = Handles().Find(connectionId);
  HINTERNET fileId = FtpOpenFile(connectionId, fw::ToAnsi(parts.UrlPath), GENERIC_READ,
                                 (flags & 3) ? (flags & 3) : FTP_TRANSFER_TYPE_BINARY);
  uint32_t code = GetLastError();
  Handles().Remove(connectionId);
  if (!fileId) {
    if (connection) connection->CloseTree();
    return FailNull(code);
  }
  if (auto file = Handles().Find(fileId)) std::static_pointer_cast<TRequest>(file)->OwnedConnection = connection;
  return fileId;
}

}  // namespace

HINTERNET OpenUrl(HINTERNET rootId, const fw::String& url, const fw::String& headers, uint32_t flags) {
  auto root = Handles().Find(rootId);
  if (!root) return FailNull(ERROR_INVALID_HANDLE);
  if (root->Type() != INTERNET_HANDLE_TYPE_INTERNET) return FailNull(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  TUrlComponents parts;
  if (!InternetCrackUrl(url, 0, parts)) return nullptr;
  switch (parts.SchemeNumber) {
    case INTERNET_SCHEME_FILE: return OpenLocalFile(root, url);
    case INTERNET_SCHEME_HTTP:
    case INTERNET_SCHEME_HTTPS: return OpenHttpUrl(rootId, parts, headers, flags);
    case INTERNET_SCHEME_FTP: return OpenFtpUrl(rootId, url, parts, flags);
    default: return FailNull(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
  }
}

}  // namespace kal::platform::curlclient
