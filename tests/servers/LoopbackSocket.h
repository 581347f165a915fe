#pragma once

#include <chrono>
#include <cstddef>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace kal::test {

// Sockets are plain ints on every system: Winsock's handles fit one, so suites and servers share
// one vocabulary (the free functions below) instead of the system's own calls.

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
  // The TLS side of Read and WriteAll, and its end (with the close notice or without, for a
  // reset), shared by both systems' sockets.
  std::size_t ReadTls(char* buffer, std::size_t size);
  bool WriteAllTls(const char* data, std::size_t size);
  void EndTls(bool notify);

  int FFd = -1;
  SSL* FSsl = nullptr;
};

// Opens a listening socket on 127.0.0.1 with a free port chosen by the system. Throws
// std::runtime_error when that fails.
int ListenOnLoopback(int& port, int backlog = 128);
// Listens on 127.0.0.1:port itself; -1 when the port cannot be had.
int ListenOnLoopbackAt(int port, int backlog);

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

// Accepts one connection on a listening socket (TCP_NODELAY set); -1 on failure.
int AcceptOnLoopback(int listener);

// Thin socket calls for suites and servers that speak byte by byte.
void CloseSocket(int fd);
// Sends every byte; false when the peer has gone (never a signal).
bool SendAll(int fd, const char* data, std::size_t size);
inline bool SendAll(int fd, const std::string& data) { return SendAll(fd, data.data(), data.size()); }
// What is available, at most size bytes: the count, 0 at the end of the stream, -1 on an error
// or when the receive time-out ran out.
long ReceiveSome(int fd, char* buffer, std::size_t size);
void SetReceiveTimeout(int fd, std::chrono::milliseconds timeout);
// Ends the sending direction only (the peer reads the end of the stream), or both.
void ShutdownSending(int fd);
void ShutdownBoth(int fd);
// Waits until one of the sockets (entries below 0 are ignored) can be read or has ended, and
// marks those in readable; false on error.
bool WaitReadable(const int* fds, bool* readable, int count);

// One attempt on 127.0.0.1:port, for cases about ports themselves. TryBind uses the options of
// the servers' own listening sockets.
enum PortAttempt : unsigned char { PA_SUCCEEDED, PA_REFUSED, PA_IN_USE, PA_FAILED };
PortAttempt TryConnect(int port);
PortAttempt TryBind(int port);

// Process-wide: writing to a socket whose peer has gone must report an error, not kill the test.
void IgnoreBrokenPipes();

// Server context with the test certificate chain of the fixtures folder (created once). Throws
// std::runtime_error when the certificate cannot be loaded.
SSL_CTX* TestServerTlsContext();
// The same with a self-signed certificate for the same names that no client trusts, even one that
// trusts the test authority (created once).
SSL_CTX* UntrustedServerTlsContext();

// Paths of the committed test certificates.
std::string TestCaFile();
std::string TestServerCertificateFile();
std::string TestServerKeyFile();

#if defined(_WIN32)
// Adds the test authority to the current user's root store (once per process; it stays there, so
// suites running beside each other never see it go). The system's internet library trusts that
// store alone. Throws std::runtime_error when the store refuses it, and outside Wine unless
// KALVENKA_TEST_TRUST_STORE=1 (the authority's key is public).
void TrustTestAuthorityInSystemStore();
#endif

}  // namespace kal::test
