#include "servers/LoopbackSocket.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <stdexcept>
#include <string>

// The TLS half of the loopback sockets, the same on every system: OpenSSL over the socket the
// system's file opened (on Windows OpenSSL is built for the test servers alone; the programs speak
// TLS through the system's own library).

namespace kal::test {

bool LoopbackSocket::AcceptTls(SSL_CTX* context) {
  FSsl = SSL_new(context);
  if (FSsl == nullptr) return false;
  SSL_set_fd(FSsl, FFd);
  if (SSL_accept(FSsl) != 1) {
    ERR_clear_error();
    return false;
  }
  return true;
}

std::size_t LoopbackSocket::ReadTls(char* buffer, std::size_t size) {
  std::size_t got = 0;
  if (SSL_read_ex(FSsl, buffer, size, &got) != 1) {
    ERR_clear_error();
    return 0;
  }
  return got;
}

bool LoopbackSocket::WriteAllTls(const char* data, std::size_t size) {
  while (size > 0) {
    std::size_t sent = 0;
    if (SSL_write_ex(FSsl, data, size, &sent) != 1) {
      ERR_clear_error();
      return false;
    }
    data += sent;
    size -= sent;
  }
  return true;
}

void LoopbackSocket::EndTls(bool notify) {
  if (FSsl == nullptr) return;
  if (notify) {
    SSL_shutdown(FSsl);
    ERR_clear_error();
  }
  SSL_free(FSsl);
  FSsl = nullptr;
}

std::string TestCaFile() { return std::string(KAL_TEST_FIXTURES_DIR) + "/tls/ca.pem"; }
std::string TestServerCertificateFile() {
  return std::string(KAL_TEST_FIXTURES_DIR) + "/tls/server.pem";
}
std::string TestServerKeyFile() { return std::string(KAL_TEST_FIXTURES_DIR) + "/tls/server.key"; }

static SSL_CTX* NewServerContext(const std::string& certificate, const std::string& key) {
  SSL_CTX* created = SSL_CTX_new(TLS_server_method());
  if (created == nullptr) throw std::runtime_error("cannot create a TLS context");
  if (SSL_CTX_use_certificate_chain_file(created, certificate.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(created, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(created) != 1) {
    ERR_clear_error();
    SSL_CTX_free(created);
    throw std::runtime_error("cannot load the test certificate from " + certificate);
  }
  // Partial writes let large bodies go out in pieces without retrying the same buffer.
  SSL_CTX_set_mode(created, SSL_MODE_ENABLE_PARTIAL_WRITE);
  return created;
}

// Each context is shared for the whole process and never freed: servers come and go within one
// test binary, and a context that outlives them all cannot be freed under a live connection.
SSL_CTX* TestServerTlsContext() {
  static SSL_CTX* context = NewServerContext(TestServerCertificateFile(), TestServerKeyFile());
  return context;
}

SSL_CTX* UntrustedServerTlsContext() {
  static SSL_CTX* context = NewServerContext(std::string(KAL_TEST_FIXTURES_DIR) + "/tls/untrusted.pem",
                                             std::string(KAL_TEST_FIXTURES_DIR) + "/tls/untrusted.key");
  return context;
}

}  // namespace kal::test
