// The download queue of one web download component: its items, the run that hands them to worker
// threads, and the notifications that reach the main thread through the queue's marshaller.
//
// A run prepares every item, starts up to 30 workers, and lets each worker take the next item in
// collection order until none of them finds anything left. Items may be appended during a run
// (Add, then ContinueProcess) and are picked up by the same run. Process runs synchronously on the
// calling thread; ThreadProcess runs the same thing on a background driver thread.
//
// The run's life cycle is one phase (TRunPhase) changed only under the collection lock:
//   Idle -> Running                  Process begins a run on the calling thread
//   Idle -> Starting -> Running      ThreadProcess starts a driver, whose run then begins
//   Starting -> Stopping             a stop asked for before the driver's run began: the run
//                                    begins stopped, hands out nothing and still reports its end
//   Running -> Stopping              Terminate
//   Running/Stopping -> Finishing    the last worker has left its loop (signalled, not polled)
//   Finishing -> Finished            the workers are freed; only now does State read DS_PROCESSED,
//                                    and then OnProcessed is reported
//   Finished -> Idle                 ClearState
// A run begins only from Idle or Finished, so a second run never overlaps the first one's workers.
// State() reads the phase: Idle is DS_NONE, Finished DS_PROCESSED, every phase between them
// DS_PROCESSING.
//
// Appending during a run. An item appended while a run is active is withheld from the workers
// until the thread that appended it has filled it in: it joins the run when that thread calls
// ContinueProcess, or, when it was appended inside a progress handler, when the handler returns.
// Items appended while no run is active, and every item present when a run is asked for, are
// handed out as they are.
//
// Threads and locks. Handlers (OnProgress, OnProcessed) run on the thread that created the queue
// (the main thread), while the thread that triggered them waits. The collection lock guards the
// phase, appending, handing out and deferred deletion of items, the options, the byte total and
// the workers' slots; the progress lock serialises progress notifications. A worker may hold the
// progress lock while the main thread runs a progress handler that appends items or walks them
// (collection lock), and a worker handing out an item that is not yet Ready holds the collection
// lock while it waits for the progress lock, but never longer than 100 ms, so the two cannot block
// each other for good.
//
// The main thread never waits for a run without serving its messages or cutting the queue's
// notifications off first, so a worker that is waiting for a handler never waits for ever:
//   - a synchronous run on the main thread delivers no progress notifications while it runs;
//   - WaitForEnd, ThreadProcess (ending a previous run) and the destructor serve the main
//     thread's messages while they wait for a run to end;
//   - the destructor stops the run and calls no handler any more before it waits.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/Collection.h"
#include "framework/CriticalSection.h"
#include "framework/Event.h"
#include "framework/Method.h"
#include "framework/Thread.h"
#include "transfer/DownloadItem.h"
#include "transfer/InternetOptions.h"

namespace kal {

class TDownloads;
class TSyncObject;

// The end of a run; TDownloadProgress and TDownloadLogEvent come with the item.
using TDownloadProcessed = fw::TMethod<void(TDownloads* Sender)>;

// The most workers one run starts, whatever ServerThreads asks for.
inline constexpr int32_t kMaxServerThreads = 30;

// The life cycle of a run; see the top of this file for the transitions.
enum class TRunPhase : uint8_t {
  Idle,       // no run since the queue was made or cleared
  Starting,   // a driver thread was started and its run has not begun yet
  Running,    // workers take items
  Stopping,   // a stop was asked for: nothing more is handed out
  Finishing,  // every worker has left its loop; the driver frees them
  Finished,   // the workers are gone; the end is (being) reported
};

// A worker of a run: sleeps on its wake event, then takes items from its queue one after another
// until the queue has none left for it or it is asked to stop.
class TProcessDownloadThread : public fw::TThread {
 public:
  // Starts running at once; the thread waits for its first wake-up.
  explicit TProcessDownloadThread(TDownloads* Downloads);
  // Asks the worker to stop, wakes it and waits until its thread has ended.
  ~TProcessDownloadThread() override;

  void WakeUp() { FWaitEvent.SetEvent(); }
  bool ThreadTerminated() const { return FThreadTerminated.load(std::memory_order_acquire); }

  // True when the worker's last request for an item found none.
  std::atomic<bool> NullItem{false};

 protected:
  void Execute() override;
  void TerminatedSet() override { WakeUp(); }

 private:
  friend class TDownloads;

  TDownloads* FDownloads;
  std::atomic<bool> FThreadTerminated{false};
  fw::TEvent FWaitEvent{true, false};
  // The item handed to this worker last; guarded by the queue's collection lock. A finished item
  // that waits for deletion is not freed while its worker may still be returning from it.
  fw::TCollectionItem* FCurrentItem = nullptr;
};

using TProcessDownloadThreadArray = std::array<TProcessDownloadThread*, kMaxServerThreads>;

// The background driver of an asynchronous run: its body is the queue's Process.
class TProcessThread : public fw::TThread {
 public:
  // Created suspended; ThreadProcess starts it.
  explicit TProcessThread(TDownloads* Downloads);
  ~TProcessThread() override;

  // The run has returned; the thread itself ends right after.
  bool RunDone() const { return FRunDone.load(std::memory_order_acquire); }

 protected:
  void Execute() override;

 private:
  TDownloads* FDownloads;
  std::atomic<bool> FRunDone{false};
};

class TDownloads : public fw::TCollection {
 public:
  TDownloads();
  // Stops a run that is still going on and waits for it to end before anything is freed; no
  // handler is called from the moment destruction begins.
  ~TDownloads() override;

  // Appends a new item (it takes the queue's Reload). Callable from any thread, also during a run;
  // an item appended during a run joins it once filled in (see the top of this file).
  TDownloadItem* Add();
  // A single look at the list. While a run may free finished items (FreeOnProcessed), an item
  // pointer taken here can go stale at once; walk the items with ForEachItem instead.
  TDownloadItem* Items(int Index) const;
  int Count() const;
  // Calls Visit for every item in index order while holding the collection lock, so no worker
  // frees or appends an item meanwhile. Visit may read and change the items; it must not wait for
  // the run, and it keeps the workers from taking their next item while it runs.
  void ForEachItem(const std::function<void(TDownloadItem* Item)>& Visit) const;

  // A synchronous run on the calling thread; returns true when it has ended, false (without
  // running anything) when another run of this queue is still active.
  bool Process();
  // Starts an asynchronous run on a background driver thread and returns at once.
  void ThreadProcess();
  // Waits until the background driver (if any) has ended its run, then frees it.
  void WaitForEnd();
  // Stops the run; only while State is DS_PROCESSING. A stop asked for after ThreadProcess but
  // before its run began stops that run.
  void Terminate();
  // Hands the items the calling thread appended during the run to the workers and wakes them.
  void ContinueProcess();
  // A finished run (DS_PROCESSED) goes back to DS_NONE; nothing during a run.
  void ClearState();
  // The next item for a worker, in collection order; null when there is none.
  TDownloadItem* GetNextServer(TProcessDownloadThread* Sender);

  // Used by the items' transfer.
  // Reports Item to OnProgress on the main thread and waits until the handler has run. With
  // CheckOverhead, the notification is dropped while an earlier one still waits to be handled.
  void NotifyProgress(TDownloadItem* Item, bool CheckOverhead);
  // Counts Bytes towards the run's total; Milliseconds is the time since the item's previous
  // block, so the first call dates the run's start back to when that block began to arrive.
  void AddTransferred(uint32_t Milliseconds, int64_t Bytes);
  // Item is removed from the queue and freed when the next item is handed out.
  void ScheduleDelete(TDownloadItem* Item);
  // The two operations that run on the main thread.
  void DoProgress();
  void DoProcessed();

  // Bytes per second since the run's first data began to arrive; 0 before that.
  int32_t CPS() const;
  int64_t AllSize() const { return FAllSize.load(std::memory_order_acquire); }
  TDownloadState State() const { return FState.load(std::memory_order_acquire); }
  TRunPhase RunPhase() const;

  int32_t ServerThreads() const { return FServerThreads; }
  void SetServerThreads(int32_t Value) { FServerThreads = Value; }
  bool Reload() const { return FReload; }
  void SetReload(bool Value) { FReload = Value; }
  // The options copied into each item as it is handed out. Change them through the pointer only
  // while no run is active; SetInternetOptions may be called at any time.
  TInternetOptions* InternetOptions() const { return FInternetOptions.get(); }
  // Copies the contents of Value, under the collection lock, so a worker never copies options
  // that are half changed.
  void SetInternetOptions(TInternetOptions* Value);

  const TDownloadProgress& OnProgress() const { return FOnProgress; }
  void SetOnProgress(const TDownloadProgress& Value) { FOnProgress = Value; }
  const TDownloadProcessed& OnProcessed() const { return FOnProcessed; }
  void SetOnProcessed(const TDownloadProcessed& Value) { FOnProcessed = Value; }
  const TDownloadLogEvent& OnLog() const { return FOnLog; }
  void SetOnLog(const TDownloadLogEvent& Value) { FOnLog = Value; }

  // The run is ending: no more items are handed out and no more progress is reported.
  std::atomic<bool> Terminated{false};

 protected:
  // Keeps the deferred-deletion list free of items that leave the queue by other means.
  void Notify(fw::TCollectionItem* Item, fw::TCollectionNotification Action) override;

 private:
  friend class TProcessThread;
  friend class TProcessDownloadThread;

  // The run itself: Process, or the driver thread's body (Driver true) for the run ThreadProcess
  // asked for.
  bool Run(bool Driver);
  // Moves the phase and the State that callers read; under the collection lock.
  void SetPhase(TRunPhase Phase);
  bool RunActive() const { return FPhase != TRunPhase::Idle && FPhase != TRunPhase::Finished; }
  // Hands withheld items to the workers: all of them, or those appended by the calling thread.
  // Under the collection lock; true when an item was handed over.
  bool PublishItems(bool OnlyCallingThread);
  // Hands over the calling thread's withheld items and wakes the workers for them (or always).
  void JoinAppended(bool WakeAlways);
  // A worker has left its loop; the last one ends the run's wait.
  void WorkerLeft();
  // True on the thread that runs the marshalled calls.
  bool OnSyncThread() const;
  // Waits until Done() holds; on the marshaller's thread it serves messages meanwhile, so workers
  // waiting there for a handler can finish.
  template <typename Predicate>
  void WaitServing(Predicate Done);
  void FreeWorkers();
  void EndProcessThread();

  std::atomic<uint32_t> FStartTime{0};
  std::atomic<int64_t> FAllSize{0};
  // Held as collection items: Notify compares them with items whose own part is already gone.
  std::vector<fw::TCollectionItem*> FDelItems;
  TProcessThread* FProcessThread = nullptr;
  mutable fw::TCriticalSection FSem;   // the collection lock
  // Under the collection lock; FState mirrors it for lock-free reading.
  TRunPhase FPhase = TRunPhase::Idle;
  // Items appended during a run and not yet handed over; changed under the collection lock, read
  // without it so that a progress handler that appended nothing costs no lock.
  std::atomic<int32_t> FWithheldCount{0};
  mutable fw::TCriticalSection FSemP;  // the progress lock
  int32_t iServerIndex = -1;
  std::atomic<TDownloadState> FState{DS_NONE};
  int32_t FServerThreads = 8;
  TDownloadProcessed FOnProcessed;
  TDownloadProgress FOnProgress;
  std::unique_ptr<TSyncObject> FSyncObj;
  TDownloadItem* FProgressObj = nullptr;
  TProcessDownloadThreadArray aT{};
  std::unique_ptr<TInternetOptions> FInternetOptions;
  TDownloadLogEvent FOnLog;
  bool FReload = false;

  // Workers of the run that have not left their loop; the run waits on FWorkersEnded for 0.
  std::mutex FWorkersLock;
  std::condition_variable FWorkersEnded;
  int32_t FLiveWorkers = 0;

  // Runs of Process that have not returned yet, on any thread.
  std::atomic<int> FActiveRuns{0};
  // Set while a synchronous run blocks the marshaller's thread: a marshalled call could not run.
  std::atomic<bool> FSyncThreadBlocked{false};
  // Set when destruction begins: no handler is called any more.
  std::atomic<bool> FDetached{false};
  // Handlers of this queue running on the marshaller's thread; a run cannot end while one runs.
  std::atomic<int> FHandlerDepth{0};
};

}  // namespace kal
