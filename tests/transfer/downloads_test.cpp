// The download queue against a loopback HTTP server. The test thread owns the queue, so it plays
// the main thread: marshalled notifications run only while it serves its messages.

#include "transfer/Downloads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/MessageLoopWait.h"
#include "framework/Exceptions.h"
#include "framework/Text.h"
#include "servers/HttpTestServer.h"

namespace kal {
namespace {

using namespace std::chrono_literals;
using test::HttpRequest;
using test::HttpResponseWriter;
using test::HttpTestServer;
using test::ServeUntil;

std::string Body(int i) { return "body of item " + std::to_string(i) + std::string(100 * i, 'x'); }

// Paths "/0", "/1", ... each serving Body(i).
void ServeNumbered(HttpTestServer& server, int count) {
  for (int i = 0; i < count; ++i) server.OnContent("/" + std::to_string(i), Body(i), "text/plain");
}

TDownloadItem* AddItem(TDownloads& queue, const std::string& url) {
  TDownloadItem* item = queue.Add();
  item->SetURL(fw::FromUtf8(url));
  item->SetReady(true);
  return item;
}

std::vector<std::string> RequestedPaths(const HttpTestServer& server) {
  std::vector<std::string> paths;
  for (const HttpRequest& request : server.Requests()) paths.push_back(request.target);
  return paths;
}

// Records handler calls and the threads they ran on.
struct Recorder {
  std::thread::id owner = std::this_thread::get_id();
  std::atomic<int> progress{0};
  std::atomic<int> processed{0};
  std::atomic<bool> offThread{false};

  void Attach(TDownloads& queue) {
    queue.SetOnProgress(TDownloadProgress::FromFunction([this](TDownloadItem*) { Progress(); }));
    queue.SetOnProcessed(TDownloadProcessed::FromFunction([this](TDownloads*) { Processed(); }));
  }
  void Progress() {
    if (std::this_thread::get_id() != owner) offThread = true;
    ++progress;
  }
  void Processed() {
    if (std::this_thread::get_id() != owner) offThread = true;
    ++processed;
  }
};

// Requests that wait in the server until the test opens the gate (or the server stops).
class Gate {
 public:
  void Hold(HttpResponseWriter& w) {
    std::unique_lock lock(FLock);
    ++FWaiting;
    FChanged.notify_all();
    FChanged.wait(lock, [&] { return FOpen || w.Stopping(); });
    --FWaiting;
  }
  void Open() {
    std::lock_guard lock(FLock);
    FOpen = true;
    FChanged.notify_all();
  }
  bool WaitForWaiting(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, timeout, [&] { return FWaiting >= count; });
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int FWaiting = 0;
  bool FOpen = false;
};

TEST(Downloads, EmptyQueueEndsAtOnceAndReportsOnce) {
  TDownloads queue;
  Recorder recorder;
  recorder.Attach(queue);

  EXPECT_TRUE(queue.Process());
  EXPECT_EQ(queue.State(), DS_PROCESSED);
  EXPECT_EQ(recorder.processed, 1);

  // The same through the background driver: the end is reported on the owner thread.
  queue.ClearState();
  EXPECT_EQ(queue.State(), DS_NONE);
  queue.ThreadProcess();
  ASSERT_TRUE(ServeUntil([&] { return recorder.processed == 2; }));
  queue.WaitForEnd();
  EXPECT_EQ(queue.State(), DS_PROCESSED);
  EXPECT_EQ(recorder.processed, 2);
  EXPECT_FALSE(recorder.offThread);
}

TEST(Downloads, ProcessedHandlerExceptionReachesTheRunner) {
  TDownloads queue;
  queue.SetOnProcessed(TDownloadProcessed::FromFunction(
      [](TDownloads*) { throw fw::EInvalidOperation(u"handler failed"); }));
  EXPECT_THROW(queue.Process(), fw::EInvalidOperation);
  EXPECT_EQ(queue.State(), DS_PROCESSED);
}

// One worker takes the items strictly in index order; an item whose stop flag is set by the time
// it is handed out is skipped and stays idle.
TEST(Downloads, OneWorkerProcessesInIndexOrderAndSkipsStoppedItems) {
  HttpTestServer server;
  ServeNumbered(server, 5);
  TDownloads queue;
  queue.SetServerThreads(1);
  for (int i = 0; i < 5; ++i) AddItem(queue, server.Url("/" + std::to_string(i)));

  Recorder recorder;
  queue.SetOnProcessed(TDownloadProcessed::FromFunction([&](TDownloads*) { recorder.Processed(); }));
  queue.SetOnProgress(TDownloadProgress::FromFunction([&](TDownloadItem* item) {
    recorder.Progress();
    if (item->Index() == 0 && item->State() == DS_PROCESSED) queue.Items(2)->Terminated = true;
  }));

  queue.ThreadProcess();
  ASSERT_TRUE(ServeUntil([&] { return recorder.processed == 1; }));
  queue.WaitForEnd();

  EXPECT_EQ(RequestedPaths(server), (std::vector<std::string>{"/0", "/1", "/3", "/4"}));
  int64_t bytes = 0;
  for (int i : {0, 1, 3, 4}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(queue.Items(i)->State(), DS_PROCESSED);
    EXPECT_EQ(queue.Items(i)->dwError(), 0u);
    bytes += static_cast<int64_t>(Body(i).size());
  }
  EXPECT_EQ(queue.Items(2)->State(), DS_NONE);
  EXPECT_EQ(queue.AllSize(), bytes);
  EXPECT_GT(recorder.progress, 0);
  EXPECT_FALSE(recorder.offThread);
  EXPECT_EQ(queue.State(), DS_PROCESSED);
}

TEST(Downloads, AtMostThirtyWorkersRunAtOnce) {
  constexpr int kItems = 40;
  HttpTestServer server;
  Gate gate;
  std::atomic<int> served{0};
  server.OnPrefix("/held/", [&](const HttpRequest&, HttpResponseWriter& w) {
    gate.Hold(w);
    ++served;
    w.Body("x");
  });
  TDownloads queue;
  queue.SetServerThreads(50);
  for (int i = 0; i < kItems; ++i) AddItem(queue, server.Url("/held/" + std::to_string(i)));
  Recorder recorder;
  recorder.Attach(queue);

  queue.ThreadProcess();
  ASSERT_TRUE(ServeUntil([&] { return gate.WaitForWaiting(30, 0ms); }));
  // Every worker is busy with a held request; a 31st would have asked for an item by now.
  ServeUntil([] { return false; }, 300ms);
  EXPECT_EQ(server.RequestCount(), 30u);

  gate.Open();
  ASSERT_TRUE(ServeUntil([&] { return recorder.processed == 1; }));
  queue.WaitForEnd();
  EXPECT_EQ(served, kItems);
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(queue.Items(i)->State(), DS_PROCESSED) << i;
}

TEST(Downloads, NoWorkersPreparesItemsAndEnds) {
  HttpTestServer server;
  ServeNumbered(server, 2);
  TDownloads queue;
  queue.SetServerThreads(0);
  AddItem(queue, server.Url("/0"));
  AddItem(queue, server.Url("/1"))->SetError(8, u"too big");
  Recorder recorder;
  recorder.Attach(queue);

  EXPECT_TRUE(queue.Process());
  EXPECT_EQ(queue.State(), DS_PROCESSED);
  EXPECT_EQ(recorder.processed, 1);
  EXPECT_EQ(server.RequestCount(), 0u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(queue.Items(i)->State(), DS_NONE) << i;
    EXPECT_EQ(queue.Items(i)->dwError(), 0u) << i;
  }
}

// The progress handler appends an item on the main thread while the run goes on; the idle second
// worker is woken by ContinueProcess, and the item is processed in the same run.
TEST(Downloads, ItemAddedFromProgressHandlerJoinsTheRun) {
  HttpTestServer server;
  ServeNumbered(server, 2);
  TDownloads queue;
  queue.SetServerThreads(2);
  AddItem(queue, server.Url("/0"));
  Recorder recorder;
  bool added = false;
  queue.SetOnProcessed(TDownloadProcessed::FromFunction([&](TDownloads*) { recorder.Processed(); }));
  queue.SetOnProgress(TDownloadProgress::FromFunction([&](TDownloadItem* item) {
    if (!added && item->State() == DS_PROCESSED) {
      added = true;
      TDownloadItem* linked = queue.Add();
      linked->SetURL(fw::FromUtf8(server.Url("/1")));
      linked->SetReady(true);
      queue.ContinueProcess();
    }
  }));

  queue.ThreadProcess();
  ASSERT_TRUE(ServeUntil([&] { return recorder.processed == 1; }));
  queue.WaitForEnd();

  ASSERT_EQ(queue.Count(), 2);
  EXPECT_EQ(queue.Items(1)->State(), DS_PROCESSED);
  EXPECT_EQ(RequestedPaths(server), (std::vector<std::string>{"/0", "/1"}));
}

TEST(Downloads, FreeOnProcessedItemLeavesTheQueueAfterItsRun) {
  for (int workers : {1, 3}) {
    SCOPED_TRACE(workers);
    HttpTestServer server;
    ServeNumbered(server, 3);
    TDownloads queue;
    queue.SetServerThreads(workers);
    for (int i = 0; i < 3; ++i) AddItem(queue, server.Url("/" + std::to_string(i)));
    queue.Items(1)->SetFreeOnProcessed(true);

    EXPECT_TRUE(queue.Process());
    ASSERT_EQ(queue.Count(), 2);
    EXPECT_EQ(fw::ToUtf8(queue.Items(0)->URL()), server.Url("/0"));
    EXPECT_EQ(fw::ToUtf8(queue.Items(1)->URL()), server.Url("/2"));
    EXPECT_EQ(queue.Items(0)->State(), DS_PROCESSED);
    EXPECT_EQ(queue.Items(1)->State(), DS_PROCESSED);
    std::map<std::string, int> perPath;
    for (const std::string& path : RequestedPaths(server)) ++perPath[path];
    EXPECT_EQ(perPath, (std::map<std::string, int>{{"/0", 1}, {"/1", 1}, {"/2", 1}}));
  }
}

TEST(Downloads, TransferRateAndTotal) {
  TDownloads queue;
  EXPECT_EQ(queue.CPS(), 0);
  EXPECT_EQ(queue.AllSize(), 0);

  // 1 MiB whose first block began 2000 ms ago.
  queue.AddTransferred(2000, 1048576);
  const int32_t rate = queue.CPS();
  EXPECT_LE(rate, 524288);
  EXPECT_GE(rate, 1048576LL * 1000 / 2500);
  // Later blocks add bytes but do not move the start.
  queue.AddTransferred(5000, 1048576);
  EXPECT_GE(queue.CPS(), 2 * (1048576LL * 1000 / 2500));
  EXPECT_EQ(queue.AllSize(), 2 * 1048576);

  // A new run starts counting afresh.
  queue.Process();
  EXPECT_EQ(queue.AllSize(), 0);
  EXPECT_EQ(queue.CPS(), 0);
}

TEST(Downloads, TerminateOnlyActsOnARunningQueue) {
  TDownloads queue;
  queue.Terminate();
  EXPECT_FALSE(queue.Terminated);
  queue.Process();
  queue.Terminate();
  EXPECT_FALSE(queue.Terminated);
  EXPECT_EQ(queue.State(), DS_PROCESSED);
}

// A stop that comes right after the start, before the driver thread has begun its run, still
// stops that run: nothing is requested and the end is reported.
TEST(Downloads, TerminateRightAfterThreadStartStopsTheRun) {
  HttpTestServer server;
  ServeNumbered(server, 3);
  TDownloads queue;
  for (int i = 0; i < 3; ++i) AddItem(queue, server.Url("/" + std::to_string(i)));
  Recorder recorder;
  recorder.Attach(queue);

  queue.ThreadProcess();
  queue.Terminate();
  ASSERT_TRUE(ServeUntil([&] { return recorder.processed == 1; }));
  queue.WaitForEnd();
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_EQ(queue.State(), DS_PROCESSED);

  // The stop belonged to that run only: the next one transfers everything.
  queue.ClearState();
  queue.ThreadProcess();
  ASSERT_TRUE(ServeUntil([&] { return recorder.processed == 2; }));
  queue.WaitForEnd();
  EXPECT_EQ(server.RequestCount(), 3u);
}

// Stopping mid-run: the transfers that hang are closed, the items not yet handed out stay idle,
// and the run still reports its end.
TEST(Downloads, TerminateMidRunStillReportsProcessed) {
  HttpTestServer server;
  server.OnPrefix("/hang/", [](const HttpRequest&, HttpResponseWriter& w) { w.Hang(); });
  TDownloads queue;
  queue.SetServerThreads(2);
  for (int i = 0; i < 4; ++i) AddItem(queue, server.Url("/hang/" + std::to_string(i)));
  Recorder recorder;
  recorder.Attach(queue);

  queue.ThreadProcess();
  ASSERT_TRUE(ServeUntil([&] { return server.RequestCount() == 2; }));
  queue.ClearState();
  EXPECT_EQ(queue.State(), DS_PROCESSING);

  queue.Terminate();
  ASSERT_TRUE(ServeUntil([&] { return recorder.processed == 1; }));
  queue.WaitForEnd();
  EXPECT_EQ(queue.State(), DS_PROCESSED);
  EXPECT_EQ(queue.Items(0)->State(), DS_ERROR);
  EXPECT_EQ(queue.Items(1)->State(), DS_ERROR);
  EXPECT_EQ(queue.Items(2)->State(), DS_NONE);
  EXPECT_EQ(queue.Items(3)->State(), DS_NONE);
  EXPECT_EQ(server.RequestCount(), 2u);
}

// A synchronous run on the owner thread cannot serve marshalled calls, so it delivers no progress
// while it runs instead of waiting for itself; its end is still reported.
TEST(Downloads, SynchronousRunOnOwnerThreadDoesNotWaitForItself) {
  HttpTestServer server;
  ServeNumbered(server, 3);
  TDownloads queue;
  queue.SetServerThreads(2);
  for (int i = 0; i < 3; ++i) AddItem(queue, server.Url("/" + std::to_string(i)));
  Recorder recorder;
  recorder.Attach(queue);

  EXPECT_TRUE(queue.Process());
  EXPECT_EQ(recorder.progress, 0);
  EXPECT_EQ(recorder.processed, 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(queue.Items(i)->State(), DS_PROCESSED) << i;
}

// WaitForEnd right after ThreadProcess, without the test serving anything itself: the waiting
// owner thread serves the run's notifications. A handler that waits for the run it belongs to
// returns at once instead of waiting for itself.
TEST(Downloads, WaitForEndServesTheRunsNotifications) {
  HttpTestServer server;
  ServeNumbered(server, 3);
  TDownloads queue;
  queue.SetServerThreads(2);
  for (int i = 0; i < 3; ++i) AddItem(queue, server.Url("/" + std::to_string(i)));
  Recorder recorder;
  queue.SetOnProgress(TDownloadProgress::FromFunction([&](TDownloadItem*) { recorder.Progress(); }));
  queue.SetOnProcessed(TDownloadProcessed::FromFunction([&](TDownloads* sender) {
    sender->WaitForEnd();
    recorder.Processed();
  }));

  queue.ThreadProcess();
  queue.WaitForEnd();
  EXPECT_EQ(recorder.processed, 1);
  EXPECT_GT(recorder.progress, 0);
  EXPECT_FALSE(recorder.offThread);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(queue.Items(i)->State(), DS_PROCESSED) << i;
}

// Destroying a queue whose run is going on stops the run and waits for it, also while a worker
// waits for the owner thread to handle a notification; no handler runs once destruction began.
TEST(Downloads, DestroyingARunningQueueStopsAndWaits) {
  HttpTestServer server;
  server.OnPrefix("/hang/", [](const HttpRequest&, HttpResponseWriter& w) { w.Hang(); });
  for (bool served : {false, true}) {
    SCOPED_TRACE(served);
    Recorder recorder;
    auto queue = std::make_unique<TDownloads>();
    queue->SetServerThreads(3);
    for (int i = 0; i < 5; ++i) AddItem(*queue, server.Url("/hang/" + std::to_string(i)));
    recorder.Attach(*queue);
    queue->ThreadProcess();
    if (served) {
      // The transfers are under way and the owner thread is idle.
      ASSERT_TRUE(ServeUntil([&] { return server.RequestCount() >= 3; }));
    } else {
      // Workers are blocked on their first notification, which nobody has served.
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (queue->Items(0)->State() == DS_NONE && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
    }
    const int progressBefore = recorder.progress;
    queue.reset();
    EXPECT_EQ(recorder.progress, progressBefore);
    EXPECT_EQ(recorder.processed, 0);
    server.ClearRequests();
  }
}

}  // namespace
}  // namespace kal
