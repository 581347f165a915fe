#include "tools/webget/WebGetRun.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "framework/MessageLoop.h"
#include "framework/Text.h"
#include "framework/TickCount.h"
#include "platform/console/Terminal.h"
#include "platform/internet/InternetClient.h"
#include "signing/DetachedSignature.h"
#include "tools/webget/WebGetReporter.h"
#include "tools/webget/WebGetSetup.h"
#include "web/WebHTTPGet.h"

namespace kal {

namespace {

// How long the loop waits for the end-of-run notification once the queue has stopped, before it
// takes the run as over anyway; the notification normally arrives at once.
constexpr uint32_t kEndGraceMs = 5000;
// How long a stopped run may take to end before the process ends without it. The transfers stop
// at once; this covers the main thread being held by work that does not look at the stop.
constexpr uint32_t kStopGraceMs = 700;

class TWebGetRun {
 public:
  TWebGetRun(const TWebGetOptions& options, const TWebGetConsole& console)
      : FOptions(options),
        FConsole(console),
        FReporter(console.Err, console.Terminal, options.Quiet, console.Columns),
        FGet(nullptr) {}

  int Run() {
    std::vector<fw::String> urls = FOptions.URLs;
    if (FOptions.HasURLList && !ReadURLList(urls)) return kWebGetExitUsage;
    if (urls.empty()) return UsageError("no URL given");
    const std::string countError = CheckURLCount(FOptions, urls.size());
    if (!countError.empty()) return UsageError(countError);

    if (!FOptions.ConfigFile.empty()) {
      std::string error;
      if (!LoadWebGetConfig(FOptions.ConfigFile, FGet, error)) return UsageError(error);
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
        FReporter.Line("webget: cannot create the directory '" + fw::ToUtf8(FOptions.DownloadDir) +
                       "'");
        return kWebGetExitFailed;
      }
    }

    // Before any transfer: the system's proxy settings are left out, a named proxy is not.
    if (FOptions.NoProxy) platform::SetInternetClientUsesSystemProxy(false);

    FGet.SetOnProgress(TOnWebProgress::Of<&TWebGetRun::OnProgress>(this));
    // A digest or signature is checked on the whole result where it lies, before it is renamed
    // into place: an unverified file never stands under its final name.
    FGet.SetOnCheckResult(TOnWebCheckResult::Of<&TWebGetRun::CheckBeforeRename>(this));
    FGet.SetOnProcessed(fw::TNotifyEvent::Of<&TWebGetRun::OnProcessed>(this));
    FJobs = QueueWebGetJobs(FGet, urls);
    FJobSet.insert(FJobs.begin(), FJobs.end());
    FReporter.SetMainJobs(FJobs);
    // Several URLs could share a name; a single one keeps the name it is given, -O included.
    if (FJobs.size() > 1) FGet.SetOnGetFileName(TOnWebGetFileName::Of<&TWebGetRun::OnGetFileName>(this));

    WatchInterrupts(kStopGraceMs, std::string(FConsole.Terminal ? "\n" : "") + "webget: interrupted\n");
    FGet.Downloader()->ThreadProcess();
    Wait();
    // From here the run reports its own end, an interrupt included.
    SettleInterrupts();
    FReporter.RunFinished(&FGet);
    const int status = Judge();
    if (status == kWebGetExitOk || status == kWebGetExitRequisites) ReportSaved();
    return status;
  }

 private:
  int UsageError(const std::string& error) {
    FConsole.Err << "webget: " << TWebGetReporter::HidePasswords(error) << "\n" << WebGetUsage();
    return kWebGetExitUsage;
  }

  bool ReadURLList(std::vector<fw::String>& urls) {
    const std::string name = fw::ToUtf8(FOptions.URLListFile);
    std::vector<fw::String> listed;
    if (name == "-") {
      listed = ParseURLList(FConsole.In);
    } else {
      std::error_code ec;
      std::ifstream file;
      // A directory would read as an empty list; a pipe (-i <(command)) is read like standard input.
      if (!std::filesystem::is_directory(fw::ToPath(FOptions.URLListFile), ec))
        file.open(fw::ToPath(FOptions.URLListFile));
      if (!file) {
        UsageError("cannot read the URL list '" + name + "'");
        return false;
      }
      listed = ParseURLList(file);
    }
    urls.insert(urls.end(), listed.begin(), listed.end());
    return true;
  }

  void OnProgress(TWebHTTPGet* Sender, TDownloadItem* Item) {
    FReporter.JobProgress(Sender, Item);
    ReleaseWritten(Item);
  }

  // A job's body is on disk once the component has written it; holding every body of a long list
  // until the run ends would take as much memory as the whole list. The main job's body has moved
  // into the component already. A repeated report of the job finds no data and writes nothing.
  void ReleaseWritten(TDownloadItem* Item) {
    if (Item == FGet.FileDownloader() || Item->State() != DS_PROCESSED || Item->dwError() != 0 ||
        Item->LocalURL().empty() || Item->DataSize() == 0)
      return;
    FDelivered[Item] = Item->DataSize();
    Item->ResetData();
  }
  void OnProcessed(fw::TObject*) { FDone = true; }
  void OnGetFileName(TWebHTTPGet*, TDownloadItem* Item, fw::String& FileName) {
    if (FJobSet.count(Item)) FileName = FNames.Claim(Item, FileName);
  }

  void Wait() {
    bool stopping = false;
    uint32_t stoppedAt = 0;
    while (!FDone) {
      if (InterruptRequested() && !stopping) {
        stopping = true;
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
    if (InterruptRequested()) {
      FReporter.Line("webget: interrupted");
      return InterruptExitStatus();
    }
    bool failed = false;
    for (TDownloadItem* job : FJobs) {
      if (job->State() != DS_PROCESSED || job->dwError() != 0) {
        FReporter.Failure(&FGet, job);
        failed = true;
      } else if (!ResultWritten(job)) {
        FReporter.Line("webget: " + fw::ToUtf8(job->URL()) + ": the result could not be written" +
                       (job->LocalURL().empty() ? std::string()
                                                : " to '" + fw::ToUtf8(job->LocalURL()) + "'"));
        failed = true;
      }
    }
    return failed ? kWebGetExitFailed : JudgeRequisites();
  }

  // Every URL arrived; the requisites of their pages that did not are counted and named in one
  // closing line, printed even when quiet.
  int JudgeRequisites() {
    TDownloads* queue = FGet.Downloader();
    int requisites = 0;
    std::string failed;
    int failures = 0;
    queue->ForEachItem([&](TDownloadItem* item) {
      if (item->Tag() >= 0 || FJobSet.count(item)) return;
      ++requisites;
      if (item->State() != DS_PROCESSED || item->dwError() != 0) {
        failed += " " + fw::ToUtf8(item->URL());
        ++failures;
      }
    });
    if (failures == 0) return kWebGetExitOk;
    FReporter.Line("webget: " + std::to_string(failures) + " of " + std::to_string(requisites) +
                   " requisites failed:" + failed);
    return kWebGetExitRequisites;
  }

  // A completed job with data must have left its file; anything else is a write that failed
  // without a word from the component. A job that names its file is judged by the file alone:
  // the main job's data would be read back from it whole, however large.
  bool ResultWritten(TDownloadItem* job) {
    if (FOptions.CheckOnly) return true;
    std::error_code ec;
    if (!job->LocalURL().empty()) return std::filesystem::is_regular_file(fw::ToPath(job->LocalURL()), ec);
    const auto delivered = FDelivered.find(job);
    const int64_t size = job == FGet.FileDownloader() ? FGet.Data()->Size()
                         : delivered != FDelivered.end() ? delivered->second
                                                         : job->DataSize();
    return size <= 0;
  }

  // Where the results of the URLs asked for went, for the closing line on a terminal.
  void ReportSaved() {
    if (FOptions.CheckOnly) return;
    std::vector<std::string> files;
    for (TDownloadItem* job : FJobs)
      if (!job->LocalURL().empty()) files.push_back(fw::ToUtf8(job->LocalURL()));
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::absolute(fw::ToPath(FOptions.DownloadDir), ec);
    FReporter.Saved(files, fw::ToUtf8(fw::FromPath(dir)));
  }

  // The component's check of a whole result before its rename: a URL asked for must match the
  // digest and the signature given; a refused result leaves nothing behind and its job fails with
  // the reason, which the failure line names.
  bool CheckBeforeRename(TWebHTTPGet*, TDownloadItem* job, const fw::String& file, fw::String& why) {
    if (FOptions.CheckOnly || (FOptions.Sha256.empty() && FOptions.SignatureKey.empty())) return true;
    if (FJobSet.find(job) == FJobSet.end()) return true;
    const std::string path = fw::ToPath(file).string();
    std::string problem;
    if (!FOptions.Sha256.empty()) {
      const std::string digest = FileSha256Hex(path);
      if (digest != FOptions.Sha256) problem = "its SHA-256 digest is " + (digest.empty() ? "unreadable" : digest);
    }
    if (problem.empty() && !FOptions.SignatureKey.empty()) problem = SignatureProblem(job, path);
    if (problem.empty()) return true;
    why = fw::FromUtf8(problem + "; nothing was kept");
    return false;
  }

  // Fetches URL.minisig with the run's connection settings and checks the file against it; empty
  // when it verifies, else why not.
  std::string SignatureProblem(TDownloadItem* job, const std::string& path) {
    TSignerKey key;
    std::string why;
    if (!ParseSignerKey(FOptions.SignatureKey, key, why)) return why;
    const fw::String url = job->URL() + u".minisig";
    TWebHTTPGet get(nullptr);
    get.InternetOptions()->Assign(FGet.InternetOptions());
    get.SetDownloadDir(u"");
    get.SetURL(url);
    try {
      get.Process(false, false);
    } catch (const std::exception&) {
      return "its signature could not be fetched";
    }
    const TDownloadItem* sigJob = get.FileDownloader();
    if (sigJob == nullptr || sigJob->State() != DS_PROCESSED || sigJob->dwError() != 0 || get.Data()->Size() <= 0)
      return "its signature " + fw::ToUtf8(url) + " could not be fetched";
    const std::string text(reinterpret_cast<const char*>(get.Data()->Memory()),
                           static_cast<std::size_t>(get.Data()->Size()));
    TDetachedSignature signature;
    if (!ParseDetachedSignature(text, signature, why)) return "its signature is not valid: " + why;
    const TSignatureCheck check = VerifyDetachedFile(key, signature, path);
    return check == TSignatureCheck::Valid ? std::string() : SignatureCheckText(check);
  }

  const TWebGetOptions& FOptions;
  const TWebGetConsole& FConsole;
  TWebGetReporter FReporter;
  TWebHTTPGet FGet;
  std::vector<TDownloadItem*> FJobs;
  std::unordered_set<const TDownloadItem*> FJobSet;
  TWebGetNames FNames;
  // The sizes of the bodies released once written.
  std::unordered_map<const TDownloadItem*, int64_t> FDelivered;
  bool FDone = false;
};

}  // namespace

int RunWebGet(const TWebGetOptions& Options, const TWebGetConsole& Console) {
  TWebGetRun run(Options, Console);
  return run.Run();
}

}  // namespace kal
