// Error numbers of the internet client. The client reports them as its per-thread last error, and
// the transfer engine stores them in a download item and turns them into texts. They keep the
// platform's own numbers so that stored codes and logs mean the same on every system.
//
// The same numbers on every system: the Windows files check them against the system's own
// (platform/base/WindowsApi.h). Refer to them unqualified, from inside kal::platform or after
// `using namespace kal::platform`.
#pragma once

#include <cstdint>

namespace kal::platform {

// A handle that is closed or was never valid; the transfer also records it for a stopped run
// when the client itself reported nothing.
inline constexpr int32_t ERROR_INVALID_HANDLE = 6;

// The internet client's own range starts above this base.
inline constexpr int32_t INTERNET_ERROR_BASE = 12000;

inline constexpr int32_t ERROR_INTERNET_OUT_OF_HANDLES = 12001;
inline constexpr int32_t ERROR_INTERNET_TIMEOUT = 12002;
inline constexpr int32_t ERROR_INTERNET_EXTENDED_ERROR = 12003;
inline constexpr int32_t ERROR_INTERNET_INTERNAL_ERROR = 12004;
inline constexpr int32_t ERROR_INTERNET_INVALID_URL = 12005;
inline constexpr int32_t ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
inline constexpr int32_t ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
inline constexpr int32_t ERROR_INTERNET_PROTOCOL_NOT_FOUND = 12008;
inline constexpr int32_t ERROR_INTERNET_INVALID_OPTION = 12009;
inline constexpr int32_t ERROR_INTERNET_BAD_OPTION_LENGTH = 12010;
inline constexpr int32_t ERROR_INTERNET_OPTION_NOT_SETTABLE = 12011;
inline constexpr int32_t ERROR_INTERNET_SHUTDOWN = 12012;
inline constexpr int32_t ERROR_INTERNET_INCORRECT_USER_NAME = 12013;
inline constexpr int32_t ERROR_INTERNET_INCORRECT_PASSWORD = 12014;
inline constexpr int32_t ERROR_INTERNET_LOGIN_FAILURE = 12015;
inline constexpr int32_t ERROR_INTERNET_INVALID_OPERATION = 12016;
inline constexpr int32_t ERROR_INTERNET_OPERATION_CANCELLED = 12017;
inline constexpr int32_t ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
inline constexpr int32_t ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;
inline constexpr int32_t ERROR_INTERNET_NOT_PROXY_REQUEST = 12020;
inline constexpr int32_t ERROR_INTERNET_REGISTRY_VALUE_NOT_FOUND = 12021;
inline constexpr int32_t ERROR_INTERNET_BAD_REGISTRY_PARAMETER = 12022;
inline constexpr int32_t ERROR_INTERNET_NO_DIRECT_ACCESS = 12023;
inline constexpr int32_t ERROR_INTERNET_NO_CONTEXT = 12024;
inline constexpr int32_t ERROR_INTERNET_NO_CALLBACK = 12025;
inline constexpr int32_t ERROR_INTERNET_REQUEST_PENDING = 12026;
inline constexpr int32_t ERROR_INTERNET_INCORRECT_FORMAT = 12027;
inline constexpr int32_t ERROR_INTERNET_ITEM_NOT_FOUND = 12028;
inline constexpr int32_t ERROR_INTERNET_CANNOT_CONNECT = 12029;
inline constexpr int32_t ERROR_INTERNET_CONNECTION_ABORTED = 12030;
inline constexpr int32_t ERROR_INTERNET_CONNECTION_RESET = 12031;
inline constexpr int32_t ERROR_INTERNET_FORCE_RETRY = 12032;
inline constexpr int32_t ERROR_INTERNET_INVALID_PROXY_REQUEST = 12033;

}  // namespace kal::platform
