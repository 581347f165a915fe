// The internet client on the system's own internet library. Every call goes to it; this file
// adds what the client's contract asks beyond it:
// - handles of our own that are never reused (the system's may be), so a stale close or a call on
//   a closed handle fails with ERROR_INVALID_HANDLE and touches nothing of another request;
// - a close from another thread that ends a blocked read promptly: the system's library does not
//   abort a read on a close everywhere (nor take a new receive time-out once the request is
//   sent), so a request's reads are made by a reader thread of its own into a buffer the caller
//   takes from; a caller waiting for bytes looks at the close, and a closed request's reader
//   ends when its read returns;
// - the system handle is closed only once no call is running on it, since the system may hand
//   its number to a new handle at once;
// - the checks for CR and LF in header lines and request texts, and file: URLs;
// - the FTP resume offset as an option of the handles (an FTP file says it started at 0: below);
// - a CA file in place of the system's store cannot be given to the system's library: while one
//   is set, TLS requests are refused (ERROR_INTERNET_INVALID_CA) rather than checked against the
//   system's store the caller asked not to trust.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/LastError.h"
#include "platform/base/WindowsApi.h"
#include "platform/internet/HttpHeaderText.h"
#include "platform/internet/InternetClient.h"

namespace kal::platform {

namespace {


// How often a waiting read looks at a close from another thread.
constexpr auto kCloseCheck = std::chrono::milliseconds(50);

// A request's read buffer and the most one system read takes. The system hands out at most its
// own buffer's worth (8 KiB) per read of what has arrived, and a read handed from thread to
// thread costs more than those bytes (a round trip through the system's scheduler), so while the
// body streams in (several full reads in a row, each at once) the reader reads on ahead of the
// caller until the buffer is full, and the caller's reads are served from it under the buffer's
// lock alone. Otherwise the reader reads only while a caller waits: a server that waits for the
// caller must not see the caller's time away counted as its own stall. A read never asks for more
// than has arrived, so bytes that came before a pause reach the caller at once.
constexpr size_t kReadAhead = 256 * 1024;
constexpr size_t kSystemReadMax = 64 * 1024;
constexpr DWORD kSystemBufferSize = 8192;
constexpr auto kQuickRead = std::chrono::milliseconds(2);
// An FTP file's system read waits until its buffer is full, so it asks for what a caller's read
// would: the bytes reach the caller as they come.
constexpr size_t kFtpReadMax = 16384;

// The reads of one request, made on a thread of its own into a ring. The ring is the reader's,
// so a caller that stops waiting leaves nothing of its own to a read still running.
struct TReader {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Wanted = false;  // a caller waits for bytes
  bool Exit = false;   // the request was closed or sent again: end after the current read
  bool Busy = false;   // a system read is running
  bool Ended = false;  // the body ended (a read gave nothing) or a read failed
  bool Ok = true;
  DWORD Error = 0;
  std::unique_ptr<char[]> Ring{new char[kReadAhead]};  // not cleared: only written bytes are read
  size_t Head = 0;   // where the caller's next bytes start
  size_t Count = 0;  // bytes in the ring
  // The request's send, made on the same thread (own copies of the headers and the body); a
  // send starts the request's body afresh.
  bool SendWanted = false;
  bool SendDone = false;
  bool SendOk = false;
  DWORD SendError = 0;
  std::wstring Headers;
  std::string Body;
};

struct THandle {
  uint64_t Id = 0;
  ::HINTERNET System = nullptr;
  uint32_t Type = 0;
  uint32_t Flags = 0;
  std::shared_ptr<THandle> Parent;
  std::vector<std::weak_ptr<THandle>> Children;
  std::atomic<bool> Closed{false};
  // Calls running on the handle; the last one to end closes the system handle of a closed one.
  int Calls = 0;
  bool SystemClosed = false;
  // Options 2/55 (connect), 5/7 (send stall), 6/8 (receive stall), in ms; 0 is the default.
  uint32_t ConnectMs = 0, SendMs = 0, SendDataMs = 0, ReceiveMs = 0, ReceiveDataMs = 0;
  // Where an FTP file opened below this handle is to start (the option); for an FTP file, where
  // its transfer did start.
  uint64_t FtpResumeOffset = 0;
  // A request's added headers, kept here and sent as one block with the send's own, so that the
  // modifiers mean what the contract says whatever the system makes of them.
  std::vector<httptext::THeader> Headers;
  // A root's settings, for a new system root when the proxy changes (the system takes a proxy
  // only when a root is opened), and the roots it replaced, still holding earlier connections.
  std::wstring Agent;
  uint32_t OpenFlags = 0;
  std::vector<::HINTERNET> Retired;
  // The body length the response announced (-1: none, as for chunked bodies) and what has come.
  int64_t Announced = -1;
  uint64_t Received = 0;
  std::string Method;
  // A file: request reads this file.
  HANDLE File = INVALID_HANDLE_VALUE;
  std::shared_ptr<TReader> Reader;
};

std::mutex gLock;
std::map<uint64_t, std::shared_ptr<THandle>> gHandles;
uint64_t gNextId = 1;

std::mutex gCaLock;
bool gCaLoaded = false;
bool gCaFileSet = false;

// Whether a CA file is to replace the system's store: the last SetInternetClientCaFile, else the
// environment's KALVENKA_CA_FILE.
bool CaFileSet() {
  std::lock_guard<std::mutex> lock(gCaLock);
  if (!gCaLoaded) {
    const wchar_t* env = ::_wgetenv(L"KALVENKA_CA_FILE");
    gCaFileSet = env != nullptr && *env != L'\0';
    gCaLoaded = true;
  }
  return gCaFileSet;
}

HINTERNET ToOurs(uint64_t id) { return reinterpret_cast<HINTERNET>(static_cast<uintptr_t>(id)); }

bool Fail(uint32_t code) {
  SetLastError(code);
  return false;
}

HINTERNET FailNull(uint32_t code) {
  SetLastError(code);
  return nullptr;
}

// The system's failure as ours (the numbers are the same).
uint32_t SystemError() {
  const DWORD error = ::GetLastError();
  return error == 0 ? static_cast<uint32_t>(ERROR_INTERNET_INTERNAL_ERROR) : error;
}

// The system handles of closed handles, taken under the lock and closed after it: the system's
// close may wait for a call still running on another thread, which must not hold up every other
// call of the client meanwhile.
class TSystemCloser {
 public:
  TSystemCloser() = default;
  TSystemCloser(const TSystemCloser&) = delete;
  TSystemCloser& operator=(const TSystemCloser&) = delete;
  ~TSystemCloser() {
    for (::HINTERNET handle : FInternet) ::InternetCloseHandle(handle);
    for (HANDLE file : FFiles) CloseHandle(file);
  }
  // Under gLock.
  void Take(THandle& handle) {
    if (handle.SystemClosed) return;
    handle.SystemClosed = true;
    if (handle.System) FInternet.push_back(handle.System);
    FInternet.insert(FInternet.end(), handle.Retired.begin(), handle.Retired.end());
    if (handle.File != INVALID_HANDLE_VALUE) FFiles.push_back(handle.File);
  }

 private:
  std::vector<::HINTERNET> FInternet;
  std::vector<HANDLE> FFiles;
};

uint32_t StallLimitMs(const THandle& handle);

// A failure after the stall limit ran out is a time-out, whatever the system called it (a bare
// WSAETIMEDOUT, or a connection it gave up as aborted).
DWORD StallError(DWORD error, const THandle& handle, std::chrono::steady_clock::time_point started) {
  if (error == 10060 /* WSAETIMEDOUT */) return ERROR_INTERNET_TIMEOUT;
  if (error == ERROR_INTERNET_CONNECTION_ABORTED &&
      std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(StallLimitMs(handle))) {
    return ERROR_INTERNET_TIMEOUT;
  }
  return error;
}

// Makes a request's sends and reads its body for its callers, until the request is closed. A
// system call counts as a call on the handle, so the system handle stays open while it runs;
// between calls a close takes the system handle at once (an FTP connection allows its next
// command only once the file before is closed).
void RunReader(std::shared_ptr<THandle> handle, std::shared_ptr<TReader> reader) {
  const bool http = handle->Type == INTERNET_HANDLE_TYPE_HTTP_REQUEST;
  bool flowing = false;
  int quick = 0;
  for (;;) {
    std::unique_lock<std::mutex> lock(reader->Lock);
    reader->Changed.wait(lock, [&] {
      return reader->Exit || reader->SendWanted ||
             (!reader->Ended &&
              (reader->Wanted || (flowing && reader->Count + kSystemReadMax <= kReadAhead)));
    });
    if (reader->Exit) break;
    const bool sending = reader->SendWanted;
    size_t at = 0, room = 0;
    if (sending) {
      reader->SendWanted = false;
    } else {
      reader->Wanted = false;
      if (reader->Count == 0) reader->Head = 0;
      // The free bytes after the caller's, up to the ring's end: one system read fills them.
      at = (reader->Head + reader->Count) % kReadAhead;
      room = std::min(kReadAhead - reader->Count, kReadAhead - at);
      room = std::min(room, http ? kSystemReadMax : kFtpReadMax);
    }
    reader->Busy = true;
    lock.unlock();
    {
      std::lock_guard<std::mutex> guard(gLock);
      if (handle->Closed) break;
      ++handle->Calls;
    }
    if (sending) {
      const auto started = std::chrono::steady_clock::now();
      const bool ok = ::HttpSendRequestW(handle->System, reader->Headers.empty() ? nullptr : reader->Headers.c_str(),
                                         static_cast<DWORD>(reader->Headers.size()),
                                         reader->Body.empty() ? nullptr : reader->Body.data(),
                                         static_cast<DWORD>(reader->Body.size())) != 0;
      const DWORD error = ok ? 0 : StallError(SystemError(), *handle, started);
      {
        TSystemCloser closer;
        std::lock_guard<std::mutex> guard(gLock);
        if (--handle->Calls == 0 && handle->Closed) closer.Take(*handle);
      }
      flowing = false;
      quick = 0;
      lock.lock();
      reader->Busy = false;
      reader->Head = reader->Count = 0;
      reader->Ended = false;
      reader->Ok = true;
      reader->Error = 0;
      reader->SendOk = ok;
      reader->SendError = error;
      reader->SendDone = true;
      reader->Changed.notify_all();
      continue;
    }
    DWORD got = 0;
    bool ok = true;
    DWORD error = 0;
    DWORD want = static_cast<DWORD>(room);
    const auto started = std::chrono::steady_clock::now();
    if (http) {
      // The system's read waits until the whole buffer is full; what is there already is the
      // caller's at once, so the read asks for no more than has arrived (the wait for the first
      // byte is the availability query's).
      DWORD available = 0;
      ok = ::InternetQueryDataAvailable(handle->System, &available, 0, 0) != 0;
      want = std::min(want, available);
    }
    if (ok && want > 0) {
      ok = ::InternetReadFile(handle->System, reader->Ring.get() + at, want, &got) != 0;
    }
    error = ok ? 0 : ::GetLastError();
    if (http) {
      const auto took = std::chrono::steady_clock::now() - started;
      quick = got >= kSystemBufferSize && took < kQuickRead ? quick + 1 : 0;
      flowing = quick >= 4;
    }
    if (!ok) error = StallError(error, *handle, started);
    {
      TSystemCloser closer;
      std::lock_guard<std::mutex> guard(gLock);
      if (--handle->Calls == 0 && handle->Closed) closer.Take(*handle);
    }
    lock.lock();
    reader->Busy = false;
    reader->Count += got;
    if (!ok) {
      reader->Ok = false;
      reader->Error = error == 0 ? static_cast<DWORD>(ERROR_INTERNET_INTERNAL_ERROR) : error;
    }
    if (!ok || got == 0) reader->Ended = true;
    reader->Changed.notify_all();
  }
  std::lock_guard<std::mutex> lock(reader->Lock);
  reader->Busy = false;
  reader->Changed.notify_all();
}

// The request's reader, started on first use; null once the request is closed.
std::shared_ptr<TReader> ReaderOf(const std::shared_ptr<THandle>& request) {
  std::lock_guard<std::mutex> lock(gLock);
  if (request->Closed) return nullptr;
  if (!request->Reader) {
    request->Reader = std::make_shared<TReader>();
    std::thread(RunReader, request, request->Reader).detach();
  }
  return request->Reader;
}

// A running call on a handle: keeps the handle's system handle open until it ends.
class TCall {
 public:
  explicit TCall(HINTERNET ours) {
    std::lock_guard<std::mutex> lock(gLock);
    const auto it = gHandles.find(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(ours)));
    if (it == gHandles.end()) return;
    FHandle = it->second;
    ++FHandle->Calls;
  }
  ~TCall() {
    if (!FHandle) return;
    TSystemCloser closer;
    std::lock_guard<std::mutex> lock(gLock);
    if (--FHandle->Calls == 0 && FHandle->Closed) closer.Take(*FHandle);
  }
  TCall(const TCall&) = delete;
  TCall& operator=(const TCall&) = delete;

  THandle* operator->() const { return FHandle.get(); }
  explicit operator bool() const { return FHandle != nullptr; }
  const std::shared_ptr<THandle>& Shared() const { return FHandle; }

 private:
  std::shared_ptr<THandle> FHandle;
};

HINTERNET Register(::HINTERNET system, uint32_t type, uint32_t flags,
                   const std::shared_ptr<THandle>& parent) {
  auto handle = std::make_shared<THandle>();
  handle->System = system;
  handle->Type = type;
  handle->Flags = flags;
  handle->Parent = parent;
  TSystemCloser closer;
  std::lock_guard<std::mutex> lock(gLock);
  if (parent && parent->Closed) {
    // The parent was closed while this handle was being made: it goes with it.
    handle->Closed = true;
    closer.Take(*handle);
    SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
    return nullptr;
  }
  handle->Id = gNextId++;
  if (parent) {
    handle->ConnectMs = parent->ConnectMs;
    handle->SendMs = parent->SendMs;
    handle->SendDataMs = parent->SendDataMs;
    handle->ReceiveMs = parent->ReceiveMs;
    handle->ReceiveDataMs = parent->ReceiveDataMs;
    handle->FtpResumeOffset = parent->FtpResumeOffset;
    parent->Children.push_back(handle);
  }
  gHandles.emplace(handle->Id, handle);
  return ToOurs(handle->Id);
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != text.npos; }
bool HasLineBreak(std::u16string_view text) { return text.find_first_of(u"\r\n") != text.npos; }

// A header block may end in one CR LF; any other line break would start a header of its own,
// and the line must read "Name: value" with a token name.
bool HeaderLineAllowed(std::string_view line) {
  if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") line.remove_suffix(2);
  httptext::THeader header;
  return !httptext::HasLineBreakOrNul(line) && httptext::ParseHeaderLine(line, header);
}

uint32_t Limit(uint32_t a, uint32_t b, uint32_t fallback) {
  if (a == 0) return b == 0 ? fallback : b;
  if (b == 0) return a;
  return std::min(a, b);
}

uint32_t StallLimitMs(const THandle& handle) {
  return Limit(handle.ReceiveMs, handle.ReceiveDataMs, GetInternetClientDefaultLimits().StallMs);
}

void ApplyLimits(const THandle& handle) {
  if (!handle.System) return;
  const InternetClientDefaultLimits defaults = GetInternetClientDefaultLimits();
  DWORD connect = handle.ConnectMs ? handle.ConnectMs : defaults.ConnectMs;
  DWORD send = Limit(handle.SendMs, handle.SendDataMs, defaults.StallMs);
  DWORD receive = StallLimitMs(handle);
  ::InternetSetOptionW(handle.System, 2 /* connect time-out */, &connect, sizeof connect);
  ::InternetSetOptionW(handle.System, 5 /* send time-out */, &send, sizeof send);
  ::InternetSetOptionW(handle.System, 6 /* receive time-out */, &receive, sizeof receive);
}

std::wstring Wide(const fw::String& text) { return std::wstring(text.begin(), text.end()); }

// The local path of a file: URL ("file:///C:/dir/a%20b.txt" or "file://C:\dir"), escapes
// decoded as UTF-8.
bool FilePathOfUrl(const fw::String& url, std::wstring& path) {
  fw::String rest = url.substr(5);
  if (rest.rfind(u"//", 0) == 0) {
    rest = rest.substr(2);
    const size_t slash = rest.find_first_of(u"/\\");
    const fw::String host = slash == fw::String::npos ? rest : rest.substr(0, slash);
    // "localhost" or nothing names this machine; a drive letter may stand where the host is.
    if (!host.empty() && host != u"localhost" && !(host.size() == 2 && host[1] == u':')) {
      path = L"\\\\" + Wide(rest);
    } else if (host.size() == 2 && host[1] == u':') {
      path = Wide(rest);
    } else {
      path = slash == fw::String::npos ? L"" : Wide(rest.substr(slash));
    }
  } else {
    path = Wide(rest);
  }
  if (path.size() >= 3 && (path[0] == L'/' || path[0] == L'\\') && path[2] == L':') path.erase(0, 1);
  const size_t query = path.find_first_of(L"?#");
  if (query != std::wstring::npos) path.resize(query);
  std::string bytes;
  for (size_t i = 0; i < path.size(); ++i) {
    auto hex = [](wchar_t c) -> int {
      if (c >= L'0' && c <= L'9') return c - L'0';
      if (c >= L'a' && c <= L'f') return c - L'a' + 10;
      if (c >= L'A' && c <= L'F') return c - L'A' + 10;
      return -1;
    };
    if (path[i] == L'%' && i + 2 < path.size() && hex(path[i + 1]) >= 0 && hex(path[i + 2]) >= 0) {
      bytes += static_cast<char>(hex(path[i + 1]) * 16 + hex(path[i + 2]));
      i += 2;
    } else {
      // Characters outside ASCII are kept as they are (written as UTF-8 here, read back below).
      const std::wstring one(1, path[i]);
      char utf8[8];
      const int n = WideCharToMultiByte(CP_UTF8, 0, one.c_str(), 1, utf8, sizeof utf8, nullptr, nullptr);
      bytes.append(utf8, n > 0 ? static_cast<size_t>(n) : 0);
    }
  }
  const int length = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring decoded(static_cast<size_t>(std::max(length, 0)), L'\0');
  if (length > 0) {
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), decoded.data(), length);
  }
  for (wchar_t& c : decoded) {
    if (c == L'/') c = L'\\';
  }
  path = decoded;
  return !path.empty();
}

// Remembers the body length a response announced, so that a body cut short is a failed read and
// not a complete one (the system takes a connection that ends early for the end of the body).
void NoteAnnouncedLength(THandle& handle) {
  char text[32];
  DWORD size = sizeof text - 1;
  int64_t announced = -1;
  DWORD status = 0, statusSize = sizeof status;
  const bool hasStatus = ::HttpQueryInfoA(handle.System, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER,
                                          &status, &statusSize, nullptr) != 0;
  const bool bodiless = handle.Method == "HEAD" || (hasStatus && (status < 200 || status == 204 || status == 304));
  if (!bodiless && ::HttpQueryInfoA(handle.System, HTTP_QUERY_CONTENT_LENGTH, text, &size, nullptr)) {
    text[std::min<DWORD>(size, sizeof text - 1)] = '\0';
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end != text && *end == '\0' && value >= 0) announced = value;
  }
  std::lock_guard<std::mutex> lock(gLock);
  handle.Announced = announced;
  handle.Received = 0;
}

// Whether the answer began with an HTTP status line. The system takes anything else for a
// headerless HTTP/0.9 answer and its bytes for a body, and a connection closed without a word for
// an answer with status 0; the client refuses both.
bool AnsweredWithStatusLine(THandle& handle) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (::HttpQueryInfoA(handle.System, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr) &&
      status < 100)
    return false;
  char version[32];
  size = sizeof version;
  if (!::HttpQueryInfoA(handle.System, HTTP_QUERY_VERSION, version, &size, nullptr)) return true;
  return std::string_view(version, std::min<DWORD>(size, sizeof version)) != "HTTP/0.9";
}

// The access type the system is asked for: the preconfigured one is direct while the system's
// proxy settings are turned off.
uint32_t SystemAccess(uint32_t accessType) {
  return accessType == INTERNET_OPEN_TYPE_PRECONFIG && !InternetClientUsesSystemProxy() ? INTERNET_OPEN_TYPE_DIRECT
                                                                                        : accessType;
}

class TWinInetClient : public TInternetClient {
 public:
  HINTERNET InternetOpenW(const fw::String& agent, uint32_t accessType, const fw::String& proxy,
                          const fw::String& proxyBypass, uint32_t flags) override {
    if (HasLineBreak(agent)) return FailNull(ERROR_INVALID_PARAMETER);
    const std::wstring a = Wide(agent), p = Wide(proxy), b = Wide(proxyBypass);
    const bool named = accessType == INTERNET_OPEN_TYPE_PROXY;
    // Only blocking calls: every call returns with its result.
    ::HINTERNET root = ::InternetOpenW(a.c_str(), SystemAccess(accessType), named && !p.empty() ? p.c_str() : nullptr,
                                       named && !b.empty() ? b.c_str() : nullptr,
                                       flags & ~INTERNET_FLAG_ASYNC);
    if (!root) return FailNull(SystemError());
    HINTERNET ours = Register(root, INTERNET_HANDLE_TYPE_INTERNET, flags, nullptr);
    if (ours) {
      std::lock_guard<std::mutex> lock(gLock);
      THandle& made = *gHandles[static_cast<uint64_t>(reinterpret_cast<uintptr_t>(ours))];
      made.Agent = a;
      made.OpenFlags = flags & ~INTERNET_FLAG_ASYNC;
    }
    return ours;
  }

  HINTERNET InternetConnectA(HINTERNET root, const fw::AnsiString& host, uint16_t port,
                             const fw::AnsiString& userName, const fw::AnsiString& password,
                             uint32_t service, uint32_t flags, uintptr_t context) override {
    TCall call(root);
    if (!call || call->Closed) return FailNull(ERROR_INVALID_HANDLE);
    if (call->Type != INTERNET_HANDLE_TYPE_INTERNET) return FailNull(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    if (service != INTERNET_SERVICE_HTTP && service != INTERNET_SERVICE_FTP) {
      return FailNull(ERROR_INVALID_PARAMETER);
    }
    if (port == 0) {
      port = service == INTERNET_SERVICE_FTP ? INTERNET_DEFAULT_FTP_PORT
             : (flags & INTERNET_FLAG_SECURE) ? INTERNET_DEFAULT_HTTPS_PORT
                                              : INTERNET_DEFAULT_HTTP_PORT;
    }
    ApplyLimits(*call.operator->());
    // FTP always goes passive, as the client's contract says.
    if (service == INTERNET_SERVICE_FTP) flags |= INTERNET_FLAG_PASSIVE;
    ::HINTERNET connection = ::InternetConnectA(
        call->System, host.c_str(), port, userName.empty() ? nullptr : userName.c_str(),
        password.empty() ? nullptr : password.c_str(), service, flags, context);
    if (!connection) return FailNull(SystemError());
    return Register(connection,
                    service == INTERNET_SERVICE_FTP ? INTERNET_HANDLE_TYPE_CONNECT_FTP
                                                    : INTERNET_HANDLE_TYPE_CONNECT_HTTP,
                    flags, call.Shared());
  }

  HINTERNET HttpOpenRequestA(HINTERNET connection, const fw::AnsiString& verb,
                             const fw::AnsiString& objectName, const fw::AnsiString& version,
                             const fw::AnsiString& referrer, const char* const* acceptTypes,
                             uint32_t flags, uintptr_t context) override {
    TCall call(connection);
    if (!call || call->Closed) return FailNull(ERROR_INVALID_HANDLE);
    if (call->Type != INTERNET_HANDLE_TYPE_CONNECT_HTTP) {
      return FailNull(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    }
    if ((!verb.empty() && !httptext::IsToken(verb)) || HasLineBreak(objectName) || HasLineBreak(version) ||
        HasLineBreak(referrer)) {
      return FailNull(ERROR_INVALID_PARAMETER);
    }
    if (acceptTypes) {
      for (const char* const* type = acceptTypes; *type; ++type) {
        if (HasLineBreak(*type)) return FailNull(ERROR_INVALID_PARAMETER);
      }
    }
    // TLS by the connection's or the request's flag; connections are kept alive, and the
    // system's cache is neither read nor written (the client has none). Nor is its cookie jar,
    // which would send one run's cookies with every later request, of this process or the next:
    // the caller sends the cookies it wants.
    const uint32_t systemFlags = flags | (call->Flags & INTERNET_FLAG_SECURE) |
                                 INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_CACHE_WRITE |
                                 INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI;
    ::HINTERNET request = ::HttpOpenRequestA(
        call->System, verb.empty() ? "GET" : verb.c_str(), httptext::EncodeTarget(objectName).c_str(),
        version.empty() ? nullptr : version.c_str(), referrer.empty() ? nullptr : referrer.c_str(),
        const_cast<const char**>(acceptTypes), systemFlags, context);
    if (!request) return FailNull(SystemError());
    HINTERNET ours = Register(request, INTERNET_HANDLE_TYPE_HTTP_REQUEST, systemFlags, call.Shared());
    if (ours) {
      std::lock_guard<std::mutex> lock(gLock);
      gHandles[static_cast<uint64_t>(reinterpret_cast<uintptr_t>(ours))]->Method = verb.empty() ? "GET" : verb;
    }
    return ours;
  }

  bool HttpAddRequestHeadersA(HINTERNET request, const fw::AnsiString& headers,
                              uint32_t modifiers) override {
    TCall call(request);
    if (!call || call->Closed) return Fail(ERROR_INVALID_HANDLE);
    if (call->Type != INTERNET_HANDLE_TYPE_HTTP_REQUEST) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    if (!HeaderLineAllowed(headers)) return Fail(ERROR_INVALID_PARAMETER);
    std::string_view line = headers;
    if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") line.remove_suffix(2);
    httptext::THeader header;
    httptext::ParseHeaderLine(line, header);
    std::lock_guard<std::mutex> lock(gLock);
    const uint32_t error = httptext::ApplyHeader(call->Headers, std::move(header), modifiers);
    return error == 0 ? true : Fail(error);
  }

  bool HttpSendRequestW(HINTERNET request, const fw::String& headers, const void* body,
                        uint32_t bodyLength) override {
    TCall call(request);
    if (!call || call->Closed) return Fail(ERROR_INVALID_HANDLE);
    if (call->Type != INTERNET_HANDLE_TYPE_HTTP_REQUEST) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    // Every line of the block must be a header line of its own.
    fw::String block = headers;
    while (block.size() >= 2 && block.substr(block.size() - 2) == u"\r\n") block.resize(block.size() - 2);
    size_t start = 0;
    while (start <= block.size()) {
      const size_t end = block.find(u"\r\n", start);
      const std::u16string_view line(block.data() + start,
                                     (end == fw::String::npos ? block.size() : end) - start);
      if (HasLineBreak(line)) return Fail(ERROR_INVALID_PARAMETER);
      if (!line.empty()) {
        std::string narrow;
        for (const char16_t c : line) narrow += c < 0x80 ? static_cast<char>(c) : '\x7f';
        if (!HeaderLineAllowed(narrow)) return Fail(ERROR_INVALID_PARAMETER);
      }
      if (end == fw::String::npos) break;
      start = end + 2;
    }
    if (bodyLength > 0 && body == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if ((call->Flags & INTERNET_FLAG_SECURE) && CaFileSet()) return Fail(ERROR_INTERNET_INVALID_CA);
    ApplyLimits(*call.operator->());
    // The added headers first, each unless the send names it too: the send's own win.
    fw::String all;
    {
      std::vector<httptext::THeader> own;
      httptext::SplitHeaderBlock(fw::ToAnsi(block), own);
      std::lock_guard<std::mutex> lock(gLock);
      for (const httptext::THeader& added : call->Headers) {
        const bool named = std::any_of(own.begin(), own.end(), [&](const httptext::THeader& h) {
          return httptext::SameName(h.Name, added.Name);
        });
        if (!named) all += fw::FromAnsi(added.Name + ": " + added.Value) + u"\r\n";
      }
    }
    if (!block.empty()) all += block + u"\r\n";
    // The send is made by the request's reader thread with its own copies of the headers and the
    // body, so a close from another thread ends the wait at once, as for reads. (A thread of its
    // own per send made the process hang at its exit under Wine in about one run in four.)
    const std::shared_ptr<TReader> reader = ReaderOf(call.Shared());
    if (!reader) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
    {
      std::unique_lock<std::mutex> lock(reader->Lock);
      reader->Headers = Wide(all);
      reader->Body.assign(bodyLength > 0 ? static_cast<const char*>(body) : "", bodyLength);
      reader->SendDone = false;
      reader->SendWanted = true;
      reader->Changed.notify_all();
      while (!reader->SendDone) {
        reader->Changed.wait_for(lock, kCloseCheck);
        if (call->Closed) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
      }
      if (!reader->SendOk) {
        return Fail(reader->SendError == 0 ? static_cast<uint32_t>(ERROR_INTERNET_INTERNAL_ERROR) : reader->SendError);
      }
    }
    if (call->Closed) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
    if (!AnsweredWithStatusLine(*call.operator->())) return Fail(ERROR_HTTP_INVALID_SERVER_RESPONSE);
    NoteAnnouncedLength(*call.operator->());
    return true;
  }

  bool HttpQueryInfoA(HINTERNET request, uint32_t infoLevel, void* buffer, uint32_t& length,
                      uint32_t* index) override {
    TCall call(request);
    if (!call || call->Closed) return Fail(ERROR_INVALID_HANDLE);
    if (call->Type != INTERNET_HANDLE_TYPE_HTTP_REQUEST) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    if (!buffer && length) return Fail(ERROR_INVALID_PARAMETER);
    DWORD size = length;
    DWORD position = index ? *index : 0;
    if (!::HttpQueryInfoA(call->System, infoLevel, buffer, &size, index ? &position : nullptr)) {
      const uint32_t error = SystemError();
      if (error == ERROR_INSUFFICIENT_BUFFER) length = size;
      return Fail(error);
    }
    length = size;
    if (index) *index = position;
    return true;
  }

  bool InternetQueryOptionA(HINTERNET handle, uint32_t option, void* buffer,
                            uint32_t& length) override {
    TCall call(handle);
    if (!call || call->Closed) return Fail(ERROR_INVALID_HANDLE);
    auto number = [&](uint32_t value) {
      if (length < 4 || !buffer) {
        length = 4;
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      }
      std::memcpy(buffer, &value, 4);
      length = 4;
      return true;
    };
    switch (option) {
      case INTERNET_OPTION_CONNECT_TIMEOUT:
        return number(call->ConnectMs);
      case INTERNET_OPTION_CONNECT_TIME:
        return number(call->ConnectMs / 1000);
      case INTERNET_OPTION_SEND_TIMEOUT:
        return number(call->SendMs);
      case INTERNET_OPTION_DATA_SEND_TIMEOUT:
        return number(call->SendDataMs);
      case INTERNET_OPTION_RECEIVE_TIMEOUT:
        return number(call->ReceiveMs);
      case INTERNET_OPTION_DATA_RECEIVE_TIMEOUT:
        return number(call->ReceiveDataMs);
      case INTERNET_OPTION_HANDLE_TYPE:
        return number(call->Type);
      case INTERNET_OPTION_FTP_RESUME_OFFSET: {
        const uint64_t offset = call->FtpResumeOffset;
        if (length < sizeof offset || !buffer) {
          length = sizeof offset;
          return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        std::memcpy(buffer, &offset, sizeof offset);
        length = sizeof offset;
        return true;
      }
      default:
        break;
    }
    if (!call->System) return Fail(ERROR_INTERNET_INVALID_OPTION);
    DWORD size = length;
    if (!::InternetQueryOptionA(call->System, option, buffer, &size)) {
      const uint32_t error = SystemError();
      if (error == ERROR_INSUFFICIENT_BUFFER) length = size;
      return Fail(error);
    }
    length = size;
    return true;
  }

  bool InternetSetOptionW(HINTERNET handle, uint32_t option, const void* buffer,
                          uint32_t length) override {
    TCall call(handle);
    if (!call || call->Closed) return Fail(ERROR_INVALID_HANDLE);
    uint32_t* limit = nullptr;
    uint32_t scale = 1;
    switch (option) {
      case INTERNET_OPTION_CONNECT_TIMEOUT: limit = &call->ConnectMs; break;
      case INTERNET_OPTION_CONNECT_TIME: limit = &call->ConnectMs; scale = 1000; break;
      case INTERNET_OPTION_SEND_TIMEOUT: limit = &call->SendMs; break;
      case INTERNET_OPTION_DATA_SEND_TIMEOUT: limit = &call->SendDataMs; break;
      case INTERNET_OPTION_RECEIVE_TIMEOUT: limit = &call->ReceiveMs; break;
      case INTERNET_OPTION_DATA_RECEIVE_TIMEOUT: limit = &call->ReceiveDataMs; break;
      case INTERNET_OPTION_HANDLE_TYPE: return Fail(ERROR_INTERNET_OPTION_NOT_SETTABLE);
      case INTERNET_OPTION_FTP_RESUME_OFFSET: {
        uint64_t offset = 0;
        if (!buffer || length != sizeof offset) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
        std::memcpy(&offset, buffer, sizeof offset);
        std::lock_guard<std::mutex> lock(gLock);
        call->FtpResumeOffset = offset;
        return true;
      }
      default: break;
    }
    if (limit) {
      if (!buffer || length != 4) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
      uint32_t value = 0;
      std::memcpy(&value, buffer, 4);
      std::lock_guard<std::mutex> lock(gLock);
      *limit = value * scale;
      return true;
    }
    if (!call->System) return Fail(ERROR_INTERNET_INVALID_OPTION);
    if (option == INTERNET_OPTION_CONNECT_RETRIES && (!buffer || length != 4)) {
      return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
    }
    // Proxy credentials are the given number of characters (a terminating NUL counted in them is
    // none of the text). The system's library reads up to a NUL, past the caller's text when it
    // does not end there, so it gets a copy that does; a NUL inside the text is refused.
    if (option == INTERNET_OPTION_PROXY_USERNAME || option == INTERNET_OPTION_PROXY_PASSWORD) {
      if (length > 0 && !buffer) return Fail(ERROR_INVALID_PARAMETER);
      const auto* chars = static_cast<const char16_t*>(buffer);
      std::wstring text(chars, chars + length);
      while (!text.empty() && text.back() == L'\0') text.pop_back();
      if (text.find(L'\0') != std::wstring::npos) return Fail(ERROR_INVALID_PARAMETER);
      if (!::InternetSetOptionW(call->System, option, text.data(), static_cast<DWORD>(text.size()))) {
        return Fail(SystemError());
      }
      return true;
    }
    // The proxy setting is ours with narrow texts, as the system's "A" structure. Not every
    // system takes it on an open root (Wine's does not): the root then gets a new system root
    // opened with it, for the connections made afterwards, as the option means.
    if (option == INTERNET_OPTION_PROXY) {
      if (!buffer || length != sizeof(INTERNET_PROXY_INFO)) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
      INTERNET_PROXY_INFO info;
      std::memcpy(&info, buffer, sizeof info);
      info.dwAccessType = SystemAccess(info.dwAccessType);
      if (::InternetSetOptionA(call->System, option, &info, length)) return true;
      if (call->Type != INTERNET_HANDLE_TYPE_INTERNET) return Fail(SystemError());
      const bool named = info.dwAccessType == INTERNET_OPEN_TYPE_PROXY && info.lpszProxy && *info.lpszProxy;
      ::HINTERNET root = ::InternetOpenA(
          fw::ToAnsi(std::u16string(call->Agent.begin(), call->Agent.end())).c_str(),
          named ? INTERNET_OPEN_TYPE_PROXY : info.dwAccessType, named ? info.lpszProxy : nullptr,
          named && info.lpszProxyBypass && *info.lpszProxyBypass ? info.lpszProxyBypass : nullptr,
          call->OpenFlags);
      if (!root) return Fail(SystemError());
      std::lock_guard<std::mutex> lock(gLock);
      call->Retired.push_back(call->System);
      call->System = root;
      return true;
    }
    if (!::InternetSetOptionW(call->System, option, const_cast<void*>(buffer), length)) {
      return Fail(SystemError());
    }
    return true;
  }

  bool InternetReadFile(HINTERNET handle, void* buffer, uint32_t size,
                        uint32_t& bytesRead) override {
    bytesRead = 0;
    TCall call(handle);
    if (!call || call->Closed) return Fail(ERROR_INVALID_HANDLE);
    if (size > 0 && !buffer) return Fail(ERROR_INVALID_PARAMETER);
    if (call->File != INVALID_HANDLE_VALUE) {
      DWORD read = 0;
      if (!ReadFile(call->File, buffer, size, &read, nullptr)) return Fail(ERROR_READ_FAULT);
      bytesRead = read;
      return true;
    }
    if (call->Type != INTERNET_HANDLE_TYPE_HTTP_REQUEST && call->Type != INTERNET_HANDLE_TYPE_FTP_FILE) {
      return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    }
    if (size == 0) return true;
    const std::shared_ptr<TReader> reader = ReaderOf(call.Shared());
    if (!reader) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
    uint32_t got = 0;
    {
      std::unique_lock<std::mutex> lock(reader->Lock);
      // The stall limit is the system's receive time-out on the request, set before it was sent.
      while (reader->Count == 0 && !reader->Ended) {
        if (!reader->Wanted && !reader->Busy) {
          reader->Wanted = true;
          reader->Changed.notify_all();
        }
        reader->Changed.wait_for(lock, kCloseCheck);
        if (call->Closed) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
      }
      if (call->Closed) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
      // What arrived before a failure is the caller's first; the failure comes with the next read.
      if (reader->Count == 0 && !reader->Ok) return Fail(reader->Error);
      auto* out = static_cast<char*>(buffer);
      while (got < size && reader->Count > 0) {
        const size_t part = std::min<size_t>({size - got, reader->Count, kReadAhead - reader->Head});
        std::memcpy(out + got, reader->Ring.get() + reader->Head, part);
        got += static_cast<uint32_t>(part);
        reader->Head = (reader->Head + part) % kReadAhead;
        reader->Count -= part;
      }
    }
    // The client's lock is never taken under a reader's: a close takes them the other way round.
    {
      std::lock_guard<std::mutex> guard(gLock);
      call->Received += got;
      if (got == 0 && call->Announced >= 0 && call->Received < static_cast<uint64_t>(call->Announced)) {
        return Fail(ERROR_INTERNET_CONNECTION_ABORTED);
      }
    }
    bytesRead = got;
    return true;
  }

  bool InternetGetLastResponseInfoW(uint32_t& error, char16_t* buffer, uint32_t& length) override {
    DWORD code = 0;
    DWORD size = length;
    if (!::InternetGetLastResponseInfoW(&code, reinterpret_cast<wchar_t*>(buffer), &size)) {
      const uint32_t failure = SystemError();
      if (failure == ERROR_INSUFFICIENT_BUFFER) length = size;
      return Fail(failure);
    }
    // An FTP server's reply ("550 No such file") is told with the server's code, as the contract
    // says; the system gives its own number for it.
    const std::u16string_view text(buffer ? buffer : u"", buffer ? std::min<DWORD>(size, length) : 0);
    if (text.size() >= 4 && text[3] == u' ' && std::all_of(text.begin(), text.begin() + 3, [](char16_t c) {
          return c >= u'0' && c <= u'9';
        })) {
      code = static_cast<DWORD>((text[0] - u'0') * 100 + (text[1] - u'0') * 10 + (text[2] - u'0'));
    }
    error = code;
    length = size;
    return true;
  }

  HINTERNET FtpFindFirstFileA(HINTERNET connection, const fw::AnsiString& path,
                              WIN32_FIND_DATAA& findData, uint32_t flags,
                              uintptr_t context) override {
    TCall call(connection);
    if (!call || call->Closed) return FailNull(ERROR_INVALID_HANDLE);
    if (call->Type != INTERNET_HANDLE_TYPE_CONNECT_FTP) return FailNull(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    if (HasLineBreak(path)) return FailNull(ERROR_INVALID_PARAMETER);
    ::WIN32_FIND_DATAA found = {};
    ::HINTERNET find = ::FtpFindFirstFileA(call->System, path.c_str(), &found,
                                           flags | INTERNET_FLAG_RELOAD, context);
    if (!find) return FailNull(SystemError());
    findData = WIN32_FIND_DATAA();
    findData.dwFileAttributes = found.dwFileAttributes;
    findData.ftCreationTime = {found.ftCreationTime.dwLowDateTime, found.ftCreationTime.dwHighDateTime};
    findData.ftLastAccessTime = {found.ftLastAccessTime.dwLowDateTime, found.ftLastAccessTime.dwHighDateTime};
    findData.ftLastWriteTime = {found.ftLastWriteTime.dwLowDateTime, found.ftLastWriteTime.dwHighDateTime};
    findData.nFileSizeHigh = found.nFileSizeHigh;
    findData.nFileSizeLow = found.nFileSizeLow;
    static_assert(sizeof findData.cFileName == sizeof found.cFileName);
    std::memcpy(findData.cFileName, found.cFileName, sizeof found.cFileName);
    return Register(find, INTERNET_HANDLE_TYPE_FTP_FIND, flags, call.Shared());
  }

  HINTERNET FtpOpenFileA(HINTERNET connection, const fw::AnsiString& path, uint32_t access,
                         uint32_t flags, uintptr_t context) override {
    TCall call(connection);
    if (!call || call->Closed) return FailNull(ERROR_INVALID_HANDLE);
    if (call->Type != INTERNET_HANDLE_TYPE_CONNECT_FTP) return FailNull(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    if (access != GENERIC_READ || HasLineBreak(path)) return FailNull(ERROR_INVALID_PARAMETER);
    ApplyLimits(*call.operator->());
    // A resumed file would need a REST right before the open's RETR, and the system's library has
    // no open that takes one. Its FtpCommand is no way either: Wine's sends the command, takes
    // no reply and fails, so every later reply on the connection is one behind, and a restart the
    // server took would make the file start later than the client says. So the file is fetched
    // whole, and its handle says it started at 0 (the caller then writes it whole).
    ::HINTERNET file = ::FtpOpenFileA(call->System, path.c_str(), GENERIC_READ,
                                      flags | INTERNET_FLAG_RELOAD, context);
    if (!file) return FailNull(SystemError());
    HINTERNET ours = Register(file, INTERNET_HANDLE_TYPE_FTP_FILE, flags, call.Shared());
    if (ours) {
      std::lock_guard<std::mutex> lock(gLock);
      gHandles[static_cast<uint64_t>(reinterpret_cast<uintptr_t>(ours))]->FtpResumeOffset = 0;
    }
    return ours;
  }

  HINTERNET InternetOpenUrlW(HINTERNET root, const fw::String& url, const fw::String& headers,
                             uint32_t flags, uintptr_t context) override {
    TCall call(root);
    if (!call || call->Closed) return FailNull(ERROR_INVALID_HANDLE);
    if (call->Type != INTERNET_HANDLE_TYPE_INTERNET) return FailNull(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    if (HasLineBreak(url)) return FailNull(ERROR_INVALID_PARAMETER);
    const size_t colon = url.find(u':');
    fw::String scheme = colon == fw::String::npos ? fw::String() : url.substr(0, colon);
    for (char16_t& c : scheme) {
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    if (scheme == u"file") {
      std::wstring path;
      if (!FilePathOfUrl(url, path)) return FailNull(ERROR_INTERNET_INVALID_URL);
      HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return FailNull(error == ERROR_PATH_NOT_FOUND ? static_cast<uint32_t>(ERROR_FILE_NOT_FOUND) : error);
      }
      HINTERNET ours = Register(nullptr, INTERNET_HANDLE_TYPE_FILE_REQUEST, flags, call.Shared());
      if (!ours) {
        CloseHandle(file);
        return nullptr;
      }
      std::lock_guard<std::mutex> lock(gLock);
      gHandles[static_cast<uint64_t>(reinterpret_cast<uintptr_t>(ours))]->File = file;
      return ours;
    }
    if (scheme != u"http" && scheme != u"https" && scheme != u"ftp") {
      return FailNull(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    }
    if (scheme == u"https" && CaFileSet()) return FailNull(ERROR_INTERNET_INVALID_CA);
    // Header lines are checked as for a request of our own.
    for (size_t start = 0; start < headers.size();) {
      size_t end = headers.find(u"\r\n", start);
      if (end == fw::String::npos) end = headers.size();
      if (HasLineBreak(std::u16string_view(headers).substr(start, end - start))) {
        return FailNull(ERROR_INVALID_PARAMETER);
      }
      start = end + 2;
    }
    ApplyLimits(*call.operator->());
    const std::wstring u = Wide(url), h = Wide(headers);
    ::HINTERNET request = ::InternetOpenUrlW(
        call->System, u.c_str(), h.empty() ? nullptr : h.c_str(), static_cast<DWORD>(h.size()),
        flags | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES |
            INTERNET_FLAG_NO_UI | (scheme == u"ftp" ? INTERNET_FLAG_PASSIVE : 0),
        context);
    if (!request) return FailNull(call->Closed ? static_cast<uint32_t>(ERROR_INTERNET_OPERATION_CANCELLED) : SystemError());
    HINTERNET ours = Register(request, scheme == u"ftp" ? INTERNET_HANDLE_TYPE_FTP_FILE : INTERNET_HANDLE_TYPE_HTTP_REQUEST,
                              flags, call.Shared());
    if (ours) {
      std::shared_ptr<THandle> made;
      {
        // No REST went before this open: its transfer starts at 0.
        std::lock_guard<std::mutex> lock(gLock);
        made = gHandles[static_cast<uint64_t>(reinterpret_cast<uintptr_t>(ours))];
        made->FtpResumeOffset = 0;
        made->Method = "GET";
      }
      if (scheme != u"ftp") {
        if (!AnsweredWithStatusLine(*made)) {
          InternetCloseHandle(ours);
          return FailNull(ERROR_HTTP_INVALID_SERVER_RESPONSE);
        }
        NoteAnnouncedLength(*made);
      }
    }
    return ours;
  }

  bool InternetCloseHandle(HINTERNET handle) override {
    std::vector<std::shared_ptr<THandle>> closing;
    TSystemCloser closer;
    std::lock_guard<std::mutex> lock(gLock);
    const auto it = gHandles.find(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle)));
    if (it == gHandles.end()) return Fail(ERROR_INVALID_HANDLE);
    // The handle and everything under it, children first, so the system closes nothing twice.
    std::vector<std::shared_ptr<THandle>> pending{it->second};
    while (!pending.empty()) {
      std::shared_ptr<THandle> next = pending.back();
      pending.pop_back();
      closing.push_back(next);
      for (const auto& child : next->Children) {
        if (auto alive = child.lock()) pending.push_back(alive);
      }
    }
    for (auto c = closing.rbegin(); c != closing.rend(); ++c) {
      THandle& h = **c;
      if (h.Closed) continue;
      h.Closed = true;
      gHandles.erase(h.Id);
      if (h.Reader) {
        std::lock_guard<std::mutex> guard(h.Reader->Lock);
        h.Reader->Exit = true;
        h.Reader->Changed.notify_all();
      }
      if (h.Calls == 0) closer.Take(h);
    }
    return true;
  }

  bool InternetGetConnectedState(uint32_t* flags, uint32_t) override {
    DWORD state = 0;
    const bool online = ::InternetGetConnectedState(&state, 0) != 0;
    if (flags) *flags = state;
    // "Offline" is only believed when the system says so; otherwise it cannot tell.
    return online || (state & INTERNET_CONNECTION_OFFLINE) == 0;
  }
};

}  // namespace

void SetInternetClientCaFile(const fw::String& path) {
  std::lock_guard<std::mutex> lock(gCaLock);
  gCaFileSet = !path.empty();
  gCaLoaded = true;
}

std::shared_ptr<TInternetClient> CreateSystemInternetClient() {
  return std::make_shared<TWinInetClient>();
}

}  // namespace kal::platform
