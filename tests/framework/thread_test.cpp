/*
 * Tests the threading primitives: TThread runs Execute on its own thread, may start suspended,
 * keeps an exception thrown by its body instead of ending the process, and can free itself once
 * the body returns. TEvent, TCriticalSection and TSemaphore are checked for signalling, re-entry,
 * time-outs and counting limits, and the tick counters for agreement and forward progress.
 */
#include "framework/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "framework/CriticalSection.h"
#include "framework/Event.h"
#include "framework/Exceptions.h"
#include "framework/Semaphore.h"
#include "framework/TickCount.h"

using namespace kal::fw;

namespace {

// A worker in the shape the queue uses: it sleeps on its own event and polls the stop request.
class TWaitingThread : public TThread {
 public:
  explicit TWaitingThread(bool suspended, std::atomic<int>* runs = nullptr)
      : TThread(suspended), FRuns(runs) {
    // Each thread class here calls AfterConstruction last in its constructor and BeforeDestruction
    // first in its destructor, so the body is stopped while derived members such as Wake still
    // exist.
    AfterConstruction();
  }
  ~TWaitingThread() override { BeforeDestruction(); }

  std::atomic<bool> BodyEnded{false};
  std::thread::id BodyThread;
  // Manual reset and initially unsignalled: once set, every later wait returns at once, so the
  // loop ends at its next Terminated check.
  TEvent Wake{true, false};

 protected:
  void Execute() override {
    BodyThread = std::this_thread::get_id();
    if (FRuns) ++*FRuns;
    while (!Terminated()) Wake.WaitFor();
    // 7 is the value WaitFor hands back to the caller.
    SetReturnValue(7);
    BodyEnded = true;
  }
  // Signalling Wake here is what lets a body sleeping in Wake.WaitFor return and see the stop
  // request.
  void TerminatedSet() override { Wake.SetEvent(); }

 private:
  std::atomic<int>* FRuns;
};

class TThrowingThread : public TThread {
 public:
  TThrowingThread() : TThread(false) { AfterConstruction(); }
  ~TThrowingThread() override { BeforeDestruction(); }

 protected:
  void Execute() override { throw EConvertError(u"bad value"); }
};

class TSelfFreeingThread : public TThread {
 public:
  TSelfFreeingThread(TEvent& go, TEvent& destroyed) : TThread(true), FGo(go), FDestroyed(destroyed) {
    // With free-on-terminate set, the thread deletes itself once Execute returns, so the test
    // never deletes it.
    SetFreeOnTerminate(true);
    AfterConstruction();
  }
  ~TSelfFreeingThread() override {
    BeforeDestruction();
    // Set only after BeforeDestruction, so the test knows the self-destruction went all the way
    // through.
    FDestroyed.SetEvent();
  }

 protected:
  void Execute() override { FGo.WaitFor(); }

 private:
  TEvent& FGo;
  TEvent& FDestroyed;
};

TEST(Thread, RunsBodyOnItsOwnThreadAndStopsOnDestruction) {
  std::atomic<int> runs{0};
  auto thread = std::make_unique<TWaitingThread>(false, &runs);
  EXPECT_FALSE(thread->Suspended());
  thread->Terminate();
  // WaitFor returns the value the body passed to SetReturnValue.
  EXPECT_EQ(thread->WaitFor(), 7);
  EXPECT_TRUE(thread->Finished());
  EXPECT_EQ(runs.load(), 1);
  EXPECT_NE(thread->BodyThread, std::this_thread::get_id());
  // ThreadID reports the id of the thread that ran Execute.
  EXPECT_EQ(thread->BodyThread, thread->ThreadID());

  // The destructor alone must stop and wait for a body that sleeps on its event.
  std::atomic<int> secondRuns{0};
  auto running = std::make_unique<TWaitingThread>(false, &secondRuns);
  while (secondRuns.load() == 0) Sleep(1);
  running.reset();  // returns only once the body has left its wait
  EXPECT_EQ(secondRuns.load(), 1);
}

TEST(Thread, SuspendedThreadRunsOnlyAfterStart) {
  std::atomic<int> runs{0};
  TWaitingThread thread(true, &runs);
  EXPECT_TRUE(thread.Suspended());
  // Waiting on a thread that was never started raises EThread instead of blocking for good.
  EXPECT_THROW(thread.WaitFor(), EThread);
  Sleep(20);
  EXPECT_EQ(runs.load(), 0);
  thread.Start();
  // A second Start raises EThread.
  EXPECT_THROW(thread.Start(), EThread);
  thread.Terminate();
  thread.WaitFor();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_TRUE(thread.BodyEnded);
}

TEST(Thread, NeverStartedThreadIsDestroyedWithoutRunning) {
  std::atomic<int> runs{0};
  { TWaitingThread thread(true, &runs); }
  EXPECT_EQ(runs.load(), 0);
}

TEST(Thread, ExceptionFromBodyIsKeptNotFatal) {
  TThrowingThread thread;
  thread.WaitFor();
  ASSERT_TRUE(thread.FatalException());
  try {
    std::rethrow_exception(thread.FatalException());
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"bad value");
  }
}

TEST(Thread, FreeOnTerminateDestroysItselfAfterTheBody) {
  TEvent go(true, false);
  TEvent destroyed(true, false);
  auto* thread = new TSelfFreeingThread(go, destroyed);
  thread->Start();
  // A free-on-terminate thread may be gone at any moment, so WaitFor on it raises EThread.
  EXPECT_THROW(thread->WaitFor(), EThread);
  go.SetEvent();
  // The 5-second limit turns a thread that never frees itself into a failure instead of a hang.
  EXPECT_EQ(destroyed.WaitFor(5000), wrSignaled);
}

TEST(Event, ManualAndAutoReset) {
  // The first argument picks manual reset and the second the initial signalled state.
  TEvent manual(true, true);
  EXPECT_EQ(manual.WaitFor(0), wrSignaled);
  EXPECT_EQ(manual.WaitFor(0), wrSignaled);  // stays signalled
  manual.ResetEvent();
  EXPECT_EQ(manual.WaitFor(10), wrTimeout);

  // Each auto-reset signal releases exactly one of several waiters.
  TEvent autoReset(false, false);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (autoReset.WaitFor(5000) == wrSignaled) ++released;
    });
  }
  const auto waitForReleased = [&](int count) {
    const uint32_t start = GetTickCount();
    while (released.load() < count && GetTickCount() - start < 5000) Sleep(1);
    Sleep(30);  // time for a wrongly released extra waiter to show up
    EXPECT_EQ(released.load(), count);
  };
  for (int i = 1; i <= 3; ++i) {
    autoReset.SetEvent();
    waitForReleased(i);
  }
  for (auto& w : waiters) w.join();
  EXPECT_EQ(autoReset.WaitFor(0), wrTimeout);  // consumed
}

TEST(CriticalSection, RecursiveExclusiveAndTimedTryEnter) {
  TCriticalSection section;
  section.Enter();
  EXPECT_TRUE(section.TryEnter());  // the holder may enter again
  section.Leave();

  std::thread other([&] {
    EXPECT_FALSE(section.TryEnter());
    const uint32_t start = GetTickCount();
    EXPECT_FALSE(section.TryEnter(100));
    // 90 rather than 100 leaves room for the coarse granularity of the tick count.
    EXPECT_GE(GetTickCount() - start, 90u);
    // Leave from a thread that does not hold the section raises EInvalidOperation.
    EXPECT_THROW(section.Leave(), EInvalidOperation);
  });
  other.join();

  // Still held once: another thread gets it within its time-out only after the last Leave.
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    got = section.TryEnter(5000);
    if (got) section.Leave();
  });
  Sleep(30);
  // After 30 ms the waiter must still be blocked, because the main thread holds the section once
  // more.
  EXPECT_FALSE(got.load());
  section.Leave();
  waiter.join();
  EXPECT_TRUE(got.load());
}

TEST(CriticalSection, SerialisesWriters) {
  TCriticalSection section;
  int64_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        TCriticalSectionGuard guard(section);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads × 5000 increments; any lost update shows as a total below 20000.
  EXPECT_EQ(counter, 20000);
}

TEST(Semaphore, CountsUpToItsMaximum) {
  // Initial count 1, maximum 2.
  TSemaphore semaphore(1, 2);
  EXPECT_EQ(semaphore.WaitFor(0), wrSignaled);
  EXPECT_EQ(semaphore.WaitFor(10), wrTimeout);
  // Release(2) takes the count from 0 to the maximum of 2.
  EXPECT_TRUE(semaphore.Release(2));
  EXPECT_FALSE(semaphore.Release());  // would pass the maximum; count unchanged
  // A release of zero is refused too.
  EXPECT_FALSE(semaphore.Release(0));
  EXPECT_EQ(semaphore.WaitFor(0), wrSignaled);
  EXPECT_EQ(semaphore.WaitFor(0), wrSignaled);
  EXPECT_EQ(semaphore.WaitFor(0), wrTimeout);

  std::thread releaser([&] {
    Sleep(20);
    semaphore.Release();
  });
  EXPECT_EQ(semaphore.WaitFor(5000), wrSignaled);
  releaser.join();

  // An initial count above the maximum, a zero maximum and a negative initial count are all
  // refused.
  EXPECT_THROW(TSemaphore(2, 1), EInvalidOperation);
  EXPECT_THROW(TSemaphore(0, 0), EInvalidOperation);
  EXPECT_THROW(TSemaphore(-1, 1), EInvalidOperation);
}

TEST(TickCount, MonotonicCounters) {
  const uint64_t t64 = GetTickCount64();
  const uint32_t t32 = GetTickCount();
  // Unsigned subtraction makes this hold even if the low 32 bits wrap between the two reads.
  EXPECT_LE(uint32_t(t32 - uint32_t(t64)), 1000u);  // the 32-bit count is the low part
  const int64_t c0 = QueryPerformanceCounter();
  Sleep(20);
  // Counter ticks are turned into milliseconds by scaling with the frequency; 19 leaves 1 ms of
  // slack under the 20 ms sleep.
  const int64_t elapsedMs = (QueryPerformanceCounter() - c0) * 1000 / QueryPerformanceFrequency();
  EXPECT_GE(elapsedMs, 19);
  EXPECT_GE(GetTickCount() - t32, 19u);
}

}  // namespace
