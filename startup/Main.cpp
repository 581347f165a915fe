// startkalvenka: fetches the product's launcher next to this executable (or into the user's data
// directory) and starts it, or says in Czech that and why it could not. No command-line argument
// is read. Exit status: 0 started, 1 not started, 2 cancelled by the user.
#include <cstdlib>

#include "framework/Application.h"
#include "framework/MessageLoop.h"
#include "platform/environment/UserLanguage.h"
#include "platform/windowing/WindowBackends.h"
#include "resources/StringTable.h"
#include "startup/GuiToolkit.h"
#include "startup/StartKal.h"
#include "support/AppServices.h"

// In sanitizer builds: fontconfig keeps its caches until the process ends by design; they are not
// leaks of this program. Other builds never call this.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// A later start asked for the running download to be shown.
struct TRaiser {
  void Raise(kal::fw::TObject*, const void*, int32_t) {
    if (kal::FrStartKal != nullptr) kal::FrStartKal->BringRunToFront();
  }
};

}  // namespace

int main() {
  using namespace kal;
  fw::SetMainThread();
  // One language per run: the table is chosen before any thread exists.
  if (platform::UserInterfaceLanguage() == "cs") ReplaceStringTable(CzechStringTable());
  // The window system comes first: the desktop backend must exist before any thread starts, so
  // that the toolkit's lock is there before a worker can wake the loop.
  RegisterGuiToolkit();
  platform::InstallWindowBackend();
  int exitCode = EXIT_SUCCESS;
  {
    // The application services live from before the main window until after it.
    TApplication application;
    // One run at a time: a later start asks the running one to show its window and ends.
    if (application.IsPrevRunning()) {
      static const char kRaise[] = "raise";
      try {
        if (application.SendDataToPrevApp(kRaise, sizeof kRaise)) return EXIT_SUCCESS;
      } catch (const std::exception&) {
        // It ended meanwhile: this start does the work itself.
      }
    }
    TRaiser raiser;
    application.RegisterDataReceiver(TOnReceiveData::Of<&TRaiser::Raise>(&raiser));
    try {
      // Creating the main window runs the whole download. Every top-level window of this
      // desktop has a taskbar entry of its own, so the main window needs nothing for that.
      FrStartKal = new TFrStartKal(nullptr);
      fw::RunApplication(FrStartKal);
      exitCode = FrStartKal->Outcome();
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
