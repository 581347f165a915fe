#include "servers/LoopbackSocket.h"

#include "platform/base/WindowsApi.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <stdexcept>
#include <string>

// Winsock's sockets behind the same ints the POSIX servers use. Every socket is created without
// handle inheritance, so a program a suite starts does not keep a server's port open.

namespace kal::test {

namespace {

void StartWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
  });
}

SOCKET AsSocket(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }

int NewStreamSocket() {
  StartWinsock();
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  if (s == INVALID_SOCKET) return -1;
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<int>(s);
}

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  return address;
}

void SetNoDelay(int fd) {
  BOOL yes = TRUE;
  ::setsockopt(AsSocket(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
}

}  // namespace

LoopbackSocket::~LoopbackSocket() { Close(); }

std::size_t LoopbackSocket::Read(char* buffer, std::size_t size) {
  if (FFd < 0) return 0;
  if (FSsl != nullptr) return ReadTls(buffer, size);
  long n = ReceiveSome(FFd, buffer, size);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool LoopbackSocket::WriteAll(const char* data, std::size_t size) {
  if (FFd < 0) return false;
  return FSsl != nullptr ? WriteAllTls(data, size) : SendAll(FFd, data, size);
}

void LoopbackSocket::Shutdown() {
  if (FFd >= 0) ShutdownBoth(FFd);
}

void LoopbackSocket::Reset() {
  if (FFd < 0) return;
  linger hard{1, 0};
  ::setsockopt(AsSocket(FFd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
  // No TLS close notify: the peer must see the stream break, not end.
  EndTls(false);
  ::closesocket(AsSocket(FFd));
  FFd = -1;
}

void LoopbackSocket::Close() {
  if (FSsl != nullptr) {
    // The close notice is a courtesy: a peer that stopped reading must not block the close.
    u_long nonBlocking = 1;
    ::ioctlsocket(AsSocket(FFd), FIONBIO, &nonBlocking);
    EndTls(true);
  }
  if (FFd >= 0) {
    ::closesocket(AsSocket(FFd));
    FFd = -1;
  }
}

int ListenOnLoopbackAt(int port, int backlog) {
  int fd = NewStreamSocket();
  if (fd < 0) return -1;
  // Exclusive: on Windows a port bound with SO_REUSEADDR may be taken over by another socket.
  BOOL yes = TRUE;
  ::setsockopt(AsSocket(fd), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  sockaddr_in address = LoopbackAddress(port);
  if (::bind(AsSocket(fd), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(AsSocket(fd), backlog) != 0) {
    CloseSocket(fd);
    return -1;
  }
  return fd;
}

int ListenOnLoopback(int& port, int backlog) {
  int fd = ListenOnLoopbackAt(0, backlog);
  sockaddr_in address{};
  int length = sizeof address;
  if (fd < 0 || ::getsockname(AsSocket(fd), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    CloseSocket(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port = ::ntohs(address.sin_port);
  return fd;
}

int ConnectToLoopback(int port) {
  int fd = NewStreamSocket();
  if (fd < 0) return -1;
  sockaddr_in address = LoopbackAddress(port);
  if (::connect(AsSocket(fd), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    CloseSocket(fd);
    return -1;
  }
  SetNoDelay(fd);
  return fd;
}

ClosedLoopbackPort::ClosedLoopbackPort() {
  FFd = NewStreamSocket();
  if (FFd < 0) throw std::runtime_error("socket() failed");
  BOOL yes = TRUE;
  ::setsockopt(AsSocket(FFd), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  sockaddr_in address = LoopbackAddress(0);
  int length = sizeof address;
  if (::bind(AsSocket(FFd), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(AsSocket(FFd), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    CloseSocket(FFd);
    throw std::runtime_error("cannot bind a port on 127.0.0.1");
  }
  FPort = ::ntohs(address.sin_port);
}

ClosedLoopbackPort::~ClosedLoopbackPort() { CloseSocket(FFd); }

std::string ClosedLoopbackPort::Url(const std::string& Path, const std::string& Scheme) const {
  return Scheme + "://127.0.0.1:" + std::to_string(FPort) + Path;
}

int AcceptOnLoopback(int listener) {
  SOCKET s = ::accept(AsSocket(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return -1;
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  int fd = static_cast<int>(s);
  // Small responses on a kept connection must not wait for delayed acknowledgements.
  SetNoDelay(fd);
  return fd;
}

void CloseSocket(int fd) {
  if (fd >= 0) ::closesocket(AsSocket(fd));
}

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    int piece = size > 1u << 30 ? 1 << 30 : static_cast<int>(size);
    int n = ::send(AsSocket(fd), data, piece, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

long ReceiveSome(int fd, char* buffer, std::size_t size) {
  int piece = size > 1u << 30 ? 1 << 30 : static_cast<int>(size);
  int n = ::recv(AsSocket(fd), buffer, piece, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

void SetReceiveTimeout(int fd, std::chrono::milliseconds timeout) {
  DWORD value = static_cast<DWORD>(timeout.count());
  ::setsockopt(AsSocket(fd), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value), sizeof value);
}

void ShutdownSending(int fd) { ::shutdown(AsSocket(fd), SD_SEND); }
void ShutdownBoth(int fd) {
  ::shutdown(AsSocket(fd), SD_BOTH);
  // A shutdown does not end a receive another thread already waits in (Wine's neither); a
  // receive that starts after it fails at once, so cancelling what waits now covers both orders.
  ::CancelIoEx(reinterpret_cast<HANDLE>(AsSocket(fd)), nullptr);
}

bool WaitReadable(const int* fds, bool* readable, int count) {
  WSAPOLLFD waiting[8];
  if (count > 8) return false;
  ULONG used = 0;
  int slot[8];
  for (int i = 0; i < count; ++i) {
    readable[i] = false;
    slot[i] = -1;
    if (fds[i] < 0) continue;  // WSAPoll refuses an invalid socket where poll() skips it
    waiting[used] = {AsSocket(fds[i]), POLLRDNORM, 0};
    slot[i] = static_cast<int>(used++);
  }
  if (used == 0) return false;
  if (::WSAPoll(waiting, used, -1) == SOCKET_ERROR) return false;
  for (int i = 0; i < count; ++i)
    if (slot[i] >= 0)
      readable[i] = (waiting[slot[i]].revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
  return true;
}

static PortAttempt Attempt(int port, bool bind) {
  const int fd = NewStreamSocket();
  if (fd < 0) return PA_FAILED;
  if (bind) {
    BOOL yes = TRUE;
    ::setsockopt(AsSocket(fd), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  }
  sockaddr_in address = LoopbackAddress(port);
  const int result = bind ? ::bind(AsSocket(fd), reinterpret_cast<sockaddr*>(&address), sizeof address)
                          : ::connect(AsSocket(fd), reinterpret_cast<sockaddr*>(&address), sizeof address);
  const int error = result == 0 ? 0 : ::WSAGetLastError();
  CloseSocket(fd);
  if (error == 0) return PA_SUCCEEDED;
  if (error == WSAECONNREFUSED) return PA_REFUSED;
  if (error == WSAEADDRINUSE || error == WSAEACCES) return PA_IN_USE;
  return PA_FAILED;
}

PortAttempt TryConnect(int port) { return Attempt(port, false); }
PortAttempt TryBind(int port) { return Attempt(port, true); }

// Windows has no SIGPIPE: a write to a gone peer fails with an error of its own. Winsock is
// started here too, since every server calls this first.
void IgnoreBrokenPipes() { StartWinsock(); }

}  // namespace kal::test
