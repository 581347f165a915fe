#include "transfer/Downloads.h"

#include <algorithm>
#include <limits>

#include "framework/MessageLoop.h"
#include "framework/TickCount.h"
#include "ui/sync/SyncUnit.h"

namespace kal {

namespace {

// How long a wait on the marshaller's thread blocks before it serves its messages again.
constexpr uint32_t kServePollMs = 30;
// How long a worker handing out an item that is still being filled in waits for the progress
// lock, which the main thread's progress handler may be holding through its worker.
constexpr uint32_t kReadyWaitMs = 100;

// Counts a handler of the queue while it runs, also when it raises.
class THandlerScope {
 public:
  explicit THandlerScope(std::atomic<int>& Depth) : FDepth(Depth) { FDepth.fetch_add(1); }
  ~THandlerScope() { FDepth.fetch_sub(1); }
  THandlerScope(const THandlerScope&) = delete;
  THandlerScope& operator=(const THandlerScope&) = delete;

 private:
  std::atomic<int>& FDepth;
};

}  // namespace

// ---- TProcessDownloadThread

TProcessDownloadThread::TProcessDownloadThread(TDownloads* Downloads)
    : TThread(false), FDownloads(Downloads) {
  AfterConstruction();
}

TProcessDownloadThread::~TProcessDownloadThread() {
  // Terminate wakes the worker (TerminatedSet), so a sleeping worker sees the stop at once.
  BeforeDestruction();
}

void TProcessDownloadThread::Execute() {
  try {
    while (!Terminated()) {
      FWaitEvent.WaitFor(fw::INFINITE);
      if (Terminated()) break;
      // With nothing to hand out, GetNextServer puts this worker to sleep (or stops it) itself,
      // under the collection lock, so an item appended meanwhile cannot be missed.
      TDownloadItem* item = FDownloads->GetNextServer(this);
      if (item && !item->Terminated) {
        try {
          item->Process();
        } catch (...) {
          // The item records its own failures; anything else must not end the worker early.
        }
      }
    }
  } catch (...) {
  }
  FThreadTerminated.store(true, std::memory_order_release);
  // The last touch of the queue: the run may free this worker right after.
  FDownloads->WorkerLeft();
}

// ---- TProcessThread

TProcessThread::TProcessThread(TDownloads* Downloads) : TThread(true), FDownloads(Downloads) {
  AfterConstruction();
}

TProcessThread::~TProcessThread() { BeforeDestruction(); }

void TProcessThread::Execute() {
  std::thread::id owner;
  if (FDownloads->FSyncObj->SyncWindow) owner = FDownloads->FSyncObj->SyncWindow->OwnerThread();
  FDownloads->Run(true);
  // Whoever waits for this driver on the marshaller's thread looks again at once; the queue may
  // be gone from here on.
  FRunDone.store(true, std::memory_order_release);
  if (owner != std::thread::id()) fw::WakeThread(owner);
}

// ---- TDownloads

TDownloads::TDownloads()
    : TCollection(ItemClassOf<TDownloadItem>()),
      FSyncObj(std::make_unique<TSyncObject>()),
      FInternetOptions(std::make_unique<TInternetOptions>()) {
  // Every handler call goes to the queue's own thread, whatever the process-wide mode says.
  FSyncObj->bServerMode = false;
}

TDownloads::~TDownloads() {
  // From here on no handler runs: their owners may be half gone already.
  FDetached.store(true);
  if (FProcessThread) FProcessThread->Terminate();
  Terminate();
  // Workers that were already waiting for a handler are released by serving the messages; the
  // handlers themselves do nothing any more.
  if (TProcessThread* driver = FProcessThread) {
    WaitServing([driver] { return driver->Suspended() || driver->RunDone(); });
    FProcessThread = nullptr;
    delete driver;
  }
  WaitServing([this] { return FActiveRuns.load() == 0; });
  FDelItems.clear();
  Clear();
  FSyncObj.reset();
}

bool TDownloads::OnSyncThread() const {
  return FSyncObj && FSyncObj->SyncWindow &&
         FSyncObj->SyncWindow->OwnerThread() == std::this_thread::get_id();
}

template <typename Predicate>
void TDownloads::WaitServing(Predicate Done) {
  const bool serve = OnSyncThread();
  while (!Done()) {
    if (serve) {
      fw::HandleMessage(static_cast<int>(kServePollMs));
    } else {
      fw::Sleep(5);
    }
  }
}

void TDownloads::SetPhase(TRunPhase Phase) {
  FPhase = Phase;
  TDownloadState state = DS_PROCESSING;
  if (Phase == TRunPhase::Idle) state = DS_NONE;
  if (Phase == TRunPhase::Finished) state = DS_PROCESSED;
  FState.store(state, std::memory_order_release);
}

TRunPhase TDownloads::RunPhase() const {
  fw::TCriticalSectionGuard guard(FSem);
  return FPhase;
}

TDownloadItem* TDownloads::Add() {
  fw::TCriticalSectionGuard guard(FSem);
  auto* item = static_cast<TDownloadItem*>(TCollection::Add());
  if (RunActive()) {
    item->FWithheld = true;
    item->FAppendedBy = std::this_thread::get_id();
    FWithheldCount.fetch_add(1);
  }
  return item;
}

bool TDownloads::PublishItems(bool OnlyCallingThread) {
  if (FWithheldCount.load() == 0) return false;
  const std::thread::id self = std::this_thread::get_id();
  bool published = false;
  int32_t left = 0;
  for (int i = 0; i < TCollection::Count(); ++i) {
    auto* item = static_cast<TDownloadItem*>(TCollection::Items(i));
    if (!item->FWithheld) continue;
    if (OnlyCallingThread && item->FAppendedBy != self) {
      ++left;
      continue;
    }
    item->FWithheld = false;
    published = true;
  }
  // Counted afresh: a withheld item may also have left the queue by being freed.
  FWithheldCount.store(left);
  return published;
}

TDownloadItem* TDownloads::Items(int Index) const {
  fw::TCriticalSectionGuard guard(FSem);
  return static_cast<TDownloadItem*>(TCollection::Items(Index));
}

int TDownloads::Count() const {
  fw::TCriticalSectionGuard guard(FSem);
  return TCollection::Count();
}

void TDownloads::ForEachItem(const std::function<void(TDownloadItem* Item)>& Visit) const {
  fw::TCriticalSectionGuard guard(FSem);
  for (int i = 0; i < TCollection::Count(); ++i) {
    Visit(static_cast<TDownloadItem*>(TCollection::Items(i)));
  }
}

void TDownloads::Notify(fw::TCollectionItem* Item, fw::TCollectionNotification Action) {
  if (Action == fw::cnAdded) return;
  fw::TCriticalSectionGuard guard(FSem);
  std::erase(FDelItems, Item);
  for (TProcessDownloadThread* worker : aT) {
    if (worker && worker->FCurrentItem == Item) worker->FCurrentItem = nullptr;
  }
}

void TDownloads::SetInternetOptions(TInternetOptions* Value) {
  fw::TCriticalSectionGuard guard(FSem);
  FInternetOptions->Assign(Value);
}

bool TDownloads::Process() { return Run(false); }

bool TDownloads::Run(bool Driver) {
  FActiveRuns.fetch_add(1);
  // The last touch of this object: a destructor waiting for the run may free it right after.
  struct TRunScope {
    std::atomic<int>& Runs;
    ~TRunScope() { Runs.fetch_sub(1); }
  } runScope{FActiveRuns};

  // A run on the marshaller's own thread keeps that thread from serving messages until it ends,
  // so a worker's progress notification could never be handled: it is not sent at all.
  const bool blocksSyncThread = OnSyncThread();
  bool empty = false;
  {
    fw::TCriticalSectionGuard guard(FSem);
    bool stopped = false;
    if (Driver) {
      // The run ThreadProcess asked for; a stop may have come before it began.
      if (FPhase != TRunPhase::Starting && FPhase != TRunPhase::Stopping) return false;
      stopped = FPhase == TRunPhase::Stopping;
    } else {
      // Another run of this queue is still going on: its workers and state are not shared.
      if (RunActive()) return false;
      // What the caller put in before asking for the run is complete.
      PublishItems(false);
    }
    FAllSize.store(0);
    FStartTime.store(0);
    iServerIndex = -1;
    FDelItems.clear();
    Terminated.store(stopped);
    {
      std::lock_guard<std::mutex> workers(FWorkersLock);
      FLiveWorkers = 0;
    }
    empty = TCollection::Count() == 0;
    if (empty) {
      SetPhase(TRunPhase::Finished);
    } else {
      SetPhase(stopped ? TRunPhase::Stopping : TRunPhase::Running);
      if (blocksSyncThread) FSyncThreadBlocked.store(true);
    }
  }

  if (!empty) {
    try {
      {
        fw::TCriticalSectionGuard guard(FSem);
        // A withheld item may still be being filled in by the thread that appended it.
        for (int i = 0; i < TCollection::Count(); ++i) {
          auto* item = static_cast<TDownloadItem*>(TCollection::Items(i));
          if (!item->FWithheld) item->Prepare();
        }
      }
      const int32_t workers = std::clamp<int32_t>(FServerThreads, 0, kMaxServerThreads);
      for (int32_t i = 0; i < workers; ++i) {
        {
          std::lock_guard<std::mutex> lock(FWorkersLock);
          ++FLiveWorkers;
        }
        TProcessDownloadThread* worker = nullptr;
        try {
          worker = new TProcessDownloadThread(this);
        } catch (...) {
          std::lock_guard<std::mutex> lock(FWorkersLock);
          --FLiveWorkers;
          throw;
        }
        fw::TCriticalSectionGuard guard(FSem);
        aT[i] = worker;
      }
      {
        fw::TCriticalSectionGuard guard(FSem);
        for (int32_t i = 0; i < workers; ++i) aT[i]->WakeUp();
      }
    } catch (...) {
      // A run that could not start all its workers still ends: the workers it has are stopped.
      fw::TCriticalSectionGuard guard(FSem);
      Terminated.store(true);
      for (TProcessDownloadThread* worker : aT) {
        if (worker) worker->Terminate();
      }
    }
    // The last worker to leave its loop ends this wait. A synchronous run on the main thread
    // does not serve messages here; its workers send it none.
    {
      std::unique_lock<std::mutex> lock(FWorkersLock);
      FWorkersEnded.wait(lock, [this] { return FLiveWorkers == 0; });
    }
    {
      fw::TCriticalSectionGuard guard(FSem);
      SetPhase(TRunPhase::Finishing);
    }
    FreeWorkers();
    fw::TCriticalSectionGuard guard(FSem);
    FSyncThreadBlocked.store(false);
    // Only with the workers gone may a caller see the end and begin the next run.
    SetPhase(TRunPhase::Finished);
  }

  // An exception raised by the handler reaches the thread that ran the run.
  if (FOnProcessed && !FDetached.load()) FSyncObj->Synchronize(fw::TThreadMethod::Of<&TDownloads::DoProcessed>(this));
  return true;
}

void TDownloads::WorkerLeft() {
  std::lock_guard<std::mutex> lock(FWorkersLock);
  if (--FLiveWorkers == 0) FWorkersEnded.notify_all();
}

void TDownloads::FreeWorkers() {
  TProcessDownloadThreadArray workers{};
  {
    fw::TCriticalSectionGuard guard(FSem);
    workers = aT;
    aT.fill(nullptr);
  }
  // Outside the lock: a worker still on its way out may need it once more.
  for (TProcessDownloadThread* worker : workers) delete worker;
}

void TDownloads::ThreadProcess() {
  try {
    EndProcessThread();
    // A handler of this queue is still running on this thread, so the previous run cannot end
    // yet; starting a second one beside it is refused.
    if (FProcessThread) return;
    TRunPhase before;
    {
      fw::TCriticalSectionGuard guard(FSem);
      // A synchronous run on another thread is still going on.
      if (RunActive()) return;
      before = FPhase;
      // What the caller put in before asking for the run is complete.
      PublishItems(false);
      SetPhase(TRunPhase::Starting);
    }
    TProcessThread* driver = nullptr;
    try {
      driver = new TProcessThread(this);
      driver->Start();
    } catch (...) {
      delete driver;
      fw::TCriticalSectionGuard guard(FSem);
      SetPhase(before);
      throw;
    }
    FProcessThread = driver;
  } catch (...) {
  }
}

void TDownloads::WaitForEnd() { EndProcessThread(); }

void TDownloads::EndProcessThread() {
  TProcessThread* driver = FProcessThread;
  if (!driver) return;
  // Inside one of this queue's handlers the run is waiting for this very thread to return, so
  // waiting for the run here could never end; the driver is freed later.
  if (OnSyncThread() && FHandlerDepth.load() > 0) return;
  // A handler served meanwhile may itself end the driver; then this wait is over too.
  WaitServing([this, driver] {
    return FProcessThread != driver || driver->Suspended() || driver->RunDone();
  });
  if (FProcessThread == driver) {
    FProcessThread = nullptr;
    delete driver;
  }
}

void TDownloads::Terminate() {
  fw::TCriticalSectionGuard guard(FSem);
  if (FPhase == TRunPhase::Starting) {
    // The driver's run has not begun; it begins stopped.
    SetPhase(TRunPhase::Stopping);
    Terminated.store(true);
    return;
  }
  if (FPhase != TRunPhase::Running) return;
  SetPhase(TRunPhase::Stopping);
  Terminated.store(true);
  // Under the collection lock no worker frees an item while it is stopped.
  try {
    for (int i = 0; i < TCollection::Count(); ++i) {
      static_cast<TDownloadItem*>(TCollection::Items(i))->Terminate();
    }
  } catch (...) {
  }
  try {
    for (TProcessDownloadThread* worker : aT) {
      if (worker) worker->Terminate();  // also wakes it
    }
  } catch (...) {
  }
}

void TDownloads::ContinueProcess() { JoinAppended(true); }

void TDownloads::JoinAppended(bool WakeAlways) {
  if (!WakeAlways && FWithheldCount.load() == 0) return;
  fw::TCriticalSectionGuard guard(FSem);
  const bool published = PublishItems(true);
  if (FPhase != TRunPhase::Running || !(published || WakeAlways)) return;
  for (TProcessDownloadThread* worker : aT) {
    if (worker) worker->WakeUp();
  }
}

void TDownloads::ClearState() {
  fw::TCriticalSectionGuard guard(FSem);
  if (FPhase == TRunPhase::Finished) SetPhase(TRunPhase::Idle);
}

TDownloadItem* TDownloads::GetNextServer(TProcessDownloadThread* Sender) {
  // A worker that is refused because the run is ending leaves its loop, also one that was started
  // after the stop reached the other workers.
  auto refuse = [Sender]() -> TDownloadItem* {
    if (Sender) Sender->Terminate();
    return nullptr;
  };
  if (Terminated.load() || FDetached.load()) return refuse();
  fw::TCriticalSectionGuard guard(FSem);
  if (Terminated.load() || FDetached.load()) return refuse();

  TDownloadItem* item = nullptr;
  try {
    ++iServerIndex;
    // The sender is done with its previous item.
    if (Sender) Sender->FCurrentItem = nullptr;
    // Deferred deletions. An item another worker has not returned from yet waits for a later call.
    std::vector<fw::TCollectionItem*> pending;
    pending.swap(FDelItems);
    for (fw::TCollectionItem* doomed : pending) {
      const bool inUse = std::any_of(aT.begin(), aT.end(), [doomed](TProcessDownloadThread* w) {
        return w && w->FCurrentItem == doomed;
      });
      if (inUse) {
        FDelItems.push_back(doomed);
        continue;
      }
      if (doomed->Index() < iServerIndex) --iServerIndex;
      delete doomed;  // leaves the collection, closing the gap in the numbering
    }

    if (iServerIndex >= 0 && iServerIndex < TCollection::Count()) {
      item = static_cast<TDownloadItem*>(TCollection::Items(iServerIndex));
      if (item->FWithheld) {
        // Still being filled in by the thread that appended it: as if the list ended here.
        item = nullptr;
        --iServerIndex;
      } else if (!item->Ready()) {
        // The main thread may still be filling the item in from a progress handler; give it a
        // moment, but never wait long while holding the collection lock.
        if (FSemP.TryEnter(kReadyWaitMs)) FSemP.Leave();
      }
    } else {
      // Past the end: an item appended later gets this index next time.
      --iServerIndex;
    }

    if (item) {
      item->SetInternetOptions(FInternetOptions.get());
      if (Sender) {
        Sender->FCurrentItem = item;
        Sender->NullItem.store(false);
      }
    } else if (Sender) {
      Sender->NullItem.store(true);
      bool allIdle = true;
      for (TProcessDownloadThread* worker : aT) {
        if (worker && !worker->NullItem.load()) {
          allIdle = false;
          break;
        }
      }
      if (allIdle) {
        for (TProcessDownloadThread* worker : aT) {
          if (worker) worker->Terminate();
        }
        Terminated.store(true);
      } else if (!Sender->Terminated()) {
        // Sleep until woken. Reset under the lock, so that an Add followed by ContinueProcess
        // after this point always wakes the worker again.
        Sender->FWaitEvent.ResetEvent();
      }
    }
  } catch (...) {
    item = nullptr;
  }
  return item;
}

void TDownloads::NotifyProgress(TDownloadItem* Item, bool CheckOverhead) {
  if (CheckOverhead && FSyncObj->CheckOverhead()) return;
  fw::TCriticalSectionGuard guard(FSemP);
  FProgressObj = Item;
  if (FOnProgress && !Terminated.load() && !FDetached.load() && !FSyncThreadBlocked.load()) {
    try {
      FSyncObj->Synchronize(fw::TThreadMethod::Of<&TDownloads::DoProgress>(this));
    } catch (...) {
    }
  }
}

void TDownloads::AddTransferred(uint32_t Milliseconds, int64_t Bytes) {
  fw::TCriticalSectionGuard guard(FSem);
  FAllSize.fetch_add(Bytes);
  if (FStartTime.load() == 0) FStartTime.store(fw::GetTickCount() - Milliseconds);
}

void TDownloads::ScheduleDelete(TDownloadItem* Item) {
  fw::TCriticalSectionGuard guard(FSem);
  FDelItems.push_back(Item);
}

void TDownloads::DoProgress() {
  if (!FOnProgress || FDetached.load()) return;
  // Items the handler appended join the run when it returns, also when it raises: it had its
  // chance to fill them in.
  struct TJoinAppended {
    TDownloads* Queue;
    ~TJoinAppended() { Queue->JoinAppended(false); }
  } join{this};
  THandlerScope scope(FHandlerDepth);
  FOnProgress(FProgressObj);
}
void TDownloads::DoProcessed() {
  if (!FOnProcessed || FDetached.load()) return;
  THandlerScope scope(FHandlerDepth);
  FOnProcessed(this);
}

int32_t TDownloads::CPS() const {
  fw::TCriticalSectionGuard guard(FSem);
  const uint32_t now = fw::GetTickCount();
  const uint32_t start = FStartTime.load();
  if (now == start) return 0;
  const double rate =
      static_cast<double>(FAllSize.load()) / static_cast<double>(now - start) * 1000.0;
  if (rate >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(rate);
}

}  // namespace kal
