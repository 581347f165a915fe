// The libcurl client's options: the time-outs, retries, proxy record and proxy credentials a
// handle carries and hands on to the handles made under it, and the handle-type query.

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/internet/curl/CurlOperations.h"
#include "platform/internet/curl/CurlTransfer.h"

namespace kal::platform::curlclient {

// Reads one option of a handle into the caller's buffer. Every case follows the same size rule:
// when the buffer is null or too short, `length` is set to the bytes needed and the call fails
// with ERROR_INSUFFICIENT_BUFFER. A caller can therefore ask once with a null buffer to learn the
// size, then ask again.
bool QueryOption(HINTERNET handleId, uint32_t option, void* buffer, uint32_t& length) {
  auto handle = Handles().Find(handleId);
  if (!handle) return Fail(ERROR_INVALID_HANDLE);
  // A copy, so every case reads the options as they stood at this point, even if another call
  // changes them meanwhile.
  TOptions o = handle->Options();
  // Writes a 32-bit number under the size rule above; on success `length` is 4.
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
    // Copied at the field's own size rather than through `number`, which always writes exactly 32
    // bits.
    case INTERNET_OPTION_FTP_RESUME_OFFSET: {
      if (length < sizeof o.FtpResumeOffset || !buffer) {
        length = sizeof o.FtpResumeOffset;
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      }
      std::memcpy(buffer, &o.FtpResumeOffset, sizeof o.FtpResumeOffset);
      length = sizeof o.FtpResumeOffset;
      return true;
    }
    case INTERNET_OPTION_CONNECT_RETRIES: return number(o.ConnectRetries);
    case INTERNET_OPTION_CONNECT_TIMEOUT: return number(o.ConnectTimeoutMs);
    // The connect time-out in whole seconds, truncated: 2500 ms reads back as 2. SetOption stores
    // this option as milliseconds, so setting 3 reads back 3 here and 3000 through
    // CONNECT_TIMEOUT.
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
      // The strings go behind the record so that its pointers can point into the same buffer. An
      // empty string still gets its NUL written, but its pointer is left null.
      char* text = static_cast<char*>(buffer) + sizeof(INTERNET_PROXY_INFO);
      std::memcpy(text, o.ProxyList.c_str(), o.ProxyList.size() + 1);
      char* bypass = text + o.ProxyList.size() + 1;
      std::memcpy(bypass, o.ProxyBypass.c_str(), o.ProxyBypass.size() + 1);
      INTERNET_PROXY_INFO info;
      info.dwAccessType = o.ProxyAccess;
      info.lpszProxy = o.ProxyList.empty() ? nullptr : text;
      info.lpszProxyBypass = o.ProxyBypass.empty() ? nullptr : bypass;
      // The record goes in last, over the buffer's head; `length` then reports the whole block,
      // not just the record.
      std::memcpy(buffer, &info, sizeof info);
      length = needed;
      return true;
    }
    case INTERNET_OPTION_URL: {
      // The address a request goes to, after the redirects it followed once it was sent.
      if (handle->Type() != INTERNET_HANDLE_TYPE_HTTP_REQUEST && handle->Type() != INTERNET_HANDLE_TYPE_FTP_FILE)
        return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
      auto request = std::static_pointer_cast<TRequest>(handle);
      TCall call(request);
      if (!call) return Fail(ERROR_INVALID_HANDLE);
      std::string url;
      {
        // The transfer's fields are read under the multi's lock, the lock that every TTransfer
        // member runs under. A request with no transfer yet reports an empty URL, which needs 1
        // byte.
        std::lock_guard<std::mutex> lock(request->Multi->Lock());
        if (request->Transfer) url = request->Transfer->FUrl;
      }
      if (length < url.size() + 1 || !buffer) {
        length = static_cast<uint32_t>(url.size() + 1);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      }
      std::memcpy(buffer, url.c_str(), url.size() + 1);
      length = static_cast<uint32_t>(url.size());
      return true;
    }
    case INTERNET_OPTION_PROXY_USERNAME:
    case INTERNET_OPTION_PROXY_PASSWORD: {
      const fw::String& text = option == INTERNET_OPTION_PROXY_USERNAME ? o.ProxyUserName : o.ProxyPassword;
      if (length < text.size() + 1 || !buffer) {
        length = static_cast<uint32_t>(text.size() + 1);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
      }
      std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(char16_t));
      // As for the URL, success reports the text's size without its terminating NUL.
      length = static_cast<uint32_t>(text.size());
      return true;
    }
    default:
      return Fail(ERROR_INTERNET_INVALID_OPTION);
  }
}

// Changes one option through ChangeOptions. A null buffer fails before the option is looked at, so
// even an unknown or unsettable option reports ERROR_INVALID_PARAMETER here.
bool SetOption(HINTERNET handleId, uint32_t option, const void* buffer, uint32_t length) {
  auto handle = Handles().Find(handleId);
  if (!handle) return Fail(ERROR_INVALID_HANDLE);
  if (!buffer) return Fail(ERROR_INVALID_PARAMETER);
  uint32_t value = 0;
  bool numeric = option == INTERNET_OPTION_CONNECT_RETRIES || option == INTERNET_OPTION_CONNECT_TIMEOUT ||
                 option == INTERNET_OPTION_CONNECT_TIME || option == INTERNET_OPTION_SEND_TIMEOUT ||
                 option == INTERNET_OPTION_RECEIVE_TIMEOUT || option == INTERNET_OPTION_DATA_SEND_TIMEOUT ||
                 option == INTERNET_OPTION_DATA_RECEIVE_TIMEOUT;
  // Every numeric option takes exactly a 32-bit value. Any other length fails before the switch,
  // so each numeric case below finds `value` already read.
  if (numeric) {
    if (length != sizeof value) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
    std::memcpy(&value, buffer, sizeof value);
  }
  switch (option) {
    case INTERNET_OPTION_CONNECT_RETRIES: handle->ChangeOptions([&](TOptions& o) { o.ConnectRetries = value; }); return true;
    case INTERNET_OPTION_CONNECT_TIMEOUT: handle->ChangeOptions([&](TOptions& o) { o.ConnectTimeoutMs = value; }); return true;
    case INTERNET_OPTION_CONNECT_TIME: {
      // Seconds become milliseconds in 64 bits and are capped at the largest signed 32-bit value,
      // so the product cannot wrap. For example, 5 gives 5000, while 4000000 gives 4000000000,
      // which is capped to 2147483647.
      uint64_t ms = uint64_t{value} * 1000u;
      handle->ChangeOptions([&](TOptions& o) { o.ConnectTimeoutMs = static_cast<uint32_t>(std::min<uint64_t>(ms, 0x7fffffffu)); });
      return true;
    }
    case INTERNET_OPTION_SEND_TIMEOUT: handle->ChangeOptions([&](TOptions& o) { o.SendTimeoutMs = value; }); return true;
    case INTERNET_OPTION_RECEIVE_TIMEOUT: handle->ChangeOptions([&](TOptions& o) { o.ReceiveTimeoutMs = value; }); return true;
    case INTERNET_OPTION_DATA_SEND_TIMEOUT: handle->ChangeOptions([&](TOptions& o) { o.DataSendTimeoutMs = value; }); return true;
    case INTERNET_OPTION_DATA_RECEIVE_TIMEOUT: handle->ChangeOptions([&](TOptions& o) { o.DataReceiveTimeoutMs = value; }); return true;
    case INTERNET_OPTION_PROXY: {
      // Only the record itself has to fit the length; the strings are read through its pointers,
      // wherever they lie.
      if (length < sizeof(INTERNET_PROXY_INFO)) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
      INTERNET_PROXY_INFO info;
      std::memcpy(&info, buffer, sizeof info);
      if (info.dwAccessType != INTERNET_OPEN_TYPE_PRECONFIG && info.dwAccessType != INTERNET_OPEN_TYPE_DIRECT &&
          info.dwAccessType != INTERNET_OPEN_TYPE_PROXY)
        return Fail(ERROR_INVALID_PARAMETER);
      std::string list = info.lpszProxy ? info.lpszProxy : "";
      std::string bypass = info.lpszProxyBypass ? info.lpszProxyBypass : "";
      // A null list and an empty one are both empty here, and a named proxy needs one.
      if (info.dwAccessType == INTERNET_OPEN_TYPE_PROXY && list.empty()) return Fail(ERROR_INVALID_PARAMETER);
      handle->ChangeOptions([&](TOptions& o) {
        o.ProxyAccess = info.dwAccessType;
        // The lists are kept only for PROXY. DIRECT and PRECONFIG clear them, so QueryOption then
        // returns null pointers for both.
        o.ProxyList = info.dwAccessType == INTERNET_OPEN_TYPE_PROXY ? list : std::string();
        o.ProxyBypass = info.dwAccessType == INTERNET_OPEN_TYPE_PROXY ? bypass : std::string();
      });
      return true;
    }
    case INTERNET_OPTION_PROXY_USERNAME:
    case INTERNET_OPTION_PROXY_PASSWORD: {
      const auto* chars = static_cast<const char16_t*>(buffer);
      fw::String text(chars, length);
      // The platform counts a terminating NUL into the length at times; it is no part of the text.
      while (!text.empty() && text.back() == 0) text.pop_back();
      // Trailing NULs are already gone, so only a NUL inside the text fails. "ab\0c" is refused,
      // while "abc\0\0" is stored as "abc".
      if (text.find(u'\0') != fw::String::npos) return Fail(ERROR_INVALID_PARAMETER);
      // An empty text is stored too and clears the credential; ApplyProxy then sends none.
      handle->ChangeOptions([&](TOptions& o) {
        (option == INTERNET_OPTION_PROXY_USERNAME ? o.ProxyUserName : o.ProxyPassword) = text;
      });
      return true;
    }
    case INTERNET_OPTION_FTP_RESUME_OFFSET: {
      uint64_t offset = 0;
      // Unlike the numeric options, this one takes exactly the 8 bytes of a 64-bit value.
      if (length != sizeof offset) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
      std::memcpy(&offset, buffer, sizeof offset);
      handle->ChangeOptions([&](TOptions& o) { o.FtpResumeOffset = offset; });
      return true;
    }
    case INTERNET_OPTION_HANDLE_TYPE:
      return Fail(ERROR_INTERNET_OPTION_NOT_SETTABLE);
    default:
      return Fail(ERROR_INTERNET_INVALID_OPTION);
  }
}

}  // namespace kal::platform::curlclient
