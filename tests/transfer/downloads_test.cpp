// The download queue against a loopback HTTP server. The test thread owns the queue, so it plays
// the main thread: marshalled notifications run only while it serves its messages.

#include "transfer/Downloads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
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

// The run's phase as the handlers see it, and a second run asked for beside an active one: it is
// refused instead of sharing the first one's workers and items.
TEST(Downloads, RunPhaseFollowsTheRunAndASecondRunIsRefused) {
  HttpTestServer server;
  Gate gate;
  server.On("/held", [&](const HttpRequest&, HttpResponseWriter& w) {
    gate.Hold(w);
    w.Body("x");
  });
  ServeNumbered(server, 2);
  TDownloads queue;
  queue.SetServerThreads(1);
  AddItem(queue, server.Url("/held"));
  AddItem(queue, server.Url("/1"));
  EXPECT_EQ(queue.RunPhase(), TRunPhase::Idle);

  std::vector<TRunPhase> seen;
  TRunPhase atEnd = TRunPhase::Idle;
  TDownloadState stateAtEnd = DS_NONE;
  int ends = 0;
  queue.SetOnProgress(TDownloadProgress::FromFunction([&](TDownloadItem* item) {
    seen.push_back(queue.RunPhase());
    if (item->Index() == 0 && item->State() == DS_PROCESSED) {
      queue.Terminate();
      seen.push_back(queue.RunPhase());
    }
  }));
  queue.SetOnProcessed(TDownloadProcessed::FromFunction([&](TDownloads* sender) {
    ++ends;
    atEnd = sender->RunPhase();
    stateAtEnd = sender->State();
  }));

  queue.ThreadProcess();
  EXPECT_EQ(queue.State(), DS_PROCESSING);
  ASSERT_TRUE(ServeUntil([&] { return gate.WaitForWaiting(1, 0ms); }));
  EXPECT_FALSE(queue.Process());
  queue.ClearState();
  EXPECT_EQ(queue.State(), DS_PROCESSING);
  gate.Open();
  ASSERT_TRUE(ServeUntil([&] { return ends == 1; }));
  queue.WaitForEnd();

  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.back(), TRunPhase::Stopping);
  seen.pop_back();
  for (TRunPhase phase : seen) EXPECT_EQ(phase, TRunPhase::Running);
  EXPECT_EQ(atEnd, TRunPhase::Finished);
  EXPECT_EQ(stateAtEnd, DS_PROCESSED);
  EXPECT_EQ(queue.Items(1)->State(), DS_NONE);
  EXPECT_EQ(RequestedPaths(server), (std::vector<std::string>{"/held"}));
  queue.ClearState();
  EXPECT_EQ(queue.RunPhase(), TRunPhase::Idle);
  EXPECT_EQ(queue.State(), DS_NONE);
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

// Items appended from a thread that is not in a progress handler: one filled in and handed over
// with ContinueProcess joins the running run; one still empty is left alone until it is filled in
// and handed over (or the next run begins), never fetched with half its fields.
TEST(Downloads, ItemAppendedFromAnotherThreadWaitsUntilFilledIn) {
  HttpTestServer server;
  Gate gate;
  server.On("/held", [&](const HttpRequest&, HttpResponseWriter& w) {
    gate.Hold(w);
    w.Body("x");
  });
  ServeNumbered(server, 3);
  TDownloads queue;
  queue.SetServerThreads(1);
  AddItem(queue, server.Url("/held"));
  Recorder recorder;
  recorder.Attach(queue);

  queue.ThreadProcess();
  ASSERT_TRUE(ServeUntil([&] { return gate.WaitForWaiting(1, 0ms); }));
  TDownloadItem* late = nullptr;
  std::thread appender([&] {
    TDownloadItem* filled = queue.Add();
    filled->SetURL(fw::FromUtf8(server.Url("/1")));
    filled->SetReady(true);
    queue.ContinueProcess();
    late = queue.Add();  // filled in only after the run
  });
  appender.join();
  gate.Open();
  ASSERT_TRUE(ServeUntil([&] { return recorder.processed == 1; }));
  queue.WaitForEnd();

  EXPECT_EQ(RequestedPaths(server), (std::vector<std::string>{"/held", "/1"}));
  EXPECT_EQ(queue.Items(1)->State(), DS_PROCESSED);
  EXPECT_EQ(late->State(), DS_NONE);
  EXPECT_EQ(late->dwError(), 0u);

  late->SetURL(fw::FromUtf8(server.Url("/2")));
  late->SetReady(true);
  queue.ClearState();
  queue.ThreadProcess();
  ASSERT_TRUE(ServeUntil([&] { return recorder.processed == 2; }));
  queue.WaitForEnd();
  EXPECT_EQ(late->State(), DS_PROCESSED);
  EXPECT_EQ(late->dwError(), 0u);
  EXPECT_EQ(RequestedPaths(server).back(), "/2");
}

// The options may be replaced while workers copy them into the items they take: each item gets
// one whole set, the one before or the one after.
TEST(Downloads, OptionsReplacedDuringARunReachEachItemWhole) {
  constexpr int kItems = 40;
  HttpTestServer server;
  ServeNumbered(server, kItems);
  TDownloads queue;
  queue.SetServerThreads(4);
  for (int i = 0; i < kItems; ++i) AddItem(queue, server.Url("/" + std::to_string(i)));
  Recorder recorder;
  recorder.Attach(queue);
  TInternetOptions first;
  first.SetUserAgent(u"agent-first");
  first.SetConnectRetries(1);
  TInternetOptions second;
  second.SetUserAgent(u"agent-second-with-a-longer-name");
  second.SetConnectRetries(2);
  queue.SetInternetOptions(&first);

  queue.ThreadProcess();
  int round = 0;
  ASSERT_TRUE(ServeUntil([&] {
    queue.SetInternetOptions(++round % 2 ? &second : &first);
    return recorder.processed == 1;
  }));
  queue.WaitForEnd();

  for (int i = 0; i < kItems; ++i) {
    SCOPED_TRACE(i);
    const TInternetOptions* options = queue.Items(i)->InternetOptions();
    const fw::String agent = options->UserAgent();
    ASSERT_TRUE(agent == first.UserAgent() || agent == second.UserAgent());
    EXPECT_EQ(options->ConnectRetries(), agent == first.UserAgent() ? 1 : 2);
    EXPECT_EQ(queue.Items(i)->State(), DS_PROCESSED);
  }
}

// The owner thread walks the items over and over while the workers free the finished ones
// (FreeOnProcessed): the walk holds the collection lock and never meets a freed item.
TEST(Downloads, WalkingItemsWhileARunFreesFinishedOnes) {
  constexpr int kItems = 150;
  HttpTestServer server;
  ServeNumbered(server, kItems);
  TDownloads queue;
  queue.SetServerThreads(8);
  for (int i = 0; i < kItems; ++i) {
    AddItem(queue, server.Url("/" + std::to_string(i)))->SetFreeOnProcessed(true);
  }
  Recorder recorder;
  queue.SetOnProcessed(TDownloadProcessed::FromFunction([&](TDownloads*) { recorder.Processed(); }));

  queue.ThreadProcess();
  bool sane = true;
  int walks = 0;
  while (recorder.processed == 0) {
    ++walks;
    int seen = 0;
    queue.ForEachItem([&](TDownloadItem* item) {
      ++seen;
      const fw::String url = item->URL();
      if (url.empty() || item->Progress() < 0 || item->State() > DS_ERROR) sane = false;
    });
    if (seen > kItems) sane = false;
    fw::HandleMessage(0);
  }
  queue.WaitForEnd();
  EXPECT_TRUE(sane);
  EXPECT_GT(walks, 0);
  EXPECT_EQ(queue.Count(), 0);
  EXPECT_EQ(server.RequestCount(), static_cast<size_t>(kItems));
}

// The end is reported only once the run's workers are gone: a synchronous run that the owner
// thread begins the moment State reads DS_PROCESSED runs on its own (no notification of it waits
// for the busy owner thread), and the first run's end is still delivered afterwards.
TEST(Downloads, RunBegunTheMomentTheLastOneEndsRunsOnItsOwn) {
  HttpTestServer server;
  ServeNumbered(server, 2);
  TDownloads queue;
  queue.SetServerThreads(kMaxServerThreads);
  AddItem(queue, server.Url("/0"));
  AddItem(queue, server.Url("/1"));
  Recorder recorder;
  recorder.Attach(queue);

  // A second run that waited for itself would hang the suite; this fails it instead.
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock guard(lock);
    if (!changed.wait_for(guard, 60s, [&] { return done; })) {
      ADD_FAILURE() << "the second run waits for the owner thread";
      std::_Exit(1);
    }
  });

  queue.ThreadProcess();
  // Serving, and looking at State between any two messages.
  while (queue.State() != DS_PROCESSED) fw::HandleMessage(0);
  const int progressBefore = recorder.progress;
  EXPECT_TRUE(queue.Process());
  EXPECT_EQ(recorder.progress, progressBefore);
  {
    std::lock_guard guard(lock);
    done = true;
  }
  changed.notify_all();
  watchdog.join();

  ASSERT_TRUE(ServeUntil([&] { return recorder.processed == 2; }));
  queue.WaitForEnd();
  EXPECT_EQ(server.RequestCount(), 4u);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(queue.Items(i)->State(), DS_PROCESSED) << i;
}

}  // namespace
}  // namespace kal
