// How the libcurl client turns the library's result codes into the internet client's error
// numbers. The whole mapping is the one table in curl/InternetClientErrors_curl.cpp.
#pragma once

#include <cstdint>

namespace kal::platform {

// The error number for a libcurl result code (a CURLcode). `verifyResult` is the certificate
// check's own result (CURLINFO_SSL_VERIFYRESULT) and only refines a refused certificate.
uint32_t InternetErrorFromCurl(int curlCode, long verifyResult = 0);

// Whether a libcurl result code means the server refused a command with a reply of its own, so
// that the reply is the error's best description (reported as ERROR_INTERNET_EXTENDED_ERROR).
bool IsServerReplyError(int curlCode);

}  // namespace kal::platform
