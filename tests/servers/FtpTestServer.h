#pragma once

#include <string>

#if !defined(_WIN32)
#include <sys/types.h>
#endif

namespace kal::test {

// Starts the FTP server script (tests/servers/ftp_server.py, on Debian's python3 with its
// pyftpdlib) on 127.0.0.1 with a free port, serving a fresh temporary directory. The constructor
// does not throw: when the server cannot start, Ok() is false and Error() says why, so a suite
// can skip with that reason.
class FtpTestServer {
 public:
  struct Options {
    std::string user = "kal";
    std::string password = "secret";
    bool anonymous = false;  // read-only access for "anonymous"
  };

  FtpTestServer() : FtpTestServer(Options{}) {}
  explicit FtpTestServer(const Options& options);
  // Kills the server and removes the served directory.
  ~FtpTestServer();
  FtpTestServer(const FtpTestServer&) = delete;
  FtpTestServer& operator=(const FtpTestServer&) = delete;

  bool Ok() const { return FError.empty(); }
  const std::string& Error() const { return FError; }

  int Port() const { return FPort; }
  // The served directory; files placed here are visible at Url("/<name>").
  const std::string& Root() const { return FRoot; }
  // "ftp://127.0.0.1:<port><path>" (path starting with "/").
  std::string Url(const std::string& path = "/") const;
  // The same with the user's credentials in the URL.
  std::string UrlWithCredentials(const std::string& path = "/") const;
  const Options& Settings() const { return FOptions; }

  // Writes a file below Root() (creating folders on the way); false on failure.
  bool PutFile(const std::string& relativePath, const std::string& bytes) const;

 private:
  static std::string ScriptPath();
  static bool GreetingArrives(int port);
  void Start();
  void Terminate();
  // Removes the served root and the log once the server has ended.
  void RemoveScratch();
  std::string LogTail() const;

  Options FOptions;
  std::string FBase;  // holds the served root and the server's log
  std::string FRoot;
  std::string FError;
  int FPort = 0;
#if defined(_WIN32)
  int FControl = -1;  // the script exits when this connection closes
#else
  pid_t FPid = -1;
  int FStdin = -1;  // the script exits when this closes
#endif
};

}  // namespace kal::test
