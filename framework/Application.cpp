#include "framework/Application.h"

#include <atomic>

#include "framework/Exceptions.h"
#include "framework/Forms.h"
#include "framework/MessageLoop.h"
#include "framework/WindowBackend.h"

namespace kal::fw {

namespace {

std::atomic<bool> gTerminated{false};

}  // namespace

void RunApplication(TForm* MainForm) {
  if (MainForm == nullptr) throw EInvalidOperation(u"The application has no main form");
  SetMainForm(MainForm);
  // Consumes the request however the loop ends, so a later run is not ended before it began.
  struct Consume {
    ~Consume() { gTerminated = false; }
  } consume;
  // Showing the form may already run its first activation, which may end the program.
  MainForm->Show();
  // The backend's loop serves messages, timers and input alike; it is the same loop that a modal
  // run uses, only the main form stays non-modal. The main form may be destroyed by a handler,
  // which clears MainForm(), so the end condition asks the framework rather than the pointer.
  WindowBackend().RunModal(MainForm, [MainForm] {
    return gTerminated.load() || fw::MainForm() != MainForm || !MainForm->Visible();
  });
}

void TerminateApplication() {
  gTerminated = true;
  // A loop waiting for messages on the main thread re-tests its end condition.
  WakeThread(MainThreadID());
}

bool ApplicationTerminated() { return gTerminated.load(); }

}  // namespace kal::fw
