#include "servers/LoopbackSocket.h"

#include "platform/base/WindowsApi.h"

#include <wincrypt.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace kal::test {

void TrustTestAuthorityInSystemStore() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::ifstream in(TestCaFile(), std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DWORD size = 0;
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
    const DWORD error = ::GetLastError();
    ::CertCloseStore(store, 0);
    if (!added)
      throw std::runtime_error("cannot add the test authority to the user's root store: " + std::to_string(error));
  });
}

}  // namespace kal::test
