#include "platform/console/Terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kal {

namespace {

// Lock-free, so the signal handler may set it: the first signal that asked to stop.
std::atomic<int> GSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The handler wakes the watch through this pipe; writing to a pipe is safe in a handler, where
// locks and condition variables are not.
int GWakePipe[2] = {-1, -1};

std::mutex GMutex;
std::condition_variable GSettledChanged;
bool GSettled = false;
uint32_t GGraceMs = 0;
std::string GFarewell;

void OnInterrupt(int Signal) {
  const int savedErrno = errno;
  int none = 0;
  GSignal.compare_exchange_strong(none, Signal, std::memory_order_relaxed);
  const char byte = 1;
  // The pipe does not block: a full pipe already holds a wake-up.
  [[maybe_unused]] const ssize_t written = ::write(GWakePipe[1], &byte, 1);
  errno = savedErrno;
}

void WriteAll(const std::string& Text) {
  std::size_t done = 0;
  while (done < Text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, Text.data() + done, Text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Waits for the first request, then gives the run its grace to settle.
void WatchForStop() {
  char byte = 0;
  for (;;) {
    const ssize_t n = ::read(GWakePipe[0], &byte, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
  std::unique_lock<std::mutex> lock(GMutex);
  if (GSettledChanged.wait_for(lock, std::chrono::milliseconds(GGraceMs), [] { return GSettled; }))
    return;
  // The lock is kept: the run cannot settle and report its end while the process goes.
  WriteAll(GFarewell);
  ::_exit(InterruptExitStatus());
}

}  // namespace

bool ErrorOutputIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

int TerminalColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void WatchInterrupts(uint32_t GraceMs, std::string Farewell) {
  {
    std::lock_guard<std::mutex> lock(GMutex);
    GGraceMs = GraceMs;
    GFarewell = std::move(Farewell);
  }
  if (::pipe2(GWakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    GWakePipe[0] = GWakePipe[1] = -1;
  } else {
    // Only the handler's end must never block; the watch sleeps on its end.
    ::fcntl(GWakePipe[0], F_SETFL, ::fcntl(GWakePipe[0], F_GETFL) & ~O_NONBLOCK);
    std::thread(WatchForStop).detach();
  }
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

bool InterruptRequested() { return GSignal.load(std::memory_order_relaxed) != 0; }

int InterruptExitStatus() {
  const int signal = GSignal.load(std::memory_order_relaxed);
  return signal == 0 ? 0 : 128 + signal;
}

void SettleInterrupts() {
  std::lock_guard<std::mutex> lock(GMutex);
  GSettled = true;
  GSettledChanged.notify_all();
}

}  // namespace kal
