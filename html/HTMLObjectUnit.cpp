#include "html/HTMLObjectUnit.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "framework/Exceptions.h"
#include "framework/Format.h"
#include "framework/TextCase.h"
#include "html/WebHTMLLex.h"
#include "platform/internet/InternetUrl.h"
#include "support/Strings.h"
#include "transfer/URLSupp.h"
#include "transfer/WireURL.h"

namespace kal {

using fw::TReader;
using fw::TWriter;

String CleanLinkValue(std::u16string_view value) {
  const auto unwanted = [](char16_t c) { return c == u'\x01' || c == u'\x04' || c == u'"' || c == u'\''; };
  // Most values hold none of these; they are copied as they are.
  if (std::none_of(value.begin(), value.end(), unwanted)) return String(value);
  String result;
  result.reserve(value.size());
  for (const char16_t c : value) {
    if (c != u'\x01' && c != u'\x04' && c != u'"' && c != u'\'') result += c;
  }
  return result;
}

// ---- paths of saved files

namespace {

// The drive of a path: "C:" for a path whose second character is a colon, "\\server\share" for
// a network path, otherwise empty. POSIX paths have no drives, so every path there is on the
// same (empty) drive and a relative path can always be written.
std::u16string_view DrivePart(std::u16string_view path) {
#if defined(_WIN32)
  if (path.size() >= 2 && path[1] == u':') return path.substr(0, 2);
  if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') {
    // Server and share: up to, not including, the delimiter after the share name.
    size_t server = path.find(u'\\', 2);
    if (server == std::u16string_view::npos) return path;
    size_t share = path.find(u'\\', server + 1);
    return share == std::u16string_view::npos ? path : path.substr(0, share);
  }
  return {};
#else
  (void)path;
  return {};
#endif
}

// File names compare as this platform's file system does: without regard to case where drives
// exist, exactly on POSIX, where "Img" and "img" are two different directories.
bool SameFileName(std::u16string_view a, std::u16string_view b) {
#if defined(_WIN32)
  return SameText(a, b);
#else
  return a == b;
#endif
}

// The directory names of a directory path that ends in the delimiter (or is empty).
std::vector<std::u16string_view> SplitDirectory(std::u16string_view directory) {
  std::vector<std::u16string_view> names;
  size_t start = 0;
  for (size_t i = 0; i < directory.size(); ++i) {
    if (directory[i] == kPathDelimiter) {
      names.push_back(directory.substr(start, i - start));
      start = i + 1;
    }
  }
  return names;
}

// Everything up to and including the last delimiter.
std::u16string_view DirectoryOf(std::u16string_view path) {
  const size_t last = path.rfind(kPathDelimiter);
  return last == std::u16string_view::npos ? std::u16string_view() : path.substr(0, last + 1);
}

}  // namespace

String RelativeLocalPath(std::u16string_view LocalURL, std::u16string_view LocalFile) {
  const std::u16string_view pageDrive = DrivePart(LocalURL);
  const std::u16string_view fileDrive = DrivePart(LocalFile);
  if (UpperCase(pageDrive) != UpperCase(fileDrive)) return String(LocalFile);

  const std::u16string_view pageDir = DirectoryOf(LocalURL).substr(pageDrive.size());
  const std::u16string_view fileDir =
      LocalFile.substr(0, DirectoryOf(LocalFile).size()).substr(fileDrive.size());
  const std::u16string_view fileName = LocalFile.substr(DirectoryOf(LocalFile).size());

  const std::vector<std::u16string_view> pageNames = SplitDirectory(pageDir);
  const std::vector<std::u16string_view> fileNames = SplitDirectory(fileDir);
  size_t common = 0;
  while (common < pageNames.size() && common < fileNames.size() &&
         SameFileName(pageNames[common], fileNames[common])) {
    ++common;
  }
  String result;
  for (size_t i = common; i < pageNames.size(); ++i) {
    result += u"..";
    result += kPathDelimiter;
  }
  for (size_t i = common; i < fileNames.size(); ++i) {
    result += fileNames[i];
    result += kPathDelimiter;
  }
  result += fileName;
  return result;
}

// ---- THTMLLink

THTMLLink::THTMLLink(fw::TCollection* Collection) : fw::TCollectionItem(Collection) {}

const THTMLObject* THTMLLink::Owner() const {
  const THTMLLinks* links = dynamic_cast<const THTMLLinks*>(Collection());
  return links ? links->HTMLObject() : nullptr;
}

String THTMLLink::URL() const {
  const THTMLObject* object = Owner();
  const TLinkConversion conversion = object ? object->LinkConversion() : lcNone;
  if (conversion == lcNone) return FURL;
  if (conversion == lcOffline && FLocal) {
    const std::u16string_view drivePage = DrivePart(object->LocalURL());
    const std::u16string_view driveFile = DrivePart(FLocalFile);
    if (UpperCase(drivePage) != UpperCase(driveFile)) return FLocalFile;
    String result = RelativeLocalPath(object->LocalURL(), FLocalFile);
    const size_t hash = FURL.find(u'#');
    if (hash != String::npos) result.append(FURL, hash, String::npos);
    return result;
  }
  return WebURL();
}

String THTMLLink::WebURL() const {
  const THTMLObject* object = Owner();
  const std::u16string_view base = object ? std::u16string_view(object->BaseURL()) : std::u16string_view();
  // A UTF-8 page's link holds UTF-8 bytes; read as characters they would be encoded twice.
  const String value = object && object->Utf8Links() ? DecodeUtf8Bytes(FURL) : FURL;
  String combined;
  if (platform::InternetCombineUrl(base, value, platform::ICU_BROWSER_MODE, combined)) return combined;
  return value;
}

String THTMLLink::WebURLOnly() const { return CanonicalURL(WebURL(), true); }

void THTMLLink::Assign(fw::TPersistent* Source) {
  if (const THTMLLink* link = dynamic_cast<const THTMLLink*>(Source)) {
    FClassCode = link->FClassCode;
    FCodeBase = link->FCodeBase;
    FURL = link->FURL;
    FSourcePos = link->FSourcePos;
    FLinkType = link->FLinkType;
    FLocal = link->FLocal;
    FLocalFile = link->FLocalFile;
    return;
  }
  fw::TCollectionItem::Assign(Source);
}

void THTMLLink::Write(TWriter& Writer) const {
  Writer.WriteUInt8(FLinkType);
  Writer.WriteInt32(FSourcePos);
  Writer.WriteString(FURL);
  Writer.WriteBoolean(FLocal);
  Writer.WriteString(FLocalFile);
  Writer.WriteString(FClassCode);
  Writer.WriteString(FCodeBase);
}

void THTMLLink::Read(TReader& Reader) {
  const uint8_t type = Reader.ReadUInt8();
  if (type > LT_SCRIPT) throw fw::EReadError(fw::Format(u"Invalid link type %d", {int32_t{type}}));
  const int32_t sourcePos = Reader.ReadInt32();
  String url = Reader.ReadString();
  const bool local = Reader.ReadBoolean();
  String localFile = Reader.ReadString();
  String classCode = Reader.ReadString();
  String codeBase = Reader.ReadString();
  // Stored values were cleaned when they were found, so they are taken as they are.
  FLinkType = static_cast<THTMLLinkType>(type);
  FSourcePos = sourcePos;
  FURL = std::move(url);
  FLocal = local;
  FLocalFile = std::move(localFile);
  FClassCode = std::move(classCode);
  FCodeBase = std::move(codeBase);
}

// ---- THTMLLinks

namespace {

// A link of type LT_NONE begins with the byte that also ends the list. A zero byte is read as
// such a link when a whole link stands there and the list goes on after it (another link or the
// end of the list); it ends the list when the data ends after it or what follows is no link
// (whatever the caller stored next). Data that ends inside what reads as a link is cut short and
// raises EReadError instead of passing for a shorter list.
bool LinkFollows(TReader& Reader) {
  const int64_t start = Reader.Position();
  Reader.SetPosition(start + 1);
  const bool endOfData = Reader.AtEnd();
  Reader.SetPosition(start);
  bool follows = false;
  bool cutShort = false;
  if (!endOfData) {
    try {
      THTMLLink probe(nullptr);
      probe.Read(Reader);
      follows = Reader.ReadUInt8() <= LT_SCRIPT;
    } catch (const fw::EReadError&) {
      cutShort = Reader.RanShort();
    }
  }
  Reader.SetPosition(start);
  if (cutShort) throw fw::EReadError(u"Stream read error: the link table ends early");
  return follows;
}

}  // namespace

int THTMLLinks::GetIndexOf(std::u16string_view URL) const {
  for (int i = 0; i < Count(); ++i) {
    if (Items(i)->URL() == URL) return i;
  }
  return -1;
}

int THTMLLinks::GetIndexOfWeb(std::u16string_view URL) const {
  for (int i = 0; i < Count(); ++i) {
    if (Items(i)->WebURLOnly() == URL) return i;
  }
  return -1;
}

void THTMLLinks::Write(TWriter& Writer) const {
  Writer.WriteListBegin();
  for (int i = 0; i < Count(); ++i) Items(i)->Write(Writer);
  Writer.WriteListEnd();
}

void THTMLLinks::Read(TReader& Reader) {
  // The links are read into a collection of their own first, so that damaged data leaves this
  // table as it was instead of holding half of what was stored.
  THTMLLinks read(FHTMLObject);
  Reader.ReadListBegin();
  while (!Reader.EndOfList() || LinkFollows(Reader)) read.Add()->Read(Reader);
  Reader.ReadListEnd();
  BeginUpdate();
  while (read.Count() > 0) read.Items(0)->SetCollection(this);
  EndUpdate();
}

// ---- THTMLItem, THTMLItems

void THTMLItem::Assign(fw::TPersistent* Source) {
  if (const THTMLItem* item = dynamic_cast<const THTMLItem*>(Source)) {
    FiType = item->FiType;
    FValue = item->FValue;
    FName = item->FName;
    return;
  }
  fw::TCollectionItem::Assign(Source);
}

THTMLItem* THTMLItems::FindByName(std::u16string_view Name) const {
  const String wanted = UpperCase(Name);
  for (int i = 0; i < Count(); ++i) {
    if (UpperCase(Items(i)->Name()) == wanted) return Items(i);
  }
  return nullptr;
}

// ---- THTMLObject

THTMLObject::THTMLObject() : FLinks(new THTMLLinks(this)), FItems(new THTMLItems()) {}

THTMLObject::~THTMLObject() {
  delete FItems;
  delete FLinks;
}

void THTMLObject::Clear() {
  FTitle.clear();
  FHTML.clear();
  FLinks->Clear();
  // The object describes one page; inputs of an earlier page would be reported as this page's.
  FItems->Clear();
}

namespace {

// The tags the analysis acts on.
enum TTagKind : uint8_t { tkOther, tkTitle, tkTitleEnd, tkA, tkImg, tkScript, tkLink, tkFrame, tkBody, tkApplet, tkInput };

TTagKind KindOfUpper(std::u16string_view upper) {
  switch (upper.size()) {
    case 1:
      if (upper == u"A") return tkA;
      break;
    case 3:
      if (upper == u"IMG") return tkImg;
      break;
    case 4:
      if (upper == u"LINK") return tkLink;
      if (upper == u"BODY") return tkBody;
      break;
    case 5:
      if (upper == u"TITLE") return tkTitle;
      if (upper == u"FRAME") return tkFrame;
      if (upper == u"INPUT") return tkInput;
      break;
    case 6:
      if (upper == u"/TITLE") return tkTitleEnd;
      if (upper == u"SCRIPT") return tkScript;
      if (upper == u"APPLET") return tkApplet;
      break;
    default:
      break;
  }
  return tkOther;
}

TTagKind KindOf(std::u16string_view name) {
  // Names are compared under full Unicode upper case, so a name such as "ſcript" (long s) is a
  // script tag too. ASCII names, nearly all of them, are upper-cased here without allocating.
  bool ascii = true;
  for (const char16_t c : name) ascii = ascii && c < 0x80;
  if (!ascii) return KindOfUpper(UpperCase(name));
  if (name.size() > 6) return tkOther;
  char16_t upper[6];
  for (size_t i = 0; i < name.size(); ++i) {
    upper[i] = name[i] >= u'a' && name[i] <= u'z' ? static_cast<char16_t>(name[i] - 32) : name[i];
  }
  return KindOfUpper(std::u16string_view(upper, name.size()));
}

// The first attribute line named `upperName` (given in ASCII upper case) without regard to case,
// or -1: the list's own lookup, with names in plain ASCII, nearly all of them, compared in place.
int FindAttribute(const fw::TStringList& attributes, std::u16string_view upperName) {
  const char16_t separator = attributes.NameValueSeparator();
  for (int i = 0; i < attributes.Count(); ++i) {
    const std::u16string_view line = attributes.Strings(i);
    const size_t cut = line.find(separator);
    if (cut == std::u16string_view::npos) continue;
    const std::u16string_view name = line.substr(0, cut);
    bool ascii = true;
    bool same = name.size() == upperName.size();
    for (size_t k = 0; k < name.size() && ascii; ++k) {
      const char16_t c = name[k];
      ascii = c < 0x80;
      same = same && (c >= u'a' && c <= u'z' ? c - 32 : c) == upperName[k];
    }
    // Any other name may change its length when upper-cased (a long s becomes "S", a sharp s
    // "SS"), so it takes the full rule.
    if (ascii ? same : fw::SameTextFull(name, upperName)) return i;
  }
  return -1;
}

// The value of an attribute line: the text after its first separator.
std::u16string_view AttributeValue(const fw::TStringList& attributes, int index) {
  const std::u16string_view line = attributes.Strings(index);
  const size_t cut = line.find(attributes.NameValueSeparator());
  return cut == std::u16string_view::npos ? std::u16string_view() : line.substr(cut + 1);
}

// Builds the prototype by appending the page text between link values.
class TPrototypeBuilder {
 public:
  explicit TPrototypeBuilder(std::u16string_view page) : FPage(page) { FPrototype.reserve(page.size()); }

  // Cuts the value of attribute `index` of `tag` out of the page and returns the place in the
  // prototype where it belongs, or -1 when the value cannot be cut (then nothing is cut and the
  // page text stays in the prototype).
  int32_t Cut(const fw::TStringList& attributes, int index) {
    const int64_t position = attributes.Integers(index);
    // The line is "name=value"; the value follows the first separator.
    const String& line = attributes.Strings(index);
    const size_t separator = line.find(attributes.NameValueSeparator());
    const std::u16string_view value =
        separator == String::npos ? std::u16string_view() : std::u16string_view(line).substr(separator + 1);
    if (position < 0 || static_cast<uint64_t>(position) < FNext || value.empty()) return -1;
    const size_t start = static_cast<size_t>(position);
    // The tokenizer drops U+0000 from values, so the value may cover more of the page than its
    // length; the page characters are matched one by one so that exactly the value is cut and
    // no character after it is repeated or lost.
    size_t at = start;
    for (const char16_t c : value) {
      while (at < FPage.size() && FPage[at] == 0) ++at;
      if (at >= FPage.size() || FPage[at] != c) return -1;
      ++at;
    }
    const size_t prototypeLength = FPrototype.size() + (start - FNext);
    if (prototypeLength >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) return -1;
    FPrototype.append(FPage, FNext, start - FNext);
    FNext = at;
    return static_cast<int32_t>(FPrototype.size() + 1);
  }

  String Finish() {
    FPrototype.append(FPage.substr(std::min(FNext, FPage.size())));
    return std::move(FPrototype);
  }

 private:
  std::u16string_view FPage;
  String FPrototype;
  size_t FNext = 0;  // index of the first page character not yet copied or cut
};

}  // namespace

void THTMLObject::SetHTML(std::u16string_view Text) {
  Clear();
  TWebHTMLLex lex;
  TWebTextCursor cursor(Text);
  TPrototypeBuilder prototype(Text);
  bool haveTitleStart = false;
  size_t titleStart = 0;

  // Adds a link of `type` whose value is attribute `name`; the value is cut out when present.
  auto addLink = [&](const TWebTagToken& tag, THTMLLinkType type, const char16_t* name, bool onlyIfPresent) {
    const int index = FindAttribute(tag.Attributes(), name);
    if (index < 0 && onlyIfPresent) return;
    THTMLLink* link = FLinks->Add();
    link->SetLinkType(type);
    if (index >= 0) {
      link->SetURL(AttributeValue(tag.Attributes(), index));
      link->SetSourcePos(prototype.Cut(tag.Attributes(), index));
    }
  };

  // One token serves the whole page, so that words and tags cost no allocation of their own.
  TWebTagToken tag;
  for (;;) {
    const size_t before = cursor.Offset();
    lex.GetToken(cursor, tag);
    if (tag.TokenType() == ttEOF) break;
    if (tag.TokenType() != ttTAG) continue;
    const fw::TStringList& attributes = tag.Attributes();
    switch (KindOf(tag.TokenText())) {
      case tkTitle:
        haveTitleStart = true;
        titleStart = cursor.Offset();
        break;
      case tkTitleEnd:
        if (haveTitleStart && before >= titleStart) FTitle = String(Text.substr(titleStart, before - titleStart));
        break;
      case tkA:
        addLink(tag, LT_HREF, u"HREF", false);
        break;
      case tkImg:
        addLink(tag, LT_IMAGE, u"SRC", false);
        break;
      case tkScript:
        addLink(tag, LT_SCRIPT, u"SRC", true);
        break;
      case tkLink:
        addLink(tag, LT_LINK, u"HREF", false);
        break;
      case tkFrame:
        addLink(tag, LT_FRAME, u"SRC", false);
        break;
      case tkBody:
        addLink(tag, LT_BODY, u"BACKGROUND", false);
        break;
      case tkApplet: {
        const int code = FindAttribute(attributes, u"CODE");
        const int codeBase = FindAttribute(attributes, u"CODEBASE");
        THTMLLink* applet = FLinks->Add();
        applet->SetLinkType(LT_CLASS);
        if (codeBase >= 0) applet->SetCodeBase(AttributeValue(attributes, codeBase));
        if (code >= 0) applet->SetClassCode(AttributeValue(attributes, code));
        applet->SetURL(applet->CodeBase() + applet->ClassCode());
        // The code base is rewritten through a link of its own, already "saved" as itself, so
        // that offline pages point at the local copy of the applet's directory.
        auto cutCodeBase = [&] {
          THTMLLink* base = FLinks->Add();
          base->SetLinkType(LT_NONE);
          base->SetURL(applet->CodeBase());
          base->SetSourcePos(prototype.Cut(attributes, codeBase));
          base->SetLocal(true);
          base->SetLocalFile(applet->CodeBase());
        };
        const int64_t codePos = code >= 0 ? attributes.Integers(code) : -1;
        const int64_t basePos = codeBase >= 0 ? attributes.Integers(codeBase) : -1;
        // Values are cut in the order they stand in the tag, as the prototype grows forwards.
        if (basePos > codePos) {
          if (code >= 0) applet->SetSourcePos(prototype.Cut(attributes, code));
          if (codeBase >= 0) cutCodeBase();
        } else {
          if (codeBase >= 0) cutCodeBase();
          if (code >= 0) applet->SetSourcePos(prototype.Cut(attributes, code));
        }
        break;
      }
      case tkInput: {
        THTMLItem* item = FItems->Add();
        const int name = FindAttribute(attributes, u"NAME");
        const int value = FindAttribute(attributes, u"VALUE");
        if (name >= 0) item->SetName(CleanLinkValue(AttributeValue(attributes, name)));
        if (value >= 0) item->SetValue(CleanLinkValue(AttributeValue(attributes, value)));
        break;
      }
      case tkOther:
        break;
    }
  }
  FHTML = prototype.Finish();

  // Links whose attribute was absent have no place in the page.
  FLinks->BeginUpdate();
  for (int i = FLinks->Count() - 1; i >= 0; --i) {
    if (FLinks->Items(i)->SourcePos() < 1) FLinks->Delete(i);
  }
  FLinks->EndUpdate();
}

String THTMLObject::HTML() const {
  std::vector<const THTMLLink*> ordered;
  ordered.reserve(static_cast<size_t>(FLinks->Count()));
  for (int i = 0; i < FLinks->Count(); ++i) ordered.push_back(FLinks->Items(i));
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const THTMLLink* a, const THTMLLink* b) { return a->SourcePos() < b->SourcePos(); });

  String result;
  result.reserve(FHTML.size() + FHTML.size() / 8);
  size_t copied = 0;  // prototype characters already in the result
  for (const THTMLLink* link : ordered) {
    // A place outside the prototype (a link added by hand, or read from damaged data) is held
    // to its nearest end, so that every prototype character still appears exactly once.
    const int64_t place = std::clamp<int64_t>(int64_t{link->SourcePos()} - 1, 0, static_cast<int64_t>(FHTML.size()));
    const size_t at = std::max(copied, static_cast<size_t>(place));
    result.append(FHTML, copied, at - copied);
    copied = at;
    // The applet's class file is named relative to its code base and never rewritten.
    if (link->LinkType() == LT_CLASS) {
      result += link->ClassCode();
    } else if (FLinkConversion == lcNone) {
      result += link->StoredURL();
    } else {
      result += link->URL();
    }
  }
  result.append(FHTML, copied, String::npos);
  return result;
}

void THTMLObject::Write(TWriter& Writer) const {
  Writer.WriteString(FTitle);
  Writer.WriteString(FHTML);
  Writer.WriteUInt8(FLinkConversion);
  FLinks->Write(Writer);
}

void THTMLObject::Read(TReader& Reader) {
  String title = Reader.ReadString();
  String prototype = Reader.ReadString();
  const uint8_t conversion = Reader.ReadUInt8();
  if (conversion > lcOffline) {
    throw fw::EReadError(fw::Format(u"Invalid link conversion %d", {int32_t{conversion}}));
  }
  FLinks->Read(Reader);
  FTitle = std::move(title);
  FHTML = std::move(prototype);
  FLinkConversion = static_cast<TLinkConversion>(conversion);
}

}  // namespace kal
