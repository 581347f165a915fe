#include "servers/LoopbackAcceptor.h"

#include <algorithm>
#include <stdexcept>

#include "servers/LoopbackSocket.h"

namespace kal::test {

LoopbackAcceptor::~LoopbackAcceptor() {
  Stop();
  CloseSocket(FListenFd);
}

void LoopbackAcceptor::Start(Adopt adopt) {
  IgnoreBrokenPipes();
  FAdopt = std::move(adopt);
  FListenFd = ListenOnLoopback(FPort);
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
  if (FAcceptThread.joinable()) {
    // A connection of our own wakes the accept, which then sees the stop; should even that
    // fail, shutting the listener down ends a waiting accept on the systems the suites run on.
    int wake = ConnectToLoopback(FPort);
    if (wake < 0) ShutdownBoth(FListenFd);
    FAcceptThread.join();
    CloseSocket(wake);
  }
  CloseSocket(FListenFd);
  FListenFd = -1;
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
    int fd = AcceptOnLoopback(FListenFd);
    if (FStopping.load()) {
      CloseSocket(fd);
      return;
    }
    if (fd < 0) continue;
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
