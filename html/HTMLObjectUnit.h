// One analysed HTML page: its title, the links a saved copy of the page needs (hyperlinks,
// images, scripts, style sheets, frames, body backgrounds, applet code) and its form inputs.
//
// The object keeps a prototype of the page: the page text with every recorded link value cut
// out, each link remembering where in the prototype its value belongs. Reading HTML() puts the
// values back, each written as the object's link conversion says: unchanged (lcNone), resolved
// against the page's web address (lcOnline), or relative to the page's saved file when the
// resource was saved locally too (lcOffline). Everything outside link values comes back exactly
// as it was analysed, and a value whose text a conversion does not change comes back as written.
//
// Links are found in attributes (entities in them are decoded before a value is read as an
// address and escaped again when a new value is written), in <style> blocks and style attributes
// (url(...) and @import), and, for a style sheet analysed with SetCSS, in the sheet itself. A
// <base href> moves the base of every relative link; saved offline, its value is emptied so that
// the local links stay local. In-page anchors ("#x") and addresses of schemes other than http,
// https, ftp and file ("data:", "javascript:", "mailto:" ...) are written back unchanged.
//
// Objects are not shared between threads; the page retrieval driver owns one per page.
#pragma once

#include <functional>
#include <cstdint>
#include <string_view>

#include "framework/Collection.h"
#include "framework/Filer.h"
#include "framework/Persistent.h"
#include "framework/Text.h"

namespace kal {

using fw::String;

enum THTMLLinkType : uint8_t {
  LT_NONE = 0,
  LT_HREF = 1,
  LT_IMAGE = 2,
  LT_BODY = 3,
  LT_FRAME = 4,
  LT_CLASS = 5,
  LT_LINK = 6,
  LT_SCRIPT = 7,
  // The page's <base href>: never fetched; emptied in an offline copy.
  LT_BASE = 8,
  // An image or font named by url(...) in a style sheet, a <style> block or a style attribute;
  // fetched with the style sheets.
  LT_STYLE = 9,
};

// Where a link value stands, which decides how its text is read and written.
enum TLinkSyntax : uint8_t {
  lsAttribute = 0,       // an HTML attribute value: character references
  lsStyleSheet = 1,      // a style sheet or a <style> block: style escapes
  lsStyleAttribute = 2,  // style inside an attribute: both, references outside
};

enum TLinkConversion : uint8_t { lcNone = 0, lcOnline = 1, lcOffline = 2 };

class THTMLObject;
class THTMLLinks;

// Removes the characters that never belong to a link value as the page gives it: U+0001 and
// U+0004. Quotes belong to the value and stay.
String CleanLinkValue(std::u16string_view value);

// An attribute value with its character references ("&amp;", "&#39;", "&#x2F;" and the common
// named ones) decoded. A named reference without ";" is decoded only for the few legacy names
// and not when a letter, a digit or "=" follows, as browsers read attribute values.
String DecodeCharacterReferences(std::u16string_view value);
// `value` written as an attribute value between quotes `quote` ('"' or '\''), or unquoted when
// `quote` is 0: "&", the quote (both for an unquoted value) and, unquoted, white space, "<", ">",
// "=" and "`" become character references.
String EscapeAttributeValue(std::u16string_view value, char16_t quote);

class THTMLLink : public fw::TCollectionItem {
 public:
  explicit THTMLLink(fw::TCollection* Collection);

  // The link value as the object's conversion writes it (see the header comment).
  String URL() const;
  void SetURL(std::u16string_view Value) {
    FURL = CleanLinkValue(Value);
    FWebURLGeneration = 0;
  }
  // The value as found in the page, cleaned, before any conversion.
  const String& StoredURL() const { return FURL; }
  // The address the value stands for: the stored value with its references or escapes decoded.
  String Value() const;
  TLinkSyntax Syntax() const { return FSyntax; }
  void SetSyntax(TLinkSyntax Value) {
    FSyntax = Value;
    FWebURLGeneration = 0;
  }
  // The quote around the attribute value in the page, 0 for an unquoted value; the quote around
  // a style value (0 for an unquoted url(...)).
  char16_t Quote() const { return FQuote; }
  void SetQuote(char16_t Value) { FQuote = Value; }
  char16_t StyleQuote() const { return FStyleQuote; }
  void SetStyleQuote(char16_t Value) { FStyleQuote = Value; }
  // Whether the value leads to a place in the page itself ("#x").
  bool InPage() const;
  // Whether the value names a scheme other than http, https, ftp and file: such a value is
  // never fetched and is written back unchanged.
  bool OtherScheme() const;

  const String& ClassCode() const { return FClassCode; }
  void SetClassCode(std::u16string_view Value) { FClassCode = CleanLinkValue(Value); }
  const String& CodeBase() const { return FCodeBase; }
  void SetCodeBase(std::u16string_view Value) { FCodeBase = CleanLinkValue(Value); }

  // 1-based place in the prototype where the value belongs; -1 until the analysis sets it.
  int32_t SourcePos() const { return FSourcePos; }
  void SetSourcePos(int32_t Value) { FSourcePos = Value; }
  THTMLLinkType LinkType() const { return FLinkType; }
  void SetLinkType(THTMLLinkType Value) { FLinkType = Value; }
  // Whether the resource has been saved locally, and under which full file name.
  bool Local() const { return FLocal; }
  void SetLocal(bool Value) { FLocal = Value; }
  const String& LocalFile() const { return FLocalFile; }
  void SetLocalFile(std::u16string_view Value) { FLocalFile = String(Value); }

  // Value() resolved against the page's base (its <base href>, itself resolved against the web
  // address, else the web address) as a browser would; Value() itself when it cannot be resolved.
  String WebURL() const;
  // WebURL in the form in which two links to the same resource compare equal.
  String WebURLOnly() const;

  void Assign(fw::TPersistent* Source) override;
  void Read(fw::TReader& Reader);
  void Write(fw::TWriter& Writer) const;

 private:
  friend class THTMLLinks;

  // The object of the link table this link belongs to, or null outside one.
  const THTMLObject* Owner() const;

  String FClassCode;
  String FCodeBase;
  String FURL;
  int32_t FSourcePos = -1;
  THTMLLinkType FLinkType = LT_NONE;
  bool FLocal = false;
  String FLocalFile;
  // Not stored: a link read back is written as an attribute value between double quotes.
  TLinkSyntax FSyntax = lsAttribute;
  char16_t FQuote = u'"';
  char16_t FStyleQuote = 0;
  // WebURL as last computed, for the object's base generation it was computed under (0: none).
  mutable String FWebURL;
  mutable uint32_t FWebURLGeneration = 0;

  // The converted value before it is escaped for its place.
  String Converted(TLinkConversion Conversion, const String& Value) const;
  String ResolveWebURL() const;
  // A web address as the page's text holds it (UTF-8 bytes in a UTF-8 page).
  String PageText(const String& Address) const;
  // A new value escaped for where this link's value stands.
  String Escaped(std::u16string_view Value) const;
};

class THTMLLinks : public fw::TCollectionOf<THTMLLink> {
 public:
  explicit THTMLLinks(THTMLObject* HTMLObject) : FHTMLObject(HTMLObject) {}

  THTMLObject* HTMLObject() const { return FHTMLObject; }

  THTMLLink* GetLink(int Index) const { return Items(Index); }
  THTMLLink* Link(int Index) const { return Items(Index); }
  // The first link whose converted URL equals the argument exactly, or -1.
  int GetIndexOf(std::u16string_view URL) const;
  int IndexOf(std::u16string_view URL) const { return GetIndexOf(URL); }
  // The first link whose WebURLOnly equals the argument exactly, or -1.
  int GetIndexOfWeb(std::u16string_view URL) const;
  int IndexOfWeb(std::u16string_view URL) const { return GetIndexOfWeb(URL); }

  // Reading appends the links read to those present; on damaged data it raises EReadError and
  // adds none.
  void Read(fw::TReader& Reader);
  void Write(fw::TWriter& Writer) const;

 private:
  THTMLObject* FHTMLObject;
};

class THTMLItem : public fw::TCollectionItem {
 public:
  explicit THTMLItem(fw::TCollection* Collection) : fw::TCollectionItem(Collection) {}

  int32_t iType() const { return FiType; }
  void SetiType(int32_t Value) { FiType = Value; }
  const String& Value() const { return FValue; }
  void SetValue(std::u16string_view Value) { FValue = String(Value); }
  const String& Name() const { return FName; }
  void SetName(std::u16string_view Value) { FName = String(Value); }

  void Assign(fw::TPersistent* Source) override;

 private:
  int32_t FiType = 0;
  String FValue;
  String FName;
};

class THTMLItems : public fw::TCollectionOf<THTMLItem> {
 public:
  THTMLItem* GetItems(int Index) const { return Items(Index); }
  // The first item whose name equals Name without regard to case, or null.
  THTMLItem* FindByName(std::u16string_view Name) const;
};

class THTMLObject : public fw::TPersistent {
 public:
  THTMLObject();
  ~THTMLObject() override;

  // Writing analyses a page; reading regenerates it with the links converted.
  void SetHTML(std::u16string_view Text);
  String HTML() const;
  // Analyses a style sheet instead: its url(...) values become LT_STYLE links and its @import
  // targets LT_LINK links. HTML() regenerates the sheet the same way.
  void SetCSS(std::u16string_view Text);

  // Asked now and then during an analysis; when it answers true (a stop asked for meanwhile) the
  // analysis ends early and the rest of the text stays in the prototype without links.
  void SetStopCheck(std::function<bool()> Check) { FStop = std::move(Check); }
  // Whether the last analysis ended early on the stop flag.
  bool Stopped() const { return FStopped; }

  // Empties the title, the prototype, the links and the form inputs.
  void Clear();

  const String& HTMLPrototype() const { return FHTML; }
  void SetHTMLPrototype(std::u16string_view Value) { FHTML = String(Value); }
  THTMLLinks* Links() const { return FLinks; }
  void SetLinks(THTMLLinks* Value) { FLinks->Assign(Value); }
  THTMLItems* Items() const { return FItems; }
  void SetItems(THTMLItems* Value) { FItems->Assign(Value); }

  // The page's web address (its final address, after redirects).
  const String& BaseURL() const { return FBaseURL; }
  void SetBaseURL(std::u16string_view Value) {
    FBaseURL = String(Value);
    BaseChanged();
  }
  // The value of the page's first <base href>, references decoded; empty when it has none.
  const String& DocumentBase() const { return FDocumentBase; }
  // The base of relative links: DocumentBase resolved against BaseURL, else BaseURL.
  const String& EffectiveBase() const;
  // The full file name the page is saved under, the base of relative local links.
  const String& LocalURL() const { return FLocalURL; }
  void SetLocalURL(std::u16string_view Value) { FLocalURL = String(Value); }
  const String& Title() const { return FTitle; }
  void SetTitle(std::u16string_view Value) { FTitle = String(Value); }
  TLinkConversion LinkConversion() const { return FLinkConversion; }
  void SetLinkConversion(TLinkConversion Value) { FLinkConversion = Value; }
  // Whether the page text (its bytes, one per character) is UTF-8: web addresses made from its
  // links then read each link value's bytes as UTF-8. Not stored.
  bool Utf8Links() const { return FUtf8Links; }
  void SetUtf8Links(bool Value) {
    FUtf8Links = Value;
    BaseChanged();
  }
  // Changes whenever what the links' web addresses depend on changes; links keep their web
  // address for one generation. Unique across objects.
  uint32_t BaseGeneration() const { return FBaseGeneration; }

  // Title, prototype, conversion and links; the web address, the local file name and the form
  // inputs are not stored. Reading raises EReadError on damaged data and then changes nothing.
  void Read(fw::TReader& Reader);
  void Write(fw::TWriter& Writer) const;

 private:
  void RemoveUnplacedLinks();
  void BaseChanged();

  String FHTML;
  THTMLLinks* FLinks;
  String FBaseURL;
  String FLocalURL;
  String FTitle;
  TLinkConversion FLinkConversion = lcOffline;
  bool FUtf8Links = false;
  THTMLItems* FItems;
  String FDocumentBase;
  mutable String FEffectiveBase;
  mutable bool FBaseValid = false;
  uint32_t FBaseGeneration = 0;
  std::function<bool()> FStop;
  bool FStopped = false;
};

// The path of LocalFile relative to the directory of the page file LocalURL, in this platform's
// path syntax, or LocalFile unchanged when the two lie on different drives (a notion that only
// some platforms have).
String RelativeLocalPath(std::u16string_view LocalURL, std::u16string_view LocalFile);

}  // namespace kal
