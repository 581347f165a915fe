// The libcurl client's handles: the table that hands out handle values, the handle objects
// (root, HTTP and FTP connections, requests, FTP finds, local files), their options and their
// life cycle, the multi handle a connection's requests share, and the per-thread last reply.
//
// Life cycle: handle values come from a counter and are never reused. The table holds one
// reference to a handle object and every call in progress another (TCall), so a close from
// another thread never frees what a call uses: it marks the handle (and everything under it)
// cancelled, wakes the poll, and the last call to leave frees the curl objects. A child keeps
// its parent alive; parents hold their children weakly. Only the calling thread touches curl.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/Text.h"
#include "platform/internet/HttpHeaderText.h"
#include "platform/internet/InternetClient.h"

namespace kal::platform::curlclient {

bool Fail(uint32_t code);
std::nullptr_t FailNull(uint32_t code);

// Sets the last error and yields an empty pointer of whatever type the caller returns.
struct Missing {
  explicit Missing(uint32_t code) { SetLastError(code); }
  template <typename T>
  operator std::shared_ptr<T>() const { return nullptr; }
};

// The certificate authorities' PEM file, or the empty text for the system store.
std::string CaFile();

// The server's last reply (or the library's description of the last failure), per thread as the
// platform keeps it; InternetGetLastResponseInfo reads it.
struct TLastResponse {
  uint32_t Code = 0;
  std::string Text;
};
TLastResponse& LastResponse();

// Options, copied from a handle to the handles made under it.
struct TOptions {
  uint32_t ConnectRetries = 5;
  uint32_t ConnectTimeoutMs = 60000;
  uint32_t SendTimeoutMs = 0;
  uint32_t ReceiveTimeoutMs = 0;
  uint32_t DataSendTimeoutMs = 0;
  uint32_t DataReceiveTimeoutMs = 0;
  uint32_t ProxyAccess = INTERNET_OPEN_TYPE_PRECONFIG;
  std::string ProxyList;
  std::string ProxyBypass;
  fw::String ProxyUserName;
  fw::String ProxyPassword;
  std::string Agent;
  // Where the next FTP file open starts reading (REST), 0 for the beginning.
  uint64_t FtpResumeOffset = 0;
};

// A multi handle shared by the requests of one connection, so that they reuse its connections.
// Its lock covers every curl call on the multi and on the easy handles in it.
class TCurlMulti {
 public:
  TCurlMulti();
  ~TCurlMulti();
  TCurlMulti(const TCurlMulti&) = delete;
  TCurlMulti& operator=(const TCurlMulti&) = delete;

  CURLM* Multi() const { return FMulti; }
  std::mutex& Lock() { return FLock; }
  // Safe from any thread while the object lives.
  void Wake();

 private:
  CURLM* FMulti;
  std::mutex FLock;
};

class THandle : public std::enable_shared_from_this<THandle> {
 public:
  THandle(uint32_t type, std::shared_ptr<THandle> parent);
  virtual ~THandle() = default;

  uint32_t Type() const { return FType; }
  HINTERNET Id() const { return FId; }
  void SetId(HINTERNET id) { FId = id; }
  const std::shared_ptr<THandle>& Parent() const { return FParent; }

  TOptions Options();
  template <typename F>
  void ChangeOptions(F change) {
    std::lock_guard<std::mutex> lock(FOptionsLock);
    change(FOptions);
  }

  bool Cancelled() const { return FCancelled.load(std::memory_order_acquire); }

  // A call on the handle runs between Enter and Leave; a close meanwhile defers the release of
  // the handle's resources to Leave, on the calling thread.
  bool Enter();
  void Leave();

  // Adds a handle made under this one; fails when this one is closed already.
  bool AddChild(const std::shared_ptr<THandle>& child);

  // Closes this handle and everything under it.
  void CloseTree();

 protected:
  // Frees what the handle holds; runs once, on a thread that is not inside a call on it.
  virtual void Release() {}
  // Makes a blocked call on this handle look at its cancelled flag.
  virtual void Wake() {}

 private:
  const uint32_t FType;
  HINTERNET FId = nullptr;
  std::shared_ptr<THandle> FParent;
  std::mutex FOptionsLock;
  TOptions FOptions;
  std::mutex FStateLock;
  bool FClosed = false;
  bool FReleased = false;
  int FInCall = 0;
  std::atomic<bool> FCancelled{false};
  std::vector<std::weak_ptr<THandle>> FChildren;
};

// The table of open handles. Ids count up and are never handed out twice.
class THandleTable {
 public:
  HINTERNET Add(const std::shared_ptr<THandle>& handle);
  std::shared_ptr<THandle> Find(HINTERNET id);
  std::shared_ptr<THandle> Remove(HINTERNET id);

 private:
  std::mutex FLock;
  uintptr_t FNext = 0x10000;
  std::unordered_map<uintptr_t, std::shared_ptr<THandle>> FHandles;
};

THandleTable& Handles();

// Holds a handle inside a call. Fails cleanly when the handle is closed.
class TCall {
 public:
  explicit TCall(std::shared_ptr<THandle> handle) : FHandle(std::move(handle)) {
    FEntered = FHandle && FHandle->Enter();
  }
  ~TCall() {
    if (FEntered) FHandle->Leave();
  }
  TCall(const TCall&) = delete;
  TCall& operator=(const TCall&) = delete;
  explicit operator bool() const { return FEntered; }

 private:
  std::shared_ptr<THandle> FHandle;
  bool FEntered = false;
};

// Registers a new handle under `parent`; null when the parent was closed meanwhile.
HINTERNET Register(const std::shared_ptr<THandle>& handle, const std::shared_ptr<THandle>& parent);

class TRoot : public THandle {
 public:
  TRoot() : THandle(INTERNET_HANDLE_TYPE_INTERNET, nullptr) {}
};

class TConnection : public THandle {
 public:
  TConnection(std::shared_ptr<THandle> root, uint32_t service, std::string host, uint16_t port,
              std::string user, std::string password, uint32_t flags);

  const std::string Host;
  const uint16_t Port;
  const std::string User;
  const std::string Password;
  const uint32_t Flags;

  std::shared_ptr<TCurlMulti> SharedMulti();

 protected:
  void Release() override;
  void Wake() override;

 private:
  std::mutex FMultiLock;
  std::shared_ptr<TCurlMulti> FMulti;
};

class TFtpFind : public THandle {
 public:
  explicit TFtpFind(std::shared_ptr<THandle> connection)
      : THandle(INTERNET_HANDLE_TYPE_FTP_FIND, std::move(connection)) {}
};

class TTransfer;
enum class TTransferKind : uint8_t { Http, FtpFile, FtpProbe };

// A request handle over a transfer: an HTTP request or an FTP file.
class TRequest : public THandle {
 public:
  TRequest(uint32_t type, std::shared_ptr<THandle> connection, std::shared_ptr<TCurlMulti> multi,
           TTransferKind kind);
  ~TRequest() override;

  // HTTP request data, kept until the send.
  std::string Verb;
  std::string Target;
  std::string Referrer;
  long HttpVersion = CURL_HTTP_VERSION_1_1;
  uint32_t Flags = 0;
  bool Secure = false;
  std::vector<httptext::THeader> Headers;
  bool Sent = false;
  // A connection made for this request alone (InternetOpenUrl), closed with it.
  std::shared_ptr<THandle> OwnedConnection;

  std::unique_ptr<TTransfer> Transfer;
  std::shared_ptr<TCurlMulti> Multi;

 protected:
  void Release() override;
  void Wake() override;

 private:
  void FreeTransfer();
};

// A local file opened through a file: URL.
class TFileRequest : public THandle {
 public:
  TFileRequest(std::shared_ptr<THandle> root, int fd)
      : THandle(INTERNET_HANDLE_TYPE_FILE_REQUEST, std::move(root)), Fd(fd) {}
  ~TFileRequest() override { CloseFd(); }
  int Fd;

 protected:
  void Release() override { CloseFd(); }

 private:
  void CloseFd();
};

}  // namespace kal::platform::curlclient
