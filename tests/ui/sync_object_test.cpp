#include "ui/sync/SyncUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "framework/Exceptions.h"
#include "framework/MessageLoop.h"
#include "framework/TickCount.h"

using namespace kal;
using kal::fw::TThreadMethod;

namespace {

TThreadMethod Call(std::function<void()> f) { return TThreadMethod::FromFunction(std::move(f)); }

template <typename F>
bool WaitUntil(F condition, uint32_t timeoutMs = 5000) {
  const uint32_t start = fw::GetTickCount();
  while (!condition()) {
    if (fw::GetTickCount() - start > timeoutMs) return false;
    fw::Sleep(1);
  }
  return true;
}

// Serves the main thread's messages until the worker threads have ended.
void ServeUntilJoined(std::vector<std::thread>& workers, std::atomic<int>& finished) {
  const int count = static_cast<int>(workers.size());
  fw::ModalLoop([&] { return finished.load() == count; });
  for (auto& w : workers) w.join();
}

class TCountedExec : public TSyncExec {
 public:
  explicit TCountedExec(std::atomic<int>& destroyed) : FDestroyed(destroyed) {}
  ~TCountedExec() override { ++FDestroyed; }

 private:
  std::atomic<int>& FDestroyed;
};

TEST(SyncObject, OnOwnThreadRunsAtOnceAndRaisesDirectly) {
  TSyncObject sync;
  int runs = 0;
  sync.Synchronize(Call([&] { ++runs; }));  // no message loop needed
  EXPECT_EQ(runs, 1);
  EXPECT_THROW(sync.Synchronize(Call([] { throw fw::EConvertError(u"inline"); })),
               fw::EConvertError);
  EXPECT_THROW(sync.Synchronize(TThreadMethod()), fw::EInvalidOperation);
}

TEST(SyncObject, WorkerCallRunsOnOwnerAndItsExceptionReachesTheWorker) {
  TSyncObject sync;
  const auto mainId = std::this_thread::get_id();
  std::thread::id ranOn;
  bool caught = false;
  fw::String message;
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  workers.emplace_back([&] {
    sync.Synchronize(Call([&] { ranOn = std::this_thread::get_id(); }));
    try {
      sync.Synchronize(Call([] { throw fw::EConvertError(u"from main"); }));
    } catch (const fw::EConvertError& e) {
      caught = true;
      message = e.Message();
    }
    ++finished;
    fw::WakeThread(mainId);
  });
  ServeUntilJoined(workers, finished);
  EXPECT_EQ(ranOn, mainId);
  EXPECT_TRUE(caught);
  EXPECT_EQ(message, u"from main");
}

TEST(SyncObject, TwoWorkersAtOnceRunOneAfterTheOtherOnMain) {
  TSyncObject sync;
  const auto mainId = std::this_thread::get_id();
  std::atomic<bool> inside{false};
  bool overlapped = false;
  int results[2] = {0, 0};
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 2; ++i) {
    workers.emplace_back([&, i] {
      sync.Synchronize(Call([&, i] {
        if (inside.exchange(true) || std::this_thread::get_id() != mainId) overlapped = true;
        fw::Sleep(20);
        results[i] = 10 + i;
        inside = false;
      }));
      ++finished;
      fw::WakeThread(mainId);
    });
  }
  ServeUntilJoined(workers, finished);
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(results[0], 10);
  EXPECT_EQ(results[1], 11);
}

TEST(SyncObject, CheckOverheadSeesAWaitingSynchronousCallOnly) {
  TSyncObject sync;
  EXPECT_FALSE(sync.CheckOverhead());
  auto* posted = new TSyncExec;
  sync.PostSynchronize(posted, Call([] {}), true);
  EXPECT_FALSE(sync.CheckOverhead());  // posted calls are not overhead

  std::atomic<bool> ran{false};
  std::thread worker([&] { sync.Synchronize(Call([&] { ran = true; })); });
  ASSERT_TRUE(WaitUntil([&] { return sync.CheckOverhead(); }));
  EXPECT_TRUE(sync.CheckOverhead());  // asking removes nothing
  EXPECT_FALSE(ran.load());
  ProcessMessages();
  worker.join();
  EXPECT_TRUE(ran.load());
  EXPECT_FALSE(sync.CheckOverhead());
}

TEST(SyncObject, PostedCallsRunLaterAndCancelledOnesAreStillFreed) {
  TSyncObject sync;
  std::atomic<int> destroyed{0};
  std::vector<int> ran;
  auto* first = new TCountedExec(destroyed);
  auto* cancelled = new TCountedExec(destroyed);
  auto* throwing = new TCountedExec(destroyed);
  sync.PostSynchronize(first, Call([&] { ran.push_back(1); }), true);
  sync.PostSynchronize(cancelled, Call([&] { ran.push_back(2); }), true);
  sync.PostSynchronize(throwing, Call([] { throw fw::EConvertError(u"swallowed"); }), true);
  EXPECT_TRUE(ran.empty());  // nothing runs before messages are served
  cancelled->Cancel = true;
  EXPECT_NO_THROW(ProcessMessages());
  EXPECT_EQ(ran, std::vector<int>{1});
  EXPECT_EQ(destroyed.load(), 3);
}

TEST(SyncObject, CallerOwnedEntryKeepsItsIdentifierWhenPostedAgain) {
  TSyncObject sync;
  int runs = 0;
  TSyncExec entry;
  TSyncExec other;
  sync.PostSynchronize(&entry, Call([&] { ++runs; }), false);
  sync.PostSynchronize(&other, Call([&] { ++runs; }), false);
  const int32_t id = entry.ID();
  EXPECT_GE(id, 2);
  EXPECT_NE(other.ID(), id);
  ProcessMessages();
  sync.PostSynchronize(&entry, Call([&] { ++runs; }), false);
  EXPECT_EQ(entry.ID(), id);
  ProcessMessages();
  EXPECT_EQ(runs, 3);
}

TEST(SyncObject, DestroyingCallerOwnedEntryWithdrawsItsPostedCall) {
  TSyncObject sync;
  bool ran = false;
  auto entry = std::make_unique<TSyncExec>();
  sync.PostSynchronize(entry.get(), Call([&] { ran = true; }), false);
  entry.reset();
  ProcessMessages();
  EXPECT_FALSE(ran);
}

TEST(SyncObject, DestroyedWhileWorkerWaitsReleasesTheWorker) {
  auto sync = std::make_unique<TSyncObject>();
  std::atomic<bool> ran{false};
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    sync->Synchronize(Call([&] { ran = true; }));
    returned = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return sync->CheckOverhead(); }));
  sync.reset();
  worker.join();
  EXPECT_TRUE(returned.load());
  EXPECT_FALSE(ran.load());
}

TEST(SyncObject, ServerModeRunsOnTheCallingThreadOneAtATime) {
  SetSyncServerMode(true);
  TSyncObject sync;
  SetSyncServerMode(false);
  ASSERT_TRUE(sync.bServerMode);

  std::atomic<bool> inside{false};
  std::atomic<bool> overlapped{false};
  std::atomic<int> onWorker{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i) {
    workers.emplace_back([&] {
      const auto self = std::this_thread::get_id();
      sync.Synchronize(Call([&] {
        if (inside.exchange(true)) overlapped = true;
        if (std::this_thread::get_id() == self) ++onWorker;
        fw::Sleep(10);
        inside = false;
      }));
    });
  }
  for (auto& w : workers) w.join();  // no message serving needed
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(onWorker.load(), 3);

  // An exception passes to the caller and the semaphore is given back.
  EXPECT_THROW(sync.Synchronize(Call([] { throw fw::EConvertError(u"server"); })),
               fw::EConvertError);
  bool ranAgain = false;
  sync.PostSynchronize(nullptr, Call([&] { ranAgain = true; }), true);
  EXPECT_TRUE(ranAgain);
}

}  // namespace
