/*
 * Implements the instance channel over a Unix-domain stream socket named by a random token. The
 * receiver's constructor binds and listens, then starts a server thread that accepts one client at
 * a time and reads its header and payload. That thread posts the delivery's serial to a message
 * window created on the owner thread, whose callback runs Deliver there to call the handler and
 * set Done under Lock. The server thread waits on Handled and then writes the one-byte answer.
 * When the destructor closes the write end of a pipe, every poll on the server thread wakes, and
 * Stopping releases its wait, so the thread can be joined before the window and the socket go.
 */
#include "platform/instance/InstanceChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "framework/Exceptions.h"
#include "framework/MessageWindow.h"
#include "platform/instance/SharedMemory.h"

namespace kal::platform {

namespace {

// The serial of the waiting delivery travels in wParam.
constexpr uint32_t kDeliverMessage = fw::WM_USER + 0x4A;
constexpr char kMagic[4] = {'K', 'A', 'L', 'D'};
// A client that connects and then stalls is dropped after this long, so it cannot hold up the
// deliveries of other instances.
constexpr int kReadTimeoutMs = 5000;

// Lives on the server thread's stack inside ServeClient; Done is written only under the receiver's
// Lock.
struct TDelivery {
  uint32_t Ident = 0;
  const void* Data = nullptr;
  int32_t Size = 0;
  bool Done = false;
};

bool FillAddress(uint32_t token, sockaddr_un& address) {
  const std::string path = fw::ToUtf8(InstanceSocketPath(token));
  // The path and its terminating zero must both fit in sun_path.
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Reads exactly `size` bytes, each wait bounded by `timeoutMs` (-1: none). A readable `wakeFd`
// (the receiver shutting down) ends the read as a failure.
bool ReadAll(int fd, void* buffer, size_t size, int timeoutMs, int wakeFd = -1) {
  auto* out = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // With no wake descriptor, only the socket is polled.
    const int ready = poll(p, wakeFd >= 0 ? 2 : 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    // A timeout (ready 0), a poll error, or any event on the wake descriptor, including its
    // hang-up, fails the read.
    if (ready <= 0 || (wakeFd >= 0 && p[1].revents != 0)) return false;
    const ssize_t got = recv(fd, out, size, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes means the peer closed before sending everything.
    if (got <= 0) return false;
    out += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const void* buffer, size_t size) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error here instead of a SIGPIPE that would end the
    // process.
    const ssize_t put = send(fd, in, size, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    in += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

void PutLE32(uint8_t* at, uint32_t value) {
  // The byte order is little-endian on any host: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLE32(const uint8_t* at) {
  return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

int ConnectTo(uint32_t token) {
  sockaddr_un address{};
  // Token 0 is refused because receivers never use it.
  if (token == 0 || !FillAddress(token, address)) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Connecting fails when nothing listens on the path, for example on a socket file left behind by
  // a crashed receiver.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

String InstanceSocketPath(uint32_t Token) {
  char name[32];
  // The token is written as eight zero-padded hex digits: 0x1a2b gives "/kal-00001a2b.sock" after
  // the instance directory.
  std::snprintf(name, sizeof(name), "/kal-%08x.sock", Token);
  return InstanceDirectory() + fw::FromUtf8(name);
}

struct TInstanceReceiver::TImpl {
  THandler Handler;
  uint32_t Token = 0;
  std::string Path;
  int Listener = -1;
  // The destructor closes the write end of this pipe to wake the server thread's polls.
  int WakeRead = -1;
  int WakeWrite = -1;
  // Created on the constructing thread, so Deliver runs there.
  std::unique_ptr<fw::TMessageWindow> Window;
  std::thread Server;

  // The delivery waiting for the owner thread. The server thread posts it and waits on Handled
  // rather than sending, so that shutting down never has to serve messages to release it.
  std::mutex Lock;
  std::condition_variable Handled;
  TDelivery* Current = nullptr;
  // Raised for each delivery, so a posted message that outlives its delivery no longer matches and
  // Deliver ignores it.
  uintptr_t CurrentSerial = 0;
  bool Stopping = false;

  void Deliver(uintptr_t serial);

  void Serve();
  void ServeClient(int client);
};

void TInstanceReceiver::TImpl::Serve() {
  for (;;) {
    pollfd fds[2] = {{Listener, POLLIN, 0}, {WakeRead, POLLIN, 0}};
    const int ready = poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // Closing WakeWrite makes WakeRead report a hang-up or end of file, which ends the loop.
    if (ready < 0 || (fds[1].revents & (POLLIN | POLLHUP)) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int client = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Clients are served one after another, so while a handler runs, further senders wait in the
    // listen backlog.
    ServeClient(client);
    close(client);
  }
}

void TInstanceReceiver::TImpl::ServeClient(int client) {
  uint8_t header[12];
  // A client that only checks whether we answer closes without sending anything.
  if (!ReadAll(client, header, sizeof(header), kReadTimeoutMs, WakeRead)) return;
  if (std::memcmp(header, kMagic, 4) != 0) return;
  const uint32_t ident = GetLE32(header + 4);
  const uint32_t size = GetLE32(header + 8);
  // The count is checked before allocating, so a client cannot make the receiver reserve more than
  // kMaxInstanceData bytes.
  if (size > static_cast<uint32_t>(kMaxInstanceData)) return;
  std::vector<uint8_t> data(size);
  if (size > 0 && !ReadAll(client, data.data(), size, kReadTimeoutMs, WakeRead)) return;

  TDelivery delivery{ident, data.data(), static_cast<int32_t>(size)};
  uintptr_t serial = 0;
  {
    std::lock_guard<std::mutex> guard(Lock);
    // Once stopping has begun no delivery is published, and the client gets no answer, so its read
    // fails.
    if (Stopping) return;
    Current = &delivery;
    serial = ++CurrentSerial;
  }
  bool handled = false;
  // If posting fails, the client is answered 0 without the handler running.
  if (Window->Post(kDeliverMessage, serial, 0)) {
    std::unique_lock<std::mutex> guard(Lock);
    // Stopping also releases this wait, so the destructor can join the thread even when the owner
    // never handles the message.
    Handled.wait(guard, [&] { return delivery.Done || Stopping; });
    handled = delivery.Done;
  }
  {
    std::lock_guard<std::mutex> guard(Lock);
    // Current is cleared before answering, so Deliver cannot reach `delivery` or `data` once this
    // function returns and destroys them.
    Current = nullptr;
  }
  const uint8_t answer = handled ? 1 : 0;
  // A failed answer write is ignored; the sender then sees its own read fail.
  WriteAll(client, &answer, 1);
}

void TInstanceReceiver::TImpl::Deliver(uintptr_t serial) {
  TDelivery* delivery = nullptr;
  {
    std::lock_guard<std::mutex> guard(Lock);
    // A message whose serial is not the current one, or one that arrives while stopping, is
    // dropped.
    if (Current == nullptr || serial != CurrentSerial || Stopping) return;
    delivery = Current;
  }
  // The server thread keeps the delivery alive until Done is set or the receiver stops, and
  // stopping happens on this thread, so the handler may use it without the lock.
  try {
    if (Handler) Handler(delivery->Ident, delivery->Data, delivery->Size);
  } catch (...) {
    std::lock_guard<std::mutex> guard(Lock);
    delivery->Done = true;
    Handled.notify_all();
    throw;
  }
  std::lock_guard<std::mutex> guard(Lock);
  delivery->Done = true;
  Handled.notify_all();
}

TInstanceReceiver::TInstanceReceiver(THandler Handler) : FImpl(std::make_unique<TImpl>()) {
  TImpl& impl = *FImpl;
  impl.Handler = std::move(Handler);
  impl.Window = std::make_unique<fw::TMessageWindow>(
      [&impl](uint32_t Msg, fw::WPARAM wParam, fw::LPARAM) -> fw::LRESULT {
        if (Msg == kDeliverMessage) impl.Deliver(wParam);
        return 0;
      });

  std::random_device random;
  sockaddr_un address{};
  // Up to eight random nonzero tokens are tried. bind fails on a path that already exists, so an
  // existing socket file is never taken over.
  for (int attempt = 0; attempt < 8 && impl.Listener < 0; ++attempt) {
    uint32_t token = 0;
    while (token == 0) token = random();
    // The path length does not depend on the token, so a path that is too long ends the attempts
    // at once.
    if (!FillAddress(token, address)) break;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        listen(fd, 16) == 0) {
      impl.Listener = fd;
      impl.Token = token;
      impl.Path = address.sun_path;
      // Mode 0600 limits the socket to its owner's user.
      chmod(impl.Path.c_str(), 0600);
    } else {
      close(fd);
    }
  }
  int wake[2];
  // On failure the listener is closed and its file removed before throwing.
  if (impl.Listener < 0 || pipe2(wake, O_CLOEXEC) != 0) {
    if (impl.Listener >= 0) {
      close(impl.Listener);
      unlink(impl.Path.c_str());
    }
    throw fw::EOutOfResources(u"Cannot set up the instance receiver socket");
  }
  impl.WakeRead = wake[0];
  impl.WakeWrite = wake[1];
  // The thread starts last, once every descriptor it polls exists.
  impl.Server = std::thread([&impl] { impl.Serve(); });
}

TInstanceReceiver::~TInstanceReceiver() {
  TImpl& impl = *FImpl;
  {
    std::lock_guard<std::mutex> guard(impl.Lock);
    // Releases a server thread that is waiting in ServeClient for a handler.
    impl.Stopping = true;
    impl.Handled.notify_all();
  }
  close(impl.WakeWrite);
  // The join comes first, so no thread can still post to the window when it is destroyed.
  impl.Server.join();
  impl.Window.reset();
  close(impl.WakeRead);
  close(impl.Listener);
  // Removing the file means the path no longer names a receiver.
  unlink(impl.Path.c_str());
}

uint32_t TInstanceReceiver::Token() const { return FImpl->Token; }

bool SendToInstance(uint32_t Token, uint32_t Ident, const void* Data, int32_t Size) {
  // These are the bounds the receiver enforces; a null Data is allowed only when Size is 0.
  if (Size < 0 || Size > kMaxInstanceData || (Size > 0 && Data == nullptr)) return false;
  const int fd = ConnectTo(Token);
  if (fd < 0) return false;
  uint8_t header[12];
  std::memcpy(header, kMagic, 4);
  PutLE32(header + 4, Ident);
  PutLE32(header + 8, static_cast<uint32_t>(Size));
  uint8_t answer = 0;
  const bool ok = WriteAll(fd, header, sizeof(header)) &&
                  (Size == 0 || WriteAll(fd, Data, static_cast<size_t>(Size))) &&
                  ReadAll(fd, &answer, 1, -1) && answer == 1;
  close(fd);
  return ok;
}

bool InstanceAnswers(uint32_t Token) {
  const int fd = ConnectTo(Token);
  if (fd < 0) return false;
  // The receiver reads zero bytes from this connection and drops it without calling the handler.
  close(fd);
  return true;
}

void RemoveStaleInstanceSocket(uint32_t Token) {
  // A socket that still accepts connections is left in place.
  if (Token == 0 || InstanceAnswers(Token)) return;
  unlink(fw::ToUtf8(InstanceSocketPath(Token)).c_str());
}

}  // namespace kal::platform
