#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace kal::test {

// The listening side the test servers share: a socket on 127.0.0.1 with a port the system picks,
// one accept thread, one thread per accepted connection, and a stop that wakes and joins them all.
// A server derives its connection type from Connection, says how to make one for an accepted
// descriptor, and serves it in Serve().
class LoopbackAcceptor {
 public:
  class Connection {
   public:
    virtual ~Connection() = default;
    // Connections are numbered from 1 in the order they were accepted.
    int Number() const { return FNumber; }

   protected:
    friend class LoopbackAcceptor;
    // Runs on the connection's own thread until the exchange is over.
    virtual void Serve() = 0;
    // Wakes every blocked read and write of the connection; Stop() calls it under the lock for
    // each connection still being served.
    virtual void Shutdown() = 0;
    // Ends the connection after Serve() has returned; Stop() no longer touches it by then.
    virtual void Close() = 0;

   private:
    std::thread FThread;
    bool FDone = false;
    int FNumber = 0;
  };
  // Takes ownership of an accepted descriptor.
  using Adopt = std::function<std::unique_ptr<Connection>(int fd)>;

  LoopbackAcceptor() = default;
  ~LoopbackAcceptor();
  LoopbackAcceptor(const LoopbackAcceptor&) = delete;
  LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

  // Listens and starts accepting; throws std::runtime_error when it cannot listen. Call it last in
  // the owner's constructor, and Stop() first in its destructor, so no connection outlives the
  // members it uses.
  void Start(Adopt adopt);
  int Port() const { return FPort; }

  // Closes the listener, shuts every live connection down and joins all threads. Idempotent; a
  // second caller returns at once while the first is still joining.
  void Stop();
  bool Stopping() const { return FStopping.load(); }

  // Connections accepted so far, and those still being served.
  int ConnectionCount() const { return FConnectionCount.load(); }
  int OpenConnections() const;

  // Runs step under the lock Stop() shuts connections down under, so that a socket a connection
  // opens on its own is either seen by Stop() or learns here that the server is stopping (false).
  bool WhileRunning(const std::function<void()>& step);

 private:
  void AcceptLoop();
  void ReapFinished();

  Adopt FAdopt;
  int FListenFd = -1;
  int FPort = 0;
  std::thread FAcceptThread;
  std::atomic<bool> FStopping{false};
  std::atomic<int> FConnectionCount{0};

  mutable std::mutex FMutex;  // the connection list and every connection's done flag
  std::list<std::unique_ptr<Connection>> FConnections;
};

}  // namespace kal::test
