/*
 * Implements the shared socket calls on POSIX with BSD sockets; every socket is close-on-exec and
 * every address is 127.0.0.1. LoopbackSocket sends plain reads and writes straight to recv and
 * send, and hands TLS ones to ReadTls and WriteAllTls. Interrupted calls (EINTR) are retried, and
 * sends pass MSG_NOSIGNAL so a gone peer yields false instead of a signal. Close sends the TLS
 * close notice before closing the descriptor; Reset skips the notice and closes with a zero
 * linger.
 */
#include "servers/LoopbackSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <string>

namespace kal::test {

LoopbackSocket::~LoopbackSocket() { Close(); }

std::size_t LoopbackSocket::Read(char* buffer, std::size_t size) {
  // An error and an orderly end of stream both come back as 0, so the caller sees the same result
  // for either.
  if (FFd < 0) return 0;
  if (FSsl != nullptr) return ReadTls(buffer, size);
  for (;;) {
    ssize_t n = ::recv(FFd, buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

// Loops because send may take fewer bytes than asked; a zero or failed send returns false and
// leaves the bytes already sent on the wire.
bool LoopbackSocket::WriteAll(const char* data, std::size_t size) {
  if (FFd < 0) return false;
  if (FSsl != nullptr) return WriteAllTls(data, size);
  while (size > 0) {
    ssize_t n = ::send(FFd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void LoopbackSocket::Shutdown() {
  if (FFd >= 0) ::shutdown(FFd, SHUT_RDWR);
}

void LoopbackSocket::Reset() {
  if (FFd < 0) return;
  // Linger on with a zero time-out makes close() drop unsent data and send a reset instead of an
  // orderly end.
  linger hard{1, 0};
  ::setsockopt(FFd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  // No TLS close notify: the peer must see the stream break, not end.
  EndTls(false);
  ::close(FFd);
  FFd = -1;
}

void LoopbackSocket::Close() {
  if (FSsl != nullptr) {
    // The close notice is a courtesy: a peer that stopped reading must not block the close.
    ::fcntl(FFd, F_SETFL, ::fcntl(FFd, F_GETFL) | O_NONBLOCK);
    EndTls(true);
  }
  // Guarded so that a second Close, or the destructor after Close or Reset, does nothing.
  if (FFd >= 0) {
    ::close(FFd);
    FFd = -1;
  }
}

static sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int ListenOnLoopbackAt(int port, int backlog) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Lets the bind succeed while earlier connections on the same port still linger in TIME_WAIT; a
  // failed bind or listen closes the socket and yields -1.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address = LoopbackAddress(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int ListenOnLoopback(int& port, int backlog) {
  // Port 0 asks the system for any free port, and getsockname reads back the one it chose, for
  // example 0 in and 41823 out.
  int fd = ListenOnLoopbackAt(0, backlog);
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  return fd;
}

int ConnectToLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address = LoopbackAddress(port);
  // A refused connect returns -1; Stop() relies on this to fall back to shutting the listener
  // down.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  return fd;
}

ClosedLoopbackPort::ClosedLoopbackPort() {
  FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FFd < 0) throw std::runtime_error("socket() failed");
  // No SO_REUSEADDR: nothing else may bind the port while it is held.
  sockaddr_in address = LoopbackAddress(0);
  socklen_t length = sizeof address;
  if (::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(FFd);
    throw std::runtime_error("cannot bind a port on 127.0.0.1");
  }
  FPort = ntohs(address.sin_port);
}

ClosedLoopbackPort::~ClosedLoopbackPort() { ::close(FFd); }

std::string ClosedLoopbackPort::Url(const std::string& Path, const std::string& Scheme) const {
  return Scheme + "://127.0.0.1:" + std::to_string(FPort) + Path;
}

int AcceptOnLoopback(int listener) {
  // accept4 sets close-on-exec in the same call, so a child process started meanwhile cannot
  // inherit the connection.
  int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return -1;
  int yes = 1;
  // Small responses on a kept connection must not wait for delayed acknowledgements.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  return fd;
}

void CloseSocket(int fd) {
  if (fd >= 0) ::close(fd);
}

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

long ReceiveSome(int fd, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::recv(fd, buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // The raw result is kept, so -1 also covers the EAGAIN that recv reports when a time-out set
    // by SetReceiveTimeout runs out.
    return static_cast<long>(n);
  }
}

void SetReceiveTimeout(int fd, std::chrono::milliseconds timeout) {
  // Splits milliseconds into seconds and microseconds: 2500 ms gives 2 s and 500000 µs.
  timeval value{static_cast<time_t>(timeout.count() / 1000),
                static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}

void ShutdownSending(int fd) { ::shutdown(fd, SHUT_WR); }
void ShutdownBoth(int fd) { ::shutdown(fd, SHUT_RDWR); }

bool WaitReadable(const int* fds, bool* readable, int count) {
  pollfd waiting[8];
  // Eight sockets fit the fixed array; a larger count returns false without waiting.
  if (count > 8) return false;
  for (int i = 0; i < count; ++i) waiting[i] = {fds[i], POLLIN, 0};
  int ready;
  do {
    // A time-out of -1 waits without limit; poll skips negative descriptors, and the check below
    // keeps them unmarked.
    ready = ::poll(waiting, static_cast<nfds_t>(count), -1);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return false;
  for (int i = 0; i < count; ++i)
    readable[i] = fds[i] >= 0 && (waiting[i].revents & (POLLIN | POLLHUP | POLLERR));
  return true;
}

static PortAttempt Attempt(int port, bool bind) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return PA_FAILED;
  int yes = 1;
  // Only binding sets SO_REUSEADDR, as ListenOnLoopbackAt does, so the answer matches what a
  // server's own listen would get.
  if (bind) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address = LoopbackAddress(port);
  const int result = bind ? ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address)
                          : ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // errno is saved before close(), which may overwrite it.
  const int error = result == 0 ? 0 : errno;
  ::close(fd);
  if (error == 0) return PA_SUCCEEDED;
  if (error == ECONNREFUSED) return PA_REFUSED;
  if (error == EADDRINUSE) return PA_IN_USE;
  return PA_FAILED;
}

PortAttempt TryConnect(int port) { return Attempt(port, false); }
PortAttempt TryBind(int port) { return Attempt(port, true); }

void IgnoreBrokenPipes() {
  static std::once_flag once;
  // call_once changes the signal disposition a single time, even when several servers start at
  // once.
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace kal::test
