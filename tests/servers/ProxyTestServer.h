#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "servers/HttpRequest.h"
#include "servers/LoopbackAcceptor.h"
#include "servers/LoopbackSocket.h"

namespace kal::test {

// An HTTP proxy on 127.0.0.1 for tests. Absolute-form requests are forwarded to their origin and
// CONNECT opens a tunnel; only origins on 127.0.0.1 (or "localhost") are reached, anything else
// is answered 403 so a test can never leave the machine. Every request is recorded as received,
// Proxy-Authorization included.
class ProxyTestServer {
 public:
  ProxyTestServer();
  ~ProxyTestServer();
  ProxyTestServer(const ProxyTestServer&) = delete;
  ProxyTestServer& operator=(const ProxyTestServer&) = delete;

  int Port() const { return FAcceptor.Port(); }
  // "http://127.0.0.1:<port>", the form clients take as their proxy setting.
  std::string Url() const;
  // "127.0.0.1:<port>".
  std::string HostAndPort() const;

  // From now on every request needs "Proxy-Authorization: Basic" with these credentials;
  // otherwise 407 with Proxy-Authenticate: Basic. An empty user turns the check off.
  void RequireCredentials(const std::string& user, const std::string& password);

  std::vector<HttpRequest> Requests() const;
  HttpRequest LastRequest() const;
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
  int ConnectionCount() const { return FAcceptor.ConnectionCount(); }
  // Requests that reached an origin (forwarded or tunnelled).
  int ForwardedCount() const { return FForwardedCount.load(); }

  // Closes the listener, every client and origin connection, and joins all threads; idempotent.
  void Stop();

 private:
  class Connection : public LoopbackAcceptor::Connection {
   public:
    Connection(ProxyTestServer& server, int fd) : FServer(server), client(fd) {}
    ProxyTestServer& FServer;
    LoopbackSocket client;
    LoopbackSocket origin;

   protected:
    void Serve() override { FServer.Serve(*this); }
    void Shutdown() override {
      client.Shutdown();
      origin.Shutdown();
    }
    void Close() override {
      origin.Close();
      client.Close();
    }
  };

  void Serve(Connection& connection);
  bool Authorized(const HttpRequest& request) const;
  // Connects the origin socket of a connection; false when stopping or refused.
  bool ConnectOrigin(Connection& connection, int port);
  void Forward(Connection& connection, const HttpRequest& request, const std::string& host,
               int port, const std::string& originTarget);
  void Tunnel(Connection& connection, std::string early);

  std::atomic<int> FForwardedCount{0};

  mutable std::mutex FMutex;
  mutable std::condition_variable FChanged;
  std::string FExpectedAuthorization;  // "Basic <base64>", empty when none is required
  std::vector<HttpRequest> FRequests;

  // Last, so that it is started after and stopped before everything its connections use.
  LoopbackAcceptor FAcceptor;
};

}  // namespace kal::test
