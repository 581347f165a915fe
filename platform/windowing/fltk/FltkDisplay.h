// The X display, the dialog font and the loop wake-up of the FLTK windowing backend. FLTK exits
// the process when it cannot reach a display and blocks when too many wake-ups pile up, so the
// backend goes through these instead of calling FLTK's own entry points directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace kal::platform {

// Whether an X display can be opened, tried with Xlib alone (FLTK is not touched). Name null
// means the DISPLAY of the environment; that connection is kept for FltkOpenDisplay.
bool FltkDisplayReachable(const char* Name = nullptr);

// Opens the display for FLTK once, so that a missing display is reported as false (the caller
// falls back to the terminal) instead of ending the process. Later calls return the first
// outcome. Also takes FLTK's lock, which must happen before any thread starts.
bool FltkOpenDisplay();

// Calls Fl::lock() once for the process; FLTK's thread support is only set up by the first lock,
// and a wake-up from a worker before that is lost.
void FltkInitThreads();

// The dialog font: the family FLTK's default face was pointed at and its pixel size (8 points on
// a 96 dpi screen). The metric-compatible Tahoma is preferred, DejaVu Sans is the fallback.
struct TFltkUiFont {
  std::string Family;
  int PixelSize = 11;
};

// Looks the family up through fontconfig and points FL_HELVETICA (and its bold face) at it.
// Needs an open display; returns the chosen font.
TFltkUiFont FltkLoadUiFont();

// The first installed family of Candidates according to fontconfig, or "" when none is.
std::string FltkFirstInstalledFamily(const char* const* Candidates, int Count);

// Wakes a backend loop from any thread with at most one wake-up in flight: FLTK's wake-up channel
// is a pipe that blocks the sender once it is full, so a burst of messages must not become a burst
// of wake-ups. The loop calls Drained() before it serves its queue, which re-arms the next Wake().
class TAwakeCoalescer {
 public:
  explicit TAwakeCoalescer(std::function<void()> Awake) : FAwake(std::move(Awake)) {}
  void Wake() {
    if (!FPending.exchange(true, std::memory_order_acq_rel)) FAwake();
  }
  void Drained() { FPending.store(false, std::memory_order_release); }
  bool Pending() const { return FPending.load(std::memory_order_acquire); }

 private:
  std::function<void()> FAwake;
  std::atomic<bool> FPending{false};
};

// Installs the framework's message wake hook so that messages for the main thread wake Fl::wait,
// coalesced as above, and returns the coalescer the loop drains. Call once after FltkOpenDisplay.
TAwakeCoalescer& FltkInstallWakeHook();

// Runs FLTK's loop for at most TimeoutMs (-1: until the next framework timer, or without limit
// when none is set), then serves the framework's messages. The step of every modal run.
void FltkPumpOnce(int TimeoutMs);

// Writes the current contents of a shown window (an Fl_Window*) as an RGB PNG. False with
// nothing written when the pixels cannot be read or the file cannot be written.
bool FltkSaveWindowPng(void* Window, const std::string& Path);

}  // namespace kal::platform
