#pragma once

// Keys and detached signatures for the suites, made by the signing tool the maker uses
// (Debian's minisign), so that the checks are tested against the real format rather than
// against this project's own idea of it.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/TestFiles.h"

namespace kal::test {

// The signing tool on the PATH, or empty.
inline std::string SigningTool() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::filesystem::path tool = std::filesystem::path(dir) / "minisign";
    if (::access(tool.c_str(), X_OK) == 0) return tool.string();
  }
  return {};
}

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

// A key pair in Dir ("key.pub", "key.sec", no password).
class SigningKey {
 public:
  explicit SigningKey(const std::filesystem::path& Dir) : FDir(Dir) {
    std::filesystem::create_directories(Dir);
    FOk = RunSigningTool({"-G", "-f", "-W", "-p", PublicFile().string(), "-s", SecretFile().string()});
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
    std::vector<std::string> args{"-S", "-s", SecretFile().string(), "-m", File.string(), "-x", sig.string(),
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
