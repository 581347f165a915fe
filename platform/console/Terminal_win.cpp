// The console behind standard error, and Ctrl-C / Ctrl-Break / close requests of the console.
#include "platform/console/Terminal.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "platform/base/WindowsApi.h"

namespace kal {

namespace {

// The first request as the signal number a POSIX run reports: 2 for an interrupt, 15 for a
// termination request (the console closing, the session ending).
std::atomic<int> GSignal{0};
std::mutex GMutex;
std::condition_variable GSettledChanged;
bool GSettled = false;
uint32_t GGraceMs = 0;
std::string GFarewell;

void WriteAll(const std::string& Text) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  size_t done = 0;
  while (done < Text.size()) {
    DWORD written = 0;
    if (!WriteFile(error, Text.data() + done, static_cast<DWORD>(Text.size() - done), &written,
                   nullptr) ||
        written == 0) {
      return;
    }
    done += written;
  }
}

// The system calls this on a thread of its own, so it may wait: it gives the run its grace to
// settle and ends the process when the run does not.
BOOL WINAPI OnConsoleEvent(DWORD Event) {
  const int signal = (Event == CTRL_C_EVENT || Event == CTRL_BREAK_EVENT) ? 2 : 15;
  int none = 0;
  if (!GSignal.compare_exchange_strong(none, signal)) return TRUE;  // one watch is enough
  std::unique_lock<std::mutex> lock(GMutex);
  if (GSettledChanged.wait_for(lock, std::chrono::milliseconds(GGraceMs), [] { return GSettled; })) {
    return TRUE;
  }
  // The lock is kept: the run cannot settle and report its end while the process goes.
  WriteAll(GFarewell);
  std::_Exit(InterruptExitStatus());
}

}  // namespace

bool ErrorOutputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return columns;
  }
  return 80;
}

void WatchInterrupts(uint32_t GraceMs, std::string Farewell) {
  {
    std::lock_guard<std::mutex> lock(GMutex);
    GGraceMs = GraceMs;
    GFarewell = std::move(Farewell);
  }
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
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
