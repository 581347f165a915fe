/*
 * Lets a window object hand messages and timers to the thread that created it. Each window holds a
 * shared core with its handler, its owner's queue and an Alive flag. Send, Post and SetTimer add
 * entries to that queue under its lock and then call Notify, and the owner's message loop later
 * runs the handler.
 */
#include "framework/MessageWindow.h"

#include <algorithm>
#include <map>

#include "framework/Exceptions.h"
#include "framework/MessageQueue.h"

namespace kal::fw {

using namespace detail;

TMessageWindow::TMessageWindow(TWndProc Proc) : FCore(std::make_shared<WindowCore>()) {
  FCore->Proc = std::move(Proc);
  // The owner is the constructing thread, and its queue (created on first use) receives every
  // later message for this window.
  FCore->Queue = CurrentQueue();
}

TMessageWindow::~TMessageWindow() {
  ThreadQueue& queue = *FCore->Queue;
  std::vector<std::shared_ptr<SentMessage>> orphans;
  {
    std::lock_guard guard(queue.Lock);
    // Clearing this under the queue's lock makes any later Send, Post or SetTimer return false
    // instead of queueing for a dead window.
    FCore->Alive = false;
    for (auto it = queue.Sent.begin(); it != queue.Sent.end();) {
      if ((*it)->Window == FCore) {
        orphans.push_back(*it);
        it = queue.Sent.erase(it);
      } else {
        ++it;
      }
    }
    std::erase_if(queue.Posted, [this](const PostedMessage& m) { return m.Window == FCore; });
    std::erase_if(queue.Timers, [this](const Timer& t) { return t.Window == FCore; });
  }
  // Senders blocked on this window would otherwise wait for ever.
  for (auto& message : orphans) Complete(*message, false, 0);
}

bool TMessageWindow::Send(uint32_t Msg, WPARAM wParam, LPARAM lParam, LRESULT* Result) {
  // Keep the core: the window object may be destroyed while this thread waits.
  const std::shared_ptr<WindowCore> core = FCore;
  ThreadQueue& target = *core->Queue;
  // On the owner thread the handler runs at once without queueing, so a handler may send to its
  // own window re-entrantly.
  if (target.Thread == std::this_thread::get_id()) {
    const LRESULT r = core->Proc(Msg, wParam, lParam);
    if (Result) *Result = r;
    return true;
  }

  const std::shared_ptr<ThreadQueue> self = CurrentQueue();
  auto message = std::make_shared<SentMessage>();
  message->Window = core;
  message->Msg = Msg;
  message->W = wParam;
  message->L = lParam;
  message->ReplyTo = self;
  {
    std::lock_guard guard(target.Lock);
    // Closing the queue and destroying the window take this same lock, so a message is never added
    // after either has emptied the queue.
    if (target.Closed || !core->Alive) return false;
    target.Sent.push_back(message);
  }
  Notify(target);

  // Complete sets Done under this lock, so testing Done and then waiting, with no unlock in
  // between, cannot miss the wake-up.
  std::unique_lock wait(self->Lock);
  while (!message->Done) {
    // Serving our own sent messages meanwhile is what keeps two threads that send to each other
    // from deadlocking.
    if (!self->Sent.empty()) {
      // The lock is dropped here because ServeOneSent takes it itself and runs a handler.
      wait.unlock();
      ServeOneSent(*self);
      wait.lock();
      continue;
    }
    self->Changed.wait(wait);
  }
  if (Result) *Result = message->Result;
  return message->Delivered;
}

bool TMessageWindow::Post(uint32_t Msg, WPARAM wParam, LPARAM lParam) {
  ThreadQueue& target = *FCore->Queue;
  {
    std::lock_guard guard(target.Lock);
    if (target.Closed || !FCore->Alive) return false;
    target.Posted.push_back(PostedMessage{FCore, Msg, wParam, lParam});
  }
  Notify(target);
  return true;
}

bool TMessageWindow::HasPending(uint32_t Msg) const {
  ThreadQueue& queue = *FCore->Queue;
  std::lock_guard guard(queue.Lock);
  for (const auto& m : queue.Sent) {
    if (m->Window == FCore && m->Msg == Msg) return true;
  }
  for (const auto& m : queue.Posted) {
    if (m.Window == FCore && m.Msg == Msg) return true;
  }
  if (Msg == WM_TIMER) {
    const auto now = Clock::now();
    for (const auto& t : queue.Timers) {
      if (t.Window == FCore && t.Due <= now) return true;
    }
  }
  return false;
}

bool TMessageWindow::SetTimer(uintptr_t Id, uint32_t Interval) {
  ThreadQueue& queue = *FCore->Queue;
  Interval = std::max<uint32_t>(Interval, 1);
  {
    std::lock_guard guard(queue.Lock);
    if (queue.Closed || !FCore->Alive) return false;
    const auto due = Clock::now() + std::chrono::milliseconds(Interval);
    auto it = std::find_if(queue.Timers.begin(), queue.Timers.end(),
                           [&](const Timer& t) { return t.Window == FCore && t.Id == Id; });
    // Setting Id 5 again with 200 ms replaces its interval and due time, so its countdown restarts
    // from now.
    if (it != queue.Timers.end()) {
      it->Interval = Interval;
      it->Due = due;
    } else {
      queue.Timers.push_back(Timer{FCore, Id, Interval, due});
    }
  }
  // A thread waiting for its next timer must recompute how long to sleep.
  Notify(queue);
  return true;
}

bool TMessageWindow::KillTimer(uintptr_t Id) {
  ThreadQueue& queue = *FCore->Queue;
  std::lock_guard guard(queue.Lock);
  return std::erase_if(queue.Timers, [&](const Timer& t) {
           return t.Window == FCore && t.Id == Id;
         }) > 0;
}

std::thread::id TMessageWindow::OwnerThread() const { return FCore->Queue->Thread; }

uint32_t RegisterWindowMessage(std::u16string_view Name) {
  if (Name.empty()) throw EConvertError(u"A window message needs a name");
  static std::mutex lock;
  static std::map<String, uint32_t> numbers;
  static uint32_t next = 0xC000;
  std::lock_guard guard(lock);
  const String key = AsciiUpper(Name);
  const auto found = numbers.find(key);
  if (found != numbers.end()) return found->second;
  // The range holds 16384 numbers: the first name gets 0xC000, and a name that differs only in
  // ASCII case gets the same number.
  if (next > 0xFFFF) throw EOutOfResources(u"No window message numbers are left");
  numbers.emplace(key, next);
  return next++;
}

}  // namespace kal::fw
