#include "ui/sync/SyncUnit.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "framework/CriticalSection.h"
#include "framework/Exceptions.h"
#include "framework/MessageLoop.h"
#include "framework/Semaphore.h"

namespace kal {

namespace {

struct SyncUnitState {
  fw::TCriticalSection PendingLock;
  std::vector<TSyncExec*> Pending;  // guarded by PendingLock
  std::atomic<int32_t> Counter{1};
  std::atomic<bool> ServerMode{false};
  fw::TSemaphore ServerSemaphore{1, 1};
};

// Never destroyed: entries owned by callers may be destroyed after the unit has shut down, and
// they still take themselves out of the (then empty) pending list.
SyncUnitState& State() {
  static SyncUnitState* state = new SyncUnitState;
  return *state;
}

int32_t NextID() { return State().Counter.fetch_add(1) + 1; }

void AddPending(TSyncExec* entry) {
  SyncUnitState& state = State();
  fw::TCriticalSectionGuard guard(state.PendingLock);
  state.Pending.push_back(entry);
}

// Takes the entry with this identifier (or the first one, for SYNC_FIRST_PENDING) out of the
// pending list; null when there is none.
TSyncExec* TakePending(int32_t id) {
  SyncUnitState& state = State();
  fw::TCriticalSectionGuard guard(state.PendingLock);
  auto it = state.Pending.begin();
  if (id != SYNC_FIRST_PENDING) {
    it = std::find_if(state.Pending.begin(), state.Pending.end(),
                      [id](TSyncExec* e) { return e->ID() == id; });
  }
  if (it == state.Pending.end()) return nullptr;
  TSyncExec* entry = *it;
  state.Pending.erase(it);
  return entry;
}

void RunInServerMode(const fw::TThreadMethod& method) {
  fw::TSemaphore& semaphore = State().ServerSemaphore;
  fw::TSemaphoreGuard guard(semaphore);
  method();
}

void RequireMethod(const fw::TThreadMethod& method) {
  if (!method) throw fw::EInvalidOperation(u"A marshalled call needs a method");
}

// Entries left at program end never run. Those the unit owns (posted with bFree) are destroyed;
// entries that belong to a caller are only forgotten, since their caller may still free them.
struct UnitShutdown {
  ~UnitShutdown() {
    std::vector<TSyncExec*> left;
    {
      SyncUnitState& state = State();
      fw::TCriticalSectionGuard guard(state.PendingLock);
      left.swap(state.Pending);
    }
    std::sort(left.begin(), left.end());
    left.erase(std::unique(left.begin(), left.end()), left.end());
    for (TSyncExec* entry : left) {
      if (entry->FreeOnExec) delete entry;
    }
  }
} gUnitShutdown;

}  // namespace

// The window procedure of the marshalling window; a friend of TSyncExec.
struct SyncWindowProc {
  static fw::LRESULT Handle(uint32_t msg, fw::WPARAM, fw::LPARAM lParam) {
    const auto id = static_cast<int32_t>(lParam);
    if (msg == WM_SYNC_CALL) {
      TSyncExec* entry = TakePending(id);
      if (entry) {
        entry->FSynchronizeException = nullptr;
        try {
          entry->FMethod();
        } catch (...) {
          // The sender raises it again in its own thread.
          entry->FSynchronizeException = std::current_exception();
        }
      }
    } else if (msg == WM_SYNC_POST) {
      TSyncExec* entry = TakePending(id);
      if (entry) {
        if (!entry->Cancel) {
          entry->FSynchronizeException = nullptr;
          try {
            entry->FMethod();
          } catch (...) {
            // Nobody waits for a posted call, so there is no one to hand the exception to.
          }
        }
        if (entry->FreeOnExec) {
          try {
            delete entry;
          } catch (...) {
          }
        }
      }
    }
    return 0;
  }
};

TSyncExec::~TSyncExec() {
  SyncUnitState& state = State();
  fw::TCriticalSectionGuard guard(state.PendingLock);
  std::erase(state.Pending, this);
}

TSyncObject::TSyncObject()
    : SyncWindow(new fw::TMessageWindow(&SyncWindowProc::Handle)),
      bServerMode(State().ServerMode.load()) {}

TSyncObject::~TSyncObject() {
  // Destroying the window releases any sender still waiting on it.
  delete SyncWindow;
  SyncWindow = nullptr;
}

void TSyncObject::Synchronize(fw::TThreadMethod Method) {
  RequireMethod(Method);
  if (bServerMode) {
    RunInServerMode(Method);
    return;
  }
  auto entry = std::make_unique<TSyncExec>();
  entry->FMethod = std::move(Method);
  entry->FID = NextID();
  AddPending(entry.get());
  SyncWindow->Send(WM_SYNC_CALL, 0, entry->FID);
  // From here on this object may already be gone (destroyed while the call waited).
  const std::exception_ptr raised = entry->FSynchronizeException;
  // An entry whose call never came up is still pending; its destructor takes it out.
  entry.reset();
  if (raised) std::rethrow_exception(raised);
}

void TSyncObject::PostSynchronize(TSyncExec* SE, fw::TThreadMethod Method, bool bFree) {
  RequireMethod(Method);
  if (bServerMode) {
    RunInServerMode(Method);
    return;
  }
  if (!SE) throw fw::EInvalidOperation(u"A posted call needs an entry");
  SE->FSynchronizeException = nullptr;
  if (SE->FID == 0) SE->FID = NextID();
  SE->FMethod = std::move(Method);
  SE->Cancel = false;
  SE->FreeOnExec = bFree;
  // Once the entry is pending the owner thread may run and free it; keep what the post needs.
  const int32_t id = SE->FID;
  AddPending(SE);
  SyncWindow->Post(WM_SYNC_POST, 0, id);
}

bool TSyncObject::CheckOverhead() { return SyncWindow && SyncWindow->HasPending(WM_SYNC_CALL); }

void ProcessMessages() { fw::ProcessMessages(); }

void SetSyncServerMode(bool Value) { State().ServerMode.store(Value); }

bool SyncServerMode() { return State().ServerMode.load(); }

}  // namespace kal
