#include "servers/FtpTestServer.h"

#include "platform/base/WindowsApi.h"

#include <winsock2.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/WineHost_win.h"
#include "servers/LoopbackSocket.h"

// The same script as on POSIX systems, started as a host program: Wine runs a host executable
// given to CreateProcessW, but cannot hand it Windows pipes, so the script reports its port over a
// loopback connection and ends when that connection closes. Outside Wine there is no host python
// to start, and the server reports that it is not available.

namespace kal::test {

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(20);
constexpr const char* kInterpreter = "/usr/bin/python3";

std::wstring Widen(const std::string& text) { return std::filesystem::path(text).wstring(); }

// Waits for the script's connection on listener and reads its first line; "" on time-out.
std::string FirstReport(int listener, int& control) {
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(static_cast<SOCKET>(static_cast<unsigned>(listener)), &readable);
  timeval wait{static_cast<long>(kStartTimeout.count()), 0};
  if (::select(0, &readable, nullptr, nullptr, &wait) != 1) return {};
  control = AcceptOnLoopback(listener);
  if (control < 0) return {};
  std::string line;
  char c;
  while (std::chrono::steady_clock::now() < deadline) {
    SetReceiveTimeout(control, std::chrono::duration_cast<std::chrono::milliseconds>(
                                   deadline - std::chrono::steady_clock::now()) +
                                   std::chrono::milliseconds(1));
    if (ReceiveSome(control, &c, 1) != 1) return {};
    if (c == '\n') return line;
    line += c;
  }
  return {};
}

}  // namespace

void FtpTestServer::Start() {
  const std::string script = ScriptPath();
  if (::GetFileAttributesW(Widen(script).c_str()) == INVALID_FILE_ATTRIBUTES) {
    FError = "FTP server script not found at " + script;
    return;
  }
  static std::atomic<int> serial{0};
  std::error_code error;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  for (int attempt = 0; attempt < 100 && FBase.empty(); ++attempt) {
    std::filesystem::path candidate = temp / ("kal-ftp-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                              std::to_string(serial++));
    if (std::filesystem::create_directory(candidate, error)) FBase = candidate.string();
  }
  if (FBase.empty()) {
    FError = "cannot create a temporary directory in " + temp.string();
    return;
  }
  FRoot = FBase + "/root";
  if (!std::filesystem::create_directory(FRoot, error)) {
    FError = "cannot create " + FRoot;
    return;
  }
  const std::string hostRoot = HostPath(FRoot);
  const std::string hostLog = HostPath(FBase + "/server.log");
  if (hostRoot.empty() || hostLog.empty()) {
    FError = "the FTP test server is a host program, started only under Wine";
    return;
  }

  int reportPort = 0;
  int listener = ListenOnLoopback(reportPort);
  std::vector<std::string> arguments = {kInterpreter, script, "--root", hostRoot};
  if (!FOptions.user.empty()) {
    arguments.insert(arguments.end(), {"--user", FOptions.user, "--password", FOptions.password});
  }
  if (FOptions.anonymous) arguments.push_back("--anonymous");
  arguments.insert(arguments.end(), {"--log", hostLog, "--report-to", std::to_string(reportPort)});
  std::wstring commandLine;
  for (const std::string& argument : arguments) {
    if (!commandLine.empty()) commandLine += L' ';
    commandLine += test::QuotedArgument(Widen(argument));
  }
  // The script writes to its log only; its standard streams go nowhere rather than to the suite's,
  // which the test runner reads until every holder has closed them.
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  const HANDLE nowhere = ::CreateFileW(L"NUL", platform::GENERIC_READ | platform::GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherited, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = nowhere;
  PROCESS_INFORMATION process{};
  const bool started = nowhere != INVALID_HANDLE_VALUE &&
                       ::CreateProcessW(Widen(kInterpreter).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  if (nowhere != INVALID_HANDLE_VALUE) ::CloseHandle(nowhere);
  if (!started) {
    CloseSocket(listener);
    FError = std::string("cannot start ") + kInterpreter + " (is python3 installed on the host?)";
    return;
  }
  // The script's life is tied to the control connection, not to this handle.
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);

  std::string line = FirstReport(listener, FControl);
  CloseSocket(listener);
  if (line.rfind("PORT ", 0) == 0) {
    FPort = std::atoi(line.c_str() + 5);
  } else if (line.rfind("ERROR ", 0) == 0) {
    FError = "FTP server failed: " + line.substr(6);
    return;
  } else {
    FError = "FTP server did not report its port: " + LogTail();
    return;
  }
  if (FPort <= 0 || !GreetingArrives(FPort)) {
    FError = "FTP server on port " + std::to_string(FPort) + " did not greet: " + LogTail();
    return;
  }
}

void FtpTestServer::Terminate() {
  CloseSocket(FControl);
  FControl = -1;
  RemoveScratch();
}

}  // namespace kal::test
