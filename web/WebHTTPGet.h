// The web download component: fetches one URL through its own download queue and, for pages,
// the images, frames, style sheets and scripts they refer to; writes every result into
// DownloadDir and finally rewrites the saved pages so that they point at the local copies.
//
// Settings come from the properties below or, when a web configuration is linked, from that
// configuration at the start of every fill. A run happens in one of three modes (Process): fill
// only, synchronous on the calling thread, or asynchronous on the queue's background thread.
//
// Threads. The component lives on the main thread. Its two queue hooks (DoItemProgress,
// DoQueueProcessed) and the events they raise always run there: the queue hands its
// notifications to the main thread and waits for them, and a synchronous run calls the hooks
// itself once the queue has stopped. Stop may be called at any time from the main thread.
//
// Results are written byte for byte as received; only pages go through the text round trip
// that their analysis needs. A result bound for the download directory streams into a part file
// beside its final name as it arrives and is renamed into place only when it is whole
// (transfer/ResultFile.h); a run without a download directory keeps its results in memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "framework/DateTime.h"
#include "framework/Method.h"
#include "framework/Persistent.h"
#include "framework/Stream.h"
#include "framework/StringList.h"
#include "transfer/DownloadItem.h"
#include "transfer/Downloads.h"
#include "transfer/ErrorText.h"
#include "transfer/InternetOptions.h"
#include "transfer/ResultFile.h"
#include "web/bases/MasterWebComponent.h"

namespace kal {

class THTMLObject;
class THTMLLink;
class TWebHTTPGet;
class TWebConfig;
class TWebDownload;

using TOnWebProgress = fw::TMethod<void(TWebHTTPGet* Sender, TDownloadItem* Item)>;
using TOnWebGetFileName =
    fw::TMethod<void(TWebHTTPGet* Sender, TDownloadItem* Item, fw::String& FileName)>;
// Called for every whole result on its part file, just before it is renamed into place; false
// refuses it: the part file goes, nothing appears under the final name, and the job fails with
// the reason given in Why (a signature that does not verify, a web page where a program was
// expected).
using TOnWebCheckResult = fw::TMethod<bool(TWebHTTPGet* Sender, TDownloadItem* Item,
                                           const fw::String& FileName, fw::String& Why)>;
using TOnCustomizeForm = fw::TMethod<void(TWebHTTPGet* Sender, TWebDownload* WebDownload)>;

// Error codes that the component's limits record on a job (the item's own code table).
inline constexpr int32_t kWebErrorSizeLimit = ieSizeLimit;
inline constexpr int32_t kWebErrorTooOld = ieTooOld;
// A result arrived but its file could not be written; no saved page points at it.
inline constexpr int32_t kWebErrorNotWritten = 10;
// A whole result that the component's OnCheckResult refused; its reason is the text.
inline constexpr int32_t kWebErrorRefused = 11;

// What a run fetches besides the main URL and which limits it applies.
class TDownloadParams : public fw::TPersistent {
 public:
  TDownloadParams() = default;

  // From another TDownloadParams: CheckOnly, LoadImages, SizeLimit and Older only; LoadScripts and
  // LoadCssFiles keep their values. Any other source raises the framework's assignment error.
  void Assign(fw::TPersistent* Source) override;

  // Jobs fetch headers only and no files are written.
  bool CheckOnly() const { return FCheckOnly; }
  void SetCheckOnly(bool v) { FCheckOnly = v; }
  bool LoadImages() const { return FLoadImages; }
  void SetLoadImages(bool v) { FLoadImages = v; }
  bool LoadScripts() const { return FLoadScripts; }
  void SetLoadScripts(bool v) { FLoadScripts = v; }
  bool LoadCssFiles() const { return FLoadCssFiles; }
  void SetLoadCssFiles(bool v) { FLoadCssFiles = v; }
  // Bytes; 0 = no limit.
  uint32_t SizeLimit() const { return FSizeLimit; }
  void SetSizeLimit(uint32_t v) { FSizeLimit = v; }
  // An age in days; 0 = no limit.
  fw::TDateTime Older() const { return FOlder; }
  void SetOlder(fw::TDateTime v) { FOlder = v; }

 private:
  bool FCheckOnly = false;
  bool FLoadImages = false;
  uint32_t FSizeLimit = 0;
  fw::TDateTime FOlder = 0;
  bool FLoadScripts = false;
  bool FLoadCssFiles = false;
};

class TWebHTTPGet : public TMasterWebComponent {
 public:
  explicit TWebHTTPGet(fw::TComponent* AOwner);
  ~TWebHTTPGet() override;

  // Copies the linked configuration's request settings and options into this component's fields
  // (without handing anything back to the configuration). Nothing happens when none is linked.
  void UpdateFromConfig() override;

  // Fills the queue (unless a run is in progress) and, unless bFillOnly, runs it: on this thread
  // when bAsync is false (returning the queue's result), else on the queue's background thread.
  bool Process(bool bFillOnly, bool bAsync);
  // Runs the download in the modal download window (ui/download/WebDownloadForm.h), which starts
  // the queue with one worker and closes itself when it has finished. True unless the user
  // cancelled; a run whose jobs failed is still true (see Error or the result file). Raises
  // EInvalidOperation when no window backend is installed.
  bool InteractiveProcess();
  // Asks every running job to stop; a page analysis under way ends early too.
  void Stop();
  // Asked now and then while a page is analysed (a long page takes a while on the main thread);
  // answering true stops the run as Stop does. A console tool passes its interrupt check here.
  void SetStopCheck(std::function<bool()> Check) { FStopCheck = std::move(Check); }

  // The queue's hooks; the download window calls them from its own handlers.
  void DoItemProgress(TDownloadItem* Sender);
  void DoQueueProcessed(TDownloads* Sender);

  // ---- read-only
  TDownloads* Downloader() const { return FDownloads.get(); }
  TDownloadItem* FileDownloader() const { return FFileDownloader; }
  TDownloadState State() const;
  // The main result's bytes: from memory, or read from the saved file when the result went to
  // disk as it arrived.
  fw::TMemoryStream* Data() const;
  // Data read from its start as text, with one character of code 0 appended when not empty.
  fw::String DataAsString() const;
  // The mean of all jobs' progress in percent; 0 without jobs.
  int32_t Progress() const;
  fw::String ProgressString() const;
  int32_t Error() const;
  fw::String ErrorString() const;

  // ---- published
  fw::TStringList* AcceptTypes() const { return FAcceptTypes.get(); }
  void SetAcceptTypes(fw::TStrings* Value);
  const fw::String& URL() const { return FURL; }
  void SetURL(const fw::String& Value);
  const fw::String& Caption() const { return FCaption; }
  void SetCaption(const fw::String& Value) { FCaption = Value; }
  const fw::String& UserName() const { return FUserName; }
  void SetUserName(const fw::String& Value);
  const fw::String& Password() const { return FPassword; }
  void SetPassword(const fw::String& Value);
  const fw::String& Referer() const { return FReferer; }
  void SetReferer(const fw::String& Value);
  fw::TStringList* PostParams() const { return FPostParams.get(); }
  void SetPostParams(fw::TStrings* Value);
  const fw::String& DownloadDir() const { return FDownloadDir; }
  void SetDownloadDir(const fw::String& Value) { FDownloadDir = Value; }
  const fw::String& DestinationName() const { return FDestinationName; }
  void SetDestinationName(const fw::String& Value) { FDestinationName = Value; }
  TDownloadParams* DownloadParams() const { return FDownloadParams.get(); }
  void SetDownloadParams(TDownloadParams* Value) { FDownloadParams->Assign(Value); }
  const TOnWebProgress& OnProgress() const { return FOnProgress; }
  void SetOnProgress(const TOnWebProgress& Value) { FOnProgress = Value; }
  const fw::TNotifyEvent& OnProcessed() const { return FOnProcessed; }
  void SetOnProcessed(const fw::TNotifyEvent& Value) { FOnProcessed = Value; }
  const TOnWebGetFileName& OnGetFileName() const { return FOnGetFileName; }
  void SetOnGetFileName(const TOnWebGetFileName& Value) { FOnGetFileName = Value; }
  const TOnWebCheckResult& OnCheckResult() const { return FOnCheckResult; }
  void SetOnCheckResult(const TOnWebCheckResult& Value) { FOnCheckResult = Value; }
  const TOnCustomizeForm& OnCustomizeForm() const { return FOnCustomizeForm; }
  void SetOnCustomizeForm(const TOnCustomizeForm& Value) { FOnCustomizeForm = Value; }
  TInternetOptions* InternetOptions() const { return FDownloads->InternetOptions(); }
  void SetInternetOptions(TInternetOptions* Value) { FDownloads->SetInternetOptions(Value); }
  TWebConfig* WebConfig() const { return FWebConfig; }
  void SetWebConfig(TWebConfig* Value);
  int64_t RangeStart() const { return FRangeStart; }
  void SetRangeStart(int64_t Value) { FRangeStart = Value; }
  int64_t RangeEnd() const { return FRangeEnd; }
  void SetRangeEnd(int64_t Value) { FRangeEnd = Value; }
  bool Resume() const { return FResume; }
  void SetResume(bool Value) { FResume = Value; }

 protected:
  void Loaded() override;
  void Notification(fw::TComponent* AComponent, fw::TOperation Operation) override;

 private:
  // A result on its way to the download directory: its writer and whether it is a page.
  struct TPendingResult {
    std::unique_ptr<TResultFile> File;
    bool IsPage = false;
  };

  // The steps of DoItemProgress.
  void CheckLimits(TDownloadItem* Item);
  // At the header: the result's target is fixed and its body streams into the part file.
  void PrepareResult(TDownloadItem* Item);
  // Whether this run writes results into a download directory at all.
  bool WritesResults() const;
  // The full file name a job's result gets, the page extension and the run's unique name
  // included.
  fw::String ResultFileName(TDownloadItem* Item, bool IsPage);
  // Opens the result's part file at the byte where the job's answer starts (the directory made
  // first); false after failing the job with the reason.
  bool BeginResult(TDownloadItem* Item, TResultFile& File);
  // Ends a result that will not be handed over; its part file stays when a later run may
  // continue it.
  void DropResult(TDownloadItem* Item, bool KeepForResume);
  void WriteResult(TDownloadItem* Item);
  void TakeMainData(TDownloadItem* Item);
  // Queues the resources of an analysed page (or style sheet) found at PageURL; true when at
  // least one job was added. Every reference is recorded in the run's index by address.
  bool QueueLinkedFiles(THTMLObject* Page, const fw::String& PageURL);
  // A name no other address of this run has (see docs/web.md), for the name ResultName gave.
  fw::String UniqueName(TDownloadItem* Item, const fw::String& Name);
  void ResetRunIndex();
  // Records that Job fetches URL, unless another job already does.
  void AddAddress(TDownloadItem* Job, const fw::String& URL);
  // Points every reference to the job's addresses at its saved file.
  void MarkResultLocal(TDownloadItem* Item, const fw::String& FileName);
  void ResultNotWritten(TDownloadItem* Item, const fw::String& FileName,
                        const fw::String& Why = fw::String());
  bool AnalysisStopRequested() const;
  // The directory results are written into, absolute and ending with the path delimiter.
  fw::String ResultDirectory() const;
  // The file name a job's result gets inside the result directory (before the page extension).
  fw::String ResultName(TDownloadItem* Item);
  void InstallHooks();
  void RemoveHooks();

  std::unique_ptr<TDownloads> FDownloads;
  TDownloadItem* FFileDownloader = nullptr;
  TWebConfig* FWebConfig = nullptr;
  fw::String FPassword;
  fw::String FReferer;
  std::unique_ptr<fw::TStringList> FAcceptTypes;
  fw::String FUserName;
  fw::String FURL;
  std::unique_ptr<fw::TMemoryStream> FData;
  // The main result's file when its bytes went to disk; Data reads it on first use.
  fw::String FDataFile;
  mutable bool FDataLoaded = false;
  std::map<TDownloadItem*, TPendingResult> FResults;
  TOnWebProgress FOnProgress;
  fw::TNotifyEvent FOnProcessed;
  std::unique_ptr<fw::TStringList> FPostParams;
  std::unique_ptr<TDownloadParams> FDownloadParams;
  fw::String FDownloadDir;
  fw::String FCaption;
  TOnCustomizeForm FOnCustomizeForm;
  TOnWebCheckResult FOnCheckResult;
  TOnWebGetFileName FOnGetFileName;
  fw::String FDestinationName;
  int64_t FRangeStart = 0;
  int64_t FRangeEnd = 0;
  bool FResume = false;

  // The run's index by address: the job that fetches an address, the file it was saved under
  // and every reference to it, so that each address is fetched once per run and every
  // reference points at its one copy. Cleared by each fill.
  struct TRunAddress {
    TDownloadItem* Job = nullptr;
    std::vector<THTMLLink*> Links;
    fw::String LocalFile;
  };
  std::unordered_map<fw::String, TRunAddress> FAddresses;
  std::unordered_map<const TDownloadItem*, std::vector<fw::String>> FJobAddresses;
  // Names given in this run (folded) and the address each belongs to; each job's name.
  std::unordered_map<fw::String, fw::String> FNameOwners;
  std::unordered_map<const TDownloadItem*, fw::String> FJobNames;
  std::function<bool()> FStopCheck;
  std::atomic<bool> FStopRequested{false};
};

}  // namespace kal
