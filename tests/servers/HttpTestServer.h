#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "servers/HttpRequest.h"
#include "servers/LoopbackAcceptor.h"
#include "servers/LoopbackSocket.h"

namespace kal::test {

class HttpTestServer;

// Writes one response. Status() and Header() collect the head; the first call that sends
// (Body, Chunked, Trickle, DropAfter, LargeBody, or the end of the handler) writes it. Raw() writes
// bytes exactly as given, head included, and leaves framing to the test (add Close() when the body
// is delimited by the end of the connection). Calls return the writer so they can be chained.
class HttpResponseWriter {
 public:
  HttpResponseWriter& Status(int code, const std::string& reason = "");
  HttpResponseWriter& Header(const std::string& name, const std::string& value);
  HttpResponseWriter& SetCookie(const std::string& line);

  // A body with Content-Length (for HEAD only the head is sent).
  HttpResponseWriter& Body(const std::string& bytes);
  // A chunked body, one chunk per element; empty elements are skipped so they do not end it early.
  HttpResponseWriter& Chunked(const std::vector<std::string>& chunks);
  // A Content-Length body sent in pieces of chunkSize bytes with delayMs between them.
  HttpResponseWriter& Trickle(const std::string& bytes, std::size_t chunkSize, int delayMs);
  // Announces the whole body, sends only its first sentBytes, then resets the connection.
  HttpResponseWriter& DropAfter(const std::string& bytes, std::size_t sentBytes);
  // Streams size bytes of a fixed pattern from a pre-filled buffer with large writes (benchmarks);
  // byte i of the body is LargeBodyByte(i).
  HttpResponseWriter& LargeBody(std::uint64_t size);
  static unsigned char LargeBodyByte(std::uint64_t offset) {
    return static_cast<unsigned char>(offset * 7 + 3);
  }

  HttpResponseWriter& Raw(const std::string& bytes);

  // Waits before going on (interrupted when the server stops).
  HttpResponseWriter& Delay(int ms);
  // Never answers; returns only when the server stops. The connection is then closed.
  HttpResponseWriter& Hang();
  // Closes the connection after this response instead of keeping it for the next request.
  HttpResponseWriter& Close();

  // 301/302/303/307/308 with Location and a short body.
  HttpResponseWriter& Redirect(int code, const std::string& location);
  // Serves content honouring a single byte range of the request: 206 with Content-Range, 416
  // with "bytes */total" when unsatisfiable, 200 in full without a Range header.
  HttpResponseWriter& Ranged(const HttpRequest& request, const std::string& content,
                             const std::string& contentType = "application/octet-stream");
  // A file from disk with Ranged(); 404 when it cannot be read.
  HttpResponseWriter& File(const HttpRequest& request, const std::string& path,
                           const std::string& contentType = "application/octet-stream");

  bool Sent() const { return FHeadSent; }
  bool PeerGone() const { return FBroken; }
  bool Stopping() const;

 private:
  friend class HttpTestServer;
  HttpResponseWriter(HttpTestServer& server, LoopbackSocket& socket, const HttpRequest& request)
      : FServer(server), FSocket(socket), FRequest(request) {}

  bool Write(const char* data, std::size_t size);
  bool Write(const std::string& data) { return Write(data.data(), data.size()); }
  // Sends the collected head with the given framing headers; false once the peer has gone.
  bool SendHead(const std::string& framing);
  void Finish();

  HttpTestServer& FServer;
  LoopbackSocket& FSocket;
  const HttpRequest& FRequest;
  int FStatus = 200;
  std::string FReason;
  std::vector<std::pair<std::string, std::string>> FHeaders;
  bool FHeadSent = false;
  bool FBroken = false;
  bool FClose = false;
  bool FReset = false;
};

// An HTTP/1.1 server on 127.0.0.1 for tests: each connection on its own thread, keep-alive,
// every request recorded. Routes are set before or while clients connect; unknown paths get 404.
class HttpTestServer {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpResponseWriter&)>;
  enum Transport : unsigned char { TR_PLAIN, TR_TLS, TR_TLS_UNTRUSTED };

  // Listens at once; TR_TLS serves HTTPS with the certificate of the fixtures (trust TestCaFile()),
  // TR_TLS_UNTRUSTED with a self-signed one that no client trusts.
  explicit HttpTestServer(Transport transport = TR_PLAIN);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  int Port() const { return FAcceptor.Port(); }
  // "http://127.0.0.1:<port><path>" (https for the TLS transports).
  std::string Url(const std::string& path = "/") const;
  static std::string CaFile() { return TestCaFile(); }

  // A handler for exactly this path (query ignored), or for every path below a prefix.
  void On(const std::string& path, Handler handler);
  void OnPrefix(const std::string& prefix, Handler handler);
  // Conveniences built on the writer.
  void OnContent(const std::string& path, const std::string& content,
                 const std::string& contentType = "application/octet-stream");
  void OnFile(const std::string& path, const std::string& filePath,
              const std::string& contentType = "application/octet-stream");
  void OnRedirect(const std::string& path, int code, const std::string& location);

  // Extra wait before every response (queue benchmarks).
  void SetLatency(int ms) { FLatencyMs = ms; }
  // Answer "Expect: 100-continue" with an interim 100 (default on).
  void SetSendContinue(bool send) { FSendContinue = send; }

  std::vector<HttpRequest> Requests() const;
  HttpRequest LastRequest() const;  // empty when none has arrived
  std::size_t RequestCount() const;
  // Waits until at least count requests have arrived; false on timeout.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
  // Connections accepted so far (a kept connection counts once).
  int ConnectionCount() const { return FAcceptor.ConnectionCount(); }
  // Connections currently open.
  int OpenConnections() const { return FAcceptor.OpenConnections(); }
  void ClearRequests();

  // Closes the listener and every live connection and joins all threads; idempotent.
  void Stop();
  bool Stopping() const { return FStopping.load(); }

 private:
  friend class HttpResponseWriter;
  class Connection : public LoopbackAcceptor::Connection {
   public:
    Connection(HttpTestServer& server, int fd) : FServer(server), socket(fd) {}
    HttpTestServer& FServer;
    LoopbackSocket socket;
    // Set when the last response asked for the connection to break instead of ending.
    bool reset = false;

   protected:
    void Serve() override { FServer.Serve(*this); }
    void Shutdown() override { socket.Shutdown(); }
    void Close() override { reset ? socket.Reset() : socket.Close(); }
  };

  void Serve(Connection& connection);
  SSL_CTX* TlsContext() const;
  void Dispatch(const HttpRequest& request, HttpResponseWriter& writer);
  void Record(const HttpRequest& request);
  // Sleeps up to ms; returns false early when the server stops.
  bool SleepUnlessStopping(int ms);
  void WaitUntilStopping();
  const std::string& LargeBuffer();

  Transport FTransport;
  std::atomic<bool> FStopping{false};
  std::atomic<int> FLatencyMs{0};
  std::atomic<bool> FSendContinue{true};

  mutable std::mutex FMutex;  // routes, requests, the stopping wake-up
  mutable std::condition_variable FChanged;
  std::map<std::string, Handler> FExact;
  std::map<std::string, Handler> FPrefixes;
  std::vector<HttpRequest> FRequests;

  std::once_flag FLargeOnce;
  std::string FLarge;

  // Last, so that it is started after and stopped before everything its connections use.
  LoopbackAcceptor FAcceptor;
};

}  // namespace kal::test
