#include "platform/console/Terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

namespace kal {

namespace {

// Lock-free, so the signal handler may set it.
std::atomic<bool> GInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnInterrupt(int) { GInterrupted.store(true, std::memory_order_relaxed); }

}  // namespace

bool ErrorOutputIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

int TerminalColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void WatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

bool InterruptRequested() { return GInterrupted.load(std::memory_order_relaxed); }

}  // namespace kal
