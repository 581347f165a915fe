#pragma once

// How the suites' clients come to trust the test servers' certificate authority
// (tests/fixtures/tls/ca.pem). libcurl takes it as the client's CA file. WinInet trusts the system's
// store alone and our client refuses TLS while a CA file is set, so on Windows the authority goes
// into the user's root store instead and no CA file is set; a server certificate from elsewhere
// (UntrustedServerTlsContext) still fails there as it does everywhere.

#include "framework/Text.h"
#include "platform/internet/InternetClient.h"
#include "servers/LoopbackSocket.h"

namespace kal::test {

inline void TrustTestAuthority() {
#if defined(_WIN32)
  TrustTestAuthorityInSystemStore();
  platform::SetInternetClientCaFile(u"");
#else
  platform::SetInternetClientCaFile(fw::FromAnsi(TestCaFile()));
#endif
}

}  // namespace kal::test
