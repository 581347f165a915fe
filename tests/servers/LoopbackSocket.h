#pragma once

#include <cstddef>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace kal::test {

// One accepted or connected stream socket, plain or wrapped in TLS. The owning thread does all
// reads and writes; another thread may only call Shutdown(), which wakes a blocked call so that
// servers can stop while a peer is still connected.
class LoopbackSocket {
 public:
  LoopbackSocket() = default;
  explicit LoopbackSocket(int fd) : FFd(fd) {}
  ~LoopbackSocket();
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  // Takes ownership of an accepted descriptor.
  void Adopt(int fd) {
    Close();
    FFd = fd;
  }
  int Fd() const { return FFd; }
  bool Valid() const { return FFd >= 0; }

  // Runs the server side of a TLS handshake; false when the peer gave up or failed verification.
  bool AcceptTls(SSL_CTX* context);

  // Reads what is available (at most size bytes); 0 on end of stream or error.
  std::size_t Read(char* buffer, std::size_t size);
  // Writes every byte; false when the peer has gone.
  bool WriteAll(const char* data, std::size_t size);
  bool WriteAll(const std::string& data) { return WriteAll(data.data(), data.size()); }

  // Wakes blocked reads and writes; safe from any thread while the socket is open.
  void Shutdown();
  // Closes with a TCP reset instead of an orderly end, so the peer sees a broken transfer.
  void Reset();
  void Close();

 private:
  int FFd = -1;
  SSL* FSsl = nullptr;
};

// Opens a listening socket on 127.0.0.1 with a free port chosen by the system. Throws
// std::runtime_error when that fails.
int ListenOnLoopback(int& port);

// Connects to 127.0.0.1:port; -1 on failure. Only the loopback address is ever dialled.
int ConnectToLoopback(int port);

// A port on 127.0.0.1 where nothing listens, for cases that need a refused connection. The port
// stays bound (never listening) for as long as the object lives, so a connection there is refused
// and the system hands the port to no other server meanwhile; a port bound and released again may
// already be some other suite's server when the case dials it. Throws std::runtime_error when no
// port can be had.
class ClosedLoopbackPort {
 public:
  ClosedLoopbackPort();
  ~ClosedLoopbackPort();
  ClosedLoopbackPort(const ClosedLoopbackPort&) = delete;
  ClosedLoopbackPort& operator=(const ClosedLoopbackPort&) = delete;

  int Port() const { return FPort; }
  // "http://127.0.0.1:<port>" followed by Path; Scheme replaces "http" (ftp, https).
  std::string Url(const std::string& Path = "/", const std::string& Scheme = "http") const;

 private:
  int FFd = -1;
  int FPort = 0;
};

// Process-wide: writing to a socket whose peer has gone must report an error, not kill the test.
void IgnoreBrokenPipes();

// Server context with the test certificate chain of the fixtures folder (created once).
SSL_CTX* TestServerTlsContext();

// Paths of the committed test certificates.
std::string TestCaFile();
std::string TestServerCertificateFile();
std::string TestServerKeyFile();

}  // namespace kal::test
