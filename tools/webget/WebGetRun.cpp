#include "tools/webget/WebGetRun.h"

#include <filesystem>
#include <string>
#include <vector>

#include "framework/MessageLoop.h"
#include "framework/Text.h"
#include "framework/TickCount.h"
#include "platform/console/Terminal.h"
#include "tools/webget/WebGetReporter.h"
#include "tools/webget/WebGetSetup.h"
#include "web/WebHTTPGet.h"

namespace kal {

namespace {

// How long the loop waits for the end-of-run notification once the queue has stopped, before it
// takes the run as over anyway; the notification normally arrives at once.
constexpr uint32_t kEndGraceMs = 5000;

class TWebGetRun {
 public:
  TWebGetRun(const TWebGetOptions& options, const TWebGetConsole& console)
      : FOptions(options),
        FConsole(console),
        FReporter(console.Err, console.Terminal, options.Quiet, console.Columns),
        FGet(nullptr) {}

  int Run() {
    if (!FOptions.ConfigFile.empty()) {
      std::string error;
      if (!LoadWebGetConfig(FOptions.ConfigFile, FGet, error)) {
        FConsole.Err << "webget: " << error << "\n" << WebGetUsage();
        return kWebGetExitUsage;
      }
    }
    ApplyWebGetOptions(FOptions, FGet);
    // A long page is analysed on this thread; an interrupt meanwhile ends the analysis too.
    FGet.SetStopCheck([] { return InterruptRequested(); });

    // The component would silently write nothing into a directory it cannot create; say so
    // before anything is fetched.
    if (!FOptions.CheckOnly) {
      std::error_code ec;
      const std::filesystem::path dir = fw::ToPath(FOptions.DownloadDir);
      std::filesystem::create_directories(dir, ec);
      if (!std::filesystem::is_directory(dir, ec)) {
        FConsole.Err << "webget: cannot create the directory '" << fw::ToUtf8(FOptions.DownloadDir)
                     << "'\n";
        return kWebGetExitFailed;
      }
    }

    FGet.SetOnProgress(TOnWebProgress::Of<&TWebGetRun::OnProgress>(this));
    FGet.SetOnProcessed(fw::TNotifyEvent::Of<&TWebGetRun::OnProcessed>(this));

    WatchInterrupts();
    FGet.Process(false, true);
    Wait();
    FReporter.RunFinished(&FGet);
    return Judge();
  }

 private:
  void OnProgress(TWebHTTPGet* Sender, TDownloadItem* Item) { FReporter.JobProgress(Sender, Item); }
  void OnProcessed(fw::TObject*) { FDone = true; }

  void Wait() {
    bool stopping = false;
    uint32_t stoppedAt = 0;
    while (!FDone) {
      if (InterruptRequested() && !stopping) {
        stopping = true;
        FInterrupted = true;
        FGet.Stop();
      }
      fw::HandleMessage(100);
      if (FDone) break;
      if (FGet.State() == DS_PROCESSING || FGet.State() == DS_PREPARED) {
        stoppedAt = 0;
      } else if (stoppedAt == 0) {
        stoppedAt = fw::GetTickCount() | 1;
      } else if (fw::GetTickCount() - stoppedAt > kEndGraceMs) {
        break;
      }
    }
  }

  int Judge() {
    TDownloadItem* main = FGet.FileDownloader();
    if (FInterrupted) {
      FConsole.Err << "webget: interrupted\n";
      return kWebGetExitFailed;
    }
    if (!main) {
      FConsole.Err << "webget: nothing was fetched\n";
      return kWebGetExitFailed;
    }
    if (main->State() != DS_PROCESSED || main->dwError() != 0) {
      FConsole.Err << "webget: " << fw::ToUtf8(main->URL()) << ": error " << main->dwError()
                   << ": " << fw::ToUtf8(main->ErrorString()) << "\n";
      return kWebGetExitFailed;
    }
    // A completed job with data must have left its file; anything else is a write that failed
    // without a word from the component.
    if (!FOptions.CheckOnly && FGet.Data()->Size() > 0) {
      std::error_code ec;
      if (main->LocalURL().empty() ||
          !std::filesystem::is_regular_file(fw::ToPath(main->LocalURL()), ec)) {
        FConsole.Err << "webget: " << fw::ToUtf8(main->URL()) << ": the result could not be written"
                     << (main->LocalURL().empty() ? std::string()
                                                  : " to '" + fw::ToUtf8(main->LocalURL()) + "'")
                     << "\n";
        return kWebGetExitFailed;
      }
    }
    return JudgeRequisites(main);
  }

  // The main URL arrived; the requisites that did not are counted and named in one closing
  // line, printed even when quiet.
  int JudgeRequisites(TDownloadItem* main) {
    TDownloads* queue = FGet.Downloader();
    int requisites = 0;
    std::vector<std::string> failed;
    for (int i = 0; i < queue->Count(); ++i) {
      TDownloadItem* item = queue->Items(i);
      if (item == main || item->Tag() >= 0) continue;
      ++requisites;
      if (item->State() != DS_PROCESSED || item->dwError() != 0) failed.push_back(fw::ToUtf8(item->URL()));
    }
    if (failed.empty()) return kWebGetExitOk;
    FConsole.Err << "webget: " << failed.size() << " of " << requisites << " requisites failed:";
    for (const std::string& url : failed) FConsole.Err << " " << url;
    FConsole.Err << "\n";
    return kWebGetExitRequisites;
  }

  const TWebGetOptions& FOptions;
  const TWebGetConsole& FConsole;
  TWebGetReporter FReporter;
  TWebHTTPGet FGet;
  bool FDone = false;
  bool FInterrupted = false;
};

}  // namespace

int RunWebGet(const TWebGetOptions& Options, const TWebGetConsole& Console) {
  TWebGetRun run(Options, Console);
  return run.Run();
}

}  // namespace kal
