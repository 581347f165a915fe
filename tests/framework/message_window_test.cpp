#include "framework/MessageWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/Event.h"
#include "framework/Exceptions.h"
#include "framework/MessageLoop.h"
#include "framework/TickCount.h"

using namespace kal::fw;

namespace {

constexpr uint32_t kMsgA = WM_USER + 1;
constexpr uint32_t kMsgB = WM_USER + 2;
constexpr uint32_t kMsgC = WM_USER + 3;
constexpr uint32_t kDone = WM_USER + 99;

// Records which messages a window handled, in order, and on which thread.
struct Recorder {
  std::mutex Lock;
  std::vector<uint32_t> Messages;
  std::vector<std::thread::id> Threads;

  TMessageWindow::TWndProc Proc(LRESULT result = 0) {
    return [this, result](uint32_t msg, WPARAM, LPARAM) -> LRESULT {
      std::lock_guard guard(Lock);
      Messages.push_back(msg);
      Threads.push_back(std::this_thread::get_id());
      return result;
    };
  }
  std::vector<uint32_t> Seen() {
    std::lock_guard guard(Lock);
    return Messages;
  }
};

// Polls (serving nothing) until a condition holds; only for waiting on other threads in tests.
template <typename F>
bool WaitUntil(F condition, uint32_t timeoutMs = 5000) {
  const uint32_t start = GetTickCount();
  while (!condition()) {
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(1);
  }
  return true;
}

TEST(MessageWindow, SendFromWorkerRunsOnOwnerWhileItsModalLoopServes) {
  Recorder recorder;
  std::atomic<bool> done{false};
  TMessageWindow window([&](uint32_t msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg == kDone) done = true;
    return recorder.Proc()(msg, w, l) + static_cast<LRESULT>(w) + l;
  });
  EXPECT_EQ(window.OwnerThread(), std::this_thread::get_id());

  std::vector<LRESULT> results;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) {
      LRESULT r = -1;
      EXPECT_TRUE(window.Send(kMsgA, i, 100, &r));
      results.push_back(r);
    }
    window.Post(kDone, 0, 0);
  });
  ModalLoop([&] { return done.load(); });
  worker.join();

  EXPECT_EQ(results, (std::vector<LRESULT>{100, 101, 102}));
  for (auto id : recorder.Threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(MessageWindow, SendOnOwnerThreadRunsInline) {
  Recorder recorder;
  TMessageWindow window(recorder.Proc(42));
  LRESULT r = 0;
  EXPECT_TRUE(window.Send(kMsgA, 0, 0, &r));  // no message loop involved
  EXPECT_EQ(r, 42);
  EXPECT_EQ(recorder.Seen(), std::vector<uint32_t>{kMsgA});
}

TEST(MessageWindow, SentBeforePostedAndPostedInOrderAndHasPending) {
  Recorder recorder;
  TMessageWindow window(recorder.Proc());
  EXPECT_FALSE(window.HasPending(kMsgA));
  window.Post(kMsgA, 0, 0);
  window.Post(kMsgB, 0, 0);
  std::thread sender([&] { window.Send(kMsgC, 0, 0); });
  ASSERT_TRUE(WaitUntil([&] { return window.HasPending(kMsgC); }));
  EXPECT_TRUE(window.HasPending(kMsgA));
  EXPECT_TRUE(window.HasPending(kMsgA));  // asking removes nothing
  EXPECT_FALSE(window.HasPending(kDone));

  ProcessMessages();
  sender.join();
  EXPECT_EQ(recorder.Seen(), (std::vector<uint32_t>{kMsgC, kMsgA, kMsgB}));
  EXPECT_FALSE(window.HasPending(kMsgA));
  EXPECT_FALSE(window.HasPending(kMsgC));
}

TEST(MessageWindow, HandlerMayServeMessagesItself) {
  std::vector<std::pair<char, uint32_t>> trace;  // 'b'egin / 'e'nd of each handler
  TMessageWindow* self = nullptr;
  TMessageWindow window([&](uint32_t msg, WPARAM, LPARAM) -> LRESULT {
    trace.emplace_back('b', msg);
    if (msg == kMsgA) ProcessMessages();
    trace.emplace_back('e', msg);
    return 0;
  });
  self = &window;
  self->Post(kMsgA, 0, 0);
  self->Post(kMsgB, 0, 0);
  ProcessMessages();
  EXPECT_EQ(trace, (std::vector<std::pair<char, uint32_t>>{
                       {'b', kMsgA}, {'b', kMsgB}, {'e', kMsgB}, {'e', kMsgA}}));
}

TEST(MessageWindow, TimersFireWhenDueOneAtATimeUntilKilled) {
  std::vector<WPARAM> ticks;
  TMessageWindow window([&](uint32_t msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg == WM_TIMER) ticks.push_back(w);
    return 0;
  });
  EXPECT_EQ(MillisecondsToNextTimer(), -1);
  // However late this thread gets to run between the calls, the wait left plus the time already
  // gone covers the interval, and the tick comes no earlier than the interval.
  const auto set = std::chrono::steady_clock::now();
  ASSERT_TRUE(window.SetTimer(5, 20));
  const int wait = MillisecondsToNextTimer();
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_GE(wait, 0);
  EXPECT_LE(wait, 20);
  EXPECT_GE(std::chrono::milliseconds(wait) + (asked - set), std::chrono::milliseconds(20)) << "wait " << wait;

  EXPECT_TRUE(HandleMessage(5000));
  EXPECT_GE(std::chrono::steady_clock::now() - set, std::chrono::milliseconds(20));
  EXPECT_EQ(ticks, std::vector<WPARAM>{5});

  // Overdue many times over, the timer still yields one WM_TIMER per serving round.
  Sleep(120);
  EXPECT_TRUE(window.HasPending(WM_TIMER));
  EXPECT_EQ(MillisecondsToNextTimer(), 0);
  ProcessMessages();
  EXPECT_EQ(ticks.size(), 2u);

  EXPECT_TRUE(window.KillTimer(5));
  EXPECT_FALSE(window.KillTimer(5));
  Sleep(40);
  ProcessMessages();
  EXPECT_EQ(ticks.size(), 2u);
  EXPECT_FALSE(HandleMessage(30));  // nothing left to wait for
}

TEST(MessageWindow, DestroyingWindowReleasesWaitingSenderAndDropsItsMessages) {
  auto window = std::make_unique<TMessageWindow>([](uint32_t, WPARAM, LPARAM) -> LRESULT {
    ADD_FAILURE() << "a destroyed window handled a message";
    return 0;
  });
  window->Post(kMsgB, 0, 0);
  std::atomic<int> sendResult{-1};
  std::thread sender([&] { sendResult = window->Send(kMsgA, 0, 0) ? 1 : 0; });
  ASSERT_TRUE(WaitUntil([&] { return window->HasPending(kMsgA); }));
  window.reset();
  sender.join();
  EXPECT_EQ(sendResult.load(), 0);
  ProcessMessages();  // the posted message went with the window
}

TEST(MessageWindow, WindowOfEndedThreadFailsSendAndPost) {
  std::unique_ptr<TMessageWindow> orphan;
  std::thread owner([&] { orphan = std::make_unique<TMessageWindow>(Recorder().Proc()); });
  owner.join();
  EXPECT_FALSE(orphan->Send(kMsgA, 0, 0));
  EXPECT_FALSE(orphan->Post(kMsgA, 0, 0));
  EXPECT_FALSE(orphan->SetTimer(1, 10));
}

// Threads that used their message queues end side by side while others allocate, round after
// round: each thread's queue must be closed from intact memory (a sender waiting on it released,
// its windows refusing messages afterwards), and the heap must stay whole for the next round.
TEST(MessageWindow, ThreadsEndingTogetherCloseTheirQueuesCleanly) {
  constexpr int kRounds = 20;
  constexpr int kThreads = 8;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::unique_ptr<TMessageWindow>> windows(kThreads);
    std::vector<std::thread> owners;
    std::atomic<int> made{0};
    std::atomic<bool> end{false};
    for (int i = 0; i < kThreads; ++i) {
      owners.emplace_back([&, i] {
        windows[i] = std::make_unique<TMessageWindow>(Recorder().Proc());
        ++made;
        while (!end.load()) std::this_thread::yield();
        // Allocations of its own on the way out, as a worker's last steps make them.
        std::vector<std::unique_ptr<std::vector<char>>> churn;
        for (int n = 0; n < 64; ++n) churn.push_back(std::make_unique<std::vector<char>>(48 + n));
      });
    }
    ASSERT_TRUE(WaitUntil([&] { return made.load() == kThreads; }));
    // A sender waiting on the first window when its thread ends.
    std::atomic<int> sendResult{-1};
    std::thread sender([&] { sendResult = windows[0]->Send(kMsgA, 0, 0) ? 1 : 0; });
    ASSERT_TRUE(WaitUntil([&] { return windows[0]->HasPending(kMsgA); }));
    end = true;
    for (std::thread& t : owners) t.join();
    sender.join();
    EXPECT_EQ(sendResult.load(), 0) << "round " << round;
    for (const auto& window : windows) EXPECT_FALSE(window->Post(kMsgB, 0, 0)) << "round " << round;
  }
}

// Thread B owns a window and serves it; the main thread owns another. A send from main to B whose
// handler sends back to main must complete, because main keeps serving its own sent messages
// while it waits.
TEST(MessageWindow, NestedSendBackToWaitingSender) {
  Recorder onMain;
  TMessageWindow mainWindow(onMain.Proc(5));
  std::unique_ptr<TMessageWindow> bWindow;
  std::atomic<bool> stop{false};
  TEvent ready(true, false);
  std::thread b([&] {
    bWindow = std::make_unique<TMessageWindow>([&](uint32_t, WPARAM, LPARAM) -> LRESULT {
      LRESULT fromMain = 0;
      EXPECT_TRUE(mainWindow.Send(kMsgB, 0, 0, &fromMain));
      return fromMain + 1;
    });
    ready.SetEvent();
    ModalLoop([&] { return stop.load(); });
    bWindow.reset();
  });
  ready.WaitFor();
  LRESULT r = 0;
  EXPECT_TRUE(bWindow->Send(kMsgA, 0, 0, &r));
  EXPECT_EQ(r, 6);
  ASSERT_EQ(onMain.Threads.size(), 1u);
  EXPECT_EQ(onMain.Threads[0], std::this_thread::get_id());
  stop = true;
  WakeThread(b.get_id());
  b.join();
}

// Two threads that send to each other at the same moment, neither running a loop while it sends.
TEST(MessageWindow, CrossedSendsDoNotDeadlock) {
  Recorder onMain, onOther;
  const auto mainId = std::this_thread::get_id();
  TMessageWindow mainWindow(onMain.Proc(1));
  std::unique_ptr<TMessageWindow> otherWindow;
  TEvent ready(true, false);
  std::atomic<bool> otherOk{false};
  std::atomic<bool> otherDone{false};
  std::thread other([&] {
    otherWindow = std::make_unique<TMessageWindow>(onOther.Proc(2));
    ready.SetEvent();
    otherOk = mainWindow.Send(kMsgA, 0, 0);
    // Main's send may arrive after ours returned; serve it before the window goes.
    ModalLoop([&] { return !onOther.Seen().empty(); });
    otherWindow.reset();
    otherDone = true;
    WakeThread(mainId);
  });
  ready.WaitFor();
  LRESULT r = 0;
  EXPECT_TRUE(otherWindow->Send(kMsgB, 0, 0, &r));
  EXPECT_EQ(r, 2);
  // Likewise, the other thread's send may still wait for us.
  ModalLoop([&] { return otherDone.load(); });
  other.join();
  EXPECT_TRUE(otherOk.load());
  EXPECT_EQ(onMain.Seen(), std::vector<uint32_t>{kMsgA});
}

TEST(MessageLoop, WakeHookIsCalledOncePerIdleSpellAndWakeThreadEndsAWait) {
  ASSERT_TRUE(IsMainThread());
  std::atomic<int> hookCalls{0};
  SetMessageWakeHook([&] { ++hookCalls; });
  Recorder recorder;
  TMessageWindow window(recorder.Proc());
  ProcessMessages();  // start from a served queue
  std::thread poster([&] {
    for (int i = 0; i < 50; ++i) window.Post(kMsgA, 0, 0);
  });
  poster.join();
  EXPECT_EQ(hookCalls.load(), 1);
  ProcessMessages();
  EXPECT_EQ(recorder.Seen().size(), 50u);
  std::thread([&] { window.Post(kMsgB, 0, 0); }).join();
  EXPECT_EQ(hookCalls.load(), 2);
  ProcessMessages();
  SetMessageWakeHook(nullptr);

  const auto mainId = std::this_thread::get_id();
  std::thread waker([&] {
    Sleep(20);
    WakeThread(mainId);
  });
  EXPECT_TRUE(HandleMessage(5000));
  waker.join();
  EXPECT_FALSE(HandleMessage(10));
}

TEST(MessageLoop, RegisteredMessageNumbers) {
  const uint32_t a = RegisterWindowMessage(u"KalTestMessage");
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_EQ(RegisterWindowMessage(u"kaltestmessage"), a);
  EXPECT_NE(RegisterWindowMessage(u"KalOtherMessage"), a);
  EXPECT_THROW(RegisterWindowMessage(u""), EConvertError);
}

}  // namespace
