/*
 * Implements the FTP test server's helpers: where the script lives, the readiness probe,
 * construction and destruction, URL building, placing files and clearing scratch. The constructor
 * calls Start and, if that left an error, calls Terminate at once, so a failed server leaves
 * nothing running. Url and UrlWithCredentials build their address from the port found at start.
 * PutFile and LogTail work inside the scratch directory, which RemoveScratch deletes.
 */
#include "servers/FtpTestServer.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "servers/LoopbackSocket.h"

namespace kal::test {

std::string FtpTestServer::ScriptPath() {
  // The script lies beside the fixtures folder, in ../servers relative to it.
  return std::string(KAL_TEST_FIXTURES_DIR) + "/../servers/ftp_server.py";
}

bool FtpTestServer::GreetingArrives(int port) {
  int fd = ConnectToLoopback(port);
  if (fd < 0) return false;
  SetReceiveTimeout(fd, std::chrono::seconds(10));
  char buffer[256];
  long n = ReceiveSome(fd, buffer, sizeof buffer);
  // At least three bytes must have arrived before the FTP "220" ready code can be checked.
  bool ok = n >= 3 && std::string(buffer, 3) == "220";
  // QUIT ends the probe session politely before the socket is closed.
  SendAll(fd, "QUIT\r\n");
  CloseSocket(fd);
  return ok;
}

FtpTestServer::FtpTestServer(const Options& options) : FOptions(options) {
  IgnoreBrokenPipes();
  Start();
  if (!FError.empty()) Terminate();
}

FtpTestServer::~FtpTestServer() { Terminate(); }

std::string FtpTestServer::Url(const std::string& path) const {
  return "ftp://127.0.0.1:" + std::to_string(FPort) + path;
}

std::string FtpTestServer::UrlWithCredentials(const std::string& path) const {
  return "ftp://" + FOptions.user + ":" + FOptions.password + "@127.0.0.1:" +
         std::to_string(FPort) + path;
}

bool FtpTestServer::PutFile(const std::string& relativePath, const std::string& bytes) const {
  // Refused before a root exists or after scratch removal; any ".." in the path is refused, even
  // inside a name.
  if (FRoot.empty() || relativePath.find("..") != std::string::npos) return false;
  // The name is UTF-8 on every system (a plain string would be the code page's on Windows).
  std::filesystem::path target =
      std::filesystem::path(FRoot) / std::u8string(relativePath.begin(), relativePath.end());
  std::error_code error;
  // The error is ignored here; a missing folder makes the open fail, and flush reports that.
  std::filesystem::create_directories(target.parent_path(), error);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

void FtpTestServer::RemoveScratch() {
  // After the first call the base is empty, so repeat calls do nothing.
  if (FBase.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(FBase, ignored);
  FBase.clear();
  FRoot.clear();
}

std::string FtpTestServer::LogTail() const {
  std::ifstream in(FBase + "/server.log", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only the last 2000 bytes are kept.
  if (text.size() > 2000) text = text.substr(text.size() - 2000);
  return text;
}

}  // namespace kal::test
