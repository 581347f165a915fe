/*
 * Adds the test certificate authority to the current user's Windows root store once per process,
 * so TLS clients that use the system's own trust accept the test servers. The change is made only
 * under Wine or when KALVENKA_TEST_TRUST_STORE is exactly "1". The PEM file is turned into DER
 * with the Windows crypto API and added, keeping a copy already present. Each failure throws
 * std::runtime_error.
 */
#include "servers/LoopbackSocket.h"

#include "common/WineHost_win.h"
#include "platform/base/WindowsApi.h"

#include <wincrypt.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace kal::test {

namespace {

// The test authority's key is public: a machine that trusts it trusts anyone. Under Wine the
// store is the prefix's the run uses (scripts/test.sh makes one of its own); anywhere else the
// account must be declared a throwaway one.
bool MayChangeTheRootStore() {
  if (UnderWine()) return true;
  const char* allowed = std::getenv("KALVENKA_TEST_TRUST_STORE");
  // Any other value, "true" included, counts as not allowed.
  return allowed != nullptr && std::string(allowed) == "1";
}

}  // namespace

void TrustTestAuthorityInSystemStore() {
  static std::once_flag once;
  // When the lambda throws, call_once leaves the flag unset, so each later call tries again and
  // throws again.
  std::call_once(once, [] {
    if (!MayChangeTheRootStore())
      throw std::runtime_error(
          "the TLS cases trust the test authority through the user's root store; set "
          "KALVENKA_TEST_TRUST_STORE=1 to allow that in a throwaway account");
    std::ifstream in(TestCaFile(), std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DWORD size = 0;
    // With a null buffer the call only reports the DER size; an empty or unreadable file gives an
    // empty string and throws here.
    if (pem.empty() || !::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()),
                                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
      throw std::runtime_error("cannot read the test authority from " + TestCaFile());
    std::vector<BYTE> der(size);
    ::CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                           der.data(), &size, nullptr, nullptr);
    HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (store == nullptr)
      throw std::runtime_error("cannot open the user's root store: " + std::to_string(::GetLastError()));
    const bool added = ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                                          CERT_STORE_ADD_USE_EXISTING, nullptr) != 0;
    // Read before CertCloseStore, which can change the thread's last error.
    const DWORD error = ::GetLastError();
    ::CertCloseStore(store, 0);
    if (!added)
      throw std::runtime_error("cannot add the test authority to the user's root store: " + std::to_string(error));
  });
}

}  // namespace kal::test
