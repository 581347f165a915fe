#pragma once

// Keys and detached signatures for the suites, made by the signing tool the maker uses
// (Debian's minisign), so that the checks are tested against the real format rather than
// against this project's own idea of it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/TestFiles.h"

#if defined(_WIN32)
#include "common/WineHost_win.h"
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kal::test {

#if defined(_WIN32)
// On Windows the tool is the host's, reached under Wine, which starts a host program when asked
// to run one but hands back no process to wait for: the tool runs inside the host's shell, which
// leaves the tool's exit status in a file that is renamed into place once the tool has ended.
// Outside Wine there is no such tool, and the cases that need it skip.

// The signing tool of the host, or empty.
inline std::string SigningTool() {
  if (!UnderWine()) return {};
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    // Wine's drive Z: is the host's root.
    if (std::filesystem::exists(std::filesystem::path("Z:") / dir / "minisign")) {
      return std::string(dir) + "/minisign";
    }
  }
  return {};
}

// A file of the suite as the tool names it.
inline std::string ToolPath(const std::filesystem::path& Path) { return HostPath(Path); }

// Runs the tool with its output silenced; true when it exits 0 (within a minute).
inline bool RunSigningTool(const std::vector<std::string>& Args) {
  static int next = 0;
  const std::filesystem::path status = std::filesystem::temp_directory_path() /
      ("kal_signing_" + std::to_string(::GetCurrentProcessId()) + "_" + std::to_string(next++));
  std::error_code ec;
  std::filesystem::remove(status, ec);
  const std::string hostStatus = HostPath(status);
  const std::string script = "\"$0\" \"$@\" >/dev/null </dev/null; echo $? > '" + hostStatus +
                             ".tmp' && mv '" + hostStatus + ".tmp' '" + hostStatus + "'";
  std::vector<std::string> shellArgs{SigningTool()};
  shellArgs.insert(shellArgs.end(), Args.begin(), Args.end());
  if (!StartHostShell(script, shellArgs)) return false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!std::filesystem::exists(status, ec)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string code = ReadFile(status);
  std::filesystem::remove(status, ec);
  return code == "0\n";
}
#else
// The signing tool on the PATH, or empty.
inline std::string SigningTool() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::filesystem::path tool = std::filesystem::path(dir) / "minisign";
    if (::access(tool.c_str(), X_OK) == 0) return tool.string();
  }
  return {};
}

// A file of the suite as the tool names it.
inline std::string ToolPath(const std::filesystem::path& Path) { return Path.string(); }

// Runs the tool with its output silenced; true when it exits 0.
inline bool RunSigningTool(const std::vector<std::string>& Args) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::vector<char*> argv;
    std::string tool = SigningTool();
    argv.push_back(tool.data());
    for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "r", stdin)) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif

// A key pair in Dir ("key.pub", "key.sec", no password).
class SigningKey {
 public:
  explicit SigningKey(const std::filesystem::path& Dir) : FDir(Dir) {
    std::filesystem::create_directories(Dir);
    FOk = RunSigningTool({"-G", "-f", "-W", "-p", ToolPath(PublicFile()), "-s", ToolPath(SecretFile())});
  }
  bool Ok() const { return FOk; }
  std::filesystem::path PublicFile() const { return FDir / "key.pub"; }
  std::filesystem::path SecretFile() const { return FDir / "key.sec"; }
  // The key's base64 line (the second line of the public key file).
  std::string PublicLine() const {
    const std::string text = ReadFile(PublicFile());
    const std::size_t lf = text.find('\n');
    if (lf == std::string::npos) return {};
    std::string line = text.substr(lf + 1);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
  }
  // The signature file text for File; Legacy signs the bytes themselves instead of their hash.
  std::string Sign(const std::filesystem::path& File, bool Legacy = false,
                   const std::string& TrustedComment = "test build") const {
    const std::filesystem::path sig = File.string() + ".sigtmp";
    std::vector<std::string> args{"-S", "-s", ToolPath(SecretFile()), "-m", ToolPath(File), "-x", ToolPath(sig),
                                  "-t", TrustedComment};
    if (Legacy) args.insert(args.begin() + 1, "-l");
    if (!RunSigningTool(args)) return {};
    std::string text = ReadFile(sig);
    std::filesystem::remove(sig);
    return text;
  }

 private:
  std::filesystem::path FDir;
  bool FOk = false;
};

}  // namespace kal::test

// Skips the running test when the signing tool is missing (scripts/setup.sh installs it).
#define KAL_REQUIRE_SIGNING_TOOL()                                                               \
  do {                                                                                           \
    if (::kal::test::SigningTool().empty())                                                      \
      GTEST_SKIP() << "minisign is not installed (scripts/setup.sh installs it); signatures "    \
                      "cannot be made for this test";                                            \
  } while (0)
