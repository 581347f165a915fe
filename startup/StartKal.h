// The bootstrapper's main window. It has no content of its own and exists to drive one run:
// creating it runs the whole download (FormCreate), and its first activation hands the downloaded
// launcher over to the shell or, when the file is not there, tells the user in Czech (FormActivate)
// and ends the program.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "framework/Forms.h"
#include "web/WebHTTPGet.h"

namespace kal {

// The bare name of the file fetched and started (never a path). Empty until the main window's
// creation sets it; the program clears it when it ends.
extern fw::String StartFileName;

// What the main window uses from its surroundings. The program keeps the defaults (the running
// executable's directory, the shell's "open", the message dialog); the suites put their own in
// place before creating the window, so no test depends on where its executable lies, on a desktop
// or on someone closing a dialog.
struct TStartKalHost {
  // The executable's directory, ending with the path delimiter.
  std::function<fw::String()> ProgramDirectory;
  // Opens a file with the shell's "open" verb; the result is not used.
  std::function<bool(const fw::String& Path)> Open;
  // Shows the message dialog modally (PromptDlg's parameters).
  std::function<int32_t(const fw::String& Caption, const std::vector<fw::String>& Lines,
                        int32_t Kind, int32_t X, int32_t Y, int32_t HelpContext,
                        const fw::String& HelpFile)>
      Prompt;
};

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

 private:
  void LoadDescription();
  // Points WebHTTPGet1 at the file on the download server, deletes a stale copy next to the
  // executable and runs the interactive download.
  void SetUpDownload();
};

// The program's main window while it exists.
extern TFrStartKal* FrStartKal;

}  // namespace kal
