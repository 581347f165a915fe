// Serving the calling thread's messages (see MessageWindow.h). The main thread serves them in
// the application loop, in every modal loop and in ProcessMessages; a UI backend with a loop of
// its own installs a wake hook and calls ProcessMessages when woken.
#pragma once

#include <functional>
#include <thread>

namespace kal::fw {

// Serves everything waiting for the calling thread (sent, then posted, then due timers, each
// timer at most once) and returns. Handlers may call it again (re-entrancy is allowed).
void ProcessMessages();

// Waits up to TimeoutMs (-1: no limit) for a message, a due timer or a wake-up for the calling
// thread, then serves what is waiting. False when the time-out passed with nothing to do.
bool HandleMessage(int TimeoutMs = -1);

// Serves messages until Done() is true. Done is tested before each wait; code on another thread
// that changes its outcome without sending a message calls WakeThread for the loop's thread.
void ModalLoop(const std::function<bool()>& Done);

// Makes a HandleMessage of that thread return (also with nothing to serve).
void WakeThread(std::thread::id Thread);

// For a backend's own loop on the calling thread: 0 when messages or a timer are due, -1 when no
// timer is set, otherwise the milliseconds until the next timer is due.
int MillisecondsToNextTimer();

// Called (from any thread) when a message or timer change arrives for an idle main thread, so a
// backend wakes its own loop. It is called again only after the main thread has served its
// queue, not once per message. Pass an empty function to remove it.
void SetMessageWakeHook(std::function<void()> Hook);

// The main thread is the thread that initialised the program, unless SetMainThread names another.
void SetMainThread();
bool IsMainThread();
std::thread::id MainThreadID();

}  // namespace kal::fw
