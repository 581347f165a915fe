/*
 * Starts the Python FTP test script as a child process with posix_spawnp and stops it again. Start
 * makes a fresh scratch directory holding a "root" subdirectory for the server and a server.log
 * for its standard error. It keeps the write end of the child's standard input and reads the first
 * line of its standard output, "PORT n" or "ERROR text", within a time limit. It then checks that
 * the port sends a greeting. Every failure leaves a message in FError and returns early. Terminate
 * closes that standard input pipe, ends the child with SIGTERM and, if needed, SIGKILL, and then
 * calls RemoveScratch.
 */
#include "servers/FtpTestServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "servers/LoopbackSocket.h"

extern char** environ;

namespace kal::test {

namespace {

// Bounds the wait for the child's first line of output: 20000 ms, or 20 s, counted from just after
// the spawn.
constexpr int kStartTimeoutMs = 20000;

// Debian's own interpreter carries python3-pyftpdlib; an interpreter earlier on PATH (a user's
// private installation) usually does not.
std::string Interpreter() {
  // When that file is not executable, the bare name is left for posix_spawnp to look up on PATH.
  if (::access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
  return "python3";
}

// Reads one line from fd within the time left; "" on time-out or end of stream.
std::string ReadLine(int fd, std::chrono::steady_clock::time_point deadline) {
  // Reads one byte per call, so nothing after the newline is taken from the pipe.
  std::string line;
  for (;;) {
    // The time left is worked out again on each pass, so the whole line shares one deadline
    // however many reads it takes.
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) return {};
    pollfd waiting{fd, POLLIN, 0};
    // A poll that timed out or failed goes round again, and the check on the time left then ends
    // the wait once the deadline has passed.
    if (::poll(&waiting, 1, left) <= 0) continue;
    char c;
    ssize_t n = ::read(fd, &c, 1);
    // A read of zero means the child closed its standard output, for example by exiting; that case
    // and a read error both give "", which Start treats as no report.
    if (n <= 0) return {};
    // The newline is dropped but a carriage return would stay in the line.
    if (c == '\n') return line;
    line += c;
  }
}

}  // namespace

void FtpTestServer::Start() {
  if (::access(ScriptPath().c_str(), R_OK) != 0) {
    FError = "FTP server script not found at " + ScriptPath();
    return;
  }
  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR is used only when it is set and not empty.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kal-ftp-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so it needs a writable, null-terminated copy of the
  // pattern.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {
    FError = "cannot create a temporary directory from " + pattern;
    return;
  }
  FBase = name.data();
  FRoot = FBase + "/root";
  if (::mkdir(FRoot.c_str(), 0700) != 0) {
    FError = "cannot create " + FRoot;
    return;
  }

  int input[2], output[2];
  // O_CLOEXEC keeps every pipe end out of the child; the child sees them only through the dup2
  // actions, and dup2 clears close-on-exec on descriptors 0 and 1.
  if (::pipe2(input, O_CLOEXEC) != 0) {
    FError = "pipe() failed";
    return;
  }
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    FError = "pipe() failed";
    return;
  }
  std::string interpreter = Interpreter();
  std::string script = ScriptPath();
  std::string logPath = FBase + "/server.log";
  // For example: python3 script --root BASE/root [--user U --password P] [--anonymous] --log
  // BASE/server.log.
  std::vector<std::string> arguments = {interpreter, script, "--root", FRoot};
  if (!FOptions.user.empty()) {
    arguments.insert(arguments.end(), {"--user", FOptions.user, "--password", FOptions.password});
  }
  if (FOptions.anonymous) arguments.push_back("--anonymous");
  arguments.insert(arguments.end(), {"--log", logPath});
  std::vector<char*> argv;
  // argv points into the strings held by arguments, so arguments must outlive the posix_spawnp
  // call.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  // The child opens standard error itself, appending to server.log, which is what LogTail later
  // reports from.
  posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  int spawned = ::posix_spawnp(&FPid, interpreter.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  // The parent keeps the write end of the child's standard input; Terminate closes it first.
  FStdin = input[1];
  if (spawned != 0) {
    // Setting FPid to -1 keeps Terminate from signalling or waiting on a process that never
    // started.
    FPid = -1;
    ::close(output[0]);
    FError = "cannot start " + interpreter + " (is python3 installed?)";
    return;
  }

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  std::string line = ReadLine(output[0], deadline);
  ::close(output[0]);
  // rfind with position 0 tests for a prefix; "PORT 2121" gives atoi on the text from offset 5, so
  // 2121.
  if (line.rfind("PORT ", 0) == 0) {
    FPort = std::atoi(line.c_str() + 5);
  } else if (line.rfind("ERROR ", 0) == 0) {
    FError = "FTP server failed: " + line.substr(6);
    return;
  } else {
    int status = 0;
    // With WNOHANG the child is reaped only if it has already exited; exit status 127 is read as
    // the interpreter not being runnable.
    bool exited = ::waitpid(FPid, &status, WNOHANG) == FPid;
    if (exited) FPid = -1;
    FError = exited && WIFEXITED(status) && WEXITSTATUS(status) == 127
                 ? "python3 was not found"
                 : "FTP server did not report its port: " + LogTail();
    return;
  }
  // atoi returns 0 for text that is not a number, so a malformed "PORT" line fails here.
  if (FPort <= 0 || !GreetingArrives(FPort)) {
    FError = "FTP server on port " + std::to_string(FPort) + " did not greet: " + LogTail();
    return;
  }
}

void FtpTestServer::Terminate() {
  if (FStdin >= 0) {
    ::close(FStdin);
    FStdin = -1;
  }
  if (FPid > 0) {
    ::kill(FPid, SIGTERM);
    bool gone = false;
    // Checks up to 100 times, 20 ms apart, for about 2 s, before falling back to SIGKILL.
    for (int i = 0; i < 100 && !gone; ++i) {
      if (::waitpid(FPid, nullptr, WNOHANG) == FPid)
        gone = true;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!gone) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
    FPid = -1;
  }
  // Runs even when Start failed early or FPid was never set.
  RemoveScratch();
}

}  // namespace kal::test
