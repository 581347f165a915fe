// Internal to the message windows and the message loop: the per-thread queues they share.
// Not for use outside framework/.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/MessageWindow.h"

namespace kal::fw::detail {

using Clock = std::chrono::steady_clock;

struct ThreadQueue;

// The part of a window that queued messages refer to; it outlives the TMessageWindow object as
// long as a message or a running handler still needs it.
struct WindowCore {
  TMessageWindow::TWndProc Proc;
  std::shared_ptr<ThreadQueue> Queue;
  bool Alive = true;  // guarded by Queue->Lock
};

struct SentMessage {
  std::shared_ptr<WindowCore> Window;
  uint32_t Msg = 0;
  WPARAM W = 0;
  LPARAM L = 0;
  std::shared_ptr<ThreadQueue> ReplyTo;
  // Guarded by ReplyTo->Lock.
  LRESULT Result = 0;
  bool Done = false;
  bool Delivered = false;
};

struct PostedMessage {
  std::shared_ptr<WindowCore> Window;
  uint32_t Msg = 0;
  WPARAM W = 0;
  LPARAM L = 0;
};

struct Timer {
  std::shared_ptr<WindowCore> Window;
  uintptr_t Id = 0;
  uint32_t Interval = 0;
  Clock::time_point Due;
};

// One thread's messages. Every field below Thread is guarded by Lock; Changed is signalled
// whenever something arrives that the thread should look at.
struct ThreadQueue {
  std::thread::id Thread;
  std::mutex Lock;
  std::condition_variable Changed;
  std::deque<std::shared_ptr<SentMessage>> Sent;
  std::deque<PostedMessage> Posted;
  std::vector<Timer> Timers;
  bool Woken = false;
  bool Closed = false;      // the thread has ended; nothing more is accepted
  bool HookCalled = false;  // the wake hook was called and the queue not served since
};

// The calling thread's queue (created on first use, closed when the thread ends).
std::shared_ptr<ThreadQueue> CurrentQueue();
// The queue of any thread, created when it has none yet, so a wake-up is never lost.
std::shared_ptr<ThreadQueue> QueueOf(std::thread::id Thread);

// Tells a queue's thread that something arrived. Call without holding Queue.Lock.
void Notify(ThreadQueue& Queue);
// Releases the sender of a message.
void Complete(SentMessage& Message, bool Delivered, LRESULT Result);
// Serves the first sent message of the queue, if any.
bool ServeOneSent(ThreadQueue& Queue);

}  // namespace kal::fw::detail
