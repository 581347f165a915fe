#include "config/WebConfig.h"

#include <cstdint>
#include <memory>
#include <type_traits>

#include "framework/PublishedProperties.h"
#include "framework/Text.h"
#include "support/IniFile.h"
#include "support/Registry.h"
#include "support/Strings.h"

namespace kal {

namespace {

using fw::String;

constexpr char16_t kWebConfigGroup[] = u"WebConfig";
constexpr char16_t kOptionsGroup[] = u"InternetOptions";

// A list named "AcceptTypes" is stored as "AcceptTypesCount" and "AcceptTypes_0" onwards.
String CountName(const char16_t* list) { return String(list) + u"Count"; }
String Numbered(const char16_t* list, int index) { return String(list) + u"_" + fw::IntToStr(index); }

// Stored numbers are decimal, or hexadecimal after "0x" (as hand-edited files often have them).
// Hexadecimal takes up to eight digits and wraps into the signed range, so "0xFFFFFFFF" is -1.
bool ParseStoredNumber(const String& text, int32_t& value) {
  if (text.size() > 2 && text[0] == u'0' && text[1] == u'x') {
    if (text.size() > 10) return false;
    uint32_t v = 0;
    for (size_t i = 2; i < text.size(); ++i) {
      const int digit = fw::HexDigitValue(text[i]);
      if (digit < 0) return false;
      v = (v << 4) | static_cast<uint32_t>(digit);
    }
    value = static_cast<int32_t>(v);
    return true;
  }
  // Only plain decimal here: the framework's "$" form is not part of the stored layout.
  if (text.empty() || text[0] == u'$') return false;
  return fw::TryStrToInt(text, value);
}

// Reads and writes one group of an INI file; every write goes to the file at once.
class IniGroup {
 public:
  IniGroup(TIniFile& ini, const char16_t* section) : FIni(ini), FSection(section) {}

  // A section header without entries counts as missing, as the profile routines see it.
  bool Exists() {
    fw::TStringList names;
    FIni.ReadSection(FSection, names);
    return names.Count() > 0;
  }

  String Text(const String& name) { return FIni.ReadString(FSection, name, String()); }
  int32_t Number(const String& name, int32_t missing) {
    int32_t value = 0;
    return ParseStoredNumber(FIni.ReadString(FSection, name, String()), value) ? value : missing;
  }
  // An absent numbered entry still takes its place, as an empty line.
  void ReadList(const char16_t* name, fw::TStrings& list) {
    list.Clear();
    const int32_t count = Number(CountName(name), 0);
    for (int32_t i = 0; i < count; ++i) list.Add(Text(Numbered(name, i)));
  }

  void PutText(const String& name, const String& value) { FIni.WriteString(FSection, name, value); }
  void PutNumber(const String& name, int32_t value) { PutText(name, fw::IntToStr(value)); }

 private:
  TIniFile& FIni;
  const char16_t* FSection;
};

// Reads and writes the values of one open registry key. A value of the wrong type raises through
// TRegistry; a missing one takes its default.
class RegGroup {
 public:
  explicit RegGroup(TRegistry& reg) : FReg(reg) {}

  String Text(const String& name) { return FReg.ReadString(name); }
  int32_t Number(const String& name, int32_t missing) {
    return FReg.ValueExists(name) ? FReg.ReadInteger(name) : missing;
  }
  // Unlike the INI file, an absent numbered value is skipped rather than kept as an empty line.
  void ReadList(const char16_t* name, fw::TStrings& list) {
    // Cleared first: a count of the wrong type stops the load with the list already empty.
    list.Clear();
    const int32_t count = Number(CountName(name), 0);
    for (int32_t i = 0; i < count; ++i) {
      const String entry = Numbered(name, i);
      if (FReg.ValueExists(entry)) list.Add(FReg.ReadString(entry));
    }
  }

  void PutText(const String& name, const String& value) { FReg.WriteString(name, value); }
  void PutNumber(const String& name, int32_t value) { FReg.WriteInteger(name, value); }

 private:
  TRegistry& FReg;
};

// Writes each entry of a layout walk into a group.
template <class Group>
class EntryWriter {
 public:
  explicit EntryWriter(Group& group) : FGroup(group) {}

  template <class Object, class Get, class Set>
  void Text(const char16_t* name, Object& object, Get get, Set) {
    FGroup.PutText(name, (object.*get)());
  }
  template <class Object, class Get, class Set>
  void Number(const char16_t* name, Object& object, Get get, Set, int32_t, int32_t = INT32_MIN,
              int32_t = INT32_MAX) {
    FGroup.PutNumber(name, static_cast<int32_t>((object.*get)()));
  }
  // Flags are stored as the numbers 1 and 0.
  template <class Object, class Get, class Set>
  void Flag(const char16_t* name, Object& object, Get get, Set, bool) {
    FGroup.PutNumber(name, (object.*get)() ? 1 : 0);
  }
  void List(const char16_t* name, fw::TStrings& list) {
    FGroup.PutNumber(CountName(name), list.Count());
    for (int i = 0; i < list.Count(); ++i) FGroup.PutText(Numbered(name, i), list.Strings(i));
  }

 private:
  Group& FGroup;
};

// Reads each entry of a layout walk from a group through the object's setters, in the walk's
// order; an entry the group does not hold takes the missing value of the walk.
template <class Group>
class EntryReader {
 public:
  explicit EntryReader(Group& group) : FGroup(group) {}

  template <class Object, class Get, class Set>
  void Text(const char16_t* name, Object& object, Get, Set set) {
    (object.*set)(FGroup.Text(name));
  }
  // A number outside lowest..highest keeps the current value rather than inventing one.
  template <class Object, class Get, class Set>
  void Number(const char16_t* name, Object& object, Get get, Set set, int32_t missing,
              int32_t lowest = INT32_MIN, int32_t highest = INT32_MAX) {
    using Value = std::decay_t<decltype((object.*get)())>;
    const int32_t value = FGroup.Number(name, missing);
    if (value >= lowest && value <= highest) (object.*set)(static_cast<Value>(value));
  }
  template <class Object, class Get, class Set>
  void Flag(const char16_t* name, Object& object, Get, Set set, bool missing) {
    (object.*set)(FGroup.Number(name, missing ? 1 : 0) != 0);
  }
  void List(const char16_t* name, fw::TStrings& list) { FGroup.ReadList(name, list); }

 private:
  Group& FGroup;
};

// The group "WebConfig" in its stored order. Reading goes through the setters, so the master
// hears about URL, UserName, Password and Referer.
template <class Walk>
void WebConfigEntries(Walk& walk, TWebConfig& c) {
  walk.List(u"AcceptTypes", *c.AcceptTypes());
  walk.Text(u"URL", c, &TWebConfig::URL, &TWebConfig::SetURL);
  walk.Text(u"UserName", c, &TWebConfig::UserName, &TWebConfig::SetUserName);
  walk.Text(u"Password", c, &TWebConfig::Password, &TWebConfig::SetPassword);
  walk.Text(u"Referer", c, &TWebConfig::Referer, &TWebConfig::SetReferer);
  walk.List(u"PostParams", *c.PostParams());
}

// The group "InternetOptions" in its stored order. The missing values differ from a newly
// constructed options object (retries and time-out agree, most switches do not), so a stored
// group always comes back complete.
template <class Walk>
void OptionsEntries(Walk& walk, TInternetOptions& o) {
  using O = TInternetOptions;
  walk.List(u"PathList", *o.PathList());
  walk.Number(u"ConnectRetries", o, &O::ConnectRetries, &O::SetConnectRetries, 2);
  walk.Number(u"ConnectTimeout", o, &O::ConnectTimeout, &O::SetConnectTimeout, 30);
  walk.Number(u"DataTimeout", o, &O::DataTimeout, &O::SetDataTimeout, 0);
  walk.Flag(u"UseProxy", o, &O::UseProxy, &O::SetUseProxy, false);
  walk.Flag(u"SocksProxy", o, &O::SocksProxy, &O::SetSocksProxy, true);
  walk.Number(u"SocksVersion", o, &O::SocksVersion, &O::SetSocksVersion, sv4, sv4, sv5);
  walk.Text(u"ProxyName", o, &O::ProxyName, &O::SetProxyName);
  walk.Number(u"ProxyPort", o, &O::ProxyPort, &O::SetProxyPort, 0);
  walk.Flag(u"UseProxyAuth", o, &O::UseProxyAuth, &O::SetUseProxyAuth, true);
  walk.Text(u"ProxyUserName", o, &O::ProxyUserName, &O::SetProxyUserName);
  walk.Text(u"ProxyPassword", o, &O::ProxyPassword, &O::SetProxyPassword);
  walk.Text(u"UserAgent", o, &O::UserAgent, &O::SetUserAgent);
  walk.Flag(u"UseDefaultOptions", o, &O::UseDefaultOptions, &O::SetUseDefaultOptions, false);
  walk.Number(u"ServerThreads", o, &O::ServerThreads, &O::SetServerThreads, 4);
  walk.Flag(u"ModemConnection", o, &O::ModemConnection, &O::SetModemConnection, true);
  walk.Flag(u"UseDefaultBrowser", o, &O::UseDefaultBrowser, &O::SetUseDefaultBrowser, true);
  walk.Flag(u"AutoDial", o, &O::AutoDial, &O::SetAutoDial, true);
  walk.Flag(u"AutoClose", o, &O::AutoClose, &O::SetAutoClose, true);
  walk.Flag(u"ForceInternetCheck", o, &O::ForceInternetCheck, &O::SetForceInternetCheck, false);
  walk.Flag(u"UseIEDUNSettings", o, &O::UseIEDUNSettings, &O::SetUseIEDUNSettings, true);
  walk.Text(u"DUN", o, &O::DUN, &O::SetDUN);
}

// An INI file with one section per group. Writing visits every group; reading skips a group
// whose section holds no entry.
class IniTarget {
 public:
  IniTarget(const String& fileName, bool reading) : FIni(fileName), FReading(reading) {}
  template <class Visit>
  void Group(const char16_t* section, Visit visit) {
    IniGroup group(FIni, section);
    if (!FReading || group.Exists()) visit(group);
  }

 private:
  TIniFile FIni;
  bool FReading;
};

// The registry with one key per group below a base path. A key that cannot be opened (or, when
// writing, created) skips its group without error.
class RegTarget {
 public:
  RegTarget(const String& base, bool create) : FBase(base), FCreate(create) {}
  template <class Visit>
  void Group(const char16_t* key, Visit visit) {
    if (!FReg.OpenKey(FBase + u"\\" + key, FCreate)) return;
    RegGroup group(FReg);
    visit(group);
    FReg.CloseKey();
  }

 private:
  TRegistry FReg;
  String FBase;
  bool FCreate;
};

// Both groups of the stored layout, in order, written into or read from one target.
template <template <class> class Walk, class Target>
void WalkGroups(Target& target, TWebConfig& c, TInternetOptions& o) {
  target.Group(kWebConfigGroup, [&](auto& group) {
    Walk<std::decay_t<decltype(group)>> walk(group);
    WebConfigEntries(walk, c);
  });
  target.Group(kOptionsGroup, [&](auto& group) {
    Walk<std::decay_t<decltype(group)>> walk(group);
    OptionsEntries(walk, o);
  });
}

// The registry path as both registry operations use it, or false when there is nothing to do.
bool RegistryBase(const String& RegistryPath, String& base) {
  if (IsBlank(RegistryPath)) return false;
  base = RegistryPath;
  if (!base.empty() && base.back() == u'\\') base.pop_back();
  return true;
}

bool NotEmpty(const String& text) { return !text.empty(); }

// The plain values a stored description carries, only when set; the lists, the options, the
// event and the master are objects and belong to the code that owns the store.
const fw::TPublishedRegistrar<TWebConfig, TWebComponent> kPublishedConfig({
    fw::Property<&TWebConfig::URL, &TWebConfig::SetURL>(
        u"URL", fw::tkUString, {},
        [](fw::TObject* o) { return NotEmpty(static_cast<TWebConfig*>(o)->URL()); }),
    fw::Property<&TWebConfig::UserName, &TWebConfig::SetUserName>(
        u"UserName", fw::tkUString, {},
        [](fw::TObject* o) { return NotEmpty(static_cast<TWebConfig*>(o)->UserName()); }),
    fw::Property<&TWebConfig::Password, &TWebConfig::SetPassword>(
        u"Password", fw::tkUString, {},
        [](fw::TObject* o) { return NotEmpty(static_cast<TWebConfig*>(o)->Password()); }),
    fw::Property<&TWebConfig::Referer, &TWebConfig::SetReferer>(
        u"Referer", fw::tkUString, {},
        [](fw::TObject* o) { return NotEmpty(static_cast<TWebConfig*>(o)->Referer()); }),
});

}  // namespace

TWebConfig::TWebConfig(fw::TComponent* AOwner)
    : TWebComponent(AOwner),
      FAcceptTypes(new fw::TStringList()),
      FInternetOptions(new TInternetOptions()),
      FPostParams(new fw::TStringList()) {}

TWebConfig::~TWebConfig() {
  // The removal notifications of our departure reach Notification, which reads the master link.
  BeforeDestruction();
  delete FInternetOptions;
  delete FAcceptTypes;
  delete FPostParams;
}

void TWebConfig::Assign(fw::TPersistent* Source) {
  auto* source = dynamic_cast<TWebConfig*>(Source);
  if (source == nullptr) {
    TWebComponent::Assign(Source);
    return;
  }
  FAcceptTypes->Assign(source->FAcceptTypes);
  SetURL(source->FURL);
  SetUserName(source->FUserName);
  SetPassword(source->FPassword);
  SetReferer(source->FReferer);
  FPostParams->Assign(source->FPostParams);
  FInternetOptions->Assign(source->FInternetOptions);
}

void TWebConfig::SetURL(const String& Value) {
  FURL = Value;
  NotifyMaster();
}

void TWebConfig::SetUserName(const String& Value) {
  FUserName = Value;
  NotifyMaster();
}

void TWebConfig::SetPassword(const String& Value) {
  FPassword = Value;
  NotifyMaster();
}

void TWebConfig::SetReferer(const String& Value) {
  FReferer = Value;
  NotifyMaster();
}

void TWebConfig::SetAcceptTypes(fw::TStrings* Value) {
  if (Value != nullptr) {
    FAcceptTypes->Assign(Value);
  } else {
    FAcceptTypes->Clear();
  }
  NotifyMaster();
}

void TWebConfig::SetPostParams(fw::TStrings* Value) {
  if (Value != nullptr) {
    FPostParams->Assign(Value);
  } else {
    FPostParams->Clear();
  }
  NotifyMaster();
}

void TWebConfig::SetInternetOptions(TInternetOptions* Value) {
  FInternetOptions->Assign(Value);
  NotifyMaster();
}

const TInternetOptionsInteractiveEvent& TWebConfig::OnInteractiveEvent() const {
  return FInternetOptions->OnInteractiveEvent();
}

void TWebConfig::SetOnInteractiveEvent(const TInternetOptionsInteractiveEvent& Value) {
  FInternetOptions->SetOnInteractiveEvent(Value);
}

void TWebConfig::SetMasterComponent(TMasterWebComponent* Value) {
  if (Value == FMasterComponent) return;
  if (FMasterComponent != nullptr) FMasterComponent->RemoveFreeNotification(this);
  FMasterComponent = Value;
  if (FMasterComponent != nullptr) FMasterComponent->FreeNotification(this);
}

void TWebConfig::NotifyMaster() {
  if (FMasterComponent != nullptr) FMasterComponent->UpdateFromConfig();
}

void TWebConfig::Notification(fw::TComponent* AComponent, fw::TOperation Operation) {
  if (Operation == fw::opRemove && AComponent != nullptr && AComponent == FMasterComponent) {
    FMasterComponent = nullptr;
  }
  TWebComponent::Notification(AComponent, Operation);
}

void TWebConfig::SaveToIniFile(const String& FileName) {
  IniTarget target(FileName, false);
  WalkGroups<EntryWriter>(target, *this, *FInternetOptions);
}

void TWebConfig::LoadFromIniFile(const String& FileName) {
  IniTarget target(FileName, true);
  WalkGroups<EntryReader>(target, *this, *FInternetOptions);
}

void TWebConfig::SaveToRegistry(const String& RegistryPath) {
  String base;
  if (!RegistryBase(RegistryPath, base)) return;
  RegTarget target(base, true);
  WalkGroups<EntryWriter>(target, *this, *FInternetOptions);
}

void TWebConfig::LoadFromRegistry(const String& RegistryPath) {
  String base;
  if (!RegistryBase(RegistryPath, base)) return;
  RegTarget target(base, false);
  WalkGroups<EntryReader>(target, *this, *FInternetOptions);
}

}  // namespace kal
