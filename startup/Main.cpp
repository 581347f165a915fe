// startkalvenka: fetches the product's launcher next to this executable and starts it, or says in
// Czech that it could not be fetched. No command-line argument is read.
#include <cstdlib>

#include "framework/Application.h"
#include "framework/MessageLoop.h"
#include "platform/windowing/fltk/FltkBackend.h"
#include "platform/windowing/WindowBackends.h"
#include "startup/StartKal.h"
#include "support/AppServices.h"

// In sanitizer builds: fontconfig keeps its caches until the process ends by design; they are not
// leaks of this program. Other builds never call this.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main() {
  using namespace kal;
  fw::SetMainThread();
  // The window system comes first: the desktop backend must exist before any thread starts, so
  // that the toolkit's lock is there before a worker can wake the loop.
  platform::RegisterFltkBackend();
  platform::InstallWindowBackend();
  int exitCode = EXIT_SUCCESS;
  {
    // The application services live from before the main window until after it.
    TApplication application;
    try {
      // Creating the main window runs the whole download. Every top-level window of this
      // desktop has a taskbar entry of its own, so the main window needs nothing for that.
      FrStartKal = new TFrStartKal(nullptr);
      fw::RunApplication(FrStartKal);
    } catch (...) {
      HandleApplicationException(FrStartKal);
      exitCode = EXIT_FAILURE;
    }
    delete FrStartKal;
    FrStartKal = nullptr;
    StartFileName.clear();
  }
  // No form is left to use the backend.
  fw::SetWindowBackend(nullptr);
  return exitCode;
}
