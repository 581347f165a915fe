#include "servers/LoopbackAcceptor.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "servers/LoopbackSocket.h"

namespace kal::test {

LoopbackAcceptor::~LoopbackAcceptor() {
  Stop();
  if (FListenFd >= 0) ::close(FListenFd);
  if (FWakePipe[0] >= 0) ::close(FWakePipe[0]);
  if (FWakePipe[1] >= 0) ::close(FWakePipe[1]);
}

void LoopbackAcceptor::Start(Adopt adopt) {
  IgnoreBrokenPipes();
  FAdopt = std::move(adopt);
  FListenFd = ListenOnLoopback(FPort);
  if (::pipe2(FWakePipe, O_CLOEXEC) != 0) {
    ::close(FListenFd);
    FListenFd = -1;
    throw std::runtime_error("pipe() failed");
  }
  FAcceptThread = std::thread([this] { AcceptLoop(); });
}

int LoopbackAcceptor::OpenConnections() const {
  std::lock_guard lock(FMutex);
  return static_cast<int>(std::count_if(FConnections.begin(), FConnections.end(),
                                        [](const auto& c) { return !c->FDone; }));
}

bool LoopbackAcceptor::WhileRunning(const std::function<void()>& step) {
  std::lock_guard lock(FMutex);
  step();
  return !FStopping.load();
}

void LoopbackAcceptor::Stop() {
  {
    std::lock_guard lock(FMutex);
    if (FStopping.exchange(true)) return;
  }
  if (FWakePipe[1] >= 0) {
    char wake = 1;
    [[maybe_unused]] ssize_t n = ::write(FWakePipe[1], &wake, 1);
  }
  if (FAcceptThread.joinable()) FAcceptThread.join();
  if (FListenFd >= 0) {
    ::close(FListenFd);
    FListenFd = -1;
  }
  {
    std::lock_guard lock(FMutex);
    for (auto& connection : FConnections)
      if (!connection->FDone) connection->Shutdown();
  }
  // The accept thread has ended, so the list no longer changes.
  for (auto& connection : FConnections)
    if (connection->FThread.joinable()) connection->FThread.join();
  FConnections.clear();
}

void LoopbackAcceptor::ReapFinished() {
  std::list<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard lock(FMutex);
    for (auto it = FConnections.begin(); it != FConnections.end();) {
      if ((*it)->FDone) {
        finished.push_back(std::move(*it));
        it = FConnections.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& connection : finished) connection->FThread.join();
}

void LoopbackAcceptor::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{FListenFd, POLLIN, 0}, {FWakePipe[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (FStopping.load()) return;
    if (ready <= 0 || !(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int yes = 1;
    // Small responses on a kept connection must not wait for delayed acknowledgements.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    ReapFinished();
    std::unique_ptr<Connection> connection = FAdopt(fd);
    Connection& ref = *connection;
    ref.FNumber = ++FConnectionCount;
    std::lock_guard lock(FMutex);
    if (FStopping.load()) return;  // the connection's destructor closes the socket
    FConnections.push_back(std::move(connection));
    ref.FThread = std::thread([this, &ref] {
      ref.Serve();
      {
        // Once marked done, Stop() no longer touches this connection, so closing needs no lock.
        std::lock_guard done(FMutex);
        ref.FDone = true;
      }
      ref.Close();
    });
  }
}

}  // namespace kal::test
