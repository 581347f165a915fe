#pragma once

// Waiting until an FLTK window is really on the screen. Include this header after all others:
// FLTK's X11 header brings in Xlib, whose macros (Status, None, Bool) rewrite names elsewhere.

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <chrono>
#include <cstddef>
#include <memory>

#include "platform/windowing/fltk/FltkDisplay.h"

namespace kal::test {

// Whether the window shows more than one colour now, read back from the screen: a window with
// anything on it does once it is drawn, and an unmapped or undrawn one does not.
inline bool ShowsItsContent(Fl_Window* Win) {
  Win->make_current();
  std::unique_ptr<uchar[]> pixels(fl_read_image(nullptr, 0, 0, Win->w(), Win->h()));
  if (!pixels) return false;
  const std::size_t size = static_cast<std::size_t>(Win->w()) * Win->h() * 3;
  for (std::size_t i = 3; i + 2 < size; i += 3) {
    if (pixels[i] != pixels[0] || pixels[i + 1] != pixels[1] || pixels[i + 2] != pixels[2]) return true;
  }
  return false;
}

// Serves FLTK's loop and the framework's messages until the X server has mapped the window and
// the window has drawn itself there, raised above other suites' windows on a shared display, so
// that pixels read back afterwards are the window's own. Drawing before the server maps a window
// and exposes it is lost, and on a loaded machine that comes later; a fixed pause cannot know
// when. False when the window was not on the screen within Limit.
inline bool ServeUntilOnScreen(Fl_Window* Win, std::chrono::milliseconds Limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + Limit;
  for (;;) {
    XWindowAttributes attributes;
    if (Win->shown() && XGetWindowAttributes(fl_display, fl_xid(Win), &attributes) &&
        attributes.map_state == IsViewable) {
      XRaiseWindow(fl_display, fl_xid(Win));
      Win->redraw();
      Fl::flush();
      XSync(fl_display, False);
      if (ShowsItsContent(Win)) return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    platform::FltkPumpOnce(20);
  }
}

}  // namespace kal::test
