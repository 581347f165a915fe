// One download job: what to fetch and how (address, verb, body, headers, cookies, credentials,
// byte range, connection options, content-type filters) and what came back (state, progress,
// error code and text, sizes, content type, final address, modification date, received cookies
// and the data itself).
//
// Items live in a download queue (TDownloads, transfer/Downloads.h), which prepares them when a
// run starts and hands them to its worker threads; a worker runs Process, the transfer. The item
// calls back into its queue only through these members of TDownloads:
//   void NotifyProgress(TDownloadItem* Item, bool CheckOverhead);
//       reports the item to the queue's progress handler on the main thread and waits for it;
//       with CheckOverhead true the report is dropped while an earlier one is still waiting.
//   void AddTransferred(uint32_t Milliseconds, int64_t Bytes);
//       rate accounting: milliseconds since the item's previous block, bytes of this block.
//   void ScheduleDelete(TDownloadItem* Item);
//       removes and frees the item later, after its run (FreeOnProcessed).
//   bool Reload() const;
//       default for the Reload of items created in the queue.
//   const TDownloadLogEvent& OnLog() const;
//       the handler that Log calls.
// Without a queue (an item created with a null collection, or in a collection of another kind)
// the item sends no notification, does no rate accounting and cannot free itself.
//
// Threads. Process runs on one worker thread; the main thread reads State, Progress, DataSize and
// the texts for display, and the driver's handlers (run on the main thread while the worker waits
// for them) read and write item fields. State, Progress, DataSize and Terminated are atomic, so a
// display reading them mid-run sees a value from just before or just after an update. The error
// text is guarded by its own lock because it may be read while the transfer records a failure.
// Terminate and Terminated = true may come from any thread while Process runs; the handle fields
// are exchanged atomically, so each handle is closed exactly once whichever side gets there first.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "framework/Collection.h"
#include "framework/DateTime.h"
#include "framework/Method.h"
#include "framework/Stream.h"
#include "framework/StringList.h"
#include "platform/internet/InternetClient.h"
#include "transfer/Cookies.h"
#include "transfer/ErrorText.h"
#include "transfer/HttpDate.h"
#include "transfer/InternetOptions.h"
#include "transfer/URLSupp.h"

namespace kal {

enum TDownloadState : uint8_t {
  DS_NONE = 0,        // created or prepared, not yet run
  DS_PROCESSING = 1,  // the transfer is running
  DS_PROCESSED = 2,   // the transfer ended without error state
  DS_ERROR = 3,       // the transfer or a caller marked the item failed
  DS_PREPARED = 4,    // declared only; nothing enters it
};

enum TIVerb : uint8_t { IV_GET = 0, IV_POST = 1 };

class TDownloadItem;
class TDownloads;

// The queue's handler types; they are declared here because they carry the item.
using TDownloadProgress = fw::TMethod<void(TDownloadItem* Sender)>;
using TDownloadLogEvent =
    fw::TMethod<void(TDownloadItem* Sender, int32_t iEvent, const fw::String& szDescription,
                     const fw::String& szData)>;

// A request body. Text is sent as 8-bit text in the system code page (an AnsiString as it is, a
// String converted); bytes are sent as they are. Any other kind (empty, a number) sends no body.
using TPostData = std::variant<std::monostate, fw::AnsiString, fw::String, std::vector<uint8_t>,
                               int64_t>;

// The bytes a body value sends; empty for kinds that send none.
fw::AnsiString PostDataBytes(const TPostData& Value);

// The values of a response header, every occurrence in order (at most `Most`), each read whole
// however long. A level that names no single header (the status, the raw block) gives one value.
std::vector<fw::AnsiString> ResponseHeaderValues(platform::TInternetClient& Client,
                                                 platform::HINTERNET Request, uint32_t Level,
                                                 size_t Most);

// Reads a Content-Range value "bytes FIRST-LAST/TOTAL" (TOTAL may be "*", giving -1). False
// for anything else, a range whose last byte lies before its first, or a total it exceeds.
bool ParseContentRange(std::string_view Value, int64_t& First, int64_t& Last, int64_t& Total);

// The value of the first header line of that name (case aside), or empty.
fw::String HeaderValueOf(const fw::String& Headers, std::u16string_view Name);

// The header lines with a line "Name: Value" in place of any line of that name.
fw::String WithHeader(const fw::String& Headers, std::u16string_view Name, const fw::String& Value);

// The Range header line that a request with this range carries.
fw::AnsiString RangeHeaderLine(int64_t RangeStart, int64_t RangeEnd);

// What the last HTTP response announced about its body, in 64 bits (DataSize holds 32): the
// length from Content-Length, the byte range of a 206 answer and the version's validators. -1
// stands for "not announced".
struct TResponseBody {
  int64_t ContentLength = -1;
  int64_t RangeFirst = -1;
  int64_t RangeLast = -1;
  int64_t RangeTotal = -1;
  fw::String ETag;
  fw::String LastModified;
  // What a Retry-After header asked for, in seconds; -1 without one.
  int32_t RetryAfterSeconds = -1;
  // The bytes this response's body must have to be whole, or -1 when it did not say.
  int64_t ExpectedBytes() const {
    return RangeFirst >= 0 ? RangeLast - RangeFirst + 1 : ContentLength;
  }
};

class TDownloadItem : public fw::TCollectionItem {
 public:
  // Joins Collection; Reload starts as the queue's Reload when Collection is a TDownloads.
  explicit TDownloadItem(fw::TCollection* Collection);
  ~TDownloadItem() override;

  // Copies the request fields of another item (see the source for the exact list); any other
  // source raises EConvertError. The user object is not copied: each item frees only the
  // object it was given, so a copy never frees its source's object a second time.
  void Assign(fw::TPersistent* Source) override;

  // Readies the item for a new run without closing anything the last run left behind.
  void Prepare();
  // The transfer. Does nothing unless State is DS_NONE; always leaves DS_PROCESSED or DS_ERROR.
  void Process();
  // Stops a running transfer from any thread: sets Terminated and closes the connection and root
  // handles so that a blocked call returns at once. Does nothing unless State is DS_PROCESSING,
  // except between two tries of a run (the last one's failure showing): there it ends the run with
  // that failure, without another try.
  void Terminate();
  // Drops the received data (the driver calls it once it has taken the data).
  void ResetData();
  // Marks the item failed with a caller's code and text, in any state.
  void SetError(int32_t iError, const fw::String& ErrorString);
  // Hands an event to the queue's OnLog handler on the calling thread, when there is one.
  void Log(int32_t iEvent, const fw::String& szDescription, const fw::String& szData);
  // Whether the received data begins with Str, one byte per character (see the source).
  bool BufferStartedWith(const fw::String& Str, bool CheckCase);

  // The owning queue, or null.
  TDownloads* Downloads() const;

  // ---- properties
  const fw::String& URL() const { return FURL; }
  void SetURL(const fw::String& v) { FURL = v; }
  uint32_t dwError() const { return FError.load(); }
  void SetdwError(uint32_t v) { FError = v; }
  int32_t Progress() const { return FProgress.load(); }
  void SetProgress(int32_t v) { FProgress = v; }
  fw::String ErrorString() const;
  void SetErrorString(const fw::String& v);
  TDownloadState State() const { return FState.load(); }
  uint32_t DataSize() const { return FDataSize.load(); }
  const fw::String& ResultType() const { return FResultType; }
  void SetResultType(const fw::String& v) { FResultType = v; }
  const fw::String& ActualType() const { return FActualType; }
  void SetActualType(const fw::String& v) { FActualType = v; }
  int32_t Tag() const { return FTag; }
  void SetTag(int32_t v) { FTag = v; }
  const fw::String& StringData() const { return FStringData; }
  void SetStringData(const fw::String& v) { FStringData = v; }
  fw::TObject* UserData() const { return FUserData; }
  void SetUserData(fw::TObject* v) { FUserData = v; }
  const TPostData& PostData() const { return FPostData; }
  void SetPostData(const TPostData& v) { FPostData = v; }
  const fw::String& Headers() const { return FHeaders; }
  void SetHeaders(const fw::String& v) { FHeaders = v; }
  TIVerb Verb() const { return FVerb; }
  void SetVerb(TIVerb v) { FVerb = v; }
  const fw::String& UserName() const { return FUserName; }
  void SetUserName(const fw::String& v) { FUserName = v; }
  const fw::String& UserPassword() const { return FUserPassword; }
  void SetUserPassword(const fw::String& v) { FUserPassword = v; }
  bool CheckOnly() const { return FCheckOnly; }
  void SetCheckOnly(bool v) { FCheckOnly = v; }
  bool Ready() const { return FReady.load(); }
  void SetReady(bool v) { FReady = v; }
  TInternetOptions* InternetOptions() const { return FInternetOptions.get(); }
  // Copies the contents of v; the item keeps its own options.
  void SetInternetOptions(TInternetOptions* v);
  // The caption, or URL while the caption is empty.
  const fw::String& Caption() const { return FCaption.empty() ? FURL : FCaption; }
  void SetCaption(const fw::String& v) { FCaption = v; }
  bool Reload() const { return FReload; }
  void SetReload(bool v) { FReload = v; }
  fw::TDateTime LastModified() const { return FLastModified; }
  fw::TStringList* ExcludedTypes() const { return FExcludedTypes.get(); }
  void SetExcludedTypes(fw::TStrings* v);
  TCookiesList* SetCookies() const { return FSetCookies.get(); }
  void SetSetCookies(fw::TStrings* v);
  TCookiesList* GetCookies() const { return FGetCookies.get(); }
  void SetGetCookies(fw::TStrings* v);
  const fw::String& LocalURL() const { return FLocalURL; }
  void SetLocalURL(const fw::String& v) { FLocalURL = v; }
  fw::TObject* UserObject() const { return FUserObject; }
  // Takes ownership of v and frees the object held before (unless it is v itself).
  void SetUserObject(fw::TObject* v);
  const fw::String& Referer() const { return FReferer; }
  void SetReferer(const fw::String& v) { FReferer = v; }
  bool FreeOnProcessed() const { return FFreeOnProcessed; }
  void SetFreeOnProcessed(bool v) { FFreeOnProcessed = v; }
  const fw::String& ActualURL() const { return FActualURL; }
  void SetActualURL(const fw::String& v) { FActualURL = v; }
  bool DeleteExCookies() const { return FDeleteExCookies; }
  void SetDeleteExCookies(bool v) { FDeleteExCookies = v; }
  bool HeaderLoaded() const { return FHeaderLoaded.load(); }
  void SetHeaderLoaded(bool v) { FHeaderLoaded = v; }
  bool NoRedirect() const { return FNoRedirect; }
  void SetNoRedirect(bool v) { FNoRedirect = v; }
  int64_t RangeStart() const { return FRangeStart; }
  void SetRangeStart(int64_t v) { FRangeStart = v; }
  int64_t RangeEnd() const { return FRangeEnd; }
  void SetRangeEnd(int64_t v) { FRangeEnd = v; }

  // The body facts of the last HTTP response, and the body bytes the last run received.
  const TResponseBody& ResponseBody() const { return FResponseBody; }
  uint64_t BytesReceived() const { return FBytesReceived.load(); }

  // How many milliseconds stand for one second of the retry back-off (suites shorten it).
  static void SetRetrySecondForTesting(int32_t Milliseconds);

  // "Idle", "<n>%", "Completed", the error text, or empty, by state.
  fw::String ProgressString() const;
  // "Idle", "Processing", "Completed", "Error", or empty, by state.
  fw::String StatusString() const;

  // ---- public fields
  // Root and connection handles of the running transfer; null outside Process. Whoever closes
  // one takes it out with exchange(nullptr) first.
  std::atomic<platform::HINTERNET> hInet{nullptr};
  std::atomic<platform::HINTERNET> hSession{nullptr};
  // Received data, unless PersistStream is set.
  std::unique_ptr<fw::TMemoryStream> DataStream;
  // When set, received data is written here from position 0 instead; not owned.
  fw::TStream* PersistStream = nullptr;
  // HTTP status of the last response.
  int32_t iStatusCode = 0;
  // Stop request; callers may set it directly, from any thread.
  std::atomic<bool> Terminated{false};

 private:
  friend class TDownloads;

  // Process stages (DownloadItemTransfer.cpp and DownloadItemBody.cpp).
  void RunTransfer();
  // The connection to the URL's host for the HTTP or FTP route, kept in hSession so that
  // Terminate can close it; none when the item is already stopped.
  platform::HINTERNET ConnectSession(platform::HINTERNET Root, const TCrackedURL& Parts,
                                     uint32_t Service);
  platform::HINTERNET OpenHttpRequest(platform::HINTERNET Root, const TCrackedURL& Parts,
                                      const fw::AnsiString& Path);
  platform::HINTERNET OpenFtpFile(platform::HINTERNET Root, const TCrackedURL& Parts,
                                  const fw::AnsiString& Path, int32_t& ExpectedSize);
  void AnalyseHttpResponse(platform::HINTERNET Request, int32_t& ExpectedSize);
  void AnalyseLocalFile(const fw::String& Path, int32_t& ExpectedSize);
  // Reads ResponseBody from the response and fails the item when the answer cannot be trusted
  // (DownloadItemResponse.cpp).
  void ReadResponseBody(platform::HINTERNET Request);
  // Fails the item when an HTTP body ended before its announced length.
  void CheckBodyComplete();
  // Retries (DownloadItemResponse.cpp): whether the failure is one another try may cure (a
  // refused or cut connection, a time-out, 429 or a passing server error); the back-off wait
  // (1, 2, 4 ... s, or Retry-After, at most 60 s), false when a stop ended it; and the set-up of
  // the next attempt, which continues a file at its end for the same version only.
  bool FailedTransiently() const;
  // False when a stop came (Terminated, or a Terminate call since the run's count StopsAtStart).
  bool WaitBeforeRetry(int32_t Attempt, uint64_t StopsAtStart);
  void PrepareRetry();
  void ReceiveBody(platform::HINTERNET Request, int32_t ExpectedSize);
  void CaptureError();
  void RecordException(const fw::String& Message);
  // Fails the item with one of its own codes and that code's text.
  void RecordItemError(TItemError Code);
  // Clears the thread's last error, then makes the client call unless the item is stopped; a
  // skipped call gives the empty result (a null handle, false).
  template <typename Call>
  auto UnlessStopped(Call call) -> decltype(call());
  void CloseConnectionHandles();
  void Complete();
  void SetState(TDownloadState v) { FState = v; }

  // Queue calls; each does nothing without a queue.
  void QueueNotifyProgress(bool CheckOverhead);
  void QueueAddTransferred(uint32_t Milliseconds, int64_t Bytes);
  void QueueScheduleDelete();

  fw::String FURL;
  std::atomic<uint32_t> FError{0};
  std::atomic<int32_t> FProgress{0};
  fw::String FErrorString;
  std::atomic<TDownloadState> FState{DS_NONE};
  std::atomic<uint32_t> FDataSize{0};
  fw::String FResultType;
  fw::String FActualType;
  int32_t FTag = 0;
  fw::String FStringData;
  fw::TObject* FUserData = nullptr;
  TPostData FPostData;
  fw::String FHeaders;
  TIVerb FVerb = IV_GET;
  fw::String FUserName;
  fw::String FUserPassword;
  bool FCheckOnly = false;
  std::atomic<bool> FReady{false};
  std::unique_ptr<TInternetOptions> FInternetOptions;
  fw::String FCaption;
  bool FReload = false;
  fw::TDateTime FLastModified = 0;
  std::unique_ptr<fw::TStringList> FExcludedTypes;
  std::unique_ptr<TCookiesList> FSetCookies;
  std::unique_ptr<TCookiesList> FGetCookies;
  fw::String FLocalURL;
  fw::TObject* FUserObject = nullptr;
  fw::String FReferer;
  bool FFreeOnProcessed = false;
  fw::String FActualURL;
  bool FDeleteExCookies = true;
  std::atomic<bool> FHeaderLoaded{false};
  bool FNoRedirect = false;
  int64_t FRangeStart = 0;
  int64_t FRangeEnd = 0;

  TResponseBody FResponseBody;
  // The range start and If-Range of a retry that continues an earlier attempt; -1 and empty
  // otherwise.
  int64_t FAttemptStart = -1;
  fw::String FAttemptIfRange;
  std::mutex FRetryLock;
  std::condition_variable FRetryWake;
  // Every call of Terminate, counted under FRetryLock: a run compares it with its count at the
  // start, since a stop while a failed try shows DS_ERROR does not set Terminated.
  std::atomic<uint64_t> FStopCalls{0};
  std::atomic<uint64_t> FBytesReceived{0};

  // Guards FErrorString, which a display may read while the worker records a failure.
  mutable std::mutex FErrorLock;

  // The queue's own marks, under its collection lock: an item appended during a run is withheld
  // from the workers until the thread that appended it has filled it in.
  bool FWithheld = false;
  std::thread::id FAppendedBy;
};

}  // namespace kal
