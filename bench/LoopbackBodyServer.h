#pragma once

// LoopbackBodyServer: an HTTP/1.1 server for benchmarks that answers every request with the same
// body of a fixed size, on 127.0.0.1 with a port the system picks.
//
//   kal::bench::LoopbackBodyServer server(bodyBytes);              // no added latency
//   kal::bench::LoopbackBodyServer server(bodyBytes, latencyMs);   // waits before every response
//   kal::bench::LoopbackBodyServer server(bodyBytes, latencyMs, start, fill);   // a body of its own
//   server.Port();            // the port it listens on
//   server.Url("/file.bin");  // "http://127.0.0.1:<port>/file.bin"
//   server.Requests();        // requests answered or being answered so far
//   server.Connections();     // TCP connections accepted so far
//   server.AddDocument("/index.html", "text/html", page);   // a path with a document of its own
//   LoopbackBodyServer::BodyByte(i)   // byte i of every body, for checking what arrived
//
// - The body is BodyByte(0), BodyByte(1), ... unless the four-argument form gives its own: the
//   bytes of `start` (a file header, a script line) and after them fill(i) for each offset i
//   (counted from the start of the body). fill must repeat with a period that divides 8 MiB (any
//   power of two up to that does), and start may be at most 8 MiB long.
// - Every request, whatever its method and path, gets "200 OK" with Content-Type
//   application/octet-stream and Content-Length; HEAD gets the head only. Once documents have
//   been added, the server is a small site instead: a request for a document's path (compared
//   whole, query included) gets that document with its own type, any other path "404 Not Found"
//   with an empty body. Documents are added before the first client connects (they are read
//   without a lock). Requests are taken to
//   carry no body of their own. Range headers are ignored: the whole body is the answer (a range
//   from byte 0, which is what a fresh download asks for, is satisfied by it).
// - Connections are kept for further requests (HTTP/1.1) until the client closes them or sends
//   "Connection: close", which the response then repeats.
// - The latency is a sleep before each response, a stand-in for a distant server.
// - The body is written from a pre-filled buffer of up to 8 MiB with large writes, so the server
//   does not limit a loopback benchmark; the head and the start of the body go in one write, so a
//   small body costs one segment.
// - Threads: one accept thread and one thread per connection, joined after it has ended when the
//   next connection comes (so a client with a connection per request does not pile up thousands
//   of ended threads and their stacks in the process). The destructor closes the listener,
//   shuts every open connection down (a client still connected sees it end) and joins all threads.
// - The constructor prints the reason and exits the process when it cannot listen: a benchmark
//   has nothing to measure without its server.
//
// Header-only and POSIX-only; it needs nothing beyond the C++ and POSIX libraries.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kal::bench {

class LoopbackBodyServer {
 public:
  using Fill = unsigned char (*)(std::uint64_t offset);

  explicit LoopbackBodyServer(std::uint64_t bodySize, int latencyMs = 0)
      : LoopbackBodyServer(bodySize, latencyMs, std::string(), &BodyByte) {}

  LoopbackBodyServer(std::uint64_t bodySize, int latencyMs, const std::string& start, Fill fill)
      : FSize(bodySize), FLatencyMs(latencyMs) {
    // Bodies larger than the buffer are written by tiling it; the fill's period divides the
    // buffer's size, so the tiles join up. The first tile carries the start.
    FBlock.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bodySize, kBlockSize)));
    for (std::size_t i = 0; i < FBlock.size(); ++i) FBlock[i] = static_cast<char>(fill(i));
    FFirst = FBlock;
    FFirst.replace(0, std::min(start.size(), FFirst.size()), start, 0, FFirst.size());

    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(FListen, 128) != 0) {
      std::perror("loopback body server: listen");
      std::exit(1);
    }
    socklen_t length = sizeof address;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
    FAccept = std::thread([this] { Accept(); });
  }

  ~LoopbackBodyServer() {
    FStop = true;
    ::shutdown(FListen, SHUT_RDWR);
    ::close(FListen);
    FAccept.join();
    // The connection threads take the lock to close their sockets, so they are joined outside it.
    std::list<Connection> connections;
    {
      std::lock_guard guard(FLock);
      for (int fd : FOpen) ::shutdown(fd, SHUT_RDWR);
      connections.swap(FThreads);
    }
    for (Connection& c : connections) c.Thread.join();
  }

  LoopbackBodyServer(const LoopbackBodyServer&) = delete;
  LoopbackBodyServer& operator=(const LoopbackBodyServer&) = delete;

  static unsigned char BodyByte(std::uint64_t offset) { return static_cast<unsigned char>(offset * 7 + 3); }

  int Port() const { return FPort; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(FPort) + path; }
  long Requests() const { return FRequests.load(); }
  long Connections() const { return FConnections.load(); }

  void AddDocument(const std::string& path, const std::string& contentType, std::string body) {
    FDocuments[path] = Document{contentType, std::move(body)};
  }

 private:
  static constexpr std::size_t kBlockSize = 8 << 20;
  // How much of the body travels in the same write as the head.
  static constexpr std::size_t kFirstWrite = 64 << 10;

  void Accept() {
    while (!FStop) {
      const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (FStop) return;
        // Out of descriptors or an aborted handshake: try again shortly rather than spin.
        if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      ++FConnections;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::list<Connection> finished;
      {
        std::lock_guard guard(FLock);
        for (auto it = FThreads.begin(); it != FThreads.end();) {
          const auto next = std::next(it);
          if (it->Done) finished.splice(finished.end(), FThreads, it);
          it = next;
        }
        FOpen.push_back(fd);
        Connection& c = FThreads.emplace_back();
        c.Thread = std::thread([this, fd, &c] {
          Serve(fd);
          c.Done = true;
        });
      }
      // A client that opens a connection per request leaves thousands of ended threads over a
      // benchmark; each keeps its stack until joined, so they are joined as new ones come.
      for (Connection& c : finished) c.Thread.join();
    }
  }

  void Serve(int fd) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      std::size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return Close(fd);
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      std::string head = buffer.substr(0, end);
      buffer.erase(0, end + 4);
      ++FRequests;
      // The path is taken before the head is folded to lower case for the header checks.
      const std::size_t pathStart = head.find(' ') + 1;
      const std::string path = head.substr(pathStart, head.find_first_of(" \r", pathStart) - pathStart);
      for (char& c : head) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      const bool close = head.find("\r\nconnection: close") != std::string::npos;
      const bool headOnly = head.compare(0, 5, "head ") == 0;

      if (FLatencyMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(FLatencyMs));
      const bool sent = FDocuments.empty() ? Respond(fd, close, headOnly) : RespondDocument(fd, path, close, headOnly);
      if (!sent || close) return Close(fd);
    }
  }

  // Writes one response; false once the peer has gone.
  bool Respond(int fd, bool close, bool headOnly) {
    std::string first = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                        std::to_string(FSize) + (close ? "\r\nConnection: close" : "") + "\r\n\r\n";
    std::uint64_t sent = 0;
    if (!headOnly) {
      sent = std::min<std::uint64_t>(FSize, kFirstWrite);
      first.append(FFirst.data(), static_cast<std::size_t>(sent));
    }
    if (!SendAll(fd, first.data(), first.size())) return false;
    if (headOnly) return true;
    while (sent < FSize) {
      const std::string& tile = sent < FFirst.size() ? FFirst : FBlock;
      const std::size_t offset = static_cast<std::size_t>(sent % tile.size());
      const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(FSize - sent, tile.size() - offset));
      const ssize_t n = ::send(fd, tile.data() + offset, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::uint64_t>(n);
    }
    return true;
  }

  // A site's answer: the document for the path, or 404; head and body in one write.
  bool RespondDocument(int fd, const std::string& path, bool close, bool headOnly) {
    static const std::string kNoBody;
    const auto found = FDocuments.find(path);
    const std::string& body = found == FDocuments.end() ? kNoBody : found->second.Body;
    std::string response = std::string(found == FDocuments.end() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
                           "\r\nContent-Type: " +
                           (found == FDocuments.end() ? "text/plain" : found->second.ContentType) +
                           "\r\nContent-Length: " + std::to_string(body.size()) +
                           (close ? "\r\nConnection: close" : "") + "\r\n\r\n";
    if (!headOnly) response += body;
    return SendAll(fd, response.data(), response.size());
  }

  static bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  void Close(int fd) {
    std::lock_guard guard(FLock);
    std::erase(FOpen, fd);
    ::close(fd);
  }

  const std::uint64_t FSize;
  const int FLatencyMs;
  std::string FBlock;
  std::string FFirst;  // the first tile: FBlock with the start written over its beginning
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<long> FRequests{0};
  std::atomic<long> FConnections{0};
  std::thread FAccept;
  std::mutex FLock;
  std::vector<int> FOpen;
  struct Connection {
    std::thread Thread;
    std::atomic<bool> Done{false};  // set as the thread's last step
  };
  std::list<Connection> FThreads;  // one per open connection, and ended ones not yet joined
  struct Document {
    std::string ContentType;
    std::string Body;
  };
  std::map<std::string, Document> FDocuments;
};

}  // namespace kal::bench
