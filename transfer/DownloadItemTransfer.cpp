// Process: one download job over the internet client. Connection checks, the session, one of
// three routes by scheme (HTTP and HTTPS, FTP, any other URL through the client's generic open,
// which also serves file: URLs), the analysis of the response, the body (DownloadItemBody.cpp)
// and the recording of the outcome.
//
// Last error. The client leaves a code in the thread's last error only when a call fails, and
// never resets it on success. Every call whose failure is recorded is therefore preceded by
// clearing it, and a step skipped because of a stop clears it too, so that a recorded code always
// belongs to this run's failed call and a stop without one reads as "Stopped".
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <system_error>

#include "framework/Exceptions.h"
#include "resources/StringTable.h"
#include "support/Strings.h"
#include "transfer/DownloadItem.h"
#include "transfer/ErrorText.h"

namespace kal {

using fw::AnsiString;
using fw::String;
using namespace platform;

namespace {

// Header values are read into a buffer of this size first; a longer value is read again with
// the size the client reports, so that a long cookie block or address is not lost.
constexpr uint32_t kHeaderBufferSize = 1024;
// The server's extended error text is read through a buffer of this many characters.
constexpr uint32_t kResponseInfoSize = 256;
constexpr uint32_t kStoppedCode = 6;

String QueryHeader(TInternetClient& client, HINTERNET request, uint32_t level) {
  AnsiString buffer(kHeaderBufferSize, '\0');
  uint32_t length = kHeaderBufferSize;
  uint32_t index = 0;
  if (!client.HttpQueryInfoA(request, level, buffer.data(), length, &index)) {
    if (GetLastError() != static_cast<uint32_t>(ERROR_INSUFFICIENT_BUFFER) ||
        length <= kHeaderBufferSize) {
      return String();
    }
    buffer.assign(length, '\0');
    index = 0;
    if (!client.HttpQueryInfoA(request, level, buffer.data(), length, &index)) return String();
  }
  buffer.resize(std::min<size_t>(length, buffer.size()));
  return fw::FromAnsi(buffer);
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

// Sizes beyond the 32-bit expected size are reported as not announced rather than wrapped.
int32_t ExpectedSizeOf(uint64_t size) {
  return size <= static_cast<uint64_t>(INT32_MAX) ? static_cast<int32_t>(size) : 0;
}

// ---- HTTP date parse

class TDateLexer {
 public:
  explicit TDateLexer(std::u16string_view text) : FText(text) {}

  enum TKind : uint8_t { tkEnd, tkWord, tkNumber, tkOther };
  struct TToken {
    TKind Kind = tkEnd;
    std::u16string_view Text;
  };

  TToken Next() {
    while (FPos < FText.size() && FText[FPos] <= u' ') ++FPos;
    if (FPos >= FText.size()) return {};
    const size_t start = FPos;
    const char16_t c = FText[FPos];
    if (IsLetter(c)) {
      while (FPos < FText.size() && (IsLetter(FText[FPos]) || IsDigit(FText[FPos]))) ++FPos;
      return {tkWord, FText.substr(start, FPos - start)};
    }
    if (IsDigit(c)) {
      while (FPos < FText.size() && IsDigit(FText[FPos])) ++FPos;
      return {tkNumber, FText.substr(start, FPos - start)};
    }
    ++FPos;
    return {tkOther, FText.substr(start, 1)};
  }

 private:
  static bool IsLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
  }
  static bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

  std::u16string_view FText;
  size_t FPos = 0;
};

bool Is(const TDateLexer::TToken& token, char16_t c) {
  return token.Kind == TDateLexer::tkOther && token.Text[0] == c;
}

// The value of a number token, capped so that an absurd run of digits cannot overflow.
bool NumberOf(const TDateLexer::TToken& token, uint32_t& value) {
  if (token.Kind != TDateLexer::tkNumber) return false;
  uint64_t v = 0;
  for (char16_t c : token.Text) v = std::min<uint64_t>(v * 10 + (c - u'0'), 1'000'000);
  value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

fw::TDateTime ParseHttpDate(const String& Text) {
  static constexpr std::u16string_view kMonths[12] = {u"Jan", u"Feb", u"Mar", u"Apr",
                                                      u"May", u"Jun", u"Jul", u"Aug",
                                                      u"Sep", u"Oct", u"Nov", u"Dec"};
  TDateLexer lexer(Text);
  lexer.Next();  // the weekday, or a header name
  auto token = lexer.Next();
  if (Is(token, u':')) token = lexer.Next();
  token = lexer.Next();
  if (Is(token, u',')) token = lexer.Next();

  uint32_t day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (!NumberOf(token, day)) return 0;
  token = lexer.Next();
  if (Is(token, u'-')) token = lexer.Next();
  uint32_t month = 13;
  for (uint32_t i = 0; i < 12; ++i) {
    if (token.Kind == TDateLexer::tkWord && fw::SameAscii(token.Text, kMonths[i])) month = i + 1;
  }
  token = lexer.Next();
  if (Is(token, u'-')) token = lexer.Next();
  if (!NumberOf(token, year)) return 0;
  if (year < 100) year += 1900;
  if (!NumberOf(lexer.Next(), hour)) return 0;
  token = lexer.Next();
  if (Is(token, u':')) token = lexer.Next();
  if (!NumberOf(token, minute)) return 0;
  token = lexer.Next();
  if (Is(token, u':')) token = lexer.Next();
  if (!NumberOf(token, second)) return 0;

  if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
  fw::TDateTime date = 0;
  fw::TDateTime time = 0;
  if (year > 9999 || hour > 23 || minute > 59 || second > 59) return 0;
  if (!fw::TryEncodeDate(static_cast<uint16_t>(year), static_cast<uint16_t>(month),
                         static_cast<uint16_t>(day), date) ||
      !fw::TryEncodeTime(static_cast<uint16_t>(hour), static_cast<uint16_t>(minute),
                         static_cast<uint16_t>(second), 0, time)) {
    return 0;
  }
  return fw::ComposeDateTime(date, time);
}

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
  SetState(DS_PROCESSING);

  const TInternetOptions& options = *FInternetOptions;
  if (!options.ForceInternetCheck() && !CheckInternetConnection(options.ModemConnection()) &&
      !IsLocalURL(FURL)) {
    SetState(DS_ERROR);
    FError = 2;
    SetErrorString(LoadResString(SNotConnected));
  } else {
    try {
      RunTransfer();
    } catch (const fw::Exception& e) {
      RecordException(e.Message());
    } catch (const std::bad_alloc&) {
      RecordException(u"Out of memory");
    } catch (const std::exception& e) {
      RecordException(fw::FromUtf8(e.what()));
    }
  }
  Complete();
}

void TDownloadItem::RecordException(const String& Message) {
  FError = 1;
  SetErrorString(Message);
  SetState(DS_ERROR);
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
  if (Terminated && code == 0) code = kStoppedCode;
  FError = code;
  String text = InternetErrorText(static_cast<int32_t>(code));
  if (code == static_cast<uint32_t>(ERROR_INTERNET_EXTENDED_ERROR)) {
    // The server explained the failure itself; its words say more than the table's.
    char16_t buffer[kResponseInfoSize] = {};
    uint32_t length = kResponseInfoSize;
    uint32_t serverCode = 0;
    if (GetInternetClient().InternetGetLastResponseInfoW(serverCode, buffer, length)) {
      FError = serverCode;
      text.assign(buffer, std::min(length, kResponseInfoSize));
    }
  }
  SetErrorString(text);
}

void TDownloadItem::RunTransfer() {
  TInternetClient& client = GetInternetClient();
  const TInternetOptions& options = *FInternetOptions;

  QueueNotifyProgress(false);

  const String agent = options.UserAgent().empty() ? String(u"DW") : options.UserAgent();
  SetLastError(ERROR_SUCCESS);
  HINTERNET root = client.InternetOpenW(agent, INTERNET_OPEN_TYPE_PRECONFIG, String(), String(),
                                        INTERNET_FLAG_MAKE_PERSISTENT);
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
    SetState(DS_ERROR);
    FError = 2;
    SetErrorString(LoadResString(SNotConnected));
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
  const AnsiString requestPath = parts.UrlPath + parts.ExtraInfo;
  const String scheme = fw::FromAnsi(parts.Scheme);

  HINTERNET request = nullptr;
  if (fw::SameAscii(scheme, u"HTTP") || fw::SameAscii(scheme, u"HTTPS")) {
    request = OpenHttpRequest(root, parts, requestPath);
  } else if (fw::SameAscii(scheme, u"FTP")) {
    request = OpenFtpFile(root, parts, requestPath, expectedSize);
  } else {
    SetLastError(ERROR_SUCCESS);
    if (!Terminated) {
      request = client.InternetOpenUrlW(root, FURL, String(), INTERNET_FLAG_EXISTING_CONNECT, 0);
    }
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
      AnalyseLocalFile(requestPath, expectedSize);
    }
  }

  if (State() != DS_ERROR) ReceiveBody(request, expectedSize);
}

HINTERNET TDownloadItem::ConnectSession(HINTERNET Root, const TCrackedURL& Parts,
                                        uint32_t Service) {
  HINTERNET session = nullptr;
  SetLastError(ERROR_SUCCESS);
  if (!Terminated) {
    session = GetInternetClient().InternetConnectA(Root, Parts.HostName, Parts.Port,
                                                   fw::ToAnsi(FUserName), fw::ToAnsi(FUserPassword),
                                                   Service, 0, 0);
    hSession = session;
  }
  return session;
}

HINTERNET TDownloadItem::OpenHttpRequest(HINTERNET Root, const TCrackedURL& Parts,
                                         const AnsiString& Path) {
  TInternetClient& client = GetInternetClient();
  const AnsiString verb = FVerb == IV_POST ? "POST" : "GET";

  HINTERNET session = ConnectSession(Root, Parts, INTERNET_SERVICE_HTTP);
  if (!session) return nullptr;
  ApplyProxyAuth(session, *FInternetOptions);

  uint32_t flags = INTERNET_FLAG_KEEP_CONNECTION;
  if (FReload) flags |= INTERNET_FLAG_RELOAD | INTERNET_FLAG_PRAGMA_NOCACHE;
  if (FNoRedirect) flags |= INTERNET_FLAG_NO_AUTO_REDIRECT;
  const AnsiString referrer = FReferer.empty() ? Path : fw::ToAnsi(FReferer);
  const AnsiString objectName = Path.substr(0, Path.find('#'));

  HINTERNET request = nullptr;
  SetLastError(ERROR_SUCCESS);
  if (!Terminated) {
    request = client.HttpOpenRequestA(session, verb, objectName, AnsiString(), referrer, nullptr,
                                      flags, 0);
  }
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
    client.HttpAddRequestHeadersA(request, RangeHeaderLine(FRangeStart, FRangeEnd),
                                  HTTP_ADDREQ_FLAG_ADD_IF_NEW);
  }

  bool sent = false;
  if (request || Terminated) SetLastError(ERROR_SUCCESS);
  if (request && !Terminated) {
    sent = client.HttpSendRequestW(request, FHeaders, body.data(),
                                   static_cast<uint32_t>(body.size()));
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
  SetLastError(ERROR_SUCCESS);
  if (HINTERNET listing = client.FtpFindFirstFileA(session, Path, found, INTERNET_FLAG_RELOAD, 0)) {
    FLastModified = ListingTime(found.ftLastWriteTime);
    ExpectedSize = ExpectedSizeOf((static_cast<uint64_t>(found.nFileSizeHigh) << 32) |
                                  found.nFileSizeLow);
    client.InternetCloseHandle(listing);
  } else if (FCheckOnly) {
    CaptureError();
    SetState(DS_ERROR);
  }

  if (State() == DS_ERROR) return nullptr;
  SetLastError(ERROR_SUCCESS);
  return client.FtpOpenFileA(session, Path, GENERIC_READ,
                             FTP_TRANSFER_TYPE_BINARY | INTERNET_FLAG_RELOAD, 0);
}

void TDownloadItem::AnalyseHttpResponse(HINTERNET Request, int32_t& ExpectedSize) {
  TInternetClient& client = GetInternetClient();

  const String status = QueryHeader(client, Request, HTTP_QUERY_STATUS_CODE);
  if (!status.empty()) {
    iStatusCode = IsDigits(status) ? fw::StrToIntDef(status, 0) : 0;
    if (iStatusCode != 200 && iStatusCode != 206 && iStatusCode != 302) {
      FError = 2;
      SetErrorString(HttpErrorText(iStatusCode));
      SetState(DS_ERROR);
    }
  }

  FActualURL = QueryHeader(client, Request, HTTP_QUERY_LOCATION);
  if (FActualURL.empty()) FActualURL = FURL;

  FActualType = Trim(QueryHeader(client, Request, HTTP_QUERY_CONTENT_TYPE));
  if (!FActualType.empty()) {
    bool accepted = true;
    if (!FResultType.empty()) {
      fw::TStringList lines;
      lines.SetText(FResultType);
      accepted = AnyOccursIn(lines, FActualType);
    }
    if (accepted && AnyOccursIn(*FExcludedTypes, FActualType)) accepted = false;
    if (!accepted) {
      SetState(DS_ERROR);
      FError = 412;
      SetErrorString(LoadResString(SContentRefused));
    }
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
}

void TDownloadItem::AnalyseLocalFile(const AnsiString& Path, int32_t& ExpectedSize) {
  String path = fw::FromAnsi(Path);
  if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') path.erase(0, 2);
  if (path.find(u':') != String::npos && !path.empty() && (path[0] == u'/' || path[0] == u'\\')) {
    path.erase(0, 1);
  }
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(fw::ToPath(path), error);
  if (error) return;

  std::ifstream file(full, std::ios::binary);
  if (!file.is_open()) return;
  const auto size = std::filesystem::file_size(full, error);
  if (!error) ExpectedSize = ExpectedSizeOf(size);
  const auto written = std::filesystem::last_write_time(full, error);
  if (!error) FLastModified = TwoSecondTime(fw::UTCToLocal(fw::FileTimeToDateTime(written)));
}

}  // namespace kal
