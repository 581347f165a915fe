// The libcurl client's operations by concern, behind the facade in InternetClient_curl.cpp:
// HTTP requests (CurlHttp_curl.cpp), options (CurlOptions_curl.cpp), FTP and connections
// (CurlFtp_curl.cpp), and the generic URL open with local files (CurlOpenUrl_curl.cpp). Each has
// the contract of the TInternetClient call of the same name (InternetClient.h).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/internet/InternetClient.h"
#include "platform/internet/curl/CurlHandles.h"

namespace kal::platform::curlclient {

HINTERNET Connect(HINTERNET root, const fw::AnsiString& host, uint16_t port, const fw::AnsiString& userName,
                  const fw::AnsiString& password, uint32_t service, uint32_t flags);

HINTERNET HttpOpenRequest(HINTERNET connection, const fw::AnsiString& verb, const fw::AnsiString& objectName,
                          const fw::AnsiString& version, const fw::AnsiString& referrer,
                          const char* const* acceptTypes, uint32_t flags);
bool HttpAddRequestHeaders(HINTERNET request, const fw::AnsiString& headers, uint32_t modifiers);
bool HttpSendRequest(HINTERNET request, const fw::String& headers, const void* body, uint32_t bodyLength);
bool HttpQueryInfo(HINTERNET request, uint32_t infoLevel, void* buffer, uint32_t& length, uint32_t* index);

bool QueryOption(HINTERNET handle, uint32_t option, void* buffer, uint32_t& length);
bool SetOption(HINTERNET handle, uint32_t option, const void* buffer, uint32_t length);

HINTERNET FtpFindFirstFile(HINTERNET connection, const fw::AnsiString& path, WIN32_FIND_DATAA& findData);
HINTERNET FtpOpenFile(HINTERNET connection, const fw::AnsiString& path, uint32_t access, uint32_t flags);

HINTERNET OpenUrl(HINTERNET root, const fw::String& url, const fw::String& headers, uint32_t flags);

bool ReadFile(HINTERNET handle, void* buffer, uint32_t size, uint32_t& bytesRead);

}  // namespace kal::platform::curlclient
