#pragma once

// Waiting on the test thread's message loop, for suites in which the test thread plays the main
// thread: notifications marshalled to it run only while it serves its messages.

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

#include "framework/MessageLoop.h"
#include "framework/MessageWindow.h"

namespace kal::test {

// Serves the test thread's messages until Done holds; false after the time-out.
inline bool ServeUntil(const std::function<bool()>& Done,
                       std::chrono::milliseconds Timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + Timeout;
  while (!Done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    fw::HandleMessage(20);
  }
  return true;
}

// Guards a run of the message loop that must end by itself (a modal window, an interactive
// download): once Limit has passed while the loop still runs, Rescue is called once from a timer
// to end the run, so a run that would never end fails its case instead of hanging the suite.
// Create it on the test thread just before the run and Disarm it right after.
class MessageLoopWatchdog {
 public:
  MessageLoopWatchdog(std::chrono::milliseconds Limit, std::function<void()> Rescue)
      : FRescue(std::move(Rescue)), FWindow([this](uint32_t Msg, fw::WPARAM, fw::LPARAM) -> fw::LRESULT {
          if (Msg == fw::WM_TIMER && !FFired) {
            FFired = true;
            FRescue();
          }
          return 0;
        }) {
    FWindow.SetTimer(1, static_cast<uint32_t>(Limit.count()));
  }

  // Stops watching; true when the run had to be ended from here.
  bool Disarm() {
    FWindow.KillTimer(1);
    return FFired;
  }

 private:
  std::function<void()> FRescue;
  bool FFired = false;
  fw::TMessageWindow FWindow;
};

}  // namespace kal::test
