#include "html/HTMLObjectUnit.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <vector>

#include "framework/Exceptions.h"
#include "framework/Format.h"
#include "framework/TextCase.h"
#include "html/StyleSheetLinks.h"
#include "html/WebHTMLLex.h"
#include "platform/internet/InternetUrl.h"
#include "support/Strings.h"
#include "transfer/URLSupp.h"
#include "transfer/WireURL.h"

namespace kal {

using fw::TReader;
using fw::TWriter;

String CleanLinkValue(std::u16string_view value) {
  const auto unwanted = [](char16_t c) { return c == u'\x01' || c == u'\x04'; };
  // Most values hold none of these; they are copied as they are.
  if (std::none_of(value.begin(), value.end(), unwanted)) return String(value);
  String result;
  result.reserve(value.size());
  for (const char16_t c : value) {
    if (!unwanted(c)) result += c;
  }
  return result;
}

// ---- character references in attribute values

namespace {

struct TNamedReference {
  std::u16string_view Name;
  char16_t Code;
  bool Legacy;  // also read without ";"
};

// The references that matter in addresses and the usual few beside them.
constexpr TNamedReference kNamedReferences[] = {
    {u"amp", u'&', true},        {u"lt", u'<', true},         {u"gt", u'>', true},
    {u"quot", u'"', true},       {u"apos", u'\'', false},     {u"nbsp", 0x00A0, true},
    {u"copy", 0x00A9, true},     {u"reg", 0x00AE, true},      {u"sol", u'/', false},
    {u"quest", u'?', false},     {u"num", u'#', false},       {u"percnt", u'%', false},
    {u"equals", u'=', false},    {u"colon", u':', false},     {u"period", u'.', false},
    {u"lpar", u'(', false},      {u"rpar", u')', false},      {u"commat", u'@', false},
    {u"plus", u'+', false},      {u"comma", u',', false},     {u"lowbar", u'_', false},
    {u"tilde", u'~', false},     {u"excl", u'!', false},      {u"dollar", u'$', false},
    {u"ast", u'*', false},       {u"semi", u';', false},      {u"hyphen", u'-', false},
    {u"Tab", u'\t', false},      {u"NewLine", u'\n', false},
};

bool IsAsciiAlnum(char16_t c) {
  return (c >= u'0' && c <= u'9') || ((c | 0x20) >= u'a' && (c | 0x20) <= u'z');
}

void AppendCode(String& out, uint32_t code) {
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  if (code >= 0x10000) {
    code -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (code >> 10));
    out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
  } else {
    out += static_cast<char16_t>(code);
  }
}

// Reads a reference starting at the "&" at `at`; appends what it stands for and returns the
// index after it, or returns `at` when no reference stands there.
size_t ReadReference(std::u16string_view value, size_t at, String& out) {
  size_t j = at + 1;
  if (j < value.size() && value[j] == u'#') {
    ++j;
    const bool hex = j < value.size() && (value[j] | 0x20) == u'x';
    if (hex) ++j;
    const size_t digitsStart = j;
    uint32_t code = 0;
    while (j < value.size()) {
      const char16_t c = value[j];
      uint32_t digit;
      if (c >= u'0' && c <= u'9') digit = c - u'0';
      else if (hex && (c | 0x20) >= u'a' && (c | 0x20) <= u'f') digit = (c | 0x20) - u'a' + 10;
      else break;
      code = std::min<uint32_t>(code * (hex ? 16 : 10) + digit, 0x110000);
      ++j;
    }
    if (j == digitsStart) return at;
    if (j < value.size() && value[j] == u';') ++j;
    AppendCode(out, code);
    return j;
  }
  size_t end = j;
  while (end < value.size() && IsAsciiAlnum(value[end]) && end - j < 8) ++end;
  const std::u16string_view name = value.substr(j, end - j);
  const bool semicolon = end < value.size() && value[end] == u';';
  for (const TNamedReference& reference : kNamedReferences) {
    if (reference.Name == name) {
      if (semicolon) {
        out += reference.Code;
        return end + 1;
      }
      // Without ";" an attribute value keeps the text when a letter, digit or "=" follows
      // ("?a=1&copy=2" is a query, not a copyright sign).
      if (!reference.Legacy) return at;
      if (end < value.size() && (IsAsciiAlnum(value[end]) || value[end] == u'=')) return at;
      out += reference.Code;
      return end;
    }
  }
  return at;
}

}  // namespace

String DecodeCharacterReferences(std::u16string_view value) {
  size_t amp = value.find(u'&');
  if (amp == std::u16string_view::npos) return String(value);
  String out;
  out.reserve(value.size());
  out.append(value.substr(0, amp));
  size_t i = amp;
  while (i < value.size()) {
    if (value[i] == u'&') {
      const size_t next = ReadReference(value, i, out);
      if (next != i) {
        i = next;
        continue;
      }
    }
    out += value[i++];
  }
  return out;
}

String EscapeAttributeValue(std::u16string_view value, char16_t quote) {
  String out;
  out.reserve(value.size());
  for (const char16_t c : value) {
    if (c == u'&') out += u"&amp;";
    else if (c == u'"' && quote != u'\'') out += u"&quot;";
    else if (c == u'\'' && quote != u'"') out += u"&#39;";
    else if (quote == 0 && (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'))
      out += u"&#" + fw::IntToStr(static_cast<int>(c)) + u";";
    else if (quote == 0 && c == u'<') out += u"&lt;";
    else if (quote == 0 && c == u'>') out += u"&gt;";
    else if (quote == 0 && c == u'=') out += u"&#61;";
    else if (quote == 0 && c == u'`') out += u"&#96;";
    else out += c;
  }
  return out;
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

String THTMLLink::Value() const {
  switch (FSyntax) {
    case lsStyleSheet:
      return UnescapeStyleValue(FURL);
    case lsStyleAttribute:
      return UnescapeStyleValue(DecodeCharacterReferences(FURL));
    default:
      return DecodeCharacterReferences(FURL);
  }
}

namespace {

bool IsUrlSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; }

// An address as browsers take it from a value: without white space at either end.
std::u16string_view TrimUrl(std::u16string_view value) {
  while (!value.empty() && IsUrlSpace(value.front())) value.remove_prefix(1);
  while (!value.empty() && IsUrlSpace(value.back())) value.remove_suffix(1);
  return value;
}

// The scheme a value names, lower case, or empty when it names none (a relative reference; a
// single letter before ":" is a drive, not a scheme).
String SchemeOf(std::u16string_view value) {
  size_t k = 0;
  while (k < value.size()) {
    const char16_t c = value[k];
    const bool letter = (c | 0x20) >= u'a' && (c | 0x20) <= u'z';
    if (letter || (k > 0 && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'))) {
      ++k;
      continue;
    }
    break;
  }
  if (k < 2 || k >= value.size() || value[k] != u':') return String();
  String scheme(value.substr(0, k));
  for (char16_t& c : scheme) c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
  return scheme;
}

}  // namespace

namespace {

bool IsInPage(std::u16string_view value) {
  const std::u16string_view trimmed = TrimUrl(value);
  return !trimmed.empty() && trimmed.front() == u'#';
}

bool IsOtherScheme(std::u16string_view value) {
  const String scheme = SchemeOf(TrimUrl(value));
  return !scheme.empty() && scheme != u"http" && scheme != u"https" && scheme != u"ftp" && scheme != u"file";
}

}  // namespace

bool THTMLLink::InPage() const { return IsInPage(Value()); }

bool THTMLLink::OtherScheme() const { return IsOtherScheme(Value()); }

String THTMLLink::Escaped(std::u16string_view Value) const {
  switch (FSyntax) {
    case lsStyleSheet:
      return EscapeStyleValue(Value, FStyleQuote);
    case lsStyleAttribute:
      return EscapeAttributeValue(EscapeStyleValue(Value, FStyleQuote), FQuote);
    default:
      return EscapeAttributeValue(Value, FQuote);
  }
}

String THTMLLink::Converted(TLinkConversion Conversion, const String& Value) const {
  const THTMLObject* object = Owner();
  // The base is emptied offline, so that the page's local links stay local.
  if (FLinkType == LT_BASE) return Conversion == lcOffline ? String() : PageText(WebURL());
  if (Conversion == lcOffline && FLocal && object) {
    const std::u16string_view drivePage = DrivePart(object->LocalURL());
    const std::u16string_view driveFile = DrivePart(FLocalFile);
    if (UpperCase(drivePage) != UpperCase(driveFile)) return FLocalFile;
    String result = RelativeLocalPath(object->LocalURL(), FLocalFile);
    const size_t hash = Value.find(u'#');
    if (hash != String::npos) result.append(Value, hash, String::npos);
    return result;
  }
  return PageText(WebURL());
}

String THTMLLink::PageText(const String& Address) const {
  // Written into a UTF-8 page, an address goes back to the page's bytes.
  const THTMLObject* object = Owner();
  if (!object || !object->Utf8Links()) return Address;
  if (std::all_of(Address.begin(), Address.end(), [](char16_t c) { return c < 0x80; })) return Address;
  return fw::FromAnsi(fw::ToUtf8(Address));
}

String THTMLLink::URL() const {
  const THTMLObject* object = Owner();
  const TLinkConversion conversion = object ? object->LinkConversion() : lcNone;
  if (conversion == lcNone) return FURL;
  // In-page anchors and addresses the run never fetches ("data:", "javascript:", "mailto:" ...)
  // mean the same wherever the page is, so they are written back as they were.
  const String value = Value();
  if (IsInPage(value) || IsOtherScheme(value)) return FURL;
  const String converted = Converted(conversion, value);
  // An unchanged address keeps its text, references and escapes as the page wrote them.
  if (converted == value) return FURL;
  return Escaped(converted);
}

String THTMLLink::WebURL() const {
  const THTMLObject* object = Owner();
  // A page's links are resolved several times in a run (queueing, each rendering); the address
  // is kept while the base it was resolved against stays.
  if (object && FWebURLGeneration == object->BaseGeneration()) return FWebURL;
  String address = ResolveWebURL();
  if (object) {
    FWebURL = address;
    FWebURLGeneration = object->BaseGeneration();
  }
  return address;
}

String THTMLLink::ResolveWebURL() const {
  const THTMLObject* object = Owner();
  const std::u16string_view base = object ? std::u16string_view(object->EffectiveBase()) : std::u16string_view();
  // A UTF-8 page's link holds UTF-8 bytes; read as characters they would be encoded twice.
  const String value = object && object->Utf8Links() ? DecodeUtf8Bytes(Value()) : Value();
  const std::u16string_view trimmed = TrimUrl(value);
  String combined;
  if (platform::InternetCombineUrl(base, trimmed, platform::ICU_BROWSER_MODE, combined)) return combined;
  return String(trimmed);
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
    FSyntax = link->FSyntax;
    FQuote = link->FQuote;
    FStyleQuote = link->FStyleQuote;
    FWebURLGeneration = 0;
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
  if (type > LT_STYLE) throw fw::EReadError(fw::Format(u"Invalid link type %d", {int32_t{type}}));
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
  FWebURLGeneration = 0;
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
      follows = Reader.ReadUInt8() <= LT_STYLE;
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

THTMLObject::THTMLObject() : FLinks(new THTMLLinks(this)), FItems(new THTMLItems()) { BaseChanged(); }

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
  FDocumentBase.clear();
  BaseChanged();
  FStopped = false;
}

void THTMLObject::BaseChanged() {
  // Generations come from one counter for all objects, so that a link moved from one object to
  // another never takes the old object's address for the new one's.
  static std::atomic<uint32_t> counter{0};
  uint32_t next = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  if (next == 0) next = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  FBaseGeneration = next;
  FBaseValid = false;
}

const String& THTMLObject::EffectiveBase() const {
  if (!FBaseValid) {
    FEffectiveBase = FBaseURL;
    if (!FDocumentBase.empty()) {
      String combined;
      const String documentBase = FUtf8Links ? DecodeUtf8Bytes(FDocumentBase) : FDocumentBase;
      if (FBaseURL.empty()) FEffectiveBase = documentBase;
      else if (platform::InternetCombineUrl(FBaseURL, documentBase, platform::ICU_BROWSER_MODE, combined))
        FEffectiveBase = std::move(combined);
    }
    FBaseValid = true;
  }
  return FEffectiveBase;
}

namespace {

// The tags the analysis acts on.
enum TTagKind : uint8_t {
  tkOther, tkTitle, tkTitleEnd, tkA, tkArea, tkImg, tkScript, tkLink, tkFrame, tkIFrame, tkBody,
  tkApplet, tkInput, tkSource, tkVideo, tkObject, tkEmbed, tkBase, tkStyle, tkStyleEnd
};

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
      if (upper == u"AREA") return tkArea;
      if (upper == u"BASE") return tkBase;
      break;
    case 5:
      if (upper == u"TITLE") return tkTitle;
      if (upper == u"FRAME") return tkFrame;
      if (upper == u"INPUT") return tkInput;
      if (upper == u"VIDEO") return tkVideo;
      if (upper == u"EMBED") return tkEmbed;
      if (upper == u"STYLE") return tkStyle;
      break;
    case 6:
      if (upper == u"/TITLE") return tkTitleEnd;
      if (upper == u"SCRIPT") return tkScript;
      if (upper == u"APPLET") return tkApplet;
      if (upper == u"IFRAME") return tkIFrame;
      if (upper == u"SOURCE") return tkSource;
      if (upper == u"OBJECT") return tkObject;
      if (upper == u"/STYLE") return tkStyleEnd;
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

// The space-separated words of a value in ASCII lower case.
std::vector<String> LowerWords(std::u16string_view value) {
  std::vector<String> words;
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && IsUrlSpace(value[i])) ++i;
    const size_t start = i;
    while (i < value.size() && !IsUrlSpace(value[i])) ++i;
    if (i > start) {
      String word(value.substr(start, i - start));
      for (char16_t& c : word) c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
      words.push_back(std::move(word));
    }
  }
  return words;
}

// What a <link> is by its rel (and, for a preload, its as): a style sheet, an image, a script,
// a font or, for every other rel, a hyperlink, which is not fetched.
THTMLLinkType LinkTypeOfRel(const fw::TStringList& attributes) {
  const int rel = FindAttribute(attributes, u"REL");
  if (rel < 0) return LT_HREF;
  const std::vector<String> words = LowerWords(DecodeCharacterReferences(AttributeValue(attributes, rel)));
  const auto has = [&](std::u16string_view word) { return std::find(words.begin(), words.end(), word) != words.end(); };
  if (has(u"stylesheet")) return LT_LINK;
  if (has(u"icon") || has(u"apple-touch-icon") || has(u"apple-touch-icon-precomposed") || has(u"mask-icon"))
    return LT_IMAGE;
  if (has(u"modulepreload")) return LT_SCRIPT;
  if (has(u"preload")) {
    const int as = FindAttribute(attributes, u"AS");
    const std::vector<String> kind =
        as < 0 ? std::vector<String>() : LowerWords(DecodeCharacterReferences(AttributeValue(attributes, as)));
    const std::u16string_view what = kind.empty() ? std::u16string_view() : std::u16string_view(kind.front());
    if (what == u"style") return LT_LINK;
    if (what == u"script") return LT_SCRIPT;
    if (what == u"image") return LT_IMAGE;
    if (what == u"font") return LT_STYLE;
  }
  return LT_HREF;
}

// The image candidates of a srcset value: each address's offset and length in the value.
std::vector<std::pair<size_t, size_t>> SrcsetCandidates(std::u16string_view value) {
  std::vector<std::pair<size_t, size_t>> found;
  size_t i = 0;
  const size_t n = value.size();
  while (i < n) {
    while (i < n && (IsUrlSpace(value[i]) || value[i] == u',')) ++i;
    if (i >= n) break;
    const size_t start = i;
    while (i < n && !IsUrlSpace(value[i])) ++i;
    size_t end = i;
    // Commas that end the address belong to the list, not to it.
    bool listComma = false;
    while (end > start && value[end - 1] == u',') {
      --end;
      listComma = true;
    }
    if (end > start) found.emplace_back(start, end - start);
    if (listComma) continue;
    // The descriptors ("2x", "640w") up to the next comma outside parentheses.
    int depth = 0;
    while (i < n) {
      const char16_t c = value[i];
      if (c == u'(') ++depth;
      else if (c == u')' && depth > 0) --depth;
      else if (c == u',' && depth == 0) break;
      ++i;
    }
  }
  return found;
}

// Builds the prototype by appending the page text between link values.
class TPrototypeBuilder {
 public:
  explicit TPrototypeBuilder(std::u16string_view page) : FPage(page) { FPrototype.reserve(page.size()); }

  // Cuts the value of attribute `index` out of the page; see the other form.
  int32_t Cut(const fw::TStringList& attributes, int index) {
    const int64_t position = attributes.Integers(index);
    if (position < 0) return -1;
    return Cut(static_cast<size_t>(position), AttributeValue(attributes, index));
  }

  // Cuts `value`, which stands at page index `start`, out of the page and returns the place in
  // the prototype where it belongs, or -1 when the value cannot be cut (then nothing is cut and
  // the page text stays in the prototype).
  int32_t Cut(size_t start, std::u16string_view value) {
    if (start < FNext || value.empty()) return -1;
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

// A value found in a tag, waiting to be cut: the values of one tag are cut in the order they
// stand, whatever order the analysis finds them in.
struct TPendingCut {
  THTMLLink* Link;
  size_t Start;
  std::u16string_view Value;
};

// Whether the tag just read closed itself with "/>" (left unread by the tokenizer).
bool SelfClosed(std::u16string_view text, size_t offset) { return text.substr(offset, 2) == u"/>"; }

// Where the end tag "</name" (any case, ended by white space, "/", ">" or the end) of a raw text
// element starts at or after `from`, or the end of the text when it never comes, as browsers
// read the content of a script or style element.
size_t EndTagAt(std::u16string_view text, size_t from, std::u16string_view name) {
  for (size_t at = text.find(u"</", from); at != std::u16string_view::npos; at = text.find(u"</", at + 2)) {
    const size_t after = at + 2 + name.size();
    if (after > text.size()) break;
    bool same = true;
    for (size_t k = 0; k < name.size() && same; ++k) {
      const char16_t c = text[at + 2 + k];
      same = (c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c) == name[k];
    }
    if (!same) continue;
    if (after == text.size() || IsUrlSpace(text[after]) || text[after] == u'/' || text[after] == u'>') return at;
  }
  return text.size();
}

// How many tokens the analysis reads between two looks at the stop flag.
constexpr unsigned kStopCheckTokens = 1024;

}  // namespace

void THTMLObject::SetHTML(std::u16string_view Text) {
  Clear();
  TWebHTMLLex lex;
  TWebTextCursor cursor(Text);
  TPrototypeBuilder prototype(Text);
  bool haveTitleStart = false;
  size_t titleStart = 0;
  bool haveBase = false;
  std::vector<TPendingCut> pending;

  // The quote before a value that starts at page index `start`, 0 when it is unquoted.
  auto quoteBefore = [&](size_t start) -> char16_t {
    if (start == 0 || start > Text.size()) return 0;
    const char16_t c = Text[start - 1];
    return c == u'"' || c == u'\'' ? c : 0;
  };
  auto newLink = [&](THTMLLinkType type, std::u16string_view value) {
    THTMLLink* link = FLinks->Add();
    link->SetLinkType(type);
    link->SetURL(value);
    return link;
  };
  // A link of `type` whose value is attribute `name`, when present.
  auto attributeLink = [&](const fw::TStringList& attributes, THTMLLinkType type, const char16_t* name) {
    const int index = FindAttribute(attributes, name);
    if (index < 0) return static_cast<THTMLLink*>(nullptr);
    const int64_t position = attributes.Integers(index);
    const std::u16string_view value = AttributeValue(attributes, index);
    THTMLLink* link = newLink(type, value);
    if (position > 0) {
      link->SetQuote(quoteBefore(static_cast<size_t>(position)));
      pending.push_back({link, static_cast<size_t>(position), value});
    }
    return link;
  };
  // One link per image candidate of a srcset attribute.
  auto srcsetLinks = [&](const fw::TStringList& attributes, THTMLLinkType type) {
    const int index = FindAttribute(attributes, u"SRCSET");
    if (index < 0) return;
    const int64_t position = attributes.Integers(index);
    if (position <= 0) return;
    const std::u16string_view value = AttributeValue(attributes, index);
    const char16_t quote = quoteBefore(static_cast<size_t>(position));
    for (const auto& [offset, length] : SrcsetCandidates(value)) {
      THTMLLink* link = newLink(type, value.substr(offset, length));
      link->SetQuote(quote);
      pending.push_back({link, static_cast<size_t>(position) + offset, value.substr(offset, length)});
    }
  };
  // The references of style text standing at page index `start`.
  auto styleLinks = [&](std::u16string_view css, size_t start, TLinkSyntax syntax, char16_t quote) {
    for (const TStyleReference& reference : FindStyleReferences(css)) {
      const std::u16string_view value = css.substr(reference.Offset, reference.Length);
      THTMLLink* link = newLink(reference.Import ? LT_LINK : LT_STYLE, value);
      link->SetSyntax(syntax);
      link->SetQuote(quote);
      link->SetStyleQuote(reference.Quote);
      pending.push_back({link, start + reference.Offset, value});
    }
  };
  auto styleAttributeLinks = [&](const fw::TStringList& attributes) {
    if (attributes.Count() == 0) return;
    const int index = FindAttribute(attributes, u"STYLE");
    if (index < 0) return;
    const int64_t position = attributes.Integers(index);
    if (position <= 0) return;
    styleLinks(AttributeValue(attributes, index), static_cast<size_t>(position), lsStyleAttribute,
               quoteBefore(static_cast<size_t>(position)));
  };
  auto cutPending = [&] {
    if (pending.size() > 1) {
      std::stable_sort(pending.begin(), pending.end(),
                       [](const TPendingCut& a, const TPendingCut& b) { return a.Start < b.Start; });
    }
    for (const TPendingCut& cut : pending) cut.Link->SetSourcePos(prototype.Cut(cut.Start, cut.Value));
    pending.clear();
  };

  // One token serves the whole page, so that words and tags cost no allocation of their own.
  TWebTagToken tag;
  unsigned tokens = 0;
  for (;;) {
    if (FStop && ++tokens % kStopCheckTokens == 0 && FStop()) {
      FStopped = true;
      break;
    }
    const size_t before = cursor.Offset();
    lex.GetToken(cursor, tag);
    if (tag.TokenType() == ttEOF) break;
    if (tag.TokenType() != ttTAG) continue;
    const fw::TStringList& attributes = tag.Attributes();
    const TTagKind kind = KindOf(tag.TokenText());
    switch (kind) {
      case tkTitle:
        haveTitleStart = true;
        titleStart = cursor.Offset();
        break;
      case tkTitleEnd:
        if (haveTitleStart && before >= titleStart) FTitle = String(Text.substr(titleStart, before - titleStart));
        break;
      case tkA:
      case tkArea:
        attributeLink(attributes, LT_HREF, u"HREF");
        break;
      case tkImg:
      case tkSource:
        attributeLink(attributes, LT_IMAGE, u"SRC");
        srcsetLinks(attributes, LT_IMAGE);
        break;
      case tkVideo:
        attributeLink(attributes, LT_IMAGE, u"POSTER");
        break;
      case tkObject:
        attributeLink(attributes, LT_IMAGE, u"DATA");
        break;
      case tkEmbed:
        attributeLink(attributes, LT_IMAGE, u"SRC");
        break;
      case tkScript:
        attributeLink(attributes, LT_SCRIPT, u"SRC");
        // Its content is script text: markup in script strings is no link of the page.
        if (!SelfClosed(Text, cursor.Offset())) cursor.SetOffset(EndTagAt(Text, cursor.Offset(), u"script"));
        break;
      case tkLink:
        attributeLink(attributes, LinkTypeOfRel(attributes), u"HREF");
        break;
      case tkFrame:
      case tkIFrame:
        attributeLink(attributes, LT_FRAME, u"SRC");
        break;
      case tkBody:
        attributeLink(attributes, LT_BODY, u"BACKGROUND");
        break;
      case tkBase:
        // Only the first base with an address counts, as in browsers.
        if (!haveBase) {
          if (THTMLLink* base = attributeLink(attributes, LT_BASE, u"HREF")) {
            haveBase = true;
            FDocumentBase = String(TrimUrl(base->Value()));
          }
        }
        break;
      case tkStyle:
        // A style block is style text up to its end tag, whatever looks like a tag inside it.
        if (!SelfClosed(Text, cursor.Offset())) {
          const size_t start = cursor.Offset();
          const size_t end = EndTagAt(Text, start, u"style");
          if (end > start) styleLinks(Text.substr(start, end - start), start, lsStyleSheet, 0);
          cursor.SetOffset(end);
        }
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
        // Its style attribute, if any, is left as it is: the applet's own cuts are made already.
        continue;
      }
      case tkInput: {
        THTMLItem* item = FItems->Add();
        const int name = FindAttribute(attributes, u"NAME");
        const int value = FindAttribute(attributes, u"VALUE");
        if (name >= 0) item->SetName(CleanLinkValue(AttributeValue(attributes, name)));
        if (value >= 0) item->SetValue(CleanLinkValue(AttributeValue(attributes, value)));
        const int type = FindAttribute(attributes, u"TYPE");
        if (type >= 0 && fw::SameTextFull(TrimUrl(AttributeValue(attributes, type)), u"IMAGE"))
          attributeLink(attributes, LT_IMAGE, u"SRC");
        break;
      }
      case tkStyleEnd:
      case tkOther:
        break;
    }
    styleAttributeLinks(attributes);
    cutPending();
  }
  FHTML = prototype.Finish();
  RemoveUnplacedLinks();
}

void THTMLObject::SetCSS(std::u16string_view Text) {
  Clear();
  TPrototypeBuilder prototype(Text);
  unsigned count = 0;
  for (const TStyleReference& reference : FindStyleReferences(Text)) {
    if (FStop && ++count % kStopCheckTokens == 0 && FStop()) {
      FStopped = true;
      break;
    }
    const std::u16string_view value = Text.substr(reference.Offset, reference.Length);
    THTMLLink* link = FLinks->Add();
    link->SetLinkType(reference.Import ? LT_LINK : LT_STYLE);
    link->SetSyntax(lsStyleSheet);
    link->SetStyleQuote(reference.Quote);
    link->SetURL(value);
    link->SetSourcePos(prototype.Cut(reference.Offset, value));
  }
  FHTML = prototype.Finish();
  RemoveUnplacedLinks();
}

void THTMLObject::RemoveUnplacedLinks() {
  // Links whose value could not be cut have no place in the page; they are rare (an applet
  // without its attributes, a value that does not stand where the tokenizer said).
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
