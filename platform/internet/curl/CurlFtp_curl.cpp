// Connections and FTP on libcurl: InternetConnect (an FTP connection logs in at once), the size
// and time probe of FtpFindFirstFile and the file transfer of FtpOpenFile. The requests of one
// connection share its multi handle, so the login, the probe and the file share one control
// connection.

#include <cstring>
#include <string>

#include "platform/internet/InternetUrl.h"
#include "platform/internet/curl/CurlOperations.h"
#include "platform/internet/curl/CurlTransfer.h"

namespace kal::platform::curlclient {

using namespace httptext;

namespace {

struct TFtpProbe {
  curl_off_t Size = -1;
  curl_off_t Time = -1;
};

// Seconds since 1970 as a file time (100 ns units since 1601).
FILETIME UnixToFileTime(int64_t seconds) {
  constexpr int64_t kEpochDifference = 11644473600LL;
  uint64_t ticks = static_cast<uint64_t>(seconds + kEpochDifference) * 10000000ULL;
  FILETIME time;
  time.dwLowDateTime = static_cast<uint32_t>(ticks);
  time.dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
  return time;
}

std::shared_ptr<TConnection> FindFtpConnection(HINTERNET id) {
  auto handle = Handles().Find(id);
  if (!handle) return Missing(ERROR_INVALID_HANDLE);
  if (handle->Type() != INTERNET_HANDLE_TYPE_CONNECT_FTP) return Missing(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  return std::static_pointer_cast<TConnection>(handle);
}

void SetFtpTransfer(TTransfer& t, const TConnection& connection, const TOptions& options, const std::string& path) {
  t.SetCommon(options, "ftp");
  // An absolute path is sent as one absolute name ("%2F" keeps libcurl from reading the first
  // slash as the separator after the host); a relative one is relative to the login directory.
  std::string encoded = EncodeFtpPath(path);
  if (!path.empty() && path.front() == '/') encoded = "%2F" + encoded.substr(1);
  t.FUrl = "ftp://" + HostForUrl(connection.Host) + ":" + std::to_string(connection.Port) + "/" + encoded;
  curl_easy_setopt(t.Easy(), CURLOPT_URL, t.FUrl.c_str());
  curl_easy_setopt(t.Easy(), CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(t.Easy(), CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  if (!connection.User.empty()) {
    curl_easy_setopt(t.Easy(), CURLOPT_USERNAME, connection.User.c_str());
    curl_easy_setopt(t.Easy(), CURLOPT_PASSWORD, connection.Password.c_str());
  }
}

// Logs in (empty path) or asks for the size and time of one file, on the connection's multi.
uint32_t ProbeFtp(TConnection& connection, const std::string& path, TFtpProbe& probe) {
  TCall call(connection.shared_from_this());
  if (!call) return ERROR_INVALID_HANDLE;
  auto multi = connection.SharedMulti();
  if (!multi) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(multi->Lock());
  TTransfer t(TTransferKind::FtpProbe, multi);
  if (!t.Easy()) return ERROR_NOT_ENOUGH_MEMORY;
  SetFtpTransfer(t, connection, connection.Options(), path);
  curl_easy_setopt(t.Easy(), CURLOPT_NOBODY, 1L);
  if (!path.empty()) curl_easy_setopt(t.Easy(), CURLOPT_FILETIME, 1L);
  uint32_t code = t.Start(connection, [] { return false; });
  if (code) return code;
  if (t.Result() != CURLE_OK) return t.FailureCode();
  if (!path.empty()) {
    curl_easy_getinfo(t.Easy(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &probe.Size);
    curl_easy_getinfo(t.Easy(), CURLINFO_FILETIME_T, &probe.Time);
    if (probe.Size < 0) {
      // The server would not tell the size: no such file (its refusal is the reply).
      t.FailureCode();
      return ERROR_INTERNET_EXTENDED_ERROR;
    }
  }
  return 0;
}

}  // namespace

HINTERNET Connect(HINTERNET rootId, const fw::AnsiString& host, uint16_t port, const fw::AnsiString& userName,
                  const fw::AnsiString& password, uint32_t service, uint32_t flags) {
  auto root = Handles().Find(rootId);
  if (!root) return FailNull(ERROR_INVALID_HANDLE);
  if (root->Type() != INTERNET_HANDLE_TYPE_INTERNET) return FailNull(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  if (service != INTERNET_SERVICE_HTTP && service != INTERNET_SERVICE_FTP) return FailNull(ERROR_INVALID_PARAMETER);
  if (host.empty() || HasLineBreakOrNul(host) || host.find_first_of(" /?#@") != std::string::npos)
    return FailNull(ERROR_INTERNET_INVALID_URL);
  if (HasLineBreakOrNul(userName) || HasLineBreakOrNul(password)) return FailNull(ERROR_INVALID_PARAMETER);
  if (port == INTERNET_INVALID_PORT_NUMBER)
    port = service == INTERNET_SERVICE_FTP        ? INTERNET_DEFAULT_FTP_PORT
           : (flags & INTERNET_FLAG_SECURE) ? INTERNET_DEFAULT_HTTPS_PORT
                                            : INTERNET_DEFAULT_HTTP_PORT;
  auto connection = std::make_shared<TConnection>(root, service, host, port, userName, password, flags);
  HINTERNET id = Register(connection, root);
  if (!id) return nullptr;
  if (service == INTERNET_SERVICE_FTP) {
    // Log in now so that a refused login or an unreachable server fails here; the control
    // connection stays in the multi handle for the calls that follow.
    TFtpProbe probe;
    uint32_t code = ProbeFtp(*connection, "", probe);
    if (code) {
      if (auto removed = Handles().Remove(id)) removed->CloseTree();
      return FailNull(code);
    }
  }
  return id;
}

HINTERNET FtpFindFirstFile(HINTERNET connectionId, const fw::AnsiString& path, WIN32_FIND_DATAA& findData) {
  auto connection = FindFtpConnection(connectionId);
  if (!connection) return nullptr;
  if (HasLineBreakOrNul(path)) return FailNull(ERROR_INVALID_PARAMETER);
  TFtpProbe probe;
  uint32_t code = ProbeFtp(*connection, path, probe);
  if (code) return FailNull(code);
  findData = WIN32_FIND_DATAA();
  findData.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (probe.Size >= 0) {
    findData.nFileSizeLow = static_cast<uint32_t>(probe.Size);
    findData.nFileSizeHigh = static_cast<uint32_t>(static_cast<uint64_t>(probe.Size) >> 32);
  }
  if (probe.Time >= 0)
    findData.ftLastWriteTime = findData.ftCreationTime = findData.ftLastAccessTime = UnixToFileTime(probe.Time);
  size_t slash = path.find_last_of('/');
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  std::strncpy(findData.cFileName, name.c_str(), sizeof findData.cFileName - 1);
  auto find = std::make_shared<TFtpFind>(connection);
  return Register(find, connection);
}

HINTERNET FtpOpenFile(HINTERNET connectionId, const fw::AnsiString& path, uint32_t access, uint32_t flags) {
  auto connection = FindFtpConnection(connectionId);
  if (!connection) return nullptr;
  if (access != GENERIC_READ) return FailNull(ERROR_INVALID_PARAMETER);
  if (path.empty() || HasLineBreakOrNul(path)) return FailNull(ERROR_INVALID_PARAMETER);
  auto multi = connection->SharedMulti();
  if (!multi) return FailNull(ERROR_INVALID_HANDLE);
  auto request = std::make_shared<TRequest>(INTERNET_HANDLE_TYPE_FTP_FILE, connection, multi, TTransferKind::FtpFile);
  HINTERNET id = Register(request, connection);
  if (!id) return nullptr;
  TCall call(request);
  if (!call) return FailNull(ERROR_INTERNET_OPERATION_CANCELLED);
  std::lock_guard<std::mutex> lock(multi->Lock());
  TTransfer& t = *request->Transfer;
  SetFtpTransfer(t, *connection, request->Options(), path);
  curl_easy_setopt(t.Easy(), CURLOPT_TRANSFERTEXT, (flags & 3) == FTP_TRANSFER_TYPE_ASCII ? 1L : 0L);
  // A resumed file starts where the connection asks (REST); a server that refuses fails the open.
  const uint64_t resumeAt = request->Options().FtpResumeOffset;
  if (resumeAt > 0) {
    curl_easy_setopt(t.Easy(), CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(resumeAt));
  }
  // The file is open once the server starts sending it (or data arrives, or it is empty).
  uint32_t code = t.Start(*request, [&t] { return t.FtpStarted() || t.HasBody(); });
  if (!code && t.Done() && t.Result() != CURLE_OK) code = t.FailureCode();
  if (code) {
    if (auto removed = Handles().Remove(id)) removed->CloseTree();
    return FailNull(code);
  }
  return id;
}

}  // namespace kal::platform::curlclient
