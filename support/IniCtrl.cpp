/*
 * Routes named, typed settings to one store chosen by Target: an INI file, the registry, an
 * in-memory INI file or an XML document. Each public call maps its section through GetSectionName
 * and opens a store through Store for that call only; the caller's holder closes it on return. The
 * in-memory INI file and the XML document live in members instead: RebuildStores builds them and
 * only Save writes them out. Dates, colours, points, fonts, lists and published properties become
 * strings or integers on top, and strings pass through EncodeValue and DecodeValue when coding is
 * on.
 */
#include "support/IniCtrl.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include <pugixml.hpp>

#include "framework/Exceptions.h"
#include "framework/Format.h"
#include "framework/PublishedProperties.h"
#include "platform/files/AtomicFile.h"
#include "platform/registry/Registry.h"
#include "platform/environment/KnownFolders.h"
#include "support/IniFile.h"
#include "support/LocaleText.h"
#include "support/MemIniFile.h"
#include "support/RegIniFile.h"
#include "support/RegistryIniFile.h"
#include "support/FilePaths.h"
#include "support/Strings.h"
#include "support/XmlIniFile.h"

namespace kal {

namespace {

// Set by SetDefaultRegPathFunc; while it is null, DefaultRegPath builds its path from the program
// file.
TDefaultRegPathFunc gDefaultRegPathFunc = nullptr;

// Whitespace-only values survive a reload, and carriage returns are kept as written.
constexpr unsigned kXmlParseFlags =
    (pugi::parse_default | pugi::parse_ws_pcdata_single) & ~pugi::parse_eol;

// Letters after "A" run out at "Z".
constexpr int kAlphaEntries = 26;

String WithExtension(const String& name, std::u16string_view ext) {
  // Only a non-empty name without an extension gains ext: "settings" becomes "settings.ini", while
  // "settings.cfg" and "" stay as they are.
  return name.empty() || ExtensionDot(name) != String::npos ? name : name + String(ext);
}

platform::HKEY RootKeyOf(TRegRootKey root) {
  // The table is indexed by the TRegRootKey ordinal, so its order must follow that enumeration's.
  static constexpr platform::HKEY kRoots[] = {
      platform::HKEY_CLASSES_ROOT, platform::HKEY_CURRENT_USER,   platform::HKEY_LOCAL_MACHINE,
      platform::HKEY_USERS,        platform::HKEY_CURRENT_CONFIG, platform::HKEY_DYN_DATA};
  // A value past rpDynData falls back to the current-user root.
  return kRoots[root <= rpDynData ? root : rpCurrentUser];
}

// Registers the published properties of TIniCtrl with their kinds and, where given, default
// values, for the code that walks published properties, such as WriteObject and ReadObject.
const fw::TPublishedRegistrar<TIniCtrl, TCustomComponent> kPublished({
    fw::Property<&TIniCtrl::Common, &TIniCtrl::SetCommon>(u"Common", fw::tkEnumeration, 1),
    fw::Property<&TIniCtrl::NetUser, &TIniCtrl::SetNetUser>(u"NetUser", fw::tkEnumeration, 0),
    fw::Property<&TIniCtrl::IniFile, &TIniCtrl::SetIniFile>(u"IniFile", fw::tkUString),
    fw::Property<&TIniCtrl::User, &TIniCtrl::SetUser>(u"User", fw::tkUString),
    fw::Property<&TIniCtrl::IniPrefix, &TIniCtrl::SetIniPrefix>(u"IniPrefix", fw::tkEnumeration,
                                                                 ppWindows),
    fw::Property<&TIniCtrl::MemIniUtf8, &TIniCtrl::SetMemIniUtf8>(u"MemIniUtf8",
                                                                   fw::tkEnumeration, 0),
    fw::Property<&TIniCtrl::RegRoot, &TIniCtrl::SetRegRoot>(u"RegRoot", fw::tkEnumeration,
                                                             rpCurrentUser),
    fw::Property<&TIniCtrl::RegPath, &TIniCtrl::SetRegPath>(u"RegPath", fw::tkUString),
    fw::Property<&TIniCtrl::XmlFile, &TIniCtrl::SetXmlFile>(u"XmlFile", fw::tkUString),
    fw::Property<&TIniCtrl::AlphaCounter, &TIniCtrl::SetAlphaCounter>(u"AlphaCounter",
                                                                       fw::tkEnumeration, 0),
    fw::Property<&TIniCtrl::MaxEntries, &TIniCtrl::SetMaxEntries>(u"MaxEntries", fw::tkInteger,
                                                                   16),
    fw::Property<&TIniCtrl::Target, &TIniCtrl::SetTarget>(u"Target", fw::tkEnumeration, itAuto),
    fw::Property<&TIniCtrl::EncKey, &TIniCtrl::SetEncKey>(u"EncKey", fw::tkInteger, 24817),
    fw::Property<&TIniCtrl::Encoded, &TIniCtrl::SetEncoded>(u"Encoded", fw::tkEnumeration, 0),
    fw::Property<&TIniCtrl::CryptMode, &TIniCtrl::SetCryptMode>(u"CryptMode", fw::tkEnumeration,
                                                                 icmKey),
});

}  // namespace

void SetDefaultRegPathFunc(TDefaultRegPathFunc func) { gDefaultRegPathFunc = func; }

String DefaultRegPath() {
  if (gDefaultRegPathFunc != nullptr) return gDefaultRegPathFunc();
  // The path ends in a backslash, like every path GetRegPath returns.
  return u"Software\\" + platform::ProgramFile() + u"\\";
}

TIniCtrl::TIniCtrl(fw::TComponent* AOwner) : TCustomComponent(AOwner) {}

TIniCtrl::~TIniCtrl() {
  BeforeDestruction();
  // Unsaved in-memory changes are dropped on purpose.
  if (FMemIniFile) FMemIniFile->Clear();
}

// ---- stores

std::unique_ptr<TCustomIniFile> TIniCtrl::OpenStore(Access access, bool forObjects) {
  // File and registry targets get a fresh store on each call, owned by the caller; itAuto is
  // handled like the registry.
  switch (FTarget) {
    case itIniFile:
      return std::make_unique<TIniFile>(GetIniName());
    case itRegistry:
    case itAuto:
      // Object reading and writing uses TRegistryIniFile with read-only or full access. Every
      // other call uses TRegIniFile, which is also given the remote computer.
      if (forObjects) {
        return std::make_unique<TRegistryIniFile>(
            GetRegPath(), access == Access::Read ? platform::KEY_READ : platform::KEY_ALL_ACCESS,
            RootKeyOf(FRootKey));
      }
      return std::make_unique<TRegIniFile>(RootKeyOf(FRootKey), access == Access::Read,
                                           GetRegPath(), FRemoteComputer);
    case itMemIniFile:
      // Returns null so that Store answers with the member in-memory file, which is first built if
      // it is missing.
      if (!FMemIniFile) RebuildStores();
      return nullptr;
    case itXml:
      // When the target is XML and no document is held, the call throws instead of working on
      // nothing.
      if (!FXml) {
        throw fw::EInvalidOperation(
            fw::Format(u"No XML document is loaded from %s", {GetXmlName()}));
      }
      // The store is built on the member document, which Save writes out.
      return std::make_unique<TXmlIniFile>(*FXml);
  }
  return nullptr;
}

TCustomIniFile& TIniCtrl::Store(std::unique_ptr<TCustomIniFile>& holder, Access access,
                                bool forObjects) {
  // The holder belongs to the caller and keeps a file or registry store alive for the call.
  holder = OpenStore(access, forObjects);
  // When OpenStore returns nothing, the member in-memory file answers, so that branch relies on
  // FMemIniFile having been built.
  return holder ? *holder : *FMemIniFile;
}

void TIniCtrl::NewXmlDocument() {
  FXml = std::make_unique<pugi::xml_document>();
  // A fresh document holds only the root element, named by XmlRootName, which an OnGetXmlRootName
  // handler may change.
  FXml->append_child(fw::ToUtf8(XmlRootName()).c_str());
}

void TIniCtrl::RebuildStores() {
  // Both member stores are dropped, and only the one the current target needs is recreated; the
  // other stays null.
  if (FMemIniFile) FMemIniFile->Clear();
  FMemIniFile.reset();
  // The UTF-8 choice is fixed when the in-memory file is created, which is why SetMemIniUtf8
  // rebuilds.
  if (FTarget == itMemIniFile) FMemIniFile = std::make_unique<TMemIniFile>(GetIniName(), FMemIniUtf8);

  FXml.reset();
  if (FTarget != itXml) return;
  const String name = GetXmlName();
  std::string bytes;
  // A missing file, or one holding only blanks, starts a new empty document instead of failing.
  if (!FileExists(name) || (platform::ReadWholeFile(name, bytes) && IsBlank(fw::FromAnsi(bytes)))) {
    NewXmlDocument();
    return;
  }
  // A document that cannot be read is reported rather than replaced: saving an empty one over
  // it would lose whatever it held.
  auto doc = std::make_unique<pugi::xml_document>();
  const pugi::xml_parse_result result =
      doc->load_buffer(bytes.data(), bytes.size(), kXmlParseFlags, pugi::encoding_auto);
  if (!result || !doc->document_element()) {
    throw fw::EReadError(fw::Format(u"Cannot read the XML file %s: %s",
                                    {name, fw::FromUtf8(result.description())}));
  }
  // The document replaces FXml only after it has parsed, so a thrown error leaves FXml null.
  FXml = std::move(doc);
}

// Loading is a rebuild, so in-memory changes not yet saved are discarded.
void TIniCtrl::Load() { RebuildStores(); }

void TIniCtrl::Save() {
  // Only the in-memory INI file and the XML document are held here; the other targets have nothing
  // to write.
  if (FTarget == itMemIniFile && FMemIniFile) {
    FMemIniFile->UpdateFile();
  } else if (FTarget == itXml && FXml) {
    std::ostringstream out;
    // The document is indented with tabs and always written as UTF-8, whatever encoding it was
    // read in.
    FXml->save(out, "\t", pugi::format_default, pugi::encoding_utf8);
    const String name = GetXmlName();
    // A false return from WriteFileAtomically becomes an EWriteError naming the file.
    if (!platform::WriteFileAtomically(name, out.str())) {
      throw fw::EWriteError(fw::Format(u"Unable to write to %s", {name}));
    }
  }
}

// Clears only the member stores: the XML goes back to a bare root element, and file and registry
// contents are untouched.
void TIniCtrl::Clear() {
  if (FMemIniFile) FMemIniFile->Clear();
  if (FXml) NewXmlDocument();
}

bool TIniCtrl::SectionExists(const String& Section) {
  std::unique_ptr<TCustomIniFile> holder;
  // Unlike the other calls, the section name is passed on as given, without the user prefix.
  return Store(holder, Access::Write).SectionExists(Section);
}

bool TIniCtrl::ValueExists(const String& Section, const String& Ident) {
  const String section = GetSectionName(Section);
  std::unique_ptr<TCustomIniFile> holder;
  return Store(holder, Access::Write).ValueExists(section, Ident);
}

void TIniCtrl::ReadSections(fw::TStrings& Strings) {
  std::unique_ptr<TCustomIniFile> holder;
  // Lists every section the store holds, with any user prefixes they carry.
  Store(holder, Access::Read).ReadSections(Strings);
}

void TIniCtrl::ReadSection(const String& Section, fw::TStrings& Strings) {
  const String section = GetSectionName(Section);
  std::unique_ptr<TCustomIniFile> holder;
  Store(holder, Access::Read).ReadSection(section, Strings);
}

void TIniCtrl::ReadSectionValues(const String& Section, fw::TStrings& Strings) {
  const String section = GetSectionName(Section);
  std::unique_ptr<TCustomIniFile> holder;
  Store(holder, Access::Read).ReadSectionValues(section, Strings);
}

void TIniCtrl::EraseSection(const String& Section) {
  const String section = GetSectionName(Section);
  std::unique_ptr<TCustomIniFile> holder;
  Store(holder, Access::Write).EraseSection(section);
}

void TIniCtrl::DeleteKey(const String& Section, const String& Ident) {
  const String section = GetSectionName(Section);
  std::unique_ptr<TCustomIniFile> holder;
  Store(holder, Access::Write).DeleteKey(section, Ident);
}

// ---- typed values

String TIniCtrl::ReadString(const String& Section, const String& Ident, const String& Default) {
  const String section = GetSectionName(Section);
  std::unique_ptr<TCustomIniFile> holder;
  TCustomIniFile& store = Store(holder, Access::Read);
  // Without coding, the store's own default handling is used.
  if (!FCoded) return store.ReadString(section, Ident, Default);
  if (FTarget == itXml) {
    // For XML, a missing value is found with ValueExists and gives Default as is, never decoded.
    return store.ValueExists(section, Ident) ? DecodeValue(store.ReadString(section, Ident, String()))
                                             : Default;
  }
  // The default goes in encoded, so a missing value decodes back to the plain default.
  return DecodeValue(store.ReadString(section, Ident, EncodeValue(Default)));
}

void TIniCtrl::WriteString(const String& Section, const String& Ident, const String& Value) {
  const String section = GetSectionName(Section);
  std::unique_ptr<TCustomIniFile> holder;
  // Only the stored text is encoded; the section and ident stay plain.
  Store(holder, Access::Write).WriteString(section, Ident, FCoded ? EncodeValue(Value) : Value);
}

int32_t TIniCtrl::ReadInteger(const String& Section, const String& Ident, int32_t Default) {
  const String section = GetSectionName(Section);
  std::unique_ptr<TCustomIniFile> holder;
  // Integers, like Booleans below, bypass EncodeValue, so they are stored plain even when coding
  // is on.
  return Store(holder, Access::Read).ReadInteger(section, Ident, Default);
}

void TIniCtrl::WriteInteger(const String& Section, const String& Ident, int32_t Value) {
  const String section = GetSectionName(Section);
  std::unique_ptr<TCustomIniFile> holder;
  Store(holder, Access::Write).WriteInteger(section, Ident, Value);
}

bool TIniCtrl::ReadBool(const String& Section, const String& Ident, bool Default) {
  const String section = GetSectionName(Section);
  std::unique_ptr<TCustomIniFile> holder;
  return Store(holder, Access::Read).ReadBool(section, Ident, Default);
}

void TIniCtrl::WriteBool(const String& Section, const String& Ident, bool Value) {
  const String section = GetSectionName(Section);
  std::unique_ptr<TCustomIniFile> holder;
  Store(holder, Access::Write).WriteBool(section, Ident, Value);
}

double TIniCtrl::ReadFloat(const String& Section, const String& Ident, double Default) {
  // Floats go through ReadString and WriteString, so they are coded like strings. They use
  // FloatToStrDot and StrToFloatDot rather than the store's locale-based float methods.
  return StrToFloatDot(ReadString(Section, Ident, FloatToStrDot(Default)));
}

void TIniCtrl::WriteFloat(const String& Section, const String& Ident, double Value) {
  WriteString(Section, Ident, FloatToStrDot(Value));
}

namespace {

// Dates written with another separator ("2024-03-07", "7.3.2024") read in the locale's.
String WithDateSeparator(String text, fw::Char separator) {
  // Text that already holds the locale separator is returned unchanged. Otherwise each '-', '.' or
  // '/' becomes it, so with '/' as the separator "1.2.3" becomes "1/2/3".
  if (text.find(separator) != String::npos) return text;
  for (fw::Char& c : text) {
    if (c == u'-' || c == u'.' || c == u'/') c = separator;
  }
  return text;
}

}  // namespace

fw::TDateTime TIniCtrl::ReadDate(const String& Section, const String& Ident,
                                 fw::TDateTime Default) {
  const platform::TLocaleFormats formats = platform::UserLocaleFormats();
  // The default is formatted in the same locale, so a missing value parses back to it.
  const String text = ReadString(Section, Ident, DateToStr(Default, formats));
  return StrToDate(WithDateSeparator(text, formats.DateSeparator), formats);
}

void TIniCtrl::WriteDate(const String& Section, const String& Ident, fw::TDateTime Value) {
  WriteString(Section, Ident, DateToStr(Value, platform::UserLocaleFormats()));
}

fw::TDateTime TIniCtrl::ReadTime(const String& Section, const String& Ident,
                                 fw::TDateTime Default) {
  const platform::TLocaleFormats formats = platform::UserLocaleFormats();
  // Times get no separator rewriting, so only the locale's own format reads back.
  return StrToTime(ReadString(Section, Ident, TimeToStr(Default, formats)), formats);
}

void TIniCtrl::WriteTime(const String& Section, const String& Ident, fw::TDateTime Value) {
  WriteString(Section, Ident, TimeToStr(Value, platform::UserLocaleFormats()));
}

fw::TDateTime TIniCtrl::ReadDateTime(const String& Section, const String& Ident,
                                     fw::TDateTime Default) {
  const platform::TLocaleFormats formats = platform::UserLocaleFormats();
  // Date-times get the same separator rewriting as dates; it applies to the whole text, time part
  // included.
  const String text = ReadString(Section, Ident, DateTimeToStr(Default, formats));
  return StrToDateTime(WithDateSeparator(text, formats.DateSeparator), formats);
}

void TIniCtrl::WriteDateTime(const String& Section, const String& Ident, fw::TDateTime Value) {
  WriteString(Section, Ident, DateTimeToStr(Value, platform::UserLocaleFormats()));
}

fw::TColor TIniCtrl::ReadColor(const String& Section, const String& Ident, fw::TColor Default) {
  // The default goes in as colour text, so a missing value converts back to it.
  return fw::StringToColor(ReadString(Section, Ident, fw::ColorToString(Default)));
}

void TIniCtrl::WriteColor(const String& Section, const String& Ident, fw::TColor Value) {
  WriteString(Section, Ident, fw::ColorToString(Value));
}

fw::TPoint TIniCtrl::ReadPoint(const String& Section, const String& Ident,
                               const fw::TPoint& Default) {
  // A point uses the same pattern: the default is turned into text and the result parsed back.
  return StrToPoint(ReadString(Section, Ident, PointToStr(Default)));
}

void TIniCtrl::WritePoint(const String& Section, const String& Ident, const fw::TPoint& Value) {
  WriteString(Section, Ident, PointToStr(Value));
}

fw::TRect TIniCtrl::ReadRect(const String& Section, const String& Ident,
                             const fw::TRect& Default) {
  return StrToRect(ReadString(Section, Ident, RectToStr(Default)));
}

void TIniCtrl::WriteRect(const String& Section, const String& Ident, const fw::TRect& Value) {
  WriteString(Section, Ident, RectToStr(Value));
}

bool TIniCtrl::ReadFont(const String& Section, const String& Ident, fw::TFont& aValue) {
  const String text = ReadString(Section, Ident, String());
  // An empty or missing value leaves aValue unchanged and returns false, since a font has no
  // default text.
  if (text.empty()) return false;
  StrToFont(text, aValue);
  return true;
}

void TIniCtrl::WriteFont(const String& Section, const String& Ident, const fw::TFont& aValue) {
  WriteString(Section, Ident, FontToStr(aValue));
}

// ---- lists

String TIniCtrl::CounterText(int n) const {
  // n = 0 gives "A" or "0", and n = 25 gives "Z" or "25". The letter form only holds up to 25,
  // which the kAlphaEntries cap in the callers keeps.
  return FAlphaCounter ? String(1, static_cast<fw::Char>(u'A' + n)) : fw::IntToStr(n);
}

void TIniCtrl::ReadStrings(const String& Section, const String& IdentPrefix,
                           fw::TStrings& Strings) {
  // FMaxEntries is the limit; SetAlphaCounter and SetMaxEntries keep it at 26 or less while
  // letters are on.
  ReadStringsExt(Section, IdentPrefix, Strings, FMaxEntries);
}

void TIniCtrl::WriteStrings(const String& Section, const String& IdentPrefix,
                            const fw::TStrings& Strings) {
  WriteStringsExt(Section, IdentPrefix, Strings, FMaxEntries);
}

void TIniCtrl::ReadStringsExt(const String& Section, const String& IdentPrefix,
                              fw::TStrings& Strings, int Entries) {
  if (FAlphaCounter) Entries = std::min(Entries, kAlphaEntries);
  const String section = GetSectionName(Section);
  std::unique_ptr<TCustomIniFile> holder;
  TCustomIniFile& store = Store(holder, Access::Read);
  Strings.BeginUpdate();
  // Strings is cleared first, so on return it holds only what was read.
  Strings.Clear();
  for (int n = 0; n < Entries; ++n) {
    const String ident = IdentPrefix + CounterText(n);
    String value;
    if (!FCoded) {
      value = store.ReadString(section, ident, String());
    } else if (FTarget == itXml) {
      if (store.ValueExists(section, ident)) value = DecodeValue(store.ReadString(section, ident, String()));
    } else {
      value = DecodeValue(store.ReadString(section, ident, EncodeValue(String())));
    }
    // Reading stops at the first empty value, so a gap ends the list. With prefix "Item" and Item0
    // and Item2 stored but no Item1, only Item0 is read; an entry stored empty also ends it.
    if (value.empty()) break;
    Strings.Add(value);
  }
  Strings.EndUpdate();
}

void TIniCtrl::WriteStringsExt(const String& Section, const String& IdentPrefix,
                               const fw::TStrings& Strings, int Entries) {
  // Counting in letters stops at "Z"; later entries would not be letters any more.
  if (FAlphaCounter) Entries = std::min(Entries, kAlphaEntries);
  const String section = GetSectionName(Section);
  std::unique_ptr<TCustomIniFile> holder;
  TCustomIniFile& store = Store(holder, Access::Write);
  // The section is erased first so entries beyond the new count do not linger; any other values
  // kept in that section go too.
  store.EraseSection(section);
  // For example, 30 strings with letters on give Entries 26 and count 26, written as prefix "A" to
  // prefix "Z".
  const int count = std::min(Strings.Count(), Entries);
  for (int n = 0; n < count; ++n) {
    const String& value = Strings.Strings(n);
    store.WriteString(section, IdentPrefix + CounterText(n), FCoded ? EncodeValue(value) : value);
  }
}

void TIniCtrl::ReadColorList(const String& Section, fw::TStrings& Strings) {
  // Strings is cleared and refilled with the section's name=value lines; ReadSectionValues maps
  // the section name.
  Strings.Clear();
  ReadSectionValues(Section, Strings);
}

void TIniCtrl::WriteColorList(const String& Section, const fw::TStrings& Strings) {
  const String section = GetSectionName(Section);
  std::unique_ptr<TCustomIniFile> holder;
  TCustomIniFile& store = Store(holder, Access::Write);
  for (int i = 0; i < Strings.Count(); ++i) {
    const String name = Strings.Names(i);
    // Only lines with a name are written, and the values are not coded. Nothing is erased, so
    // existing entries absent from Strings stay.
    if (!name.empty()) store.WriteString(section, name, Strings.ValueFromIndex(i));
  }
}

// ---- objects

void TIniCtrl::WriteObject(const String& Section, fw::TObject* aValue) {
  if (aValue == nullptr) return;
  const String section = GetSectionName(Section);
  std::unique_ptr<TCustomIniFile> holder;
  // Passing true makes registry targets use TRegistryIniFile.
  TCustomIniFile& store = Store(holder, Access::Write, true);
  for (const fw::TPropInfo* p : fw::TPublishedProperties::Of(*aValue)) {
    // Properties that cannot be both read and set back, or that are marked not stored, are
    // skipped.
    if (!p->HasSetter() || !p->HasGetter() || !p->IsStored(aValue)) continue;
    if (fw::IsOrdinalKind(p->Kind) && p->GetOrd) {
      const int64_t value = p->GetOrd(aValue);
      // An ordinal equal to its declared default is not written; ReadObject later keeps the
      // object's current value for it.
      if (!p->Default || value != *p->Default) {
        store.WriteInteger(section, p->Name, static_cast<int32_t>(value));
      }
    } else if (p->Kind == fw::tkFloat && p->GetFloat) {
      const double value = p->GetFloat(aValue);
      // Zero floats and empty strings are left out in the same way.
      if (value != 0) store.WriteFloat(section, p->Name, value);
    } else if (fw::IsStringKind(p->Kind) && p->GetStr) {
      const String value = p->GetStr(aValue);
      if (!value.empty()) store.WriteString(section, p->Name, value);
    }
  }
}

void TIniCtrl::ReadObject(const String& Section, fw::TObject* aValue) {
  if (aValue == nullptr) return;
  const String section = GetSectionName(Section);
  std::unique_ptr<TCustomIniFile> holder;
  TCustomIniFile& store = Store(holder, Access::Read, true);
  for (const fw::TPropInfo* p : fw::TPublishedProperties::Of(*aValue)) {
    if (!p->HasSetter() || !p->HasGetter()) continue;
    if (fw::IsOrdinalKind(p->Kind) && p->GetOrd && p->SetOrd) {
      // The property's current value is the default, so a missing entry leaves the property as it
      // is.
      p->SetOrd(aValue, store.ReadInteger(section, p->Name, static_cast<int32_t>(p->GetOrd(aValue))));
    } else if (p->Kind == fw::tkFloat && p->GetFloat && p->SetFloat) {
      p->SetFloat(aValue, store.ReadFloat(section, p->Name, p->GetFloat(aValue)));
    } else if (fw::IsStringKind(p->Kind) && p->GetStr && p->SetStr) {
      p->SetStr(aValue, store.ReadString(section, p->Name, p->GetStr(aValue)));
    }
  }
}

// ---- names

String TIniCtrl::GetIniName() {
  // With no IniFile set, the program file with ".ini" in place of its extension is used.
  String name = FIniFile.empty() ? ChangeFileExt(platform::ProgramFile(), u".ini") : FIniFile;
  // Unless the prefix is ppFixed, only the file name is kept and placed after the path
  // GetPrefixPath gives, so "sub/app.ini" keeps just "app.ini".
  if (FIniPrefix != ppFixed) name = GetPrefixPath(FIniPrefix) + ExtractFileName(name);
  return name;
}

String TIniCtrl::GetXmlName() {
  return FXmlFile.empty() ? ChangeFileExt(platform::ProgramFile(), u".xml") : FXmlFile;
}

String TIniCtrl::GetRegPath() {
  // A blank path falls back to DefaultRegPath, which can be replaced through
  // SetDefaultRegPathFunc.
  if (IsBlank(FRegPath)) return DefaultRegPath();
  // Registry paths always use the backslash, whatever the file system's delimiter.
  return !FRegPath.empty() && FRegPath.back() == u'\\' ? FRegPath : FRegPath + u"\\";
}

String TIniCtrl::GetSectionName(const String& aValue) {
  // A blank name reuses the last mapped section as it stands, or "Common" if there is none yet.
  if (IsBlank(aValue)) return IsBlank(FLastSection) ? String(u"Common") : FLastSection;
  String result;
  if (FTarget == itRegistry) {
    // Registry targets use section names unprefixed, and "#ROOT" maps to an empty section name.
    result = fw::SameAscii(aValue, u"#ROOT") ? String() : aValue;
  } else if (FCommon) {
    result = aValue;
  } else {
    // Otherwise the user name is prefixed with a dot, so user "u1" and section "Main" give
    // "u1.Main".
    result = (FNetUser ? NetUserName() : FUser) + u"." + aValue;
  }
  // The mapped form is remembered, so SetSection and any later blank name reuse the prefixed
  // section.
  FLastSection = result;
  return result;
}

// ---- overridable

String TIniCtrl::NetUserName() { return GetUserName(); }

String TIniCtrl::EncodeValue(const String& Value) {
  // The built-in modes apply KeyEncode with FKey, and icmTextKey also passes the result through
  // TextEncode.
  switch (FCryptMode) {
    case icmKey:
      return KeyEncode(Value, FKey);
    case icmTextKey:
      return TextEncode(KeyEncode(Value, FKey));
    case icmCustom:
      break;
  }
  // icmCustom hands the text to OnEncodeString; without a handler it is stored as it is.
  String data = Value;
  if (FOnEncodeString) FOnEncodeString(this, data);
  return data;
}

String TIniCtrl::DecodeValue(const String& Value) {
  // Undoes EncodeValue in reverse order: the text layer comes off before the key.
  switch (FCryptMode) {
    case icmKey:
      return KeyDecode(Value, FKey);
    case icmTextKey:
      return KeyDecode(TextDecode(Value), FKey);
    case icmCustom:
      break;
  }
  String data = Value;
  // icmCustom leaves the text to OnDecodeString; without a handler it is returned unchanged.
  if (FOnDecodeString) FOnDecodeString(this, data);
  return data;
}

String TIniCtrl::XmlRootName() {
  String name = u"root";
  // A handler may rename the root element; NewXmlDocument uses the result.
  if (FOnGetXmlRootName) FOnGetXmlRootName(this, name);
  return name;
}

// ---- properties

void TIniCtrl::SetNetUser(bool Value) {
  FNetUser = Value;
  // Switching on overwrites FUser with the network name; switching off keeps that name in FUser.
  if (Value) FUser = NetUserName();
}

void TIniCtrl::SetIniFile(const String& Value) {
  FIniFile = WithExtension(Value, u".ini");
  // A live in-memory file is renamed to the new path, so the next Save writes there.
  if (FTarget == itMemIniFile && FMemIniFile) FMemIniFile->Rename(GetIniName(), false);
}

// Maps and remembers the section, so later calls with a blank section use it.
void TIniCtrl::SetSection(const String& Value) { GetSectionName(Value); }

void TIniCtrl::SetMemIniUtf8(bool Value) {
  if (Value == FMemIniUtf8) return;
  FMemIniUtf8 = Value;
  // The rebuild recreates the in-memory file and discards changes not yet saved.
  RebuildStores();
}

// Changing the XML name does not reload; the held document stays until Load or another rebuild.
void TIniCtrl::SetXmlFile(const String& Value) { FXmlFile = WithExtension(Value, u".xml"); }

void TIniCtrl::SetAlphaCounter(bool Value) {
  FAlphaCounter = Value;
  // Turning letters on lowers a larger maximum to 26; turning them off leaves the maximum as it
  // is.
  if (Value && FMaxEntries > kAlphaEntries) FMaxEntries = kAlphaEntries;
}

void TIniCtrl::SetMaxEntries(uint8_t Value) {
  // While letters are on, a value above 26 is ignored rather than capped.
  if (FAlphaCounter && Value > kAlphaEntries) return;
  FMaxEntries = Value;
}

void TIniCtrl::SetTarget(TIniTarget Value) {
  // A stored number outside the enumeration names no store.
  if (Value > itXml) return;
  // FHTarget keeps the requested target, itAuto included, while FTarget holds the store actually
  // used.
  FHTarget = Value;
  FTarget = Value == itAuto ? itRegistry : Value;
  // Every accepted target change rebuilds the member stores, so unsaved in-memory or XML changes
  // are lost.
  RebuildStores();
}

}  // namespace kal
