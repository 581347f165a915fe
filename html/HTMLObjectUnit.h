// One analysed HTML page: its title, the links a saved copy of the page needs (hyperlinks,
// images, scripts, style sheets, frames, body backgrounds, applet code) and its form inputs.
//
// The object keeps a prototype of the page: the page text with every recorded link value cut
// out, each link remembering where in the prototype its value belongs. Reading HTML() puts the
// values back, each written as the object's link conversion says: unchanged (lcNone), resolved
// against the page's web address (lcOnline), or relative to the page's saved file when the
// resource was saved locally too (lcOffline). Everything outside link values comes back exactly
// as it was analysed.
//
// Objects are not shared between threads; the page retrieval driver owns one per page.
#pragma once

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
};

enum TLinkConversion : uint8_t { lcNone = 0, lcOnline = 1, lcOffline = 2 };

class THTMLObject;
class THTMLLinks;

// Removes the characters that never belong to a link value as the page gives it: U+0001,
// U+0004 and both quote characters.
String CleanLinkValue(std::u16string_view value);

class THTMLLink : public fw::TCollectionItem {
 public:
  explicit THTMLLink(fw::TCollection* Collection);

  // The link value as the object's conversion writes it (see the header comment).
  String URL() const;
  void SetURL(std::u16string_view Value) { FURL = CleanLinkValue(Value); }
  // The value as found in the page, cleaned, before any conversion.
  const String& StoredURL() const { return FURL; }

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

  // The stored value resolved against the page's web address as a browser would; the stored
  // value itself when it cannot be resolved.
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

  // Empties the title, the prototype, the links and the form inputs.
  void Clear();

  const String& HTMLPrototype() const { return FHTML; }
  void SetHTMLPrototype(std::u16string_view Value) { FHTML = String(Value); }
  THTMLLinks* Links() const { return FLinks; }
  void SetLinks(THTMLLinks* Value) { FLinks->Assign(Value); }
  THTMLItems* Items() const { return FItems; }
  void SetItems(THTMLItems* Value) { FItems->Assign(Value); }

  // The page's web address, the base of relative links.
  const String& BaseURL() const { return FBaseURL; }
  void SetBaseURL(std::u16string_view Value) { FBaseURL = String(Value); }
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
  void SetUtf8Links(bool Value) { FUtf8Links = Value; }

  // Title, prototype, conversion and links; the web address, the local file name and the form
  // inputs are not stored. Reading raises EReadError on damaged data and then changes nothing.
  void Read(fw::TReader& Reader);
  void Write(fw::TWriter& Writer) const;

 private:
  String FHTML;
  THTMLLinks* FLinks;
  String FBaseURL;
  String FLocalURL;
  String FTitle;
  TLinkConversion FLinkConversion = lcOffline;
  bool FUtf8Links = false;
  THTMLItems* FItems;
};

// The path of LocalFile relative to the directory of the page file LocalURL, in this platform's
// path syntax, or LocalFile unchanged when the two lie on different drives (a notion that only
// some platforms have).
String RelativeLocalPath(std::u16string_view LocalURL, std::u16string_view LocalFile);

}  // namespace kal
