// The internet client on libcurl: the facade that TInternetClient callers see. Each call is
// handed to the file of its concern (CurlOperations.h); what lives here is the session open,
// reading a request's body, the last reply, closing and the connected-state query.
//
// Every request owns one easy handle that runs on a multi handle on the thread that calls into
// the request (sending waits for the response header, each read pulls what the caller asks
// for). Only the calling thread touches curl; another thread that closes a handle only marks it
// and wakes the poll, and the calling thread frees the curl objects on its way out
// (CurlHandles.h).

#include <curl/curl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/internet/curl/CurlOperations.h"
#include "platform/internet/curl/CurlTransfer.h"

namespace kal::platform {

namespace {

using namespace curlclient;
using fw::AnsiString;
using fw::String;

class TCurlInternetClient final : public TInternetClient {
 public:
  HINTERNET InternetOpenW(const String& agent, uint32_t accessType, const String& proxy, const String& proxyBypass,
                          uint32_t /*flags*/) override {
    std::string agentText = fw::ToAnsi(agent);
    if (httptext::HasLineBreakOrNul(agentText)) return FailNull(ERROR_INVALID_PARAMETER);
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

  HINTERNET InternetConnectA(HINTERNET root, const AnsiString& host, uint16_t port, const AnsiString& userName,
                             const AnsiString& password, uint32_t service, uint32_t flags, uintptr_t) override {
    return Connect(root, host, port, userName, password, service, flags);
  }

  HINTERNET HttpOpenRequestA(HINTERNET connection, const AnsiString& verb, const AnsiString& objectName,
                             const AnsiString& version, const AnsiString& referrer, const char* const* acceptTypes,
                             uint32_t flags, uintptr_t) override {
    return HttpOpenRequest(connection, verb, objectName, version, referrer, acceptTypes, flags);
  }

  bool HttpAddRequestHeadersA(HINTERNET request, const AnsiString& headers, uint32_t modifiers) override {
    return HttpAddRequestHeaders(request, headers, modifiers);
  }

  bool HttpSendRequestW(HINTERNET request, const String& headers, const void* body, uint32_t bodyLength) override {
    return HttpSendRequest(request, headers, body, bodyLength);
  }

  bool HttpQueryInfoA(HINTERNET request, uint32_t infoLevel, void* buffer, uint32_t& length,
                      uint32_t* index) override {
    return HttpQueryInfo(request, infoLevel, buffer, length, index);
  }

  bool InternetQueryOptionA(HINTERNET handle, uint32_t option, void* buffer, uint32_t& length) override {
    return QueryOption(handle, option, buffer, length);
  }

  bool InternetSetOptionW(HINTERNET handle, uint32_t option, const void* buffer, uint32_t length) override {
    return SetOption(handle, option, buffer, length);
  }

  bool InternetReadFile(HINTERNET handle, void* buffer, uint32_t size, uint32_t& bytesRead) override {
    return ReadFile(handle, buffer, size, bytesRead);
  }

  bool InternetGetLastResponseInfoW(uint32_t& error, char16_t* buffer, uint32_t& length) override {
    const TLastResponse& last = LastResponse();
    String text = fw::FromAnsi(last.Text);
    error = last.Code;
    if (!buffer || length < text.size() + 1) {
      length = static_cast<uint32_t>(text.size() + 1);
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    length = static_cast<uint32_t>(text.size());
    return true;
  }

  HINTERNET FtpFindFirstFileA(HINTERNET connection, const AnsiString& path, WIN32_FIND_DATAA& findData, uint32_t,
                              uintptr_t) override {
    return FtpFindFirstFile(connection, path, findData);
  }

  HINTERNET FtpOpenFileA(HINTERNET connection, const AnsiString& path, uint32_t access, uint32_t flags,
                         uintptr_t) override {
    return FtpOpenFile(connection, path, access, flags);
  }

  HINTERNET InternetOpenUrlW(HINTERNET root, const String& url, const String& headers, uint32_t flags,
                             uintptr_t) override {
    return OpenUrl(root, url, headers, flags);
  }

  bool InternetCloseHandle(HINTERNET handleId) override {
    auto handle = Handles().Remove(handleId);
    if (!handle) return Fail(ERROR_INVALID_HANDLE);
    handle->CloseTree();
    return true;
  }

  bool InternetGetConnectedState(uint32_t* flags, uint32_t) override {
    // Every job asks twice as it starts; the interfaces are read at most once a second, not for
    // each of a thousand small jobs.
    using Clock = std::chrono::steady_clock;
    static std::mutex lock;
    static Clock::time_point readAt;
    static bool known = false;
    static bool lastAnswer = true;
    {
      std::lock_guard<std::mutex> guard(lock);
      if (known && Clock::now() - readAt < std::chrono::seconds(1)) {
        if (flags) *flags = lastAnswer ? INTERNET_CONNECTION_LAN : INTERNET_CONNECTION_OFFLINE;
        return lastAnswer;
      }
    }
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
    {
      std::lock_guard<std::mutex> guard(lock);
      readAt = Clock::now();
      known = true;
      lastAnswer = online;
    }
    if (flags) *flags = online ? INTERNET_CONNECTION_LAN : INTERNET_CONNECTION_OFFLINE;
    return online;
  }
};

}  // namespace

namespace curlclient {

bool ReadFile(HINTERNET handleId, void* buffer, uint32_t size, uint32_t& bytesRead) {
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

}  // namespace curlclient

std::shared_ptr<TInternetClient> CreateSystemInternetClient() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
  return std::make_shared<TCurlInternetClient>();
}

}  // namespace kal::platform
