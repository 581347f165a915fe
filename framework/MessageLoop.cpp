#include "framework/MessageLoop.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <unordered_map>

#if defined(_WIN32)
#include <pthread.h>
#endif

#include "framework/MessageQueue.h"

namespace kal::fw {

namespace detail {

namespace {

struct Registry {
  std::mutex Lock;
  std::unordered_map<std::thread::id, std::shared_ptr<ThreadQueue>> Queues;
};

// Never destroyed: threads may end (and close their queues) after static destruction began.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

void CloseQueue(const std::shared_ptr<ThreadQueue>& queue) {
  std::deque<std::shared_ptr<SentMessage>> orphans;
  {
    std::lock_guard guard(queue->Lock);
    queue->Closed = true;
    orphans.swap(queue->Sent);
    queue->Posted.clear();
    queue->Timers.clear();
  }
  for (auto& message : orphans) Complete(*message, false, 0);
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.Lock);
  const auto it = registry.Queues.find(queue->Thread);
  if (it != registry.Queues.end() && it->second == queue) registry.Queues.erase(it);
}

// Closes the thread's queue when the thread ends, so that senders to its windows are released.
struct LocalQueue {
  std::shared_ptr<ThreadQueue> Queue;
  ~LocalQueue() {
    if (!Queue) return;
    // A thread that ends while the process exits may find the threads library refusing locks
    // (mingw-w64's does, with EINVAL); an exception here would end the process with a failure
    // after its work was done, and nobody is left to wait for this queue then.
    try {
      CloseQueue(Queue);
    } catch (const std::system_error&) {
    }
  }
};

#if defined(_WIN32)
// mingw-w64 emulates thread-local storage and frees a thread's variables before the destructors
// of thread_local objects run, so a thread_local LocalQueue would be destroyed in freed memory at
// every thread's end (a corrupted heap, a crash in a later allocation). The queue's holder lives
// on the heap instead, under a key of the threads library whose destructor ends it.
pthread_key_t LocalQueueKey() {
  static const pthread_key_t key = [] {
    pthread_key_t created{};
    if (pthread_key_create(&created, [](void* local) { delete static_cast<LocalQueue*>(local); }) != 0) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "no key for the thread's message queue");
    }
    return created;
  }();
  return key;
}

LocalQueue& ThisThreadsQueue() {
  auto* local = static_cast<LocalQueue*>(pthread_getspecific(LocalQueueKey()));
  if (local == nullptr) {
    local = new LocalQueue;
    pthread_setspecific(LocalQueueKey(), local);
  }
  return *local;
}
#else
thread_local LocalQueue tLocalQueue;

LocalQueue& ThisThreadsQueue() { return tLocalQueue; }
#endif

std::atomic<std::thread::id> gMainThread{std::this_thread::get_id()};

std::mutex gHookLock;
std::function<void()> gWakeHook;

void CallWakeHook() {
  std::function<void()> hook;
  {
    std::lock_guard guard(gHookLock);
    hook = gWakeHook;
  }
  if (hook) hook();
}

Clock::time_point NextDue(const ThreadQueue& queue) {
  Clock::time_point next = Clock::time_point::max();
  for (const auto& t : queue.Timers) next = std::min(next, t.Due);
  return next;
}

bool ServeOnePosted(ThreadQueue& queue) {
  PostedMessage message;
  {
    std::lock_guard guard(queue.Lock);
    if (queue.Posted.empty()) return false;
    message = std::move(queue.Posted.front());
    queue.Posted.pop_front();
    if (!message.Window->Alive) return true;
  }
  message.Window->Proc(message.Msg, message.W, message.L);
  return true;
}

// Fires the earliest timer that was due at Cutoff. Rescheduling from now keeps a slow handler
// from piling up ticks, and puts the timer past Cutoff so one serving round fires it once.
bool ServeOneTimer(ThreadQueue& queue, Clock::time_point cutoff) {
  std::shared_ptr<WindowCore> window;
  uintptr_t id = 0;
  {
    std::lock_guard guard(queue.Lock);
    Timer* due = nullptr;
    for (auto& t : queue.Timers) {
      if (t.Due <= cutoff && (!due || t.Due < due->Due)) due = &t;
    }
    if (!due) return false;
    due->Due = Clock::now() + std::chrono::milliseconds(due->Interval);
    window = due->Window;
    id = due->Id;
  }
  window->Proc(WM_TIMER, id, 0);
  return true;
}

void ServeAll(ThreadQueue& queue, Clock::time_point cutoff) {
  for (;;) {
    if (ServeOneSent(queue)) continue;
    if (ServeOnePosted(queue)) continue;
    if (ServeOneTimer(queue, cutoff)) continue;
    return;
  }
}

void MarkServing(ThreadQueue& queue) {
  std::lock_guard guard(queue.Lock);
  queue.Woken = false;
  queue.HookCalled = false;
}

}  // namespace

std::shared_ptr<ThreadQueue> QueueOf(std::thread::id thread) {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.Lock);
  auto& slot = registry.Queues[thread];
  if (!slot) {
    slot = std::make_shared<ThreadQueue>();
    slot->Thread = thread;
  }
  return slot;
}

std::shared_ptr<ThreadQueue> CurrentQueue() {
  LocalQueue& local = ThisThreadsQueue();
  if (!local.Queue) local.Queue = QueueOf(std::this_thread::get_id());
  return local.Queue;
}

void Notify(ThreadQueue& queue) {
  bool callHook = false;
  {
    std::lock_guard guard(queue.Lock);
    if (queue.Thread == gMainThread.load() && !queue.HookCalled) {
      queue.HookCalled = true;
      callHook = true;
    }
  }
  queue.Changed.notify_all();
  if (callHook) CallWakeHook();
}

void Complete(SentMessage& message, bool delivered, LRESULT result) {
  ThreadQueue& reply = *message.ReplyTo;
  {
    std::lock_guard guard(reply.Lock);
    message.Result = result;
    message.Delivered = delivered;
    message.Done = true;
  }
  reply.Changed.notify_all();
}

bool ServeOneSent(ThreadQueue& queue) {
  std::shared_ptr<SentMessage> message;
  {
    std::lock_guard guard(queue.Lock);
    if (queue.Sent.empty()) return false;
    message = std::move(queue.Sent.front());
    queue.Sent.pop_front();
    if (!message->Window->Alive) {
      // Unreachable in practice (destroying a window takes its messages out), kept for safety.
      message->Window.reset();
    }
  }
  if (!message->Window) {
    Complete(*message, false, 0);
    return true;
  }
  LRESULT result = 0;
  try {
    result = message->Window->Proc(message->Msg, message->W, message->L);
  } catch (...) {
    // The sender must not wait for ever; the exception belongs to this thread.
    Complete(*message, true, 0);
    throw;
  }
  Complete(*message, true, result);
  return true;
}

}  // namespace detail

using namespace detail;

void ProcessMessages() {
  const auto queue = CurrentQueue();
  MarkServing(*queue);
  ServeAll(*queue, Clock::now());
}

bool HandleMessage(int TimeoutMs) {
  const auto queue = CurrentQueue();
  const auto deadline = TimeoutMs < 0 ? Clock::time_point::max()
                                      : Clock::now() + std::chrono::milliseconds(TimeoutMs);
  {
    std::unique_lock guard(queue->Lock);
    for (;;) {
      const auto now = Clock::now();
      const auto nextDue = NextDue(*queue);
      if (!queue->Sent.empty() || !queue->Posted.empty() || queue->Woken || nextDue <= now) break;
      if (now >= deadline) return false;
      const auto wakeAt = std::min(deadline, nextDue);
      if (wakeAt == Clock::time_point::max()) {
        queue->Changed.wait(guard);
      } else {
        queue->Changed.wait_until(guard, wakeAt);
      }
    }
    queue->Woken = false;
    queue->HookCalled = false;
  }
  ServeAll(*queue, Clock::now());
  return true;
}

void ModalLoop(const std::function<bool()>& Done) {
  while (!Done()) HandleMessage(-1);
}

void WakeThread(std::thread::id Thread) {
  const auto queue = QueueOf(Thread);
  {
    std::lock_guard guard(queue->Lock);
    queue->Woken = true;
  }
  Notify(*queue);
}

int MillisecondsToNextTimer() {
  const auto queue = CurrentQueue();
  std::lock_guard guard(queue->Lock);
  if (!queue->Sent.empty() || !queue->Posted.empty()) return 0;
  const auto nextDue = NextDue(*queue);
  if (nextDue == Clock::time_point::max()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextDue - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, INT32_MAX));
}

void SetMessageWakeHook(std::function<void()> Hook) {
  std::lock_guard guard(gHookLock);
  gWakeHook = std::move(Hook);
}

void SetMainThread() { gMainThread.store(std::this_thread::get_id()); }

bool IsMainThread() { return gMainThread.load() == std::this_thread::get_id(); }

std::thread::id MainThreadID() { return gMainThread.load(); }

}  // namespace kal::fw
