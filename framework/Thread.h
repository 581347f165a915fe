// An abstract thread: a derived class supplies the body (Execute), which polls Terminated() to
// honour a stop request.
//
// Construction and destruction. A thread that runs a virtual Execute cannot be started by the
// base constructor (the derived part does not exist yet), and the base destructor cannot wait
// for a body whose derived part has already been destroyed. So the most-derived class finishes
// the life-cycle itself:
//   - its constructor ends with AfterConstruction(), which starts the thread unless it was
//     created suspended (a suspended thread starts with Start()/Resume());
//   - its destructor begins with BeforeDestruction(), which requests the stop (Terminate) and
//     waits for the body to end.
// Both are idempotent, so intermediate classes may call BeforeDestruction too; only the
// most-derived class may call AfterConstruction. The base destructor checks (assert in debug
// builds) that a started body is no longer running, and otherwise still stops and joins it so
// that the process does not end abruptly.
//
// An exception that escapes Execute is kept in FatalException() and ends the thread normally.
// With FreeOnTerminate set, the thread deletes its object when Execute returns; nobody may then
// wait for it or touch it afterwards.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include "framework/Object.h"

namespace kal::fw {

class TThread : public TObject {
 public:
  explicit TThread(bool CreateSuspended);
  ~TThread() override;

  // Starts a thread created suspended. Raises EThread when it was started already.
  void Start();
  void Resume() { Start(); }

  // Requests the stop; the body sees it in Terminated().
  void Terminate();
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }

  // Waits until the body has ended and returns ReturnValue(). Raises EThread for a thread that
  // never started, one that frees itself, or a wait from inside the thread itself.
  int32_t WaitFor();

  bool Finished() const { return FFinished.load(std::memory_order_acquire); }
  bool Suspended() const;
  bool FreeOnTerminate() const { return FFreeOnTerminate.load(std::memory_order_acquire); }
  void SetFreeOnTerminate(bool Value) { FFreeOnTerminate.store(Value, std::memory_order_release); }
  int32_t ReturnValue() const { return FReturnValue.load(std::memory_order_acquire); }
  // The exception that escaped Execute, or null. Read it after WaitFor.
  std::exception_ptr FatalException() const;
  // The id of the running thread; a default id before it starts.
  std::thread::id ThreadID() const;

 protected:
  virtual void Execute() = 0;
  // Called by Terminate after the flag is set, on the terminating thread; a body that sleeps on
  // its own event overrides it to wake up.
  virtual void TerminatedSet() {}

  void AfterConstruction();
  void BeforeDestruction();
  void SetReturnValue(int32_t Value) { FReturnValue.store(Value, std::memory_order_release); }

 private:
  void Run();
  void Launch();
  void Join();

  mutable std::mutex FLock;  // guards FHandle, FStarted, FJoined, FFatalException
  std::thread FHandle;
  std::thread::id FThreadID;
  bool FCreateSuspended;
  bool FConstructed = false;
  bool FStarted = false;
  bool FJoined = false;
  std::exception_ptr FFatalException;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FFreeOnTerminate{false};
  std::atomic<int32_t> FReturnValue{0};
  std::mutex FJoinLock;  // serialises joins when several threads wait at once
};

}  // namespace kal::fw
