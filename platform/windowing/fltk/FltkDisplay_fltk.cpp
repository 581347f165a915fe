#include "platform/windowing/fltk/FltkDisplay.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xlib.h>
#include <fontconfig/fontconfig.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/MessageLoop.h"

namespace kal::platform {

namespace {

std::once_flag gLockOnce;
std::once_flag gOpenOnce;
std::atomic<bool> gOpened{false};
// A probe of the default display keeps its connection for the opening that usually follows: a
// server that resets when its last client leaves refuses connections for a moment after a
// probe that closed its own.
std::mutex gProbeLock;
Display* gProbed = nullptr;

}  // namespace

bool FltkDisplayReachable(const char* Name) {
  if (Name == nullptr) {
    std::lock_guard guard(gProbeLock);
    if (gProbed != nullptr || gOpened) return true;
    gProbed = XOpenDisplay(nullptr);
    return gProbed != nullptr;
  }
  Display* d = XOpenDisplay(Name);
  if (d == nullptr) return false;
  XCloseDisplay(d);
  return true;
}

void FltkInitThreads() {
  std::call_once(gLockOnce, [] {
    Fl::lock();
    // The main thread holds the lock between waits; Fl::wait releases it while it sleeps.
  });
}

bool FltkOpenDisplay() {
  std::call_once(gOpenOnce, [] {
    FltkInitThreads();
    Display* d = nullptr;
    {
      std::lock_guard guard(gProbeLock);
      d = gProbed != nullptr ? gProbed : XOpenDisplay(nullptr);
      gProbed = nullptr;
    }
    if (d == nullptr) return;
    // Handing FLTK an open connection keeps it from opening (and failing fatally on) its own.
    fl_open_display(d);
    gOpened = true;
  });
  return gOpened;
}

std::string FltkFirstInstalledFamily(const char* const* Candidates, int Count) {
  if (!FcInit()) return {};
  std::string found;
  for (int i = 0; i < Count && found.empty(); ++i) {
    // A match always returns some font, so the family is looked up in the installed list.
    FcPattern* pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(Candidates[i]));
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fs = FcFontList(nullptr, pat, os);
    if (fs != nullptr && fs->nfont > 0) found = Candidates[i];
    if (fs != nullptr) FcFontSetDestroy(fs);
    FcObjectSetDestroy(os);
    FcPatternDestroy(pat);
  }
  return found;
}

TFltkUiFont FltkLoadUiFont() {
  static const char* const kFamilies[] = {"Tahoma", "DejaVu Sans"};
  // Debian installs the metric-compatible Tahoma outside fontconfig's directories; adding the
  // folder to the running configuration makes it visible to Xft without touching the system.
  if (FcInit()) {
    FcConfigAppFontAddDir(nullptr, reinterpret_cast<const FcChar8*>("/usr/share/wine/fonts"));
  }
  TFltkUiFont font;
  font.Family = FltkFirstInstalledFamily(kFamilies, 2);
  if (font.Family.empty()) font.Family = "Sans";
  // FLTK keeps the pointer, so the names live as long as the process. The leading character
  // selects the face: ' ' regular, 'B' bold.
  static std::string regular, bold;
  regular = " " + font.Family;
  bold = "B" + font.Family;
  Fl::set_font(FL_HELVETICA, regular.c_str());
  Fl::set_font(FL_HELVETICA_BOLD, bold.c_str());
  // 8 points at 96 dots per inch, rounded as the dialog layout rounds.
  font.PixelSize = (8 * 96 + 36) / 72;
  return font;
}

TAwakeCoalescer& FltkInstallWakeHook() {
  static TAwakeCoalescer coalescer([] { Fl::awake(); });
  fw::SetMessageWakeHook([] { coalescer.Wake(); });
  return coalescer;
}

void FltkPumpOnce(int TimeoutMs) {
  int next = fw::MillisecondsToNextTimer();
  int wait = TimeoutMs;
  if (next >= 0 && (wait < 0 || next < wait)) wait = next;
  if (wait < 0) {
    Fl::wait();
  } else {
    Fl::wait(wait / 1000.0);
  }
  // Re-armed before serving, so a message that arrives while serving wakes the next wait.
  FltkInstallWakeHook().Drained();
  fw::ProcessMessages();
}

namespace {

void PutBE32(std::vector<unsigned char>& out, uint32_t v) {
  out.push_back(static_cast<unsigned char>(v >> 24));
  out.push_back(static_cast<unsigned char>(v >> 16));
  out.push_back(static_cast<unsigned char>(v >> 8));
  out.push_back(static_cast<unsigned char>(v));
}

void PutChunk(std::vector<unsigned char>& out, const char* type, const std::vector<unsigned char>& data) {
  PutBE32(out, static_cast<uint32_t>(data.size()));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
  PutBE32(out, static_cast<uint32_t>(crc));
}

}  // namespace

bool FltkSaveWindowPng(void* Window, const std::string& Path) {
  auto* win = static_cast<Fl_Window*>(Window);
  if (win == nullptr || !win->shown()) return false;
  const int w = win->w(), h = win->h();
  Fl::flush();
  win->make_current();
  std::unique_ptr<uchar[]> pixels(fl_read_image(nullptr, 0, 0, w, h));
  if (!pixels) return false;
  // Each scanline starts with filter type 0 (none).
  std::vector<unsigned char> raw;
  raw.reserve(static_cast<size_t>(h) * (w * 3 + 1));
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);
    const uchar* row = pixels.get() + static_cast<size_t>(y) * w * 3;
    raw.insert(raw.end(), row, row + w * 3);
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<unsigned char> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) return false;
  packed.resize(packedSize);

  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<unsigned char> header;
  PutBE32(header, static_cast<uint32_t>(w));
  PutBE32(header, static_cast<uint32_t>(h));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter set, no interlace
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", packed);
  PutChunk(png, "IEND", {});

  std::FILE* f = std::fopen(Path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) std::remove(Path.c_str());
  return ok;
}

}  // namespace kal::platform
