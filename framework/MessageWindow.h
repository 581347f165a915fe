// Thread-affine message targets. A TMessageWindow belongs to the thread that created it, and
// every message sent or posted to it is handled on that thread while the thread serves its
// messages (MessageLoop.h). This is how work is handed to the main thread: a sender on another
// thread queues the message and blocks until the owner has handled it; on the owner thread a
// send runs the handler at once.
//
// Rules, as for the platform's windows:
//   - sent messages are served before posted ones, and timers only when nothing else waits;
//   - a thread blocked in Send keeps serving messages sent to its own windows, so two threads
//     that send to each other do not deadlock;
//   - a message for a window that has been destroyed is dropped, and its sender released (Send
//     returns false);
//   - a window should be destroyed on its owner thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "framework/Object.h"

namespace kal::fw {

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

inline constexpr uint32_t WM_TIMER = 0x0113;
inline constexpr uint32_t WM_USER = 0x0400;
inline constexpr uint32_t WM_APP = 0x8000;

namespace detail {
struct WindowCore;
}

class TMessageWindow : public TObject {
 public:
  using TWndProc = std::function<LRESULT(uint32_t Msg, WPARAM wParam, LPARAM lParam)>;

  // The window belongs to the calling thread.
  explicit TMessageWindow(TWndProc Proc);
  ~TMessageWindow() override;

  // On the owner thread the handler runs at once. From another thread the message is queued and
  // the caller waits until the owner has handled it. False when the window was destroyed (or its
  // thread ended) before the message was handled. An exception thrown by the handler stays on the
  // owner thread; a sender on another thread then gets true with Result 0.
  bool Send(uint32_t Msg, WPARAM wParam, LPARAM lParam, LRESULT* Result = nullptr);
  // Queues the message and returns at once; false when the window is gone.
  bool Post(uint32_t Msg, WPARAM wParam, LPARAM lParam);
  // True when a sent or posted message of this kind (or, for WM_TIMER, a due timer) is waiting
  // for this window; nothing is removed.
  bool HasPending(uint32_t Msg) const;

  // Delivers WM_TIMER with wParam = Id about every Interval ms (at least 1). Setting an existing
  // Id restarts it with the new interval. A timer never queues up: one WM_TIMER at a time.
  bool SetTimer(uintptr_t Id, uint32_t Interval);
  bool KillTimer(uintptr_t Id);

  std::thread::id OwnerThread() const;

 private:
  std::shared_ptr<detail::WindowCore> FCore;
};

// A message number private to this process for a name: 0xC000..0xFFFF, the same number for the
// same name (compared without regard to ASCII case). Raises EConvertError for an empty name and
// EOutOfResources when the range is used up.
uint32_t RegisterWindowMessage(std::u16string_view Name);

}  // namespace kal::fw
