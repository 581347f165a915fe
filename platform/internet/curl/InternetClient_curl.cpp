// The internet client on libcurl.
//
// Every request owns one easy handle that runs on a multi handle on the thread that calls into
// the request (sending waits for the response header, each read pulls what the caller asks
// for). Only the calling thread touches curl; another thread that closes a handle only marks it
// and wakes the poll, and the calling thread frees the curl objects on its way out. Handle
// objects are reference counted, so a close that races a call never frees what the call uses.

#include <curl/curl.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/internet/InternetClient.h"
#include "platform/internet/InternetClientErrors.h"
#include "platform/internet/InternetUrl.h"

namespace kal::platform {

namespace {

using fw::AnsiString;
using fw::String;
using Clock = std::chrono::steady_clock;

// The caller reads in blocks of this size; the receive buffer holds a few of them before the
// transfer is paused, so memory stays bounded whatever the body's size.
constexpr size_t kBlockSize = 16384;
constexpr size_t kPauseThreshold = 8 * kBlockSize;
constexpr long kCurlBufferSize = 64 * 1024;
// The longest a poll sleeps before the stall limits are looked at again. A close from another
// thread does not wait for it: it wakes the poll at once.
constexpr int kPollSliceMs = 100;
constexpr long kMaxRedirects = 20;

bool Fail(uint32_t code) {
  SetLastError(code);
  return false;
}

std::nullptr_t FailNull(uint32_t code) {
  SetLastError(code);
  return nullptr;
}

// Sets the last error and yields an empty pointer of whatever type the caller returns.
struct Missing {
  explicit Missing(uint32_t code) { SetLastError(code); }
  template <typename T>
  operator std::shared_ptr<T>() const { return nullptr; }
};

// ---------------------------------------------------------------------------------------------
// Text checks that keep caller text from splitting or smuggling protocol lines.

bool HasLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool IsTokenChar(unsigned char c) {
  if (c <= 32 || c >= 127) return false;
  return std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return IsTokenChar(static_cast<unsigned char>(c)); });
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

struct THeader {
  std::string Name;
  std::string Value;
};

// "Name: value" with a token name; the value may be empty. Line breaks were refused before.
bool ParseHeaderLine(std::string_view line, THeader& header) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view name = line.substr(0, colon);
  if (!IsToken(name)) return false;
  header.Name = std::string(name);
  header.Value = std::string(TrimBlanks(line.substr(colon + 1)));
  return true;
}

// Percent-encodes what may not stand in a request target as it is: controls, blanks, "#" (which
// would cut the target short) and every byte outside ASCII. The rest is the caller's text.
std::string EncodeTarget(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 32 || c >= 127 || c == '#') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// For FTP paths, where "?" and "#" are ordinary characters of a file name.
std::string EncodeFtpPath(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::strchr("-._~/!$&'()*+,;=:@", c) != nullptr;
    if (plain && c != 0) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string HostForUrl(const std::string& host) {
  if (host.find(':') != std::string::npos && host.front() != '[') return "[" + host + "]";
  return host;
}

// ---------------------------------------------------------------------------------------------
// Process-wide state.

std::mutex gCaLock;
bool gCaLoaded = false;
std::string gCaFile;

std::string CaFile() {
  std::lock_guard<std::mutex> lock(gCaLock);
  if (!gCaLoaded) {
    const char* env = std::getenv("KALVENKA_CA_FILE");
    if (env) gCaFile = env;
    gCaLoaded = true;
  }
  return gCaFile;
}

// The server's last reply (or a refused certificate's description), per thread as the platform
// keeps it.
struct TLastResponse {
  uint32_t Code = 0;
  std::string Text;
};
thread_local TLastResponse tLastResponse;

// ---------------------------------------------------------------------------------------------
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
  String ProxyUserName;
  String ProxyPassword;
  std::string Agent;
};

uint32_t SmallerLimit(uint32_t a, uint32_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

// The proxy entry of a list for a scheme: "scheme=host:port" entries win over plain ones.
std::string ProxyForScheme(const std::string& list, std::string_view scheme) {
  std::string plain;
  size_t i = 0;
  while (i < list.size()) {
    size_t end = list.find_first_of(" ;", i);
    if (end == std::string::npos) end = list.size();
    std::string entry = list.substr(i, end - i);
    i = end + 1;
    if (entry.empty()) continue;
    size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      if (plain.empty()) plain = entry;
    } else if (SameName(std::string_view(entry).substr(0, eq), scheme)) {
      return entry.substr(eq + 1);
    }
  }
  return plain;
}

// The bypass list in libcurl's form: comma-separated names, "*.domain" as ".domain".
std::string BypassForCurl(const std::string& list) {
  std::string out;
  size_t i = 0;
  while (i < list.size()) {
    size_t end = list.find_first_of(" ;,", i);
    if (end == std::string::npos) end = list.size();
    std::string entry = list.substr(i, end - i);
    i = end + 1;
    if (entry.empty()) continue;
    if (entry == "<local>") entry = "localhost,127.0.0.1,::1";
    else if (entry.rfind("*.", 0) == 0) entry = entry.substr(1);
    else if (entry == "*") entry = "*";
    if (!out.empty()) out += ',';
    out += entry;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// A multi handle shared by the requests of one connection, so that they reuse its connections.
// Its lock covers every curl call on the multi and on the easy handles in it.

class TCurlMulti {
 public:
  TCurlMulti() : FMulti(curl_multi_init()) {}
  ~TCurlMulti() {
    if (FMulti) curl_multi_cleanup(FMulti);
  }
  TCurlMulti(const TCurlMulti&) = delete;
  TCurlMulti& operator=(const TCurlMulti&) = delete;

  CURLM* Multi() const { return FMulti; }
  std::mutex& Lock() { return FLock; }
  // Safe from any thread while the object lives.
  void Wake() {
    if (FMulti) curl_multi_wakeup(FMulti);
  }

 private:
  CURLM* FMulti;
  std::mutex FLock;
};

// ---------------------------------------------------------------------------------------------
// Handles.

class THandle : public std::enable_shared_from_this<THandle> {
 public:
  THandle(uint32_t type, std::shared_ptr<THandle> parent) : FType(type), FParent(std::move(parent)) {
    if (FParent) FOptions = FParent->Options();
  }
  virtual ~THandle() = default;

  uint32_t Type() const { return FType; }
  HINTERNET Id() const { return FId; }
  void SetId(HINTERNET id) { FId = id; }
  const std::shared_ptr<THandle>& Parent() const { return FParent; }

  TOptions Options() {
    std::lock_guard<std::mutex> lock(FOptionsLock);
    return FOptions;
  }
  template <typename F>
  void ChangeOptions(F change) {
    std::lock_guard<std::mutex> lock(FOptionsLock);
    change(FOptions);
  }

  bool Cancelled() const { return FCancelled.load(std::memory_order_acquire); }

  // A call on the handle runs between Enter and Leave; a close meanwhile defers the release of
  // the handle's resources to Leave, on the calling thread.
  bool Enter() {
    std::lock_guard<std::mutex> lock(FStateLock);
    if (FClosed) return false;
    ++FInCall;
    return true;
  }
  void Leave() {
    bool release = false;
    {
      std::lock_guard<std::mutex> lock(FStateLock);
      release = --FInCall == 0 && FClosed && !FReleased;
      if (release) FReleased = true;
    }
    if (release) Release();
  }

  // Adds a handle made under this one; fails when this one is closed already.
  bool AddChild(const std::shared_ptr<THandle>& child) {
    std::lock_guard<std::mutex> lock(FStateLock);
    if (FClosed) return false;
    std::erase_if(FChildren, [](const std::weak_ptr<THandle>& w) { return w.expired(); });
    FChildren.push_back(child);
    return true;
  }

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
  HINTERNET Add(const std::shared_ptr<THandle>& handle) {
    std::lock_guard<std::mutex> lock(FLock);
    FNext += 4;
    HINTERNET id = reinterpret_cast<HINTERNET>(FNext);
    handle->SetId(id);
    FHandles.emplace(FNext, handle);
    return id;
  }
  std::shared_ptr<THandle> Find(HINTERNET id) {
    std::lock_guard<std::mutex> lock(FLock);
    auto it = FHandles.find(reinterpret_cast<uintptr_t>(id));
    return it == FHandles.end() ? nullptr : it->second;
  }
  std::shared_ptr<THandle> Remove(HINTERNET id) {
    std::lock_guard<std::mutex> lock(FLock);
    auto it = FHandles.find(reinterpret_cast<uintptr_t>(id));
    if (it == FHandles.end()) return nullptr;
    std::shared_ptr<THandle> handle = std::move(it->second);
    FHandles.erase(it);
    return handle;
  }

 private:
  std::mutex FLock;
  uintptr_t FNext = 0x10000;
  std::unordered_map<uintptr_t, std::shared_ptr<THandle>> FHandles;
};

THandleTable& Handles() {
  static THandleTable* table = new THandleTable();  // outlives every static destructor
  return *table;
}

void THandle::CloseTree() {
  std::vector<std::weak_ptr<THandle>> children;
  bool release = false;
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    if (FClosed) return;
    FClosed = true;
    FCancelled.store(true, std::memory_order_release);
    children.swap(FChildren);
    release = FInCall == 0;
    if (release) FReleased = true;
  }
  for (auto& weak : children) {
    if (auto child = weak.lock()) {
      if (child->Id()) Handles().Remove(child->Id());
      child->CloseTree();
    }
  }
  if (release) Release();
  else Wake();
}

// Holds a handle inside a call. Fails cleanly when the handle is closed.
class TCall {
 public:
  explicit TCall(std::shared_ptr<THandle> handle) : FHandle(std::move(handle)) {
    FEntered = FHandle && FHandle->Enter();
  }
  ~TCall() {
    if (FEntered) FHandle->Leave();
  }
  explicit operator bool() const { return FEntered; }

 private:
  std::shared_ptr<THandle> FHandle;
  bool FEntered = false;
};

// Registers a new handle under `parent`; null when the parent was closed meanwhile.
HINTERNET Register(const std::shared_ptr<THandle>& handle, const std::shared_ptr<THandle>& parent) {
  HINTERNET id = Handles().Add(handle);
  if (parent && !parent->AddChild(handle)) {
    Handles().Remove(id);
    handle->CloseTree();
    return FailNull(ERROR_INTERNET_OPERATION_CANCELLED);
  }
  return id;
}

class TRoot : public THandle {
 public:
  TRoot() : THandle(INTERNET_HANDLE_TYPE_INTERNET, nullptr) {}
};

class TConnection : public THandle {
 public:
  TConnection(std::shared_ptr<THandle> root, uint32_t service, std::string host, uint16_t port,
              std::string user, std::string password, uint32_t flags)
      : THandle(service == INTERNET_SERVICE_FTP ? INTERNET_HANDLE_TYPE_CONNECT_FTP
                                                : INTERNET_HANDLE_TYPE_CONNECT_HTTP,
                std::move(root)),
        Host(std::move(host)), Port(port), User(std::move(user)), Password(std::move(password)),
        Flags(flags), Multi(std::make_shared<TCurlMulti>()) {}

  const std::string Host;
  const uint16_t Port;
  const std::string User;
  const std::string Password;
  const uint32_t Flags;

  std::shared_ptr<TCurlMulti> SharedMulti() {
    std::lock_guard<std::mutex> lock(FMultiLock);
    return Multi;
  }

 protected:
  void Release() override {
    std::shared_ptr<TCurlMulti> multi;
    std::lock_guard<std::mutex> lock(FMultiLock);
    multi.swap(Multi);  // the last owner (a request, or this) frees it
  }
  void Wake() override {
    if (auto multi = SharedMulti()) multi->Wake();
  }

 private:
  std::mutex FMultiLock;
  std::shared_ptr<TCurlMulti> Multi;
};

class TFtpFind : public THandle {
 public:
  explicit TFtpFind(std::shared_ptr<THandle> connection)
      : THandle(INTERNET_HANDLE_TYPE_FTP_FIND, std::move(connection)) {}
};

// ---------------------------------------------------------------------------------------------
// One transfer on an easy handle: an HTTP request, an FTP file, or an FTP probe (login, size and
// time of a file).

enum TTransferKind : uint8_t { tkHttp, tkFtpFile, tkFtpProbe };

class TTransfer {
 public:
  TTransfer(TTransferKind kind, std::shared_ptr<TCurlMulti> multi)
      : FKind(kind), FMulti(std::move(multi)), FEasy(curl_easy_init()) {
    FErrorText[0] = 0;
  }
  ~TTransfer() { Free(); }
  TTransfer(const TTransfer&) = delete;
  TTransfer& operator=(const TTransfer&) = delete;

  CURL* Easy() const { return FEasy; }
  TCurlMulti& Multi() const { return *FMulti; }
  TTransferKind Kind() const { return FKind; }

  // Options every transfer shares. Called under the multi's lock.
  void SetCommon(const TOptions& options, std::string_view scheme) {
    curl_easy_setopt(FEasy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(FEasy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(FEasy, CURLOPT_ERRORBUFFER, FErrorText);
    curl_easy_setopt(FEasy, CURLOPT_HEADERFUNCTION, &TTransfer::HeaderCallback);
    curl_easy_setopt(FEasy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(FEasy, CURLOPT_WRITEFUNCTION, &TTransfer::WriteCallback);
    curl_easy_setopt(FEasy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(FEasy, CURLOPT_PREREQFUNCTION, &TTransfer::ConnectedCallback);
    curl_easy_setopt(FEasy, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(FEasy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(FEasy, CURLOPT_XFERINFOFUNCTION, &TTransfer::ProgressCallback);
    curl_easy_setopt(FEasy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(FEasy, CURLOPT_BUFFERSIZE, kCurlBufferSize);
    curl_easy_setopt(FEasy, CURLOPT_CONNECTTIMEOUT_MS,
                     options.ConnectTimeoutMs ? static_cast<long>(options.ConnectTimeoutMs) : 0x7fffffffL);
    std::string ca = CaFile();
    if (!ca.empty()) {
      curl_easy_setopt(FEasy, CURLOPT_CAINFO, ca.c_str());
      curl_easy_setopt(FEasy, CURLOPT_CAPATH, nullptr);
    }
    if (!options.Agent.empty()) curl_easy_setopt(FEasy, CURLOPT_USERAGENT, options.Agent.c_str());
    switch (options.ProxyAccess) {
      case INTERNET_OPEN_TYPE_DIRECT:
        curl_easy_setopt(FEasy, CURLOPT_PROXY, "");
        break;
      case INTERNET_OPEN_TYPE_PROXY: {
        std::string proxy = ProxyForScheme(options.ProxyList, scheme);
        curl_easy_setopt(FEasy, CURLOPT_PROXY, proxy.c_str());
        std::string bypass = BypassForCurl(options.ProxyBypass);
        if (!bypass.empty()) curl_easy_setopt(FEasy, CURLOPT_NOPROXY, bypass.c_str());
        break;
      }
      default:
        break;  // libcurl reads the proxy environment variables itself
    }
    if (!options.ProxyUserName.empty()) {
      std::string user = fw::ToAnsi(options.ProxyUserName);
      curl_easy_setopt(FEasy, CURLOPT_PROXYUSERNAME, user.c_str());
    }
    if (!options.ProxyPassword.empty()) {
      std::string password = fw::ToAnsi(options.ProxyPassword);
      curl_easy_setopt(FEasy, CURLOPT_PROXYPASSWORD, password.c_str());
    }
    FSendStallMs = SmallerLimit(options.SendTimeoutMs, options.DataSendTimeoutMs);
    FReceiveStallMs = SmallerLimit(options.ReceiveTimeoutMs, options.DataReceiveTimeoutMs);
    FRetries = options.ConnectRetries;
  }

  void SetFollowRedirects(bool follow) {
    FFollow = follow;
    curl_easy_setopt(FEasy, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(FEasy, CURLOPT_MAXREDIRS, kMaxRedirects);
  }

  // Starts the transfer and runs it until `ready` holds for it. Returns 0, or the error code
  // for a close, a stall or a failure before `ready`. Called under the multi's lock.
  template <typename Ready>
  uint32_t Start(const THandle& owner, Ready ready) {
    for (uint32_t attempt = 0;; ++attempt) {
      ResetResponse();
      if (curl_multi_add_handle(FMulti->Multi(), FEasy) != CURLM_OK) return ERROR_INTERNET_INTERNAL_ERROR;
      FAdded = true;
      uint32_t code = Run(owner, ready);
      if (code) return code;
      // A refused connection is tried again as the retry option says; nothing was sent yet.
      if (FDone && FResult == CURLE_COULDNT_CONNECT && attempt < FRetries && !FHeaderStarted) {
        curl_multi_remove_handle(FMulti->Multi(), FEasy);
        FAdded = false;
        continue;
      }
      return 0;
    }
  }

  // Runs the multi until `ready` holds, the transfer ends, it stalls past its limit or the owner
  // is closed. Called under the multi's lock.
  template <typename Ready>
  uint32_t Run(const THandle& owner, Ready ready) {
    for (;;) {
      if (owner.Cancelled()) return ERROR_INTERNET_OPERATION_CANCELLED;
      int running = 0;
      if (curl_multi_perform(FMulti->Multi(), &running) != CURLM_OK) return ERROR_INTERNET_INTERNAL_ERROR;
      CollectResults(FMulti->Multi());
      if (ready() || FDone) return 0;
      if (owner.Cancelled()) return ERROR_INTERNET_OPERATION_CANCELLED;
      uint32_t limit = FConnected && !FHeaderStarted && FSendStallMs ? FSendStallMs : FReceiveStallMs;
      if (FConnected && !FHeaderStarted && FSendStallMs && FReceiveStallMs)
        limit = std::max(FSendStallMs, FReceiveStallMs);
      if (FConnected && limit) {
        auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - FLastActivity);
        if (idle.count() >= limit) return ERROR_INTERNET_TIMEOUT;
      }
      curl_multi_poll(FMulti->Multi(), nullptr, 0, kPollSliceMs, nullptr);
    }
  }

  // Hands finished transfers their results; another transfer of the same multi may be among them.
  static void CollectResults(CURLM* multi) {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      TTransfer* transfer = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
      if (transfer) {
        transfer->FDone = true;
        transfer->FResult = message->data.result;
      }
    }
  }

  // The error number of a finished transfer; also records what the platform's last response
  // info reports on this thread.
  uint32_t FailureCode() {
    long verify = 0;
    if (FResult == CURLE_PEER_FAILED_VERIFICATION)
      curl_easy_getinfo(FEasy, CURLINFO_SSL_VERIFYRESULT, &verify);
    uint32_t code = InternetErrorFromCurl(FResult, verify);
    if (IsServerReplyError(FResult) || (code == ERROR_INTERNET_LOGIN_FAILURE && FReplyCode >= 400)) {
      if (FReplyCode >= 400) {
        // The server's own words describe the failure best.
        tLastResponse.Code = FReplyCode;
        tLastResponse.Text = FReplyText;
        return code;
      }
      code = ERROR_INTERNET_ITEM_NOT_FOUND;  // a refusal without a reply to show
    }
    tLastResponse.Code = code;
    tLastResponse.Text = FErrorText[0] ? FErrorText : curl_easy_strerror(FResult);
    return code;
  }

  // Copies up to `size` buffered body bytes; resumes a paused transfer when room comes free.
  uint32_t TakeBody(char* out, uint32_t size) {
    size_t available = FBody.size() - FBodyHead;
    size_t n = std::min<size_t>(available, size);
    std::memcpy(out, FBody.data() + FBodyHead, n);
    FBodyHead += n;
    if (FBodyHead == FBody.size()) {
      FBody.clear();
      FBodyHead = 0;
    }
    if (FPaused && FBody.size() - FBodyHead < kPauseThreshold) {
      FPaused = false;
      curl_easy_pause(FEasy, CURLPAUSE_CONT);  // may deliver held data right here
    }
    return static_cast<uint32_t>(n);
  }

  bool HasBody() const { return FBody.size() > FBodyHead; }

  // While a read waits, the body goes straight into the reader's buffer.
  void BeginDirect(char* out, size_t room) {
    FDirect = out;
    FDirectRoom = room;
    FDirectFilled = 0;
  }
  size_t DirectFilled() const { return FDirectFilled; }
  size_t EndDirect() {
    FDirect = nullptr;
    return FDirectFilled;
  }
  bool Done() const { return FDone; }
  CURLcode Result() const { return FResult; }
  bool HeadersReady() const { return FHeadersReady; }
  bool FtpStarted() const { return FFtpStarted; }
  uint32_t ReceiveStallMs() const { return FReceiveStallMs; }
  const std::vector<std::string>& HeaderLines() const { return FLines; }
  int StatusCode() const { return FStatus; }

  // Frees the curl objects. Called under the multi's lock (or when nobody else can reach them).
  void Free() {
    if (!FEasy) return;
    if (FAdded) curl_multi_remove_handle(FMulti->Multi(), FEasy);
    FAdded = false;
    curl_easy_cleanup(FEasy);
    FEasy = nullptr;
    if (FHeaderList) curl_slist_free_all(FHeaderList);
    FHeaderList = nullptr;
  }

  curl_slist* FHeaderList = nullptr;
  std::string FUrl;
  std::vector<char> FRequestBody;

 private:
  void ResetResponse() {
    FLines.clear();
    FStatus = 0;
    FBlockDone = false;
    FAwaitingRedirect = false;
    FHeadersReady = false;
    FHeaderStarted = false;
    FFtpStarted = false;
    FDone = false;
    FResult = CURLE_OK;
    FBody.clear();
    FBodyHead = 0;
    FPaused = false;
    FConnected = false;
    FErrorText[0] = 0;
    FLastActivity = Clock::now();
  }

  void OnHttpHeaderLine(std::string_view line) {
    FHeaderStarted = true;
    if (line.rfind("HTTP/", 0) == 0 && (FBlockDone || FLines.empty() || FAwaitingRedirect)) {
      // The status line of a new response: an interim one or a redirect went before.
      FLines.clear();
      FBlockDone = false;
      FAwaitingRedirect = false;
      FHeadersReady = false;
    }
    if (FBlockDone) return;  // trailers after a chunked body
    if (!line.empty()) {
      FLines.emplace_back(line);
      return;
    }
    if (FLines.empty()) return;
    FBlockDone = true;
    FStatus = ParseStatus(FLines.front());
    if (FStatus >= 100 && FStatus < 200) {
      FLines.clear();
      FBlockDone = false;
      return;
    }
    bool redirect = FStatus == 301 || FStatus == 302 || FStatus == 303 || FStatus == 307 || FStatus == 308;
    if (FFollow && redirect && HasHeader("Location")) {
      FAwaitingRedirect = true;
      return;
    }
    FHeadersReady = true;
  }

  void OnFtpReplyLine(std::string_view line) {
    // A reply is "ddd text", or lines from "ddd-" to "ddd text" for one of several lines.
    bool numbered = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                    std::isdigit(static_cast<unsigned char>(line[1])) &&
                    std::isdigit(static_cast<unsigned char>(line[2])) &&
                    (line.size() == 3 || line[3] == ' ' || line[3] == '-');
    if (!FInMultiLineReply) {
      if (!numbered) return;  // libcurl's own pseudo header lines
      FReplyText.assign(line);
      FInMultiLineReply = line.size() > 3 && line[3] == '-';
    } else {
      FReplyText += "\r\n";
      FReplyText.append(line);
      if (numbered && line[3] != '-' && line.substr(0, 3) == std::string_view(FReplyText).substr(0, 3))
        FInMultiLineReply = false;
    }
    if (!FInMultiLineReply) {
      FReplyCode = static_cast<uint32_t>(std::atoi(FReplyText.substr(0, 3).c_str()));
      if (FReplyCode == 150 || FReplyCode == 125) FFtpStarted = true;
    }
  }

  static int ParseStatus(const std::string& statusLine) {
    size_t space = statusLine.find(' ');
    if (space == std::string::npos) return 0;
    return std::atoi(statusLine.c_str() + space + 1);
  }

  bool HasHeader(std::string_view name) const {
    for (size_t i = 1; i < FLines.size(); ++i) {
      THeader header;
      if (ParseHeaderLine(FLines[i], header) && SameName(header.Name, name)) return true;
    }
    return false;
  }

  static size_t HeaderCallback(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<TTransfer*>(user);
    size_t total = size * count;
    std::string_view line(data, total);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    self->FLastActivity = Clock::now();
    if (self->FKind == tkHttp) self->OnHttpHeaderLine(line);
    else self->OnFtpReplyLine(line);
    return total;
  }

  static size_t WriteCallback(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<TTransfer*>(user);
    size_t total = size * count;
    self->FLastActivity = Clock::now();
    if (self->FKind == tkHttp) {
      if (self->FAwaitingRedirect) return total;  // the body of a redirect that is followed
      self->FHeadersReady = true;
    }
    if (self->FKind == tkFtpProbe) return total;
    self->FFtpStarted = true;
    if (self->FBody.size() - self->FBodyHead >= kPauseThreshold) {
      self->FPaused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    size_t offset = 0;
    if (self->FDirect && self->FBodyHead == self->FBody.size()) {
      // A read is waiting with nothing buffered: its own buffer takes what fits, saving a copy.
      offset = std::min(total, self->FDirectRoom - self->FDirectFilled);
      std::memcpy(self->FDirect + self->FDirectFilled, data, offset);
      self->FDirectFilled += offset;
      if (offset == total) return total;
    }
    if (self->FBodyHead > 0 && self->FBodyHead >= self->FBody.size() / 2) {
      self->FBody.erase(self->FBody.begin(), self->FBody.begin() + static_cast<ptrdiff_t>(self->FBodyHead));
      self->FBodyHead = 0;
    }
    self->FBody.insert(self->FBody.end(), data + offset, data + total);
    return total;
  }

  static int ConnectedCallback(void* user, char*, char*, int, int) {
    auto* self = static_cast<TTransfer*>(user);
    self->FConnected = true;
    self->FLastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
  }

  static int ProgressCallback(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* self = static_cast<TTransfer*>(user);
    if (dlnow != self->FSeenDown || ulnow != self->FSeenUp) {
      self->FSeenDown = dlnow;
      self->FSeenUp = ulnow;
      self->FLastActivity = Clock::now();
    }
    return 0;
  }

  const TTransferKind FKind;
  std::shared_ptr<TCurlMulti> FMulti;
  CURL* FEasy;
  bool FAdded = false;
  bool FFollow = true;
  uint32_t FRetries = 0;
  uint32_t FSendStallMs = 0;
  uint32_t FReceiveStallMs = 0;
  char FErrorText[CURL_ERROR_SIZE];

  std::vector<std::string> FLines;
  int FStatus = 0;
  bool FBlockDone = false;
  bool FAwaitingRedirect = false;
  bool FHeadersReady = false;
  bool FHeaderStarted = false;
  bool FFtpStarted = false;
  bool FDone = false;
  CURLcode FResult = CURLE_OK;
  std::vector<char> FBody;
  size_t FBodyHead = 0;
  bool FPaused = false;
  char* FDirect = nullptr;
  size_t FDirectRoom = 0;
  size_t FDirectFilled = 0;
  bool FConnected = false;
  Clock::time_point FLastActivity = Clock::now();
  curl_off_t FSeenDown = 0;
  curl_off_t FSeenUp = 0;

  bool FInMultiLineReply = false;
  uint32_t FReplyCode = 0;
  std::string FReplyText;
};

// A request handle over a transfer: an HTTP request or an FTP file.
class TRequest : public THandle {
 public:
  TRequest(uint32_t type, std::shared_ptr<THandle> connection, std::shared_ptr<TCurlMulti> multi,
           TTransferKind kind)
      : THandle(type, std::move(connection)), Transfer(std::make_unique<TTransfer>(kind, multi)),
        Multi(std::move(multi)) {}

  ~TRequest() override { FreeTransfer(); }

  // HTTP request data, kept until the send.
  std::string Verb;
  std::string Target;
  std::string Referrer;
  long HttpVersion = CURL_HTTP_VERSION_1_1;
  uint32_t Flags = 0;
  bool Secure = false;
  std::vector<THeader> Headers;
  bool Sent = false;
  // A connection made for this request alone (InternetOpenUrl), closed with it.
  std::shared_ptr<THandle> OwnedConnection;

  std::unique_ptr<TTransfer> Transfer;
  std::shared_ptr<TCurlMulti> Multi;

 protected:
  void Release() override {
    FreeTransfer();
    if (OwnedConnection) OwnedConnection->CloseTree();
  }
  void Wake() override { Multi->Wake(); }

 private:
  void FreeTransfer() {
    if (!Transfer) return;
    std::lock_guard<std::mutex> lock(Multi->Lock());
    Transfer.reset();
  }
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
  void CloseFd() {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
  }
};

// ---------------------------------------------------------------------------------------------

// Seconds since 1970 as a file time (100 ns units since 1601).
FILETIME UnixToFileTime(int64_t seconds) {
  constexpr int64_t kEpochDifference = 11644473600LL;
  uint64_t ticks = static_cast<uint64_t>(seconds + kEpochDifference) * 10000000ULL;
  FILETIME time;
  time.dwLowDateTime = static_cast<uint32_t>(ticks);
  time.dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
  return time;
}

// Adds or changes one request header as the modifiers say.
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

// Splits a block of header lines at CR LF; each line must read "Name: value".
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

// The response header's value for a query level, or false when there is none.
bool HeaderValue(const std::vector<std::string>& lines, std::string_view name, uint32_t& index,
                 std::string& value) {
  uint32_t seen = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    THeader header;
    if (!ParseHeaderLine(lines[i], header) || !SameName(header.Name, name)) continue;
    if (seen++ == index) {
      value = header.Value;
      // Folded continuation lines belong to the value.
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

// ---------------------------------------------------------------------------------------------

class TCurlInternetClient final : public TInternetClient {
 public:
  HINTERNET InternetOpenW(const String& agent, uint32_t accessType, const String& proxy,
                          const String& proxyBypass, uint32_t /*flags*/) override {
    std::string agentText = fw::ToAnsi(agent);
    if (HasLineBreakOrNul(agentText)) return FailNull(ERROR_INVALID_PARAMETER);
    if (accessType != INTERNET_OPEN_TYPE_PRECONFIG && accessType != INTERNET_OPEN_TYPE_DIRECT &&
        accessType != INTERNET_OPEN_TYPE_PROXY)
      return FailNull(ERROR_INVALID_PARAMETER);
    auto root = std::make_shared<TRoot>();
    root->ChangeOptions([&](TOptions& o) {
      o.Agent = agentText;
      o.ProxyAccess = accessType;
      if (accessType == INTERNET_OPEN_TYPE_PROXY) {
        o.ProxyList = fw::ToAnsi(proxy);
        o.ProxyBypass = fw::ToAnsi(proxyBypass);
      }
    });
    return Register(root, nullptr);
  }

  HINTERNET InternetConnectA(HINTERNET rootId, const AnsiString& host, uint16_t port,
                             const AnsiString& userName, const AnsiString& password,
                             uint32_t service, uint32_t flags, uintptr_t) override {
    auto root = Handles().Find(rootId);
    if (!root) return FailNull(ERROR_INVALID_HANDLE);
    if (root->Type() != INTERNET_HANDLE_TYPE_INTERNET) return FailNull(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    if (service != INTERNET_SERVICE_HTTP && service != INTERNET_SERVICE_FTP)
      return FailNull(ERROR_INVALID_PARAMETER);
    if (host.empty() || HasLineBreakOrNul(host) || host.find_first_of(" /?#@") != std::string::npos)
      return FailNull(ERROR_INTERNET_INVALID_URL);
    if (HasLineBreakOrNul(userName) || HasLineBreakOrNul(password)) return FailNull(ERROR_INVALID_PARAMETER);
    if (port == INTERNET_INVALID_PORT_NUMBER)
      port = service == INTERNET_SERVICE_FTP ? INTERNET_DEFAULT_FTP_PORT
             : (flags & INTERNET_FLAG_SECURE) ? INTERNET_DEFAULT_HTTPS_PORT
                                              : INTERNET_DEFAULT_HTTP_PORT;
    auto connection = std::make_shared<TConnection>(root, service, host, port, userName, password, flags);
    HINTERNET id = Register(connection, root);
    if (!id) return nullptr;
    if (service == INTERNET_SERVICE_FTP) {
      // Log in now so that a refused login or an unreachable server fails here; the control
      // connection stays in the multi handle for the calls that follow.
      TWIN32Probe probe;
      uint32_t code = ProbeFtp(*connection, "", probe);
      if (code) {
        if (auto removed = Handles().Remove(id)) removed->CloseTree();
        return FailNull(code);
      }
    }
    return id;
  }

  HINTERNET HttpOpenRequestA(HINTERNET connectionId, const AnsiString& verb,
                             const AnsiString& objectName, const AnsiString& version,
                             const AnsiString& referrer, const char* const* acceptTypes,
                             uint32_t flags, uintptr_t) override {
    auto handle = Handles().Find(connectionId);
    if (!handle) return FailNull(ERROR_INVALID_HANDLE);
    if (handle->Type() != INTERNET_HANDLE_TYPE_CONNECT_HTTP) return FailNull(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    auto connection = std::static_pointer_cast<TConnection>(handle);
    std::string method = verb.empty() ? std::string("GET") : verb;
    if (!IsToken(method) || HasLineBreakOrNul(objectName) || HasLineBreakOrNul(referrer))
      return FailNull(ERROR_INVALID_PARAMETER);
    long httpVersion = CURL_HTTP_VERSION_1_1;
    if (version == "HTTP/1.0") httpVersion = CURL_HTTP_VERSION_1_0;
    else if (!version.empty() && version != "HTTP/1.1") return FailNull(ERROR_INVALID_PARAMETER);
    std::string accept;
    for (const char* const* type = acceptTypes; type && *type; ++type) {
      if (HasLineBreakOrNul(*type)) return FailNull(ERROR_INVALID_PARAMETER);
      if (!accept.empty()) accept += ", ";
      accept += *type;
    }
    auto multi = connection->SharedMulti();
    if (!multi) return FailNull(ERROR_INVALID_HANDLE);
    auto request = std::make_shared<TRequest>(INTERNET_HANDLE_TYPE_HTTP_REQUEST, connection, multi, tkHttp);
    request->Verb = method;
    std::string target = objectName.empty() ? std::string("/") : objectName;
    if (target.front() != '/') target.insert(0, "/");
    request->Target = EncodeTarget(target);
    request->Referrer = referrer;
    request->HttpVersion = httpVersion;
    request->Flags = flags;
    request->Secure = (flags & INTERNET_FLAG_SECURE) || (connection->Flags & INTERNET_FLAG_SECURE) ||
                      connection->Port == INTERNET_DEFAULT_HTTPS_PORT;
    if (!accept.empty()) request->Headers.push_back({"Accept", accept});
    if (flags & (INTERNET_FLAG_RELOAD | INTERNET_FLAG_PRAGMA_NOCACHE)) {
      request->Headers.push_back({"Cache-Control", "no-cache"});
      request->Headers.push_back({"Pragma", "no-cache"});
    }
    return Register(request, connection);
  }

  bool HttpAddRequestHeadersA(HINTERNET requestId, const AnsiString& headers, uint32_t modifiers) override {
    auto request = FindRequest(requestId, tkHttp);
    if (!request) return false;
    TCall call(request);
    if (!call) return Fail(ERROR_INVALID_HANDLE);
    std::string_view line(headers);
    if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") line.remove_suffix(2);
    THeader header;
    if (HasLineBreakOrNul(line) || !ParseHeaderLine(line, header)) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(request->Multi->Lock());
    if (request->Sent) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    uint32_t code = ApplyHeader(request->Headers, std::move(header), modifiers);
    return code ? Fail(code) : true;
  }

  bool HttpSendRequestW(HINTERNET requestId, const String& headers, const void* body,
                        uint32_t bodyLength) override {
    auto request = FindRequest(requestId, tkHttp);
    if (!request) return false;
    TCall call(request);
    if (!call) return Fail(ERROR_INVALID_HANDLE);
    std::vector<THeader> extra;
    if (!SplitHeaderBlock(fw::ToAnsi(headers), extra)) return Fail(ERROR_INVALID_PARAMETER);
    if (bodyLength && !body) return Fail(ERROR_INVALID_PARAMETER);
    auto connection = std::static_pointer_cast<TConnection>(request->Parent());

    std::lock_guard<std::mutex> lock(request->Multi->Lock());
    if (request->Sent) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    request->Sent = true;
    for (THeader& header : extra)
      ApplyHeader(request->Headers, std::move(header), HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);

    TTransfer& t = *request->Transfer;
    CURL* easy = t.Easy();
    if (!easy) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    TOptions options = request->Options();
    std::string scheme = request->Secure ? "https" : "http";
    t.SetCommon(options, scheme);
    t.FUrl = scheme + "://" + HostForUrl(connection->Host) + ":" + std::to_string(connection->Port) + request->Target;
    curl_easy_setopt(easy, CURLOPT_URL, t.FUrl.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, request->HttpVersion);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    t.SetFollowRedirects(!(request->Flags & INTERNET_FLAG_NO_AUTO_REDIRECT));
    if (!connection->User.empty()) {
      curl_easy_setopt(easy, CURLOPT_USERNAME, connection->User.c_str());
      curl_easy_setopt(easy, CURLOPT_PASSWORD, connection->Password.c_str());
    }
    if (!request->Referrer.empty()) curl_easy_setopt(easy, CURLOPT_REFERER, request->Referrer.c_str());

    if (body && bodyLength) t.FRequestBody.assign(static_cast<const char*>(body), static_cast<const char*>(body) + bodyLength);
    if (request->Verb == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request->Verb == "POST" || !t.FRequestBody.empty()) {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.FRequestBody.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t.FRequestBody.empty() ? "" : t.FRequestBody.data());
      if (request->Verb != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request->Verb.c_str());
    } else if (request->Verb != "GET") {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request->Verb.c_str());
    }

    bool hasExpect = false, hasContentType = false;
    for (const THeader& header : request->Headers) {
      hasExpect |= SameName(header.Name, "Expect");
      hasContentType |= SameName(header.Name, "Content-Type");
      // "Name;" is libcurl's way to send a header with an empty value.
      std::string text = header.Value.empty() ? header.Name + ";" : header.Name + ": " + header.Value;
      t.FHeaderList = curl_slist_append(t.FHeaderList, text.c_str());
    }
    // The body goes at once, never after an interim "100 Continue".
    if (!hasExpect) t.FHeaderList = curl_slist_append(t.FHeaderList, "Expect:");
    // libcurl would label every POST body as a form; the caller says what its body is.
    if (!hasContentType) t.FHeaderList = curl_slist_append(t.FHeaderList, "Content-Type:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.FHeaderList);

    uint32_t code = t.Start(*request, [&t] { return t.HeadersReady(); });
    if (code) return Fail(code);
    if (!t.HeadersReady()) {
      code = t.Result() == CURLE_OK ? ERROR_HTTP_INVALID_SERVER_RESPONSE : t.FailureCode();
      return Fail(code);
    }
    return true;
  }

  bool HttpQueryInfoA(HINTERNET requestId, uint32_t infoLevel, void* buffer, uint32_t& length,
                      uint32_t* index) override {
    auto request = FindRequest(requestId, tkHttp);
    if (!request) return false;
    TCall call(request);
    if (!call) return Fail(ERROR_INVALID_HANDLE);
    if (!buffer && length) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(request->Multi->Lock());
    TTransfer& t = *request->Transfer;
    if (!request->Sent || !t.HeadersReady()) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    const std::vector<std::string>& lines = t.HeaderLines();
    uint32_t level = infoLevel & HTTP_QUERY_HEADER_MASK;
    uint32_t modifiers = infoLevel & HTTP_QUERY_MODIFIER_MASK;
    if (modifiers & ~HTTP_QUERY_FLAG_NUMBER) return Fail(ERROR_INVALID_PARAMETER);
    uint32_t position = index ? *index : 0;
    bool indexed = false;
    std::string value;
    std::string statusLine = lines.empty() ? std::string() : lines.front();
    switch (level) {
      case HTTP_QUERY_STATUS_CODE:
        value = std::to_string(t.StatusCode());
        break;
      case HTTP_QUERY_VERSION:
        value = statusLine.substr(0, statusLine.find(' '));
        break;
      case HTTP_QUERY_STATUS_TEXT: {
        size_t first = statusLine.find(' ');
        size_t second = first == std::string::npos ? first : statusLine.find(' ', first + 1);
        value = second == std::string::npos ? std::string() : statusLine.substr(second + 1);
        break;
      }
      case HTTP_QUERY_RAW_HEADERS:
        for (const std::string& line : lines) value += line + '\0';
        break;
      case HTTP_QUERY_RAW_HEADERS_CRLF:
        for (const std::string& line : lines) value += line + "\r\n";
        value += "\r\n";
        break;
      default: {
        std::string name;
        if (level == HTTP_QUERY_CUSTOM) {
          const char* text = static_cast<const char*>(buffer);
          name.assign(text, strnlen(text, length));
        } else if (const char* known = HeaderNameOfLevel(level)) {
          name = known;
        } else {
          return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
        }
        if (!HeaderValue(lines, name, position, value)) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
        indexed = true;
        break;
      }
    }
    if (modifiers & HTTP_QUERY_FLAG_NUMBER) {
      uint64_t number = 0;
      std::string_view digits = TrimBlanks(value);
      if (digits.empty() || digits.size() > 10 ||
          !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return Fail(ERROR_INTERNET_INCORRECT_FORMAT);
      number = std::strtoull(std::string(digits).c_str(), nullptr, 10);
      if (number > 0xFFFFFFFFull) return Fail(ERROR_INTERNET_INCORRECT_FORMAT);
      if (length < sizeof(uint32_t)) {
        length = sizeof(uint32_t);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      }
      uint32_t n = static_cast<uint32_t>(number);
      std::memcpy(buffer, &n, sizeof n);
      length = sizeof n;
    } else {
      if (value.size() + 1 > length) {
        length = static_cast<uint32_t>(value.size() + 1);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      }
      std::memcpy(buffer, value.data(), value.size());
      static_cast<char*>(buffer)[value.size()] = 0;
      length = static_cast<uint32_t>(value.size());
    }
    if (index && indexed) *index = position;
    return true;
  }

  bool InternetQueryOptionA(HINTERNET handleId, uint32_t option, void* buffer, uint32_t& length) override {
    auto handle = Handles().Find(handleId);
    if (!handle) return Fail(ERROR_INVALID_HANDLE);
    TOptions o = handle->Options();
    auto number = [&](uint32_t value) {
      if (length < sizeof value || !buffer) {
        length = sizeof value;
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      }
      std::memcpy(buffer, &value, sizeof value);
      length = sizeof value;
      return true;
    };
    switch (option) {
      case INTERNET_OPTION_HANDLE_TYPE: return number(handle->Type());
      case INTERNET_OPTION_CONNECT_RETRIES: return number(o.ConnectRetries);
      case INTERNET_OPTION_CONNECT_TIMEOUT: return number(o.ConnectTimeoutMs);
      case INTERNET_OPTION_CONNECT_TIME: return number(o.ConnectTimeoutMs / 1000);
      case INTERNET_OPTION_SEND_TIMEOUT: return number(o.SendTimeoutMs);
      case INTERNET_OPTION_RECEIVE_TIMEOUT: return number(o.ReceiveTimeoutMs);
      case INTERNET_OPTION_DATA_SEND_TIMEOUT: return number(o.DataSendTimeoutMs);
      case INTERNET_OPTION_DATA_RECEIVE_TIMEOUT: return number(o.DataReceiveTimeoutMs);
      case INTERNET_OPTION_PROXY: {
        // The lists follow the record in the caller's buffer, as the platform lays them out.
        uint32_t needed = static_cast<uint32_t>(sizeof(INTERNET_PROXY_INFO) + o.ProxyList.size() + 1 +
                                                o.ProxyBypass.size() + 1);
        if (length < needed || !buffer) {
          length = needed;
          return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        char* text = static_cast<char*>(buffer) + sizeof(INTERNET_PROXY_INFO);
        std::memcpy(text, o.ProxyList.c_str(), o.ProxyList.size() + 1);
        char* bypass = text + o.ProxyList.size() + 1;
        std::memcpy(bypass, o.ProxyBypass.c_str(), o.ProxyBypass.size() + 1);
        INTERNET_PROXY_INFO info;
        info.dwAccessType = o.ProxyAccess;
        info.lpszProxy = o.ProxyList.empty() ? nullptr : text;
        info.lpszProxyBypass = o.ProxyBypass.empty() ? nullptr : bypass;
        std::memcpy(buffer, &info, sizeof info);
        length = needed;
        return true;
      }
      case INTERNET_OPTION_PROXY_USERNAME:
      case INTERNET_OPTION_PROXY_PASSWORD: {
        const String& text = option == INTERNET_OPTION_PROXY_USERNAME ? o.ProxyUserName : o.ProxyPassword;
        if (length < text.size() + 1 || !buffer) {
          length = static_cast<uint32_t>(text.size() + 1);
          return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(char16_t));
        length = static_cast<uint32_t>(text.size());
        return true;
      }
      default:
        return Fail(ERROR_INTERNET_INVALID_OPTION);
    }
  }

  bool InternetSetOptionW(HINTERNET handleId, uint32_t option, const void* buffer, uint32_t length) override {
    auto handle = Handles().Find(handleId);
    if (!handle) return Fail(ERROR_INVALID_HANDLE);
    if (!buffer) return Fail(ERROR_INVALID_PARAMETER);
    uint32_t value = 0;
    bool numeric = option == INTERNET_OPTION_CONNECT_RETRIES || option == INTERNET_OPTION_CONNECT_TIMEOUT ||
                   option == INTERNET_OPTION_CONNECT_TIME || option == INTERNET_OPTION_SEND_TIMEOUT ||
                   option == INTERNET_OPTION_RECEIVE_TIMEOUT || option == INTERNET_OPTION_DATA_SEND_TIMEOUT ||
                   option == INTERNET_OPTION_DATA_RECEIVE_TIMEOUT;
    if (numeric) {
      if (length != sizeof value) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
      std::memcpy(&value, buffer, sizeof value);
    }
    switch (option) {
      case INTERNET_OPTION_CONNECT_RETRIES: handle->ChangeOptions([&](TOptions& o) { o.ConnectRetries = value; }); return true;
      case INTERNET_OPTION_CONNECT_TIMEOUT: handle->ChangeOptions([&](TOptions& o) { o.ConnectTimeoutMs = value; }); return true;
      case INTERNET_OPTION_CONNECT_TIME: {
        uint64_t ms = uint64_t{value} * 1000u;
        handle->ChangeOptions([&](TOptions& o) { o.ConnectTimeoutMs = static_cast<uint32_t>(std::min<uint64_t>(ms, 0x7fffffffu)); });
        return true;
      }
      case INTERNET_OPTION_SEND_TIMEOUT: handle->ChangeOptions([&](TOptions& o) { o.SendTimeoutMs = value; }); return true;
      case INTERNET_OPTION_RECEIVE_TIMEOUT: handle->ChangeOptions([&](TOptions& o) { o.ReceiveTimeoutMs = value; }); return true;
      case INTERNET_OPTION_DATA_SEND_TIMEOUT: handle->ChangeOptions([&](TOptions& o) { o.DataSendTimeoutMs = value; }); return true;
      case INTERNET_OPTION_DATA_RECEIVE_TIMEOUT: handle->ChangeOptions([&](TOptions& o) { o.DataReceiveTimeoutMs = value; }); return true;
      case INTERNET_OPTION_PROXY: {
        if (length < sizeof(INTERNET_PROXY_INFO)) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
        INTERNET_PROXY_INFO info;
        std::memcpy(&info, buffer, sizeof info);
        if (info.dwAccessType != INTERNET_OPEN_TYPE_PRECONFIG && info.dwAccessType != INTERNET_OPEN_TYPE_DIRECT &&
            info.dwAccessType != INTERNET_OPEN_TYPE_PROXY)
          return Fail(ERROR_INVALID_PARAMETER);
        std::string list = info.lpszProxy ? info.lpszProxy : "";
        std::string bypass = info.lpszProxyBypass ? info.lpszProxyBypass : "";
        if (info.dwAccessType == INTERNET_OPEN_TYPE_PROXY && list.empty()) return Fail(ERROR_INVALID_PARAMETER);
        handle->ChangeOptions([&](TOptions& o) {
          o.ProxyAccess = info.dwAccessType;
          o.ProxyList = info.dwAccessType == INTERNET_OPEN_TYPE_PROXY ? list : std::string();
          o.ProxyBypass = info.dwAccessType == INTERNET_OPEN_TYPE_PROXY ? bypass : std::string();
        });
        return true;
      }
      case INTERNET_OPTION_PROXY_USERNAME:
      case INTERNET_OPTION_PROXY_PASSWORD: {
        const auto* chars = static_cast<const char16_t*>(buffer);
        String text(chars, length);
        // The platform counts a terminating NUL into the length at times; it is no part of the text.
        while (!text.empty() && text.back() == 0) text.pop_back();
        if (text.find(u'\0') != String::npos) return Fail(ERROR_INVALID_PARAMETER);
        handle->ChangeOptions([&](TOptions& o) {
          (option == INTERNET_OPTION_PROXY_USERNAME ? o.ProxyUserName : o.ProxyPassword) = text;
        });
        return true;
      }
      case INTERNET_OPTION_HANDLE_TYPE:
        return Fail(ERROR_INTERNET_OPTION_NOT_SETTABLE);
      default:
        return Fail(ERROR_INTERNET_INVALID_OPTION);
    }
  }

  bool InternetReadFile(HINTERNET handleId, void* buffer, uint32_t size, uint32_t& bytesRead) override {
    bytesRead = 0;
    auto handle = Handles().Find(handleId);
    if (!handle) return Fail(ERROR_INVALID_HANDLE);
    if (!buffer && size) return Fail(ERROR_INVALID_PARAMETER);
    TCall call(handle);
    if (!call) return Fail(ERROR_INVALID_HANDLE);
    if (handle->Type() == INTERNET_HANDLE_TYPE_FILE_REQUEST) {
      auto file = std::static_pointer_cast<TFileRequest>(handle);
      for (;;) {
        ssize_t n = ::read(file->Fd, buffer, size);
        if (n >= 0) {
          bytesRead = static_cast<uint32_t>(n);
          return true;
        }
        if (errno != EINTR) return Fail(ERROR_INTERNET_CONNECTION_ABORTED);
      }
    }
    if (handle->Type() != INTERNET_HANDLE_TYPE_HTTP_REQUEST && handle->Type() != INTERNET_HANDLE_TYPE_FTP_FILE)
      return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    auto request = std::static_pointer_cast<TRequest>(handle);
    std::lock_guard<std::mutex> lock(request->Multi->Lock());
    TTransfer& t = *request->Transfer;
    if (request->Type() == INTERNET_HANDLE_TYPE_HTTP_REQUEST && !request->Sent)
      return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    if (!t.HasBody() && !t.Done() && size > 0) {
      t.BeginDirect(static_cast<char*>(buffer), size);
      uint32_t code = t.Run(*request, [&t] { return t.HasBody() || t.DirectFilled() > 0; });
      size_t direct = t.EndDirect();
      // Bytes that arrived are delivered even when a close or stall followed; the next read fails.
      if (direct > 0) {
        bytesRead = static_cast<uint32_t>(direct);
        return true;
      }
      if (code) return Fail(code);
    }
    if (t.HasBody()) {
      bytesRead = t.TakeBody(static_cast<char*>(buffer), size);
      return true;
    }
    if (t.Result() != CURLE_OK) return Fail(t.FailureCode());
    return true;
  }

  bool InternetGetLastResponseInfoW(uint32_t& error, char16_t* buffer, uint32_t& length) override {
    String text = fw::FromAnsi(tLastResponse.Text);
    error = tLastResponse.Code;
    if (!buffer || length < text.size() + 1) {
      length = static_cast<uint32_t>(text.size() + 1);
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    length = static_cast<uint32_t>(text.size());
    return true;
  }

  HINTERNET FtpFindFirstFileA(HINTERNET connectionId, const AnsiString& path, WIN32_FIND_DATAA& findData,
                              uint32_t, uintptr_t) override {
    auto connection = FindFtpConnection(connectionId);
    if (!connection) return nullptr;
    if (HasLineBreakOrNul(path)) return FailNull(ERROR_INVALID_PARAMETER);
    TWIN32Probe probe;
    uint32_t code = ProbeFtp(*connection, path, probe);
    if (code) return FailNull(code);
    findData = WIN32_FIND_DATAA();
    findData.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (probe.Size >= 0) {
      findData.nFileSizeLow = static_cast<uint32_t>(probe.Size);
      findData.nFileSizeHigh = static_cast<uint32_t>(static_cast<uint64_t>(probe.Size) >> 32);
    }
    if (probe.Time >= 0) findData.ftLastWriteTime = findData.ftCreationTime = findData.ftLastAccessTime = UnixToFileTime(probe.Time);
    std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    std::strncpy(findData.cFileName, name.c_str(), sizeof findData.cFileName - 1);
    auto find = std::make_shared<TFtpFind>(connection);
    return Register(find, connection);
  }

  HINTERNET FtpOpenFileA(HINTERNET connectionId, const AnsiString& path, uint32_t access, uint32_t flags,
                         uintptr_t) override {
    auto connection = FindFtpConnection(connectionId);
    if (!connection) return nullptr;
    if (access != GENERIC_READ) return FailNull(ERROR_INVALID_PARAMETER);
    if (path.empty() || HasLineBreakOrNul(path)) return FailNull(ERROR_INVALID_PARAMETER);
    auto multi = connection->SharedMulti();
    if (!multi) return FailNull(ERROR_INVALID_HANDLE);
    auto request = std::make_shared<TRequest>(INTERNET_HANDLE_TYPE_FTP_FILE, connection, multi, tkFtpFile);
    HINTERNET id = Register(request, connection);
    if (!id) return nullptr;
    TCall call(request);
    if (!call) return FailNull(ERROR_INTERNET_OPERATION_CANCELLED);
    std::lock_guard<std::mutex> lock(multi->Lock());
    TTransfer& t = *request->Transfer;
    SetFtpTransfer(t, *connection, request->Options(), path);
    curl_easy_setopt(t.Easy(), CURLOPT_TRANSFERTEXT, (flags & 3) == FTP_TRANSFER_TYPE_ASCII ? 1L : 0L);
    // The file is open once the server starts sending it (or data arrives, or it is empty).
    uint32_t code = t.Start(*request, [&t] { return t.FtpStarted() || t.HasBody(); });
    if (!code && t.Done() && t.Result() != CURLE_OK) code = t.FailureCode();
    if (code) {
      if (auto removed = Handles().Remove(id)) removed->CloseTree();
      return FailNull(code);
    }
    return id;
  }

  HINTERNET InternetOpenUrlW(HINTERNET rootId, const String& url, const String& headers, uint32_t flags,
                             uintptr_t context) override {
    auto root = Handles().Find(rootId);
    if (!root) return FailNull(ERROR_INVALID_HANDLE);
    if (root->Type() != INTERNET_HANDLE_TYPE_INTERNET) return FailNull(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    TUrlComponents parts;
    if (!InternetCrackUrl(url, 0, parts)) return nullptr;
    switch (parts.SchemeNumber) {
      case INTERNET_SCHEME_FILE: return OpenLocalFile(root, url);
      case INTERNET_SCHEME_HTTP:
      case INTERNET_SCHEME_HTTPS: return OpenHttpUrl(rootId, parts, headers, flags, context);
      case INTERNET_SCHEME_FTP: return OpenFtpUrl(rootId, url, parts, flags, context);
      default: return FailNull(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    }
  }

  bool InternetCloseHandle(HINTERNET handleId) override {
    auto handle = Handles().Remove(handleId);
    if (!handle) return Fail(ERROR_INVALID_HANDLE);
    handle->CloseTree();
    return true;
  }

  bool InternetGetConnectedState(uint32_t* flags, uint32_t) override {
    bool online = true;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
      online = false;
      for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || (entry->ifa_flags & IFF_LOOPBACK) || !(entry->ifa_flags & IFF_UP)) continue;
        int family = entry->ifa_addr->sa_family;
        if (family == AF_INET || family == AF_INET6) {
          online = true;
          break;
        }
      }
      freeifaddrs(list);
    }
    if (flags) *flags = online ? INTERNET_CONNECTION_LAN : INTERNET_CONNECTION_OFFLINE;
    return online;
  }

 private:
  struct TWIN32Probe {
    curl_off_t Size = -1;
    curl_off_t Time = -1;
  };

  std::shared_ptr<TRequest> FindRequest(HINTERNET id, TTransferKind kind) {
    auto handle = Handles().Find(id);
    if (!handle) return Missing(ERROR_INVALID_HANDLE);
    bool http = handle->Type() == INTERNET_HANDLE_TYPE_HTTP_REQUEST;
    if ((kind == tkHttp) != http) return Missing(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return std::static_pointer_cast<TRequest>(handle);
  }

  std::shared_ptr<TConnection> FindFtpConnection(HINTERNET id) {
    auto handle = Handles().Find(id);
    if (!handle) return Missing(ERROR_INVALID_HANDLE);
    if (handle->Type() != INTERNET_HANDLE_TYPE_CONNECT_FTP) return Missing(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return std::static_pointer_cast<TConnection>(handle);
  }

  static void SetFtpTransfer(TTransfer& t, const TConnection& connection, const TOptions& options,
                             const std::string& path) {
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
  uint32_t ProbeFtp(TConnection& connection, const std::string& path, TWIN32Probe& probe) {
    TCall call(connection.shared_from_this());
    if (!call) return ERROR_INVALID_HANDLE;
    auto multi = connection.SharedMulti();
    if (!multi) return ERROR_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(multi->Lock());
    TTransfer t(tkFtpProbe, multi);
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

  HINTERNET OpenLocalFile(const std::shared_ptr<THandle>& root, const String& url) {
    TUrlComponents parts;
    if (!InternetCrackUrl(url, ICU_DECODE, parts)) return nullptr;
    if (!parts.HostName.empty() && !fw::SameAscii(parts.HostName, u"localhost"))
      return FailNull(ERROR_INTERNET_INVALID_URL);
    String path = parts.UrlPath;
    if (path.empty()) return FailNull(ERROR_FILE_NOT_FOUND);
    std::string native = fw::ToPath(path).string();
    int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FailNull(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      return FailNull(ERROR_FILE_NOT_FOUND);
    }
    auto file = std::make_shared<TFileRequest>(root, fd);
    return Register(file, root);
  }

  HINTERNET OpenHttpUrl(HINTERNET rootId, const TUrlComponents& parts, const String& headers, uint32_t flags,
                        uintptr_t context) {
    bool secure = parts.SchemeNumber == INTERNET_SCHEME_HTTPS;
    std::string host = fw::ToAnsi(parts.HostName);
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    HINTERNET connectionId = InternetConnectA(rootId, host, parts.Port, "", "", INTERNET_SERVICE_HTTP,
                                              secure ? INTERNET_FLAG_SECURE : 0, context);
    if (!connectionId) return nullptr;
    std::string target = fw::ToAnsi(parts.UrlPath + parts.ExtraInfo);
    target = target.substr(0, target.find('#'));
    HINTERNET requestId = HttpOpenRequestA(connectionId, "GET", target, "", "", nullptr,
                                           flags | (secure ? INTERNET_FLAG_SECURE : 0), context);
    auto connection = Handles().Remove(connectionId);  // kept by the request alone from here
    if (!requestId) {
      uint32_t code = GetLastError();
      if (connection) connection->CloseTree();
      return FailNull(code);
    }
    return FinishOpenUrl(requestId, connection, [&] { return HttpSendRequestW(requestId, headers, nullptr, 0); });
  }

  HINTERNET OpenFtpUrl(HINTERNET rootId, const String& url, const TUrlComponents& raw, uint32_t flags,
                       uintptr_t context) {
    TUrlComponents parts;
    if (!InternetCrackUrl(url, ICU_DECODE, parts)) return nullptr;
    std::string host = fw::ToAnsi(raw.HostName);
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    HINTERNET connectionId = InternetConnectA(rootId, host, parts.Port, fw::ToAnsi(parts.UserName),
                                              fw::ToAnsi(parts.Password), INTERNET_SERVICE_FTP, 0, context);
    if (!connectionId) return nullptr;
    auto connection = Handles().Find(connectionId);
    HINTERNET fileId = FtpOpenFileA(connectionId, fw::ToAnsi(parts.UrlPath), GENERIC_READ,
                                    (flags & 3) ? (flags & 3) : FTP_TRANSFER_TYPE_BINARY, context);
    uint32_t code = GetLastError();
    Handles().Remove(connectionId);
    if (!fileId) {
      if (connection) connection->CloseTree();
      return FailNull(code);
    }
    if (auto file = Handles().Find(fileId)) std::static_pointer_cast<TRequest>(file)->OwnedConnection = connection;
    return fileId;
  }

  template <typename Send>
  HINTERNET FinishOpenUrl(HINTERNET requestId, const std::shared_ptr<THandle>& connection, Send send) {
    if (auto request = Handles().Find(requestId))
      std::static_pointer_cast<TRequest>(request)->OwnedConnection = connection;
    if (!send()) {
      uint32_t code = GetLastError();
      InternetCloseHandle(requestId);
      return FailNull(code);
    }
    return requestId;
  }
};

}  // namespace

std::shared_ptr<TInternetClient> CreateSystemInternetClient() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
  return std::make_shared<TCurlInternetClient>();
}

void SetInternetClientCaFile(const String& path) {
  std::lock_guard<std::mutex> lock(gCaLock);
  gCaFile = fw::ToPath(path).string();
  gCaLoaded = true;
}

}  // namespace kal::platform
