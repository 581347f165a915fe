#include "web/WebHTTPGet.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "config/WebConfig.h"
#include "framework/Exceptions.h"
#include "framework/PublishedProperties.h"
#include "framework/Text.h"
#include "framework/WindowBackend.h"
#include "html/HTMLObjectUnit.h"
#include "platform/files/AtomicFile.h"
#include "support/FilePaths.h"
#include "support/Strings.h"
#include "transfer/FSSupport.h"
#include "transfer/URLSupp.h"
#include "transfer/WireURL.h"
#include "ui/download/WebDownloadForm.h"

namespace kal {

namespace {

namespace fs = std::filesystem;

// Names derived from URLs keep only characters that are safe in a file name everywhere.
bool IsNameChar(fw::Char c) {
  return c == u'.' || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') ||
         (c >= u'a' && c <= u'z');
}


// The whole file as text, each byte one character.
bool ReadTextFile(const fw::String& fileName, fw::String& text) {
  std::ifstream file(fw::ToPath(fileName), std::ios::binary);
  if (!file) return false;
  fw::AnsiString bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return false;
  text = fw::FromAnsi(bytes);
  return true;
}

fw::Char LowerAscii(fw::Char c) { return c >= u'A' && c <= u'Z' ? static_cast<fw::Char>(c + 32) : c; }

// The scheme of a URL in lower case, empty when it has none (a local path).
fw::String SchemeOfURL(std::u16string_view url) {
  const size_t colon = url.find(u':');
  if (colon == std::u16string_view::npos || colon < 2) return fw::String();
  fw::String scheme;
  for (size_t k = 0; k < colon; ++k) {
    const fw::Char c = url[k];
    const bool letter = (c | 0x20) >= u'a' && (c | 0x20) <= u'z';
    if (!letter && !(k > 0 && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'))) return fw::String();
    scheme += LowerAscii(c);
  }
  return scheme;
}

bool IsWebScheme(std::u16string_view scheme) { return scheme == u"http" || scheme == u"https" || scheme == u"ftp"; }

bool IsUnreserved(fw::Char c) {
  return (c >= u'0' && c <= u'9') || ((c | 0x20) >= u'a' && (c | 0x20) <= u'z') || c == u'-' || c == u'.' ||
         c == u'_' || c == u'~';
}

int HexValue(fw::Char c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if ((c | 0x20) >= u'a' && (c | 0x20) <= u'f') return (c | 0x20) - u'a' + 10;
  return -1;
}

// The form under which a run knows an address: without its fragment; scheme and host in lower
// case; the scheme's default port dropped; an empty path as "/"; escapes of unreserved characters
// decoded and the others in upper case. Unlike the page's comparison form it keeps the port, so
// two servers on one host stay apart.
fw::String AddressKey(std::u16string_view url) {
  url = url.substr(0, std::min(url.size(), url.find(u'#')));
  const size_t schemeEnd = url.find(u"://");
  fw::String key;
  std::u16string_view rest = url;
  if (schemeEnd != std::u16string_view::npos) {
    const fw::String scheme = SchemeOfURL(url.substr(0, schemeEnd + 1));
    const size_t hostStart = schemeEnd + 3;
    const size_t pathStart = std::min(url.size(), url.find_first_of(u"/?", hostStart));
    fw::String authority(url.substr(hostStart, pathStart - hostStart));
    for (fw::Char& c : authority) c = LowerAscii(c);
    const std::u16string_view defaultPort = scheme == u"http" ? u":80" : scheme == u"https" ? u":443" : scheme == u"ftp" ? u":21" : u"";
    if (!defaultPort.empty() && authority.ends_with(defaultPort)) authority.resize(authority.size() - defaultPort.size());
    key = (scheme.empty() ? fw::String(url.substr(0, schemeEnd)) : scheme) + u"://" + authority;
    rest = url.substr(pathStart);
    if (rest.empty() || rest.front() == u'?') key += u'/';
  }
  static const char16_t kHex[] = u"0123456789ABCDEF";
  for (size_t i = 0; i < rest.size(); ++i) {
    const fw::Char c = rest[i];
    if (c == u'%') {
      const int high = i + 1 < rest.size() ? HexValue(rest[i + 1]) : -1;
      const int low = i + 2 < rest.size() ? HexValue(rest[i + 2]) : -1;
      if (high >= 0 && low >= 0) {
        const fw::Char decoded = static_cast<fw::Char>(high * 16 + low);
        if (IsUnreserved(decoded)) {
          key += decoded;
        } else {
          key += u'%';
          key += kHex[high];
          key += kHex[low];
        }
        i += 2;
        continue;
      }
    }
    key += c;
  }
  return key;
}

// A name of a saved file compares as on a file system that ignores case, so that two results
// never land in one file there either.
fw::String FoldedFileName(std::u16string_view name) {
  fw::String folded(name);
  for (fw::Char& c : folded) c = LowerAscii(c);
  return folded;
}

size_t Utf8Length(std::u16string_view text) { return fw::ToUtf8(text).size(); }

// The longest file name most file systems take, in bytes.
constexpr size_t kMaxFileNameBytes = 255;
// Room kept for a "_N" that tells two results apart.
constexpr size_t kCounterRoom = 8;

// 16 hex digits of a 64-bit FNV-1a hash of a text.
fw::String HashText(std::u16string_view text) {
  uint64_t hash = 14695981039346656037ULL;
  for (const fw::Char c : text) {
    hash ^= static_cast<uint64_t>(c & 0xFF);
    hash *= 1099511628211ULL;
    hash ^= static_cast<uint64_t>(c >> 8);
    hash *= 1099511628211ULL;
  }
  static const char16_t kHex[] = u"0123456789abcdef";
  fw::String out;
  for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(hash >> shift) & 0xF];
  return out;
}

// Splits a file name at its extension (from its last ".", not the first character).
void SplitExtension(std::u16string_view name, std::u16string_view& stem, std::u16string_view& extension) {
  const size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos || dot == 0) {
    stem = name;
    extension = {};
  } else {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
}

bool NotEmpty(const fw::String& text) { return !text.empty(); }

// The properties a stored description carries; texts only when set, the range and Resume always.
// Lists, sub-objects, events and the configuration link are not plain values and are left to the
// code that owns the component.
const fw::TPublishedRegistrar<TWebHTTPGet, TMasterWebComponent> kPublishedGet({
    fw::Property<&TWebHTTPGet::URL, &TWebHTTPGet::SetURL>(
        u"URL", fw::tkUString, {},
        [](fw::TObject* o) { return NotEmpty(static_cast<TWebHTTPGet*>(o)->URL()); }),
    fw::Property<&TWebHTTPGet::Caption, &TWebHTTPGet::SetCaption>(
        u"Caption", fw::tkUString, {},
        [](fw::TObject* o) { return NotEmpty(static_cast<TWebHTTPGet*>(o)->Caption()); }),
    fw::Property<&TWebHTTPGet::UserName, &TWebHTTPGet::SetUserName>(
        u"UserName", fw::tkUString, {},
        [](fw::TObject* o) { return NotEmpty(static_cast<TWebHTTPGet*>(o)->UserName()); }),
    fw::Property<&TWebHTTPGet::Password, &TWebHTTPGet::SetPassword>(
        u"Password", fw::tkUString, {},
        [](fw::TObject* o) { return NotEmpty(static_cast<TWebHTTPGet*>(o)->Password()); }),
    fw::Property<&TWebHTTPGet::Referer, &TWebHTTPGet::SetReferer>(
        u"Referer", fw::tkUString, {},
        [](fw::TObject* o) { return NotEmpty(static_cast<TWebHTTPGet*>(o)->Referer()); }),
    fw::Property<&TWebHTTPGet::DownloadDir, &TWebHTTPGet::SetDownloadDir>(
        u"DownloadDir", fw::tkUString, {},
        [](fw::TObject* o) { return NotEmpty(static_cast<TWebHTTPGet*>(o)->DownloadDir()); }),
    fw::Property<&TWebHTTPGet::DestinationName, &TWebHTTPGet::SetDestinationName>(
        u"DestinationName", fw::tkUString, {},
        [](fw::TObject* o) { return NotEmpty(static_cast<TWebHTTPGet*>(o)->DestinationName()); }),
    fw::Property<&TWebHTTPGet::RangeStart, &TWebHTTPGet::SetRangeStart>(u"RangeStart", fw::tkInt64),
    fw::Property<&TWebHTTPGet::RangeEnd, &TWebHTTPGet::SetRangeEnd>(u"RangeEnd", fw::tkInt64),
    fw::Property<&TWebHTTPGet::Resume, &TWebHTTPGet::SetResume>(u"Resume", fw::tkEnumeration),
});

const fw::TPublishedRegistrar<TDownloadParams, fw::TPersistent> kPublishedParams({
    fw::Property<&TDownloadParams::CheckOnly, &TDownloadParams::SetCheckOnly>(u"CheckOnly",
                                                                              fw::tkEnumeration, 0),
    fw::Property<&TDownloadParams::LoadImages, &TDownloadParams::SetLoadImages>(u"LoadImages",
                                                                                fw::tkEnumeration,
                                                                                0),
    fw::Property<&TDownloadParams::LoadScripts, &TDownloadParams::SetLoadScripts>(u"LoadScripts",
                                                                                  fw::tkEnumeration,
                                                                                  0),
    fw::Property<&TDownloadParams::LoadCssFiles, &TDownloadParams::SetLoadCssFiles>(
        u"LoadCssFiles", fw::tkEnumeration, 0),
    fw::Property<&TDownloadParams::SizeLimit, &TDownloadParams::SetSizeLimit>(u"SizeLimit",
                                                                              fw::tkInteger),
    fw::Property<&TDownloadParams::Older, &TDownloadParams::SetOlder>(
        u"Older", fw::tkFloat, {},
        [](fw::TObject* o) { return static_cast<TDownloadParams*>(o)->Older() != 0; }),
});

}  // namespace

// ---- TDownloadParams

void TDownloadParams::Assign(fw::TPersistent* Source) {
  if (auto* source = dynamic_cast<TDownloadParams*>(Source)) {
    // Scripts and style sheets are left as they are: stored descriptions set them one by one.
    FCheckOnly = source->FCheckOnly;
    FLoadImages = source->FLoadImages;
    FSizeLimit = source->FSizeLimit;
    FOlder = source->FOlder;
    return;
  }
  fw::TPersistent::Assign(Source);
}

// ---- TWebHTTPGet: construction and settings

TWebHTTPGet::TWebHTTPGet(fw::TComponent* AOwner)
    : TMasterWebComponent(AOwner),
      FAcceptTypes(std::make_unique<fw::TStringList>()),
      FData(std::make_unique<fw::TMemoryStream>()),
      FPostParams(std::make_unique<fw::TStringList>()),
      FDownloadParams(std::make_unique<TDownloadParams>()) {
  FDownloads = std::make_unique<TDownloads>();
  InstallHooks();
}

TWebHTTPGet::~TWebHTTPGet() {
  // The linked configuration and the owner must let go of this component while it is whole.
  BeforeDestruction();
  FPostParams.reset();
  // The queue stops its run and calls no hook from here on; its jobs free their analysed pages.
  FFileDownloader = nullptr;
  FDownloads.reset();
  // Results cut off by the end of the component stay as part files for a later run.
  for (auto& [item, result] : FResults) result.File->Abandon(true);
  FResults.clear();
  FData.reset();
  FAcceptTypes.reset();
  FDownloadParams.reset();
}

void TWebHTTPGet::InstallHooks() {
  FDownloads->SetOnProgress(TDownloadProgress::Of<&TWebHTTPGet::DoItemProgress>(this));
  FDownloads->SetOnProcessed(TDownloadProcessed::Of<&TWebHTTPGet::DoQueueProcessed>(this));
}

void TWebHTTPGet::RemoveHooks() {
  FDownloads->SetOnProgress(nullptr);
  FDownloads->SetOnProcessed(nullptr);
}

void TWebHTTPGet::SetAcceptTypes(fw::TStrings* Value) {
  FAcceptTypes->Assign(Value);
  if (FWebConfig) FWebConfig->SetAcceptTypes(FAcceptTypes.get());
}

void TWebHTTPGet::SetURL(const fw::String& Value) {
  FURL = Value;
  if (FWebConfig) FWebConfig->SetURL(Value);
}

void TWebHTTPGet::SetUserName(const fw::String& Value) {
  FUserName = Value;
  if (FWebConfig) FWebConfig->SetUserName(Value);
}

void TWebHTTPGet::SetPassword(const fw::String& Value) {
  FPassword = Value;
  if (FWebConfig) FWebConfig->SetPassword(Value);
}

void TWebHTTPGet::SetReferer(const fw::String& Value) {
  FReferer = Value;
  if (FWebConfig) FWebConfig->SetReferer(Value);
}

void TWebHTTPGet::SetPostParams(fw::TStrings* Value) {
  FPostParams->Assign(Value);
  if (FWebConfig) FWebConfig->SetPostParams(Value);
}

void TWebHTTPGet::SetWebConfig(TWebConfig* Value) {
  if (Value == FWebConfig) return;
  if (FWebConfig) {
    FWebConfig->SetMasterComponent(nullptr);
    RemoveFreeNotification(FWebConfig);
  }
  FWebConfig = Value;
  if (FWebConfig) {
    FreeNotification(FWebConfig);
    FWebConfig->SetMasterComponent(this);
  }
  UpdateFromConfig();
}

void TWebHTTPGet::UpdateFromConfig() {
  if (!FWebConfig) return;
  // Straight into the fields: the setters would hand the values back to the configuration.
  FAcceptTypes->Assign(FWebConfig->AcceptTypes());
  FPassword = FWebConfig->Password();
  FPostParams->Assign(FWebConfig->PostParams());
  FReferer = FWebConfig->Referer();
  FURL = FWebConfig->URL();
  FUserName = FWebConfig->UserName();
  SetInternetOptions(FWebConfig->InternetOptions());
}

void TWebHTTPGet::Loaded() {
  TMasterWebComponent::Loaded();
  UpdateFromConfig();
}

void TWebHTTPGet::Notification(fw::TComponent* AComponent, fw::TOperation Operation) {
  if (Operation == fw::opRemove && FWebConfig &&
      AComponent == static_cast<fw::TComponent*>(FWebConfig)) {
    FWebConfig = nullptr;
  }
  TMasterWebComponent::Notification(AComponent, Operation);
}

// ---- running

bool TWebHTTPGet::Process(bool bFillOnly, bool bAsync) {
  const TDownloadState state = FDownloads->State();
  if (state == DS_NONE || state == DS_PROCESSED || state == DS_ERROR) {
    UpdateFromConfig();
    FData->Clear();
    FDataFile.clear();
    FDataLoaded = false;
    FFileDownloader = nullptr;
    for (auto& [item, result] : FResults) result.File->Abandon(true);
    FResults.clear();
    FDownloads->Clear();

    ResetRunIndex();
    TDownloadItem* job = FDownloads->Add();
    FFileDownloader = job;
    job->SetRangeStart(FRangeStart);
    job->SetRangeEnd(FRangeEnd);

    if (FResume) {
      // A part file continues only with bytes of the version it holds: the request names that
      // version (If-Range), and any other answer starts the result again from its first byte.
      const fw::String partial = IncludeTrailingBackslash(FDownloadDir) + FDestinationName;
      TResultValidator validator;
      int64_t partSize = 0;
      if (!FDestinationName.empty() && TResultFile::ReadPart(partial, validator, partSize) &&
          partSize > 0) {
        job->SetRangeStart(partSize);
        job->SetRangeEnd(0);
        job->SetHeaders(u"If-Range: " + validator.IfRange());
      } else if (FileExists(partial)) {
        // A plain file continues at its last byte already present, and only when the server
        // still has the version that was current when the file was last written.
        const int64_t size = GetFileSize(partial);
        job->SetRangeStart(size > 0 ? size - 1 : 0);
        job->SetRangeEnd(0);
        const fw::String date = FileHttpDate(partial);
        if (!date.empty()) job->SetHeaders(u"If-Range: " + date);
      }
    }

    job->SetURL(FURL);
    AddAddress(job, FURL);
    fw::String accept;
    for (int i = 0; i < FAcceptTypes->Count(); ++i) accept += FAcceptTypes->Strings(i) + u"\r\n";
    job->SetResultType(accept);
    job->SetUserName(FUserName);
    job->SetUserPassword(FPassword);

    if (FPostParams->Count() > 0) {
      job->SetVerb(IV_POST);
      fw::String post;
      for (int i = 0; i < FPostParams->Count(); ++i) {
        const fw::String& line = FPostParams->Strings(i);
        if (!post.empty()) post += u'&';
        const size_t eq = line.find(u'=');
        if (eq != fw::String::npos) {
          post += line.substr(0, eq + 1);
          post += URLEncode(std::u16string_view(line).substr(eq + 1), u"%20");
        } else {
          post += line + u"=";
        }
      }
      job->SetPostData(TPostData(post));
    }
    job->SetReferer(FReferer);
  }

  if (bFillOnly) return true;
  if (bAsync) {
    FDownloads->ThreadProcess();
    return true;
  }

  // The hooks stay off while this thread is blocked in the run and are called once afterwards.
  RemoveHooks();
  bool result = false;
  try {
    result = FDownloads->Process();
  } catch (...) {
    InstallHooks();
    throw;
  }
  InstallHooks();
  if (FFileDownloader) DoItemProgress(FFileDownloader);
  DoQueueProcessed(FDownloads.get());
  return result;
}

bool TWebHTTPGet::InteractiveProcess() {
  // Without a window system the run cannot be shown; the last run's jobs and data stay as they
  // are.
  if (!fw::HasWindowBackend())
    throw fw::EInvalidOperation(u"No window system to show the download window on");
  FDownloads->ClearState();
  // The window belongs to this component but lives only for this run: it goes on every way out,
  // an exception from the modal run included, and takes its handlers off the queue as it goes.
  std::unique_ptr<TWebDownload> window(new TWebDownload(this));
  window->DL = FDownloads.get();
  if (!FCaption.empty()) window->SetCaption(FCaption);
  if (FOnCustomizeForm) FOnCustomizeForm(this, window.get());
  window->SetHandlers();
  Process(true, false);
  return window->ShowModal() == fw::mrOk;
}

void TWebHTTPGet::Stop() {
  FStopRequested = true;
  FDownloads->Terminate();
}

// ---- the job hook

void TWebHTTPGet::DoItemProgress(TDownloadItem* Sender) {
  CheckLimits(Sender);
  if (Sender->HeaderLoaded()) PrepareResult(Sender);
  WriteResult(Sender);
  TakeMainData(Sender);
  if (FOnProgress) FOnProgress(this, Sender);
}

void TWebHTTPGet::CheckLimits(TDownloadItem* Item) {
  if (Item->Tag() < 0 || Item->State() != DS_PROCESSING) return;
  const uint32_t sizeLimit = FDownloadParams->SizeLimit();
  auto checkSize = [&] {
    if (sizeLimit != 0 && sizeLimit < Item->DataSize()) {
      Item->Terminated = true;
      Item->SetError(kWebErrorSizeLimit, ItemErrorText(ieSizeLimit));
    }
  };
  if (!Item->HeaderLoaded()) {
    checkSize();
    return;
  }
  Item->SetCheckOnly(FDownloadParams->CheckOnly());
  checkSize();
  const fw::TDateTime older = FDownloadParams->Older();
  if ((older > 0 || std::isnan(older)) && Item->LastModified() != 0 &&
      older < fw::Now() - Item->LastModified()) {
    Item->Terminated = true;
    Item->SetError(kWebErrorTooOld, ItemErrorText(ieTooOld));
  }
}

fw::String TWebHTTPGet::ResultDirectory() const {
  std::error_code ec;
  const fs::path absolute = fs::absolute(fw::ToPath(FDownloadDir), ec);
  return IncludeTrailingBackslash(ec ? FDownloadDir : fw::FromPath(absolute.lexically_normal()));
}

fw::String TWebHTTPGet::ResultName(TDownloadItem* Item) {
  fw::String url = Item->URL();
  // A query or fragment does not name the file: "style.css?v=3" is still a style sheet. (Two
  // addresses that differ only there get names of their own through UniqueName.)
  const size_t schemeEnd = url.find(u"://");
  if (schemeEnd != fw::String::npos) {
    const size_t extra = url.find_first_of(u"?#", schemeEnd + 3);
    if (extra != fw::String::npos) url.resize(extra);
  }
  // A bare name or local path without "/" is named from what follows its last path delimiter.
  size_t cut = url.rfind(u'/');
  if (cut == fw::String::npos) cut = url.rfind(kPathDelimiter);
  fw::String segment = cut == fw::String::npos ? url : url.substr(cut + 1);
  if (!segment.empty()) segment.insert(segment.begin(), u'_');

  TCrackedURL parts;
  fw::String host;
  if (CrackURL(url, 0, parts)) host = fw::FromAnsi(parts.HostName);
  fw::String name = host + segment;
  for (fw::Char& c : name) {
    if (!IsNameChar(c)) c = u'_';
  }

  if (Item == FFileDownloader && !FDestinationName.empty()) name = FDestinationName;
  if (FOnGetFileName) FOnGetFileName(this, Item, name);
  return name;
}

bool TWebHTTPGet::WritesResults() const {
  return !FDownloadParams->CheckOnly() && !FDownloadDir.empty();
}

fw::String TWebHTTPGet::ResultFileName(TDownloadItem* Item, bool IsPage) {
  fw::String name = ResultName(Item);
  // A destination the caller named is the file's exact name, a page's too (and a resumed page
  // finds its part file under it).
  const bool named = Item == FFileDownloader && !FDestinationName.empty();
  if (IsPage && !named) {
    const size_t dot = name.rfind(u'.');
    const fw::String extension = dot == fw::String::npos ? fw::String() : name.substr(dot);
    if (extension.find(u".htm") == fw::String::npos) name += u".htm";
  }
  return ResultDirectory() + UniqueName(Item, name);
}

namespace {

// Where the body of the item's last response starts within the result: a partial answer
// continues at the byte it names (the transfer checked that it is the byte asked for); every
// other answer is the result from its first byte.
uint64_t BodyOffset(const TDownloadItem& item) {
  // Only an answer checked to start at the byte asked for (a 206, an FTP restart) names one.
  const TResponseBody& body = item.ResponseBody();
  return body.RangeFirst > 0 ? static_cast<uint64_t>(body.RangeFirst) : 0;
}

TResultValidator ValidatorOf(const TDownloadItem& item) {
  const TResponseBody& body = item.ResponseBody();
  TResultValidator validator;
  validator.ETag = body.ETag;
  validator.LastModified = body.LastModified;
  validator.Length = body.RangeTotal >= 0 ? body.RangeTotal
                     : item.iStatusCode == 206 ? -1
                                               : body.ContentLength;
  return validator;
}

bool IsPageType(const fw::String& contentType) {
  return contentType.find(u"text/html") != fw::String::npos;
}

// Failures of a result that a later run may continue: a transfer cut short or stopped. A result
// refused for its size, age or type is not worth keeping.
bool MayContinue(const TDownloadItem& item) {
  const uint32_t code = item.dwError();
  return code != static_cast<uint32_t>(kWebErrorSizeLimit) &&
         code != static_cast<uint32_t>(kWebErrorTooOld) && code != 412;
}

}  // namespace

void TWebHTTPGet::PrepareResult(TDownloadItem* Item) {
  if (!WritesResults() || Item->State() != DS_PROCESSING || Item->Terminated) return;
  const bool isPage = IsPageType(Item->ActualType());
  // A page reported a second time keeps its first analysis and file.
  if (isPage && dynamic_cast<THTMLObject*>(Item->UserObject())) return;
  fw::String fileName;
  try {
    fileName = ResultFileName(Item, isPage);
    TPendingResult& result = FResults[Item];
    if (!result.File || result.File->FinalName() != fileName) {
      if (result.File) result.File->Abandon(false);
      result.File = std::make_unique<TResultFile>(fileName);
    }
    result.IsPage = isPage;

    const uint64_t offset = BodyOffset(*Item);
    const TResultValidator validator = ValidatorOf(*Item);
    if (offset > 0) {
      // The rest of a file of another length is the rest of another version.
      TResultValidator kept;
      int64_t keptSize = 0;
      // (An FTP server has no If-Range: its listing's size and time are compared here.)
      const bool known = TResultFile::ReadPart(fileName, kept, keptSize);
      const bool otherLength =
          kept.Length >= 0 && validator.Length >= 0 && kept.Length != validator.Length;
      const bool otherDate = !kept.LastModified.empty() && !validator.LastModified.empty() &&
                             kept.LastModified != validator.LastModified;
      if (known && (otherLength || otherDate)) {
        TResultFile::RemovePart(fileName);
        FResults.erase(Item);
        Item->Terminated = true;
        Item->SetError(static_cast<int32_t>(platform::ERROR_HTTP_INVALID_SERVER_RESPONSE),
                       InternetErrorText(platform::ERROR_HTTP_INVALID_SERVER_RESPONSE) +
                           u" (the file's length on the server changed)");
        return;
      }
    }
    if (!BeginResult(Item, *result.File)) {
      FResults.erase(Item);
      Item->Terminated = true;
      return;
    }
    Item->PersistStream = result.File.get();
  } catch (const std::exception&) {
    // A result that cannot be named is left in memory and written at its end, as without a
    // notification.
    FResults.erase(Item);
  }
}

bool TWebHTTPGet::BeginResult(TDownloadItem* Item, TResultFile& File) {
  ForceDirectories(ExtractFileDir(File.FinalName()));
  if (File.Begin(BodyOffset(*Item), ValidatorOf(*Item))) return true;
  ResultNotWritten(Item, File.FinalName(), File.ErrorText());
  return false;
}

void TWebHTTPGet::DropResult(TDownloadItem* Item, bool KeepForResume) {
  auto found = FResults.find(Item);
  if (found == FResults.end()) return;
  if (Item->PersistStream == found->second.File.get()) Item->PersistStream = nullptr;
  found->second.File->Abandon(KeepForResume);
  FResults.erase(found);
}

void TWebHTTPGet::WriteResult(TDownloadItem* Item) {
  if (Item->HeaderLoaded()) return;
  if (Item->State() != DS_PROCESSED || !WritesResults() || Item->dwError() != 0) {
    if (Item->State() != DS_PROCESSING) DropResult(Item, MayContinue(*Item));
    return;
  }
  try {
    auto found = FResults.find(Item);
    if (found == FResults.end()) {
      // No header notification reached this component (a run without notifications): the body
      // is in memory and goes to disk through the same writer now.
      if (Item->DataSize() == 0 || !Item->DataStream) return;
      const bool isPage = IsPageType(Item->ActualType());
      // A page reported a second time keeps its first analysis and file: the jobs queued from
      // it refer to that page's links, which a new analysis would free under them.
      if (isPage && dynamic_cast<THTMLObject*>(Item->UserObject())) return;
      const fw::String fileName = ResultFileName(Item, isPage);
      TPendingResult pending;
      pending.File = std::make_unique<TResultFile>(fileName);
      pending.IsPage = isPage;
      if (!BeginResult(Item, *pending.File)) return;
      try {
        pending.File->WriteBuffer(Item->DataStream->Memory(), Item->DataStream->Size());
      } catch (const fw::EWriteError&) {
        ResultNotWritten(Item, fileName, pending.File->ErrorText());
        pending.File->Abandon(false);
        return;
      }
      found = FResults.emplace(Item, std::move(pending)).first;
    }

    TPendingResult result = std::move(found->second);
    FResults.erase(found);
    if (Item->PersistStream == result.File.get()) Item->PersistStream = nullptr;
    const fw::String fileName = result.File->FinalName();
    const uint64_t offset = BodyOffset(*Item);
    const int64_t expected = Item->ResponseBody().ExpectedBytes();
    const int64_t whole = expected >= 0 ? static_cast<int64_t>(offset) + expected : int64_t{-1};
    if (result.File->Written() == 0 && whole <= 0) {
      // Nothing arrived: no file, as before results went to disk as they arrived.
      result.File->Abandon(false);
      return;
    }
    // An earlier result of this job under another name is dropped.
    if (!Item->LocalURL().empty() && Item->LocalURL() != fileName) {
      std::error_code ec;
      fs::remove(fw::ToPath(Item->LocalURL()), ec);
    }
    if (whole >= 0 && result.File->Written() != static_cast<uint64_t>(whole)) {
      // The body ended early although the transfer saw no failure.
      result.File->Commit(whole, 0);  // refuses it and says how much came
      Item->SetLocalURL(fw::String());
      Item->SetError(static_cast<int32_t>(platform::ERROR_INTERNET_CONNECTION_ABORTED),
                     InternetErrorText(platform::ERROR_INTERNET_CONNECTION_ABORTED) + u" (" +
                         result.File->ErrorText() + u")");
      result.File->Abandon(true);
      return;
    }
    if (FOnCheckResult) {
      // The whole result is checked where it lies, before anyone can find it under its name.
      fw::String why;
      if (!FOnCheckResult(this, Item, result.File->PartName(), why)) {
        result.File->Abandon(false);
        Item->SetLocalURL(fw::String());
        Item->SetError(kWebErrorRefused, why.empty() ? fw::String(u"The result was refused") : why);
        return;
      }
    }
    if (!result.File->Commit(whole, Item->LastModified())) {
      ResultNotWritten(Item, fileName, result.File->ErrorText());
      result.File->Abandon(true);
      return;
    }

    // Relative links of a page or style sheet resolve against where it was finally found.
    const fw::String address =
        Item->ActualURL().find(u"://") == fw::String::npos ? Item->URL() : Item->ActualURL();
    if (!result.IsPage) {
      Item->SetLocalURL(fileName);
      MarkResultLocal(Item, fileName);
      const bool isSheet = offset == 0 && FDownloadParams->LoadCssFiles() &&
                           Item->ActualType().find(u"text/css") != fw::String::npos &&
                           !dynamic_cast<THTMLObject*>(Item->UserObject());
      if (isSheet) {
        // The sheet's own references are fetched now and rewritten at the end of the run.
        fw::String text;
        if (!ReadTextFile(fileName, text)) return;
        auto sheet = std::make_unique<THTMLObject>();
        sheet->SetStopCheck([this] { return AnalysisStopRequested(); });
        sheet->SetUtf8Links(PageLinksAreUtf8(Item->ActualType(), text));
        sheet->SetCSS(text);
        sheet->SetBaseURL(address);
        sheet->SetLocalURL(fileName);
        THTMLObject* analysed = sheet.get();
        Item->SetUserObject(sheet.release());
        if (analysed->Stopped()) Stop();
        else if (QueueLinkedFiles(analysed, address)) FDownloads->ContinueProcess();
      }
      return;
    }

    // A page is analysed whole, read back from its completed file (a continued page included).
    fw::String text;
    if (!ReadTextFile(fileName, text)) {
      ResultNotWritten(Item, fileName);
      return;
    }
    auto page = std::make_unique<THTMLObject>();
    // The page is kept byte for byte; only its link addresses read a UTF-8 page's bytes as UTF-8.
    page->SetUtf8Links(PageLinksAreUtf8(Item->ActualType(), text));
    page->SetStopCheck([this] { return AnalysisStopRequested(); });
    page->SetHTML(text);
    page->SetBaseURL(address);
    page->SetLocalURL(fileName);
    text = page->HTML();
    THTMLObject* analysed = page.get();
    Item->SetUserObject(page.release());
    // A stop asked for during the analysis ends the run here; the page is still saved whole.
    if (analysed->Stopped()) Stop();
    else if (QueueLinkedFiles(analysed, address)) FDownloads->ContinueProcess();

    Item->SetLocalURL(fileName);
    if (!WriteTextFile(fileName, text, 0, Item->LastModified())) {
      ResultNotWritten(Item, fileName);
      return;
    }
    MarkResultLocal(Item, fileName);
  } catch (const std::exception&) {
    // A result that cannot be named, analysed or written is left out; the run goes on.
  }
}

fw::String TWebHTTPGet::UniqueName(TDownloadItem* Item, const fw::String& Name) {
  // A job reported again keeps the name it got.
  if (const auto named = FJobNames.find(Item); named != FJobNames.end()) return named->second;
  const fw::String owner = AddressKey(Item->URL());

  // The name's last component (a name from OnGetFileName may hold directories) is kept within
  // what a file system takes: a name too long keeps its start, a hash of the address and its
  // extension.
  const size_t slash = Name.find_last_of(fw::String(u"/") + kPathDelimiter);
  const fw::String directory = slash == fw::String::npos ? fw::String() : Name.substr(0, slash + 1);
  fw::String file = slash == fw::String::npos ? Name : Name.substr(slash + 1);
  std::u16string_view stem;
  std::u16string_view extension;
  SplitExtension(file, stem, extension);
  if (Utf8Length(file) > kMaxFileNameBytes - kCounterRoom) {
    const fw::String hash = u"_" + HashText(Item->URL());
    if (Utf8Length(extension) > 32) extension = {};
    fw::String shortStem(stem);
    while (!shortStem.empty() &&
           Utf8Length(shortStem) + hash.size() + Utf8Length(extension) > kMaxFileNameBytes - kCounterRoom) {
      shortStem.pop_back();
      // A surrogate pair is never split.
      if (!shortStem.empty() && shortStem.back() >= 0xD800 && shortStem.back() <= 0xDBFF) shortStem.pop_back();
    }
    file = shortStem + hash + fw::String(extension);
    SplitExtension(file, stem, extension);
  }

  // The first address keeps the name; a later one gets "_1", "_2" ... before the extension.
  fw::String name = directory + file;
  for (int counter = 1;; ++counter) {
    const auto [taken, fresh] = FNameOwners.emplace(FoldedFileName(name), owner);
    if (fresh || taken->second == owner) break;
    name = directory + fw::String(stem) + u"_" + fw::IntToStr(counter) + fw::String(extension);
  }
  FJobNames.emplace(Item, name);
  return name;
}

void TWebHTTPGet::ResetRunIndex() {
  FAddresses.clear();
  FJobAddresses.clear();
  FNameOwners.clear();
  FJobNames.clear();
  FStopRequested = false;
}

void TWebHTTPGet::AddAddress(TDownloadItem* Job, const fw::String& URL) {
  const fw::String key = AddressKey(URL);
  TRunAddress& address = FAddresses[key];
  if (address.Job && address.Job != Job) return;
  address.Job = Job;
  std::vector<fw::String>& keys = FJobAddresses[Job];
  if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
}

void TWebHTTPGet::MarkResultLocal(TDownloadItem* Item, const fw::String& FileName) {
  // A job that was redirected is known under its final address too.
  if (Item->ActualURL().find(u"://") != fw::String::npos) AddAddress(Item, Item->ActualURL());
  const auto keys = FJobAddresses.find(Item);
  if (keys == FJobAddresses.end()) {
    // A job the run did not queue itself (added to the queue by hand) marks the link it carries.
    if (auto* link = dynamic_cast<THTMLLink*>(Item->UserData())) {
      link->SetLocalFile(FileName);
      link->SetLocal(true);
    }
    return;
  }
  // Every reference to the address, from any page of the run, leads to this one copy.
  for (const fw::String& key : keys->second) {
    TRunAddress& address = FAddresses[key];
    address.LocalFile = FileName;
    for (THTMLLink* link : address.Links) {
      link->SetLocalFile(FileName);
      link->SetLocal(true);
    }
  }
}

void TWebHTTPGet::ResultNotWritten(TDownloadItem* Item, const fw::String& FileName,
                                   const fw::String& Why) {
  // The job counts as failed and no page points at the missing file.
  Item->SetLocalURL(fw::String());
  Item->SetError(kWebErrorNotWritten, u"The result could not be written to " + FileName +
                                          (Why.empty() ? fw::String() : u": " + Why));
}

bool TWebHTTPGet::AnalysisStopRequested() const {
  return FStopRequested.load(std::memory_order_relaxed) || (FStopCheck && FStopCheck());
}

bool TWebHTTPGet::QueueLinkedFiles(THTMLObject* Page, const fw::String& PageURL) {
  // A web page never makes the run read a local file: only a local page (file: or a path) may
  // use local requisites.
  const fw::String pageScheme = SchemeOfURL(PageURL);
  const bool localPage = pageScheme.empty() || pageScheme == u"file";
  THTMLLinks* links = Page->Links();
  bool added = false;
  for (int i = 0; i < links->Count(); ++i) {
    THTMLLink* link = links->Link(i);
    const THTMLLinkType type = link->LinkType();
    if (type == LT_NONE || type == LT_BASE || link->InPage() || link->OtherScheme()) continue;
    const fw::String webURL = link->WebURL();
    if (webURL.empty()) continue;
    const fw::String scheme = SchemeOfURL(webURL);
    if (!IsWebScheme(scheme) && !(localPage && (scheme.empty() || scheme == u"file"))) continue;

    // Every reference is recorded under its address, hyperlinks too, so that whatever the run
    // saves under that address is where the reference will point.
    const fw::String key = AddressKey(webURL);
    TRunAddress& address = FAddresses[key];
    address.Links.push_back(link);
    if (!address.LocalFile.empty()) {
      link->SetLocalFile(address.LocalFile);
      link->SetLocal(true);
    }
    if (address.Job) continue;

    bool fetch = true;
    switch (type) {
      case LT_HREF:
        fetch = false;
        break;
      case LT_IMAGE:
        fetch = FDownloadParams->LoadImages();
        break;
      case LT_LINK:
      case LT_STYLE:
        fetch = FDownloadParams->LoadCssFiles();
        break;
      case LT_SCRIPT:
        fetch = FDownloadParams->LoadScripts();
        break;
      default:
        break;
    }
    if (!fetch) continue;
    TDownloadItem* job = FDownloads->Add();
    job->SetURL(webURL.substr(0, webURL.find(u'#')));
    job->SetUserData(link);
    job->SetTag(-1);
    job->SetReady(true);
    address.Job = job;
    FJobAddresses[job].push_back(key);
    added = true;
  }
  return added;
}

void TWebHTTPGet::TakeMainData(TDownloadItem* Item) {
  if (Item != FFileDownloader || Item->State() != DS_PROCESSED) return;
  if (Item->dwError() == 0 && !Item->LocalURL().empty() && Item->DataStream &&
      Item->DataStream->Size() == 0) {
    // The bytes went to disk as they arrived; Data reads them from there when asked.
    FDataFile = Item->LocalURL();
    FDataLoaded = false;
    FData->Clear();
  }
  // The buffer moves over without a copy. A repeated report of the same job finds it empty and
  // keeps the data already taken.
  if (Item->DataStream && Item->DataStream->Size() > 0) {
    FData->AdoptData(Item->DataStream->TakeData());
  }
  Item->ResetData();
}

// ---- the end of a run

void TWebHTTPGet::DoQueueProcessed(TDownloads* Sender) {
  // Results still open were cut off by a stop: they stay as part files for a later run.
  while (!FResults.empty()) DropResult(FResults.begin()->first, true);
  if (!FDownloadParams->CheckOnly() && !FDownloadDir.empty()) {
    Sender->ForEachItem([](TDownloadItem* job) {
      auto* page = dynamic_cast<THTMLObject*>(job->UserObject());
      if (!page || job->LocalURL().empty()) return;
      try {
        std::error_code ec;
        const fs::path absolute = fs::absolute(fw::ToPath(job->LocalURL()), ec);
        if (ec) return;
        // The page object holds the whole page (a continued page was completed before its
        // analysis), so the file is written whole from its start.
        WriteTextFile(fw::FromPath(absolute), page->HTML(), 0, job->LastModified());
      } catch (const std::exception&) {
        // This page keeps its first version.
      }
    });
  }
  if (FOnProcessed) FOnProcessed(this);
  // A dial-up connection opened for this run is closed when the options ask for it.
  InternetOptions()->AutoCloseConnection();
}

// ---- read-only properties

TDownloadState TWebHTTPGet::State() const { return FDownloads->State(); }

fw::TMemoryStream* TWebHTTPGet::Data() const {
  if (!FDataLoaded && !FDataFile.empty() && FData->Size() == 0) {
    FDataLoaded = true;
    std::string bytes;
    if (platform::ReadWholeFile(FDataFile, bytes)) {
      FData->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
      FData->SetPosition(0);
    }
  }
  return FData.get();
}

fw::String TWebHTTPGet::DataAsString() const {
  fw::TMemoryStream* data = Data();
  const int64_t position = data->Position();
  data->SetPosition(0);
  fw::String text;
  StreamReadString(data, text, -1);
  data->SetPosition(position);
  if (!text.empty()) text.push_back(u'\0');
  return text;
}

int32_t TWebHTTPGet::Progress() const {
  // One pass under the queue's lock: a worker may free finished jobs while a run goes on.
  int64_t count = 0;
  int64_t sum = 0;
  FDownloads->ForEachItem([&](TDownloadItem* job) {
    ++count;
    sum += job->Progress();
  });
  if (count == 0) return 0;
  return static_cast<int32_t>(sum / count);
}

fw::String TWebHTTPGet::ProgressString() const {
  return FFileDownloader ? FFileDownloader->ProgressString() : fw::String();
}

int32_t TWebHTTPGet::Error() const {
  return FFileDownloader ? static_cast<int32_t>(FFileDownloader->dwError()) : 0;
}

fw::String TWebHTTPGet::ErrorString() const {
  return FFileDownloader ? FFileDownloader->ErrorString() : fw::String();
}

}  // namespace kal
