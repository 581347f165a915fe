// The bootstrapper's main window. It has no content of its own and exists to drive one run:
// creating it runs the whole download (FormCreate), and its first activation hands the downloaded
// launcher over to the shell or, when there is none to start, tells the user in Czech why
// (FormActivate) and ends the program.
//
// The launcher streams into a part file beside its final name, is never analysed as a page, and
// is renamed to its final name only after every check passed on the part file (not a web page,
// and the maker's signature when a public key is configured), so no unchecked file ever stands
// where it would be started.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/Forms.h"
#include "web/WebHTTPGet.h"

namespace kal {

// The bare name of the file fetched and started (never a path). Empty until the main window's
// creation sets it; the program clears it when it ends.
extern fw::String StartFileName;

// How a run ended, as the program's exit status.
enum TStartOutcome : int32_t {
  soStarted = 0,     // the launcher was started
  soNotStarted = 1,  // it was not (the dialog said why)
  soCancelled = 2,   // the user cancelled the download
};

// What the main window uses from its surroundings. The program keeps the defaults (the running
// executable's directory, the shell's "open", the message dialog); the suites put their own in
// place before creating the window, so no test depends on where its executable lies, on a desktop
// or on someone closing a dialog.
struct TStartKalHost {
  // The executable's directory, ending with the path delimiter.
  std::function<fw::String()> ProgramDirectory;
  // The user's own data directory for the program ($XDG_DATA_HOME/kalvenka/, by default
  // ~/.local/share/kalvenka/), ending with the path delimiter; used when the executable's
  // directory cannot be written.
  std::function<fw::String()> DataDirectory;
  // Opens a file with the shell's "open" verb; false when nothing could be started, with errno
  // telling why when it is set.
  std::function<bool(const fw::String& Path)> Open;
  // Shows the message dialog modally (PromptDlg's parameters).
  std::function<int32_t(const fw::String& Caption, const std::vector<fw::String>& Lines,
                        int32_t Kind, int32_t X, int32_t Y, int32_t HelpContext,
                        const fw::String& HelpFile)>
      Prompt;
};

// The Czech cause of a download job that did not end whole (its HTTP status or client error), the
// server named by Host where the cause is that it could not be reached.
fw::String DownloadFailureReason(const TDownloadItem* Job, const fw::String& Host);

// The process's host, initially the defaults.
TStartKalHost& StartKalHost();
// The program's own services.
TStartKalHost DefaultStartKalHost();

class TFrStartKal : public fw::TForm {
 public:
  // Applies the window's stored description (caption, place, size, font and the settings of
  // WebHTTPGet1) and then runs FormCreate, which performs the download. An exception escaping
  // FormCreate goes to the application's exception handler, and the window is still made: the
  // hand-off then finds no file and says so.
  explicit TFrStartKal(fw::TComponent* AOwner);

  // The download component, owned by the window.
  TWebHTTPGet* WebHTTPGet1 = nullptr;

  // OnCreate: zero size, the file name, the download set-up.
  void FormCreate(fw::TObject* Sender);
  // OnActivate (first activation only): start the file or show the failure message, then end
  // the program.
  void FormActivate(fw::TObject* Sender);

  // How the run ended; soNotStarted until the launcher was started.
  TStartOutcome Outcome() const { return FOutcome; }
  // The Czech cause shown below the failure message; empty while there is none.
  const fw::String& Reason() const { return FReason; }
  // Where this run wrote the launcher; empty when it wrote none.
  const fw::String& LauncherPath() const { return FLauncherPath; }

  // Brings the download window (or, without one, this window) to the front; a later start of
  // the program asks for this through the instance channel.
  void BringRunToFront();

 private:
  void LoadDescription();
  // Picks the directory, deletes a stale copy there and runs the interactive download of the file
  // into its part file, which becomes the final name only when every check passes.
  void SetUpDownload();
  // The Czech cause of a download job that did not end whole.
  fw::String JobFailureReason(const TDownloadItem* Job) const;
  // OnCustomizeForm: remembers the download window while it is shown.
  void KeepDownloadWindow(TWebHTTPGet* Sender, TWebDownload* Window);
  // Fetches the detached signature beside the launcher's address (before the launcher) and keeps
  // it; nothing is kept when it cannot be fetched.
  void FetchSignature();
  // Whether the signature fetched before verifies the file FileName with the configured key;
  // false when either is missing or wrong.
  bool SignatureHolds(const fw::String& FileName);
  // The component's check of the whole launcher on its part file, before it is renamed into
  // place: not a web page, not empty, and signed when a key is set.
  bool CheckLauncher(TWebHTTPGet* Sender, TDownloadItem* Item, const fw::String& FileName,
                     fw::String& Why);

  TStartOutcome FOutcome = soNotStarted;
  fw::String FReason;
  fw::String FLauncherPath;
  fw::TForm* FDownloadWindow = nullptr;
  std::string FSignature;
  bool FSignatureFetched = false;
};

// The program's main window while it exists.
extern TFrStartKal* FrStartKal;

}  // namespace kal
