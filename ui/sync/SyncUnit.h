// Cross-thread call marshalling. A TSyncObject owns a message window that belongs to the thread
// that created it (the main thread in the program); other threads hand it parameterless methods,
// which then run on that thread while it serves its messages (its message loop, a modal loop,
// or ProcessMessages). A call is either synchronous (the caller waits, and an exception raised
// by the method is raised again in the caller) or posted (the caller goes on at once).
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>

#include "framework/Method.h"
#include "framework/MessageWindow.h"
#include "framework/Object.h"

namespace kal {

// Message numbers of the marshalling window; lParam carries the entry's identifier.
inline constexpr uint32_t WM_SYNC_CALL = 36863;  // 0x8FFF: run a synchronous call
inline constexpr uint32_t WM_SYNC_POST = 36861;  // 0x8FFD: run a posted call

// Looking up this identifier takes the first pending entry, whatever its identifier.
inline constexpr int32_t SYNC_FIRST_PENDING = -99999;

class TSyncObject;

// One marshalled call. A posted entry belongs to its caller unless it was posted with bFree, in
// which case the owner thread destroys it after the call came up. Destroying an entry also takes
// it out of the pending list, so a call whose entry is gone never runs. A caller-owned entry may
// be posted again (it keeps its identifier) once its previous call has come up.
class TSyncExec : public fw::TObject {
 public:
  TSyncExec() = default;
  ~TSyncExec() override;

  int32_t ID() const { return FID; }
  std::exception_ptr SynchronizeException() const { return FSynchronizeException; }

  // True when the entry's posted call should be skipped when it comes up; another thread may set
  // it while the call waits.
  std::atomic<bool> Cancel{false};
  // True when the owner thread destroys the entry after its posted call came up.
  bool FreeOnExec = false;

 private:
  friend class TSyncObject;
  friend struct SyncWindowProc;

  int32_t FID = 0;
  std::exception_ptr FSynchronizeException;
  fw::TThreadMethod FMethod;
};

class TSyncObject : public fw::TObject {
 public:
  // Must be created on the thread that is to run the calls; that thread must serve messages.
  TSyncObject();
  // Releases any thread still waiting in Synchronize (its method does not run). Posted entries
  // still pending for this object stay pending until program end and never run.
  ~TSyncObject() override;

  // Runs Method on the owner thread and returns after it has run; on the owner thread itself it
  // runs at once. An exception raised by Method is raised again here. Returns without running
  // Method when the object is destroyed (or its thread ends) while the call waits. Raises
  // EInvalidOperation for an unset Method.
  void Synchronize(fw::TThreadMethod Method);
  // Asks for Method to run on the owner thread later and returns at once. SE keeps an
  // identifier it already has. With bFree the owner thread destroys SE after the call came up.
  // Raises EInvalidOperation for a null SE or an unset Method.
  void PostSynchronize(TSyncExec* SE, fw::TThreadMethod Method, bool bFree);
  // True while a synchronous call for this object waits to be handled.
  bool CheckOverhead();

  fw::TMessageWindow* SyncWindow = nullptr;
  bool bServerMode = false;
};

// Serves every message waiting for the calling thread, then returns.
void ProcessMessages();

// The unit-wide server mode: objects created while it is on run every call on the calling thread,
// one at a time across the process, without a window. Off at start.
void SetSyncServerMode(bool Value);
bool SyncServerMode();

}  // namespace kal
