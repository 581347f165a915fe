// The download item's fields, small operations, state texts and its calls into the queue. The
// transfer itself is in DownloadItemTransfer.cpp and DownloadItemBody.cpp.
#include "transfer/DownloadItem.h"

#include "framework/Exceptions.h"
#include "resources/StringTable.h"
#include "support/Strings.h"

#include "transfer/Downloads.h"

namespace kal {

using fw::String;

TDownloadItem::TDownloadItem(fw::TCollection* Collection)
    : fw::TCollectionItem(Collection),
      DataStream(std::make_unique<fw::TMemoryStream>()),
      FInternetOptions(std::make_unique<TInternetOptions>()),
      FExcludedTypes(std::make_unique<fw::TStringList>()),
      FSetCookies(std::make_unique<TCookiesList>()),
      FGetCookies(std::make_unique<TCookiesList>()) {
  if (auto* queue = dynamic_cast<TDownloads*>(Collection)) FReload = queue->Reload();
}

TDownloadItem::~TDownloadItem() {
  // The owned objects go with their unique pointers; the user object is owned by hand because
  // callers hand it over as a plain pointer.
  delete FUserObject;
  FUserObject = nullptr;
}

TDownloads* TDownloadItem::Downloads() const {
  return dynamic_cast<TDownloads*>(Collection());
}

void TDownloadItem::QueueNotifyProgress(bool CheckOverhead) {
  if (auto* queue = Downloads()) queue->NotifyProgress(this, CheckOverhead);
}

void TDownloadItem::QueueAddTransferred(uint32_t Milliseconds, int64_t Bytes) {
  if (auto* queue = Downloads()) queue->AddTransferred(Milliseconds, Bytes);
}

void TDownloadItem::QueueScheduleDelete() {
  if (auto* queue = Downloads()) queue->ScheduleDelete(this);
}

void TDownloadItem::Log(int32_t iEvent, const String& szDescription, const String& szData) {
  if (auto* queue = Downloads()) {
    if (const TDownloadLogEvent& handler = queue->OnLog()) handler(this, iEvent, szDescription, szData);
  }
}

String TDownloadItem::ErrorString() const {
  std::lock_guard<std::mutex> lock(FErrorLock);
  return FErrorString;
}

void TDownloadItem::SetErrorString(const String& v) {
  std::lock_guard<std::mutex> lock(FErrorLock);
  FErrorString = v;
}

void TDownloadItem::SetInternetOptions(TInternetOptions* v) { FInternetOptions->Assign(v); }
void TDownloadItem::SetExcludedTypes(fw::TStrings* v) { FExcludedTypes->Assign(v); }
void TDownloadItem::SetSetCookies(fw::TStrings* v) { FSetCookies->Assign(v); }
void TDownloadItem::SetGetCookies(fw::TStrings* v) { FGetCookies->Assign(v); }

void TDownloadItem::SetUserObject(fw::TObject* v) {
  if (v == FUserObject) return;
  delete FUserObject;
  FUserObject = v;
}

void TDownloadItem::Prepare() {
  // The handles of an earlier run were closed by that run (or by Terminate); they are only
  // forgotten here, never closed a second time.
  hInet = nullptr;
  hSession = nullptr;
  ResetData();
  Terminated = false;
  FProgress = 0;
  FError = 0;
  SetErrorString(String());
  FActualType.clear();
  SetState(DS_NONE);
}

void TDownloadItem::Terminate() {
  {
    // Under the wait's lock, so that a retry about to wait cannot miss the stop. Counted in any
    // state: between two tries the last one's failure shows, and the stop must still end the run.
    std::lock_guard<std::mutex> lock(FRetryLock);
    ++FStopCalls;
    if (State() != DS_PROCESSING) {
      FRetryWake.notify_all();
      return;
    }
    Terminated = true;
  }
  FRetryWake.notify_all();
  CloseConnectionHandles();
}

void TDownloadItem::CloseConnectionHandles() {
  // Taking each handle out of its field before closing it means that of two threads running
  // this at once, only the one that got the handle closes it.
  auto& client = platform::GetInternetClient();
  if (platform::HINTERNET session = hSession.exchange(nullptr)) client.InternetCloseHandle(session);
  if (platform::HINTERNET root = hInet.exchange(nullptr)) client.InternetCloseHandle(root);
}

void TDownloadItem::ResetData() {
  DataStream->Clear();
  FDataSize = 0;
}

void TDownloadItem::SetError(int32_t iError, const String& ErrorString) {
  SetErrorString(ErrorString);
  FError = static_cast<uint32_t>(iError);
  SetState(DS_ERROR);
}

bool TDownloadItem::BufferStartedWith(const String& Str, bool CheckCase) {
  fw::TStream* stream = PersistStream ? PersistStream : DataStream.get();
  if (!stream) return false;
  if (stream->Size() < static_cast<int64_t>(Str.size())) return false;
  if (Str.empty()) return true;

  fw::AnsiString head(Str.size(), '\0');
  const int64_t saved = stream->Position();
  stream->SetPosition(0);
  const int64_t got = stream->Read(head.data(), static_cast<int64_t>(head.size()));
  stream->SetPosition(saved);
  if (got != static_cast<int64_t>(head.size())) return false;

  // Each byte stands for the character with the same code, as in the 8-bit code page.
  const String start = fw::FromAnsi(head);
  return CheckCase ? start == Str : SameText(start, Str);
}

void TDownloadItem::Assign(fw::TPersistent* Source) {
  auto* source = dynamic_cast<TDownloadItem*>(Source);
  if (!source) {
    fw::TCollectionItem::Assign(Source);
    return;
  }
  SetCaption(source->Caption());
  FResultType = source->FResultType;
  FActualType = source->FActualType;
  FURL = source->FURL;
  FLocalURL = source->FLocalURL;
  FTag = source->FTag;
  FUserData = source->FUserData;
  // The user object stays with the item that was given it, so it is freed exactly once.
  FStringData = source->FStringData;
  FPostData = source->FPostData;
  FHeaders = source->FHeaders;
  FSetCookies->Assign(source->FSetCookies.get());
  FGetCookies->Assign(source->FGetCookies.get());
  FReferer = source->FReferer;
  FVerb = source->FVerb;
  FUserName = source->FUserName;
  FUserPassword = source->FUserPassword;
  FCheckOnly = source->FCheckOnly;
  FReload = source->FReload;
  FNoRedirect = source->FNoRedirect;
  FInternetOptions->Assign(source->FInternetOptions.get());
  FExcludedTypes->Assign(source->FExcludedTypes.get());
  FFreeOnProcessed = source->FFreeOnProcessed;
}

String TDownloadItem::ProgressString() const {
  switch (State()) {
    case DS_NONE:
      return LoadResString(SIdle);
    case DS_PROCESSING:
      return fw::IntToStr(Progress()) + LoadResString(SPercent);
    case DS_PROCESSED:
      return LoadResString(SCompleted);
    case DS_ERROR:
      return ErrorString();
    default:
      return String();
  }
}

String TDownloadItem::StatusString() const {
  switch (State()) {
    case DS_NONE:
      return LoadResString(SIdle);
    case DS_PROCESSING:
      return LoadResString(SProcessing);
    case DS_PROCESSED:
      return LoadResString(SCompleted);
    case DS_ERROR:
      return LoadResString(SError);
    default:
      return String();
  }
}

}  // namespace kal
