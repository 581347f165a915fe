#include "framework/Thread.h"

#include <cassert>
#include <system_error>

#include "framework/Exceptions.h"

namespace kal::fw {

TThread::TThread(bool CreateSuspended) : FCreateSuspended(CreateSuspended) {}

TThread::~TThread() {
  bool running = false;
  {
    std::lock_guard guard(FLock);
    running = FStarted && !FJoined && FHandle.joinable();
  }
  if (running) {
    // The derived class should have stopped the body in its destructor; see the header.
    assert(Finished() && "a started TThread must call BeforeDestruction() in its destructor");
    Terminate();
    Join();
  }
}

void TThread::AfterConstruction() {
  std::lock_guard guard(FLock);
  if (FConstructed) return;
  FConstructed = true;
  if (!FCreateSuspended && !FStarted) Launch();
}

void TThread::Start() {
  std::lock_guard guard(FLock);
  if (FStarted) throw EThread(u"Cannot start a thread that is already running or finished");
  Launch();
}

// Called with FLock held, so that a concurrent WaitFor never sees "started" without a handle, and
// the body (which takes FLock first) cannot finish and free itself before FHandle is set.
void TThread::Launch() {
  try {
    FHandle = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    throw EThread(u"Cannot create a thread: " + FromUtf8(e.what()));
  }
  FStarted = true;
  FThreadID = FHandle.get_id();
}

void TThread::Run() {
  { std::lock_guard gate(FLock); }
  try {
    Execute();
  } catch (...) {
    std::lock_guard guard(FLock);
    FFatalException = std::current_exception();
  }
  FFinished.store(true, std::memory_order_release);
  if (FreeOnTerminate()) {
    {
      std::lock_guard guard(FLock);
      FHandle.detach();
      FJoined = true;
    }
    delete this;
  }
}

void TThread::Terminate() {
  FTerminated.store(true, std::memory_order_release);
  TerminatedSet();
}

int32_t TThread::WaitFor() {
  {
    std::lock_guard guard(FLock);
    if (!FStarted) throw EThread(u"Cannot wait for a thread that was never started");
    if (FThreadID == std::this_thread::get_id()) {
      throw EThread(u"A thread cannot wait for itself");
    }
  }
  if (FreeOnTerminate()) throw EThread(u"Cannot wait for a thread that frees itself");
  Join();
  return ReturnValue();
}

void TThread::Join() {
  std::lock_guard join(FJoinLock);
  std::thread handle;
  {
    std::lock_guard guard(FLock);
    if (!FJoined) {
      handle = std::move(FHandle);
      FJoined = true;
    }
  }
  if (handle.joinable()) handle.join();
}

void TThread::BeforeDestruction() {
  bool wait = false;
  {
    std::lock_guard guard(FLock);
    // A thread that frees itself runs its own destructor, and must not wait for itself.
    wait = FStarted && !FJoined && FThreadID != std::this_thread::get_id();
  }
  Terminate();
  if (wait) Join();
}

bool TThread::Suspended() const {
  std::lock_guard guard(FLock);
  return !FStarted;
}

std::exception_ptr TThread::FatalException() const {
  std::lock_guard guard(FLock);
  return FFatalException;
}

std::thread::id TThread::ThreadID() const {
  std::lock_guard guard(FLock);
  return FThreadID;
}

}  // namespace kal::fw
