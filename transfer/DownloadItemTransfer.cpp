// Process: one download job over the internet client. Connection checks, the session, one of
// three routes by scheme (HTTP and HTTPS, FTP, any other URL through the client's generic open,
// which also serves file: URLs), the analysis of the response, the body (DownloadItemBody.cpp)
// and the recording of the outcome.
//
// Last error. The client leaves a code in the thread's last error only when a call fails, and
// never resets it on success. Every call whose failure is recorded therefore goes through
// UnlessStopped, which clears it first and skips the call once the item is stopped, so that a
// recorded code always belongs to this run's failed call and a stop without one reads as
// "Stopped".
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "framework/Exceptions.h"
#include "platform/internet/InternetUrl.h"
#include "resources/StringTable.h"
#include "support/Strings.h"
#include "transfer/DownloadItem.h"
#include "transfer/ErrorText.h"
#include "transfer/WireURL.h"

namespace kal {

using fw::AnsiString;
using fw::String;
using namespace platform;

namespace {

// The final address is read into a buffer of this size first; a longer one is read again with the
// size the client reports.
constexpr uint32_t kHeaderBufferSize = 1024;
// The server's extended error text is read through a buffer of this many characters.
constexpr uint32_t kResponseInfoSize = 256;

// The first value of a response header; empty when it is absent.
String QueryHeader(TInternetClient& client, HINTERNET request, uint32_t level) {
  const std::vector<AnsiString> values = ResponseHeaderValues(client, request, level, 1);
  return values.empty() ? String() : fw::FromAnsi(values.front());
}

// The address the request ended at after the redirects the client followed; empty when the
// client cannot tell.
String QueryFinalURL(TInternetClient& client, HINTERNET request) {
  AnsiString buffer(kHeaderBufferSize, '\0');
  uint32_t length = kHeaderBufferSize;
  if (!client.InternetQueryOptionA(request, INTERNET_OPTION_URL, buffer.data(), length)) {
    if (GetLastError() != static_cast<uint32_t>(ERROR_INSUFFICIENT_BUFFER) ||
        length <= kHeaderBufferSize) {
      return String();
    }
    buffer.assign(length, '\0');
    if (!client.InternetQueryOptionA(request, INTERNET_OPTION_URL, buffer.data(), length)) {
      return String();
    }
  }
  buffer.resize(std::min<size_t>(length, buffer.size()));
  buffer.resize(std::min(buffer.size(), buffer.find('\0')));
  return fw::FromAnsi(buffer);
}

// Whether two wire addresses name the same resource: scheme and host in any case, the port
// written or implied, the same path and query; a fragment does not count.
bool SameAddress(const String& a, const String& b) {
  TCrackedURL x, y;
  if (!CrackURL(a, 0, x) || !CrackURL(b, 0, y)) return false;
  auto target = [](const TCrackedURL& parts) {
    const AnsiString whole = parts.UrlPath + parts.ExtraInfo;
    const AnsiString path = whole.substr(0, whole.find('#'));
    return path.empty() ? AnsiString("/") : path;
  };
  return fw::SameAscii(fw::FromAnsi(x.Scheme), fw::FromAnsi(y.Scheme)) &&
         fw::SameAscii(fw::FromAnsi(x.HostName), fw::FromAnsi(y.HostName)) && x.Port == y.Port &&
         target(x) == target(y);
}

bool IsDigits(std::u16string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

String Trim(const String& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && text[first] <= u' ') ++first;
  while (last > first && text[last - 1] <= u' ') --last;
  return text.substr(first, last - first);
}

// Whether some non-empty line of the list occurs in the content type (case counts).
bool AnyOccursIn(const fw::TStrings& list, const String& contentType) {
  for (int i = 0; i < list.Count(); ++i) {
    const String& entry = list.Strings(i);
    if (!entry.empty() && contentType.find(entry) != String::npos) return true;
  }
  return false;
}

// Date-times from file systems and listings keep the two-second resolution of the stored time
// stamps they are compared with; a time outside that format's years (1980 to 2107) is none.
fw::TDateTime TwoSecondTime(fw::TDateTime value) {
  uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  fw::DecodeDate(value, year, month, day);
  if (year < 1980 || year > 2107) return 0;
  fw::DecodeTime(value, hour, minute, second, msec);
  return fw::ComposeDateTime(fw::EncodeDate(year, month, day),
                             fw::EncodeTime(hour, minute, static_cast<uint16_t>(second & ~1u), 0));
}

// A listing's file time as written by the server, without zone conversion.
fw::TDateTime ListingTime(const FILETIME& time) {
  const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  if (ticks == 0) return 0;
  // Days from 1 January 1601, where file times count from, to 30 December 1899.
  constexpr int64_t kDaysFrom1601 = 109'205;
  const int64_t msecs = static_cast<int64_t>(ticks / 10'000) - kDaysFrom1601 * fw::MSecsPerDay;
  return TwoSecondTime(fw::MSecsToDateTime(msecs));
}

// The Referer a request to `Target` carries for the item's own referrer: as it is for the same
// host, only its origin for another host (the page's path and query are not the other host's
// business), and none at all from https to http. A referrer that is no absolute web address (a
// path, say) goes as it is; every value goes in its wire form.
AnsiString ReferrerFor(const String& Referrer, const TCrackedURL& Target) {
  AnsiString wire;
  if (!WireURL(Referrer, wire)) return AnsiString();
  TCrackedURL from;
  const String fromScheme =
      CrackURL(fw::FromAnsi(wire), 0, from) ? fw::FromAnsi(from.Scheme) : String();
  const bool fromHttps = fw::SameAscii(fromScheme, u"HTTPS");
  if (!fromHttps && !fw::SameAscii(fromScheme, u"HTTP")) return wire;
  if (fromHttps && fw::SameAscii(fw::FromAnsi(Target.Scheme), u"HTTP")) return AnsiString();
  if (fw::SameAscii(fw::FromAnsi(from.HostName), fw::FromAnsi(Target.HostName))) return wire;
  AnsiString origin = from.Scheme + "://" + from.HostName;
  const uint16_t defaultPort = fromHttps ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  if (from.Port != defaultPort) origin += ":" + std::to_string(from.Port);
  return origin + "/";
}

// Sizes beyond the 32-bit expected size are reported as not announced rather than wrapped.
int32_t ExpectedSizeOf(uint64_t size) {
  return size <= static_cast<uint64_t>(INT32_MAX) ? static_cast<int32_t>(size) : 0;
}

}  // namespace

AnsiString RangeHeaderLine(int64_t RangeStart, int64_t RangeEnd) {
  if (RangeEnd > RangeStart) {
    return "Range: bytes=" + std::to_string(RangeStart) + "-" + std::to_string(RangeEnd);
  }
  if (RangeEnd < 0) {
    // Negated as unsigned so that the most negative value has an absolute value too.
    return "Range: bytes=-" + std::to_string(0 - static_cast<uint64_t>(RangeEnd));
  }
  return "Range: bytes=" + std::to_string(RangeStart) + "-";
}

AnsiString PostDataBytes(const TPostData& Value) {
  if (const auto* text = std::get_if<AnsiString>(&Value)) return *text;
  if (const auto* text = std::get_if<String>(&Value)) return fw::ToAnsi(*text);
  if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&Value)) {
    return AnsiString(bytes->begin(), bytes->end());
  }
  return AnsiString();
}

// ---- Process

void TDownloadItem::Process() {
  if (State() != DS_NONE) return;
  FHeaderLoaded = false;
  // Cleared before the state changes, so that a Terminate that sees DS_PROCESSING is not undone.
  Terminated = false;
  const uint64_t stopsAtStart = FStopCalls.load();
  SetState(DS_PROCESSING);

  const TInternetOptions& options = *FInternetOptions;
  FAttemptStart = -1;
  FAttemptIfRange.clear();
  if (!options.ForceInternetCheck() && !CheckInternetConnection(options.ModemConnection()) &&
      !IsLocalURL(FURL)) {
    RecordItemError(ieNotConnected);
  } else {
    const int32_t tries = std::max(options.Tries(), 1);
    bool askedWhole = false;
    for (int32_t attempt = 1;; ++attempt) {
      try {
        RunTransfer();
      } catch (const fw::Exception& e) {
        RecordException(e.Message());
      } catch (const std::bad_alloc&) {
        RecordException(u"Out of memory");
      } catch (const std::exception& e) {
        RecordException(fw::FromUtf8(e.what()));
      }
      const int64_t asked = FAttemptStart >= 0 ? FAttemptStart : FRangeStart;
      const bool continuing = !FAttemptIfRange.empty() || !HeaderValueOf(FHeaders, u"If-Range").empty();
      if (State() == DS_ERROR && iStatusCode == 416 && asked > 0 && continuing && !askedWhole &&
          !Terminated) {
        // The copy being continued (a range for one version only) is longer than the server's
        // file: it is another version, and the whole file is asked for once instead.
        askedWhole = true;
        FAttemptStart = 0;
        FAttemptIfRange.clear();
        FError = 0;
        SetErrorString(String());
        ResetData();
        SetState(DS_PROCESSING);
        --attempt;
        continue;
      }
      // A stop between the tries (this one's failure showing) did not set Terminated.
      const bool stopped = Terminated || FStopCalls.load() != stopsAtStart;
      if (attempt >= tries || stopped || !FailedTransiently()) break;
      // The wait belongs to the run: a stop must reach it. A stopped wait leaves the last
      // failure as the outcome.
      SetState(DS_PROCESSING);
      if (!WaitBeforeRetry(attempt, stopsAtStart)) {
        SetState(DS_ERROR);
        break;
      }
      PrepareRetry();
    }
  }
  FAttemptStart = -1;
  FAttemptIfRange.clear();
  Complete();
}

void TDownloadItem::RecordException(const String& Message) {
  FError = ieException;
  SetErrorString(Message);
  SetState(DS_ERROR);
}

void TDownloadItem::RecordItemError(TItemError Code) {
  SetState(DS_ERROR);
  FError = Code;
  SetErrorString(ItemErrorText(Code));
}

template <typename Call>
auto TDownloadItem::UnlessStopped(Call call) -> decltype(call()) {
  SetLastError(ERROR_SUCCESS);
  if (Terminated) return decltype(call())();
  return call();
}

void TDownloadItem::Complete() {
  if (State() != DS_ERROR) SetState(DS_PROCESSED);
  FProgress = 100;
  if (!Terminated) QueueNotifyProgress(false);
  if (FFreeOnProcessed) QueueScheduleDelete();
}

void TDownloadItem::CaptureError() {
  if (State() == DS_ERROR) return;
  uint32_t code = GetLastError();
  if (Terminated && code == 0) code = ieStopped;
  FError = code;
  String text = InternetErrorText(static_cast<int32_t>(code));
  char16_t buffer[kResponseInfoSize] = {};
  uint32_t length = kResponseInfoSize;
  uint32_t replyCode = 0;
  const bool replied =
      code != 0 && GetInternetClient().InternetGetLastResponseInfoW(replyCode, buffer, length);
  const String reply(buffer, replied ? std::min(length, kResponseInfoSize) : 0);
  if (code == static_cast<uint32_t>(ERROR_INTERNET_EXTENDED_ERROR)) {
    // The server explained the failure itself; its words say more than the table's.
    if (replied) {
      FError = replyCode;
      text = reply;
    }
  } else if (replied && replyCode == code && !reply.empty() && !Terminated) {
    // The client's description of this very failure names its cause ("self-signed certificate");
    // it follows the table's text. A stop needs no cause.
    text += u" (" + reply + u")";
  }
  SetErrorString(text);
}

void TDownloadItem::RunTransfer() {
  TInternetClient& client = GetInternetClient();
  const TInternetOptions& options = *FInternetOptions;

  QueueNotifyProgress(false);
  FResponseBody = TResponseBody();
  FBytesReceived = 0;

  const String agent = options.UserAgent().empty() ? String(u"DW") : options.UserAgent();
  HINTERNET root = UnlessStopped([&] {
    return client.InternetOpenW(agent, INTERNET_OPEN_TYPE_PRECONFIG, String(), String(),
                                INTERNET_FLAG_MAKE_PERSISTENT);
  });
  hInet = root;
  FLastModified = 0;
  int32_t expectedSize = 0;
  if (!root) {
    CaptureError();
    SetState(DS_ERROR);
    return;
  }
  if (!options.UseDefaultOptions()) ApplyInternetOptions(root, options);
  if (!options.ForceInternetCheck() && !IsInternetConnected(root, options.ModemConnection()) &&
      !IsLocalURL(FURL)) {
    RecordItemError(ieNotConnected);
    if (HINTERNET h = hInet.exchange(nullptr)) client.InternetCloseHandle(h);
    return;
  }

  // From here every way out closes the connection and the root handle, with the same hand-over
  // as Terminate so that a concurrent stop and this clean-up never close one handle twice.
  struct TConnectionCloser {
    TDownloadItem& Item;
    ~TConnectionCloser() { Item.CloseConnectionHandles(); }
  } connectionCloser{*this};

  FGetCookies->Clear();
  hSession = nullptr;
  TCrackedURL parts;
  CrackURL(FURL, 0, parts);
  const String scheme = fw::FromAnsi(parts.Scheme);
  const bool http = fw::SameAscii(scheme, u"HTTP") || fw::SameAscii(scheme, u"HTTPS");
  const bool ftp = fw::SameAscii(scheme, u"FTP");
  if (http || ftp) {
    // What leaves for a server is the URL's ASCII wire form: the host in IDNA form, the path and
    // query with UTF-8 escapes. (A file: URL stays as written: the client makes it a local path.)
    AnsiString wire;
    if (!WireURL(FURL, wire)) {
      SetLastError(ERROR_INTERNET_INVALID_URL);
      CaptureError();
      SetState(DS_ERROR);
      return;
    }
    CrackURL(fw::FromAnsi(wire), 0, parts);
  }
  AnsiString requestPath = parts.UrlPath + parts.ExtraInfo;
  if (ftp) {
    // An FTP path names a file: its characters go to the client as UTF-8 bytes, which the client
    // escapes itself, rather than as escapes that it would escape a second time.
    TUrlComponents written;
    InternetCrackUrl(FURL, 0, written);
    requestPath = fw::ToUtf8(written.UrlPath + written.ExtraInfo);
  }

  HINTERNET request = nullptr;
  if (http) {
    request = OpenHttpRequest(root, parts, requestPath);
  } else if (ftp) {
    request = OpenFtpFile(root, parts, requestPath, expectedSize);
  } else {
    request = UnlessStopped([&] {
      return client.InternetOpenUrlW(root, FURL, String(), INTERNET_FLAG_EXISTING_CONNECT, 0);
    });
  }

  if (!request || State() == DS_ERROR) {
    CaptureError();
    SetState(DS_ERROR);
    if (request) client.InternetCloseHandle(request);
    return;
  }

  struct TRequestCloser {
    HINTERNET Request;
    ~TRequestCloser() { GetInternetClient().InternetCloseHandle(Request); }
  } requestCloser{request};

  uint32_t handleType = 0;
  uint32_t length = sizeof(handleType);
  if (client.InternetQueryOptionA(request, INTERNET_OPTION_HANDLE_TYPE, &handleType, length)) {
    if (handleType == INTERNET_HANDLE_TYPE_HTTP_REQUEST) {
      AnalyseHttpResponse(request, expectedSize);
    } else if (handleType == INTERNET_HANDLE_TYPE_FILE_REQUEST && fw::SameAscii(scheme, u"FILE")) {
      // The path the client opened: decoded, without the query, in full characters.
      TUrlComponents local;
      InternetCrackUrl(FURL, ICU_DECODE, local);
      AnalyseLocalFile(local.UrlPath, expectedSize);
    }
  }

  if (State() != DS_ERROR) ReceiveBody(request, expectedSize);
  if (http) CheckBodyComplete();
}

HINTERNET TDownloadItem::ConnectSession(HINTERNET Root, const TCrackedURL& Parts,
                                        uint32_t Service) {
  return UnlessStopped([&] {
    HINTERNET session = GetInternetClient().InternetConnectA(
        Root, Parts.HostName, Parts.Port, fw::ToAnsi(FUserName), fw::ToAnsi(FUserPassword), Service,
        0, 0);
    hSession = session;
    return session;
  });
}

HINTERNET TDownloadItem::OpenHttpRequest(HINTERNET Root, const TCrackedURL& Parts,
                                         const AnsiString& Path) {
  TInternetClient& client = GetInternetClient();
  const AnsiString verb = FVerb == IV_POST ? "POST" : "GET";

  HINTERNET session = ConnectSession(Root, Parts, INTERNET_SERVICE_HTTP);
  if (!session) return nullptr;
  ApplyProxyAuth(session, *FInternetOptions);

  uint32_t flags = INTERNET_FLAG_KEEP_CONNECTION;
  // TLS follows the scheme, whatever the port.
  if (fw::SameAscii(fw::FromAnsi(Parts.Scheme), u"HTTPS")) flags |= INTERNET_FLAG_SECURE;
  if (FReload) flags |= INTERNET_FLAG_RELOAD | INTERNET_FLAG_PRAGMA_NOCACHE;
  if (FNoRedirect) flags |= INTERNET_FLAG_NO_AUTO_REDIRECT;
  const AnsiString referrer = FReferer.empty() ? Path : ReferrerFor(FReferer, Parts);
  const AnsiString objectName = Path.substr(0, Path.find('#'));

  HINTERNET request = UnlessStopped([&] {
    return client.HttpOpenRequestA(session, verb, objectName, AnsiString(), referrer, nullptr,
                                   flags, 0);
  });
  const AnsiString body = PostDataBytes(FPostData);

  // Headers can only go onto a request that exists; skipping them keeps the reason the request
  // could not be opened as the code that is recorded.
  if (request) {
    if (FSetCookies->Count() > 0) {
      client.HttpAddRequestHeadersA(request, CookieRequestHeader(*FSetCookies),
                                    HTTP_ADDREQ_FLAG_ADD);
    }
    if (!Terminated && !body.empty()) {
      client.HttpAddRequestHeadersA(request, "CONTENT-TYPE:application/x-www-form-urlencoded",
                                    HTTP_ADDREQ_FLAG_ADD);
    }
    // A retry continues where the last attempt's bytes end, for that version only.
    client.HttpAddRequestHeadersA(
        request,
        FAttemptStart >= 0 ? RangeHeaderLine(FAttemptStart, 0) : RangeHeaderLine(FRangeStart, FRangeEnd),
        HTTP_ADDREQ_FLAG_ADD_IF_NEW);
  }
  const String headers = FAttemptIfRange.empty()
                             ? FHeaders
                             : WithHeader(FHeaders, u"If-Range", FAttemptIfRange);

  bool sent = false;
  if (request) {
    sent = UnlessStopped([&] {
      return client.HttpSendRequestW(request, headers, body.data(),
                                     static_cast<uint32_t>(body.size()));
    });
  } else if (Terminated) {
    // A request that a stop kept from opening fails as a stop, not with the closed handle's code.
    SetLastError(ERROR_SUCCESS);
  }
  if (Terminated || !sent) {
    CaptureError();
    if (request) client.InternetCloseHandle(request);
    request = nullptr;
    SetState(DS_ERROR);
  }
  return request;
}

HINTERNET TDownloadItem::OpenFtpFile(HINTERNET Root, const TCrackedURL& Parts,
                                     const AnsiString& Path, int32_t& ExpectedSize) {
  TInternetClient& client = GetInternetClient();
  HINTERNET session = ConnectSession(Root, Parts, INTERNET_SERVICE_FTP);
  if (!session) return nullptr;

  WIN32_FIND_DATAA found;
  bool listed = false;
  uint64_t size = 0;
  if (HINTERNET listing = UnlessStopped([&] {
        return client.FtpFindFirstFileA(session, Path, found, INTERNET_FLAG_RELOAD, 0);
      })) {
    listed = true;
    FLastModified = ListingTime(found.ftLastWriteTime);
    size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    ExpectedSize = ExpectedSizeOf(size);
    client.InternetCloseHandle(listing);
  } else if (FCheckOnly) {
    CaptureError();
    SetState(DS_ERROR);
  }

  if (State() == DS_ERROR) return nullptr;
  auto open = [&] {
    return UnlessStopped([&] {
      return client.FtpOpenFileA(session, Path, GENERIC_READ,
                                 FTP_TRANSFER_TYPE_BINARY | INTERNET_FLAG_RELOAD, 0);
    });
  };
  // The listing's size and time name the version, as a validator does for HTTP.
  if (listed) {
    FResponseBody.ContentLength = static_cast<int64_t>(size);
    if (FLastModified != 0) FResponseBody.LastModified = fw::FromAnsi(std::to_string(FLastModified));
  }
  // A resumed file asks the server to start at its end (REST), and only for the version it holds:
  // as with an HTTP If-Range, the version the caller names must be the listing's. A server that
  // refuses gets the plain open, and the file is then written whole.
  const int64_t start = FAttemptStart >= 0 ? FAttemptStart : FRangeStart;
  const String named =
      !FAttemptIfRange.empty() ? FAttemptIfRange : HeaderValueOf(FHeaders, u"If-Range");
  uint64_t resumeAt = listed && start > 0 && static_cast<uint64_t>(start) < size &&
                              !FResponseBody.LastModified.empty() &&
                              named == FResponseBody.LastModified
                          ? static_cast<uint64_t>(start)
                          : 0;
  HINTERNET file = nullptr;
  if (resumeAt > 0) {
    client.InternetSetOptionW(session, INTERNET_OPTION_FTP_RESUME_OFFSET, &resumeAt, sizeof resumeAt);
    file = open();
    uint64_t none = 0;
    client.InternetSetOptionW(session, INTERNET_OPTION_FTP_RESUME_OFFSET, &none, sizeof none);
  }
  if (!file) file = open();
  if (!file) return nullptr;
  uint64_t startedAt = 0;
  uint32_t length = sizeof startedAt;
  if (!client.InternetQueryOptionA(file, INTERNET_OPTION_FTP_RESUME_OFFSET, &startedAt, length) ||
      length != sizeof startedAt) {
    startedAt = 0;
  }
  if (startedAt > 0 && startedAt == resumeAt) {
    // Bytes are written at an offset only when the transfer really started there.
    FResponseBody.RangeFirst = static_cast<int64_t>(startedAt);
    FResponseBody.RangeLast = static_cast<int64_t>(size) - 1;
    FResponseBody.RangeTotal = static_cast<int64_t>(size);
    FResponseBody.ContentLength = static_cast<int64_t>(size - startedAt);
    ExpectedSize = ExpectedSizeOf(size - startedAt);
  }
  return file;
}

void TDownloadItem::AnalyseHttpResponse(HINTERNET Request, int32_t& ExpectedSize) {
  TInternetClient& client = GetInternetClient();

  const String location = QueryHeader(client, Request, HTTP_QUERY_LOCATION);
  const String status = QueryHeader(client, Request, HTTP_QUERY_STATUS_CODE);
  if (!status.empty()) {
    iStatusCode = IsDigits(status) ? fw::StrToIntDef(status, 0) : 0;
    // Besides the content itself, a redirect that the item asked the client not to follow is a
    // good answer: its target becomes ActualURL. Any other status, every other 3xx included, is
    // a final refusal.
    const bool unfollowedRedirect =
        FNoRedirect && IsFollowedRedirectStatus(iStatusCode) && !location.empty();
    if (iStatusCode != 200 && iStatusCode != 206 && !unfollowedRedirect) {
      FError = ieHttpRefused;
      SetErrorString(HttpErrorText(iStatusCode));
      SetState(DS_ERROR);
    }
  }

  // Where the resource is: a Location on the answer (a redirect the item was asked not to
  // follow) resolved against the address that gave it; else the address the client ended at
  // after following redirects; else the item's own.
  // The client names the address in its wire form; when that is the one the item asked for, the
  // item's own URL, as written, stays.
  String base = QueryFinalURL(client, Request);
  AnsiString asked;
  if (base.empty() || (WireURL(FURL, asked) && SameAddress(fw::FromAnsi(asked), base))) base = FURL;
  String resolved;
  if (location.empty()) {
    FActualURL = base;
  } else if (InternetCombineUrl(base, location, 0, resolved)) {
    FActualURL = resolved;
  } else {
    FActualURL = location;
  }

  FActualType = Trim(QueryHeader(client, Request, HTTP_QUERY_CONTENT_TYPE));
  if (!FActualType.empty()) {
    bool accepted = true;
    if (!FResultType.empty()) {
      fw::TStringList lines;
      lines.SetText(FResultType);
      accepted = AnyOccursIn(lines, FActualType);
    }
    if (accepted && AnyOccursIn(*FExcludedTypes, FActualType)) accepted = false;
    if (!accepted) RecordItemError(ieContentRefused);
  }

  ParseCookies(QueryHeader(client, Request, HTTP_QUERY_RAW_HEADERS), *FGetCookies,
               FDeleteExCookies);

  const String contentLength = QueryHeader(client, Request, HTTP_QUERY_CONTENT_LENGTH);
  int32_t announced = 0;
  if (IsDigits(contentLength) && fw::TryStrToInt(contentLength, announced)) {
    ExpectedSize = announced;
  }

  const String lastModified = QueryHeader(client, Request, HTTP_QUERY_LAST_MODIFIED);
  if (!lastModified.empty()) FLastModified = ParseHttpDate(lastModified);

  ReadResponseBody(Request);
}

void TDownloadItem::AnalyseLocalFile(const String& Path, int32_t& ExpectedSize) {
  String path = Path;
  if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') path.erase(0, 2);
  if (path.find(u':') != String::npos && !path.empty() && (path[0] == u'/' || path[0] == u'\\')) {
    path.erase(0, 1);
  }
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(fw::ToPath(path), error);
  if (error) return;

  // Only a regular file has a size and date to record, and only asking (never opening) is sure
  // not to wait: opening a FIFO blocks until a writer comes. The client has opened the file
  // already, so it is readable.
  if (!std::filesystem::is_regular_file(std::filesystem::status(full, error)) || error) return;
  const auto size = std::filesystem::file_size(full, error);
  if (!error) ExpectedSize = ExpectedSizeOf(size);
  const auto written = std::filesystem::last_write_time(full, error);
  if (!error) FLastModified = TwoSecondTime(fw::UTCToLocal(fw::FileTimeToDateTime(written)));
}

}  // namespace kal
