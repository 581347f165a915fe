#include "config/WebConfig.h"

#include <memory>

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

// The values an options entry takes when the store holds none. They differ from a newly
// constructed options object (retries and time-out agree, most switches do not), so a stored
// group always comes back complete.
constexpr int32_t kMissingConnectRetries = 2;
constexpr int32_t kMissingConnectTimeout = 30;
constexpr int32_t kMissingDataTimeout = 0;
constexpr bool kMissingUseProxy = false;
constexpr bool kMissingSocksProxy = true;
constexpr int32_t kMissingSocksVersion = sv4;
constexpr int32_t kMissingProxyPort = 0;
constexpr bool kMissingUseProxyAuth = true;
constexpr bool kMissingUseDefaultOptions = false;
constexpr int32_t kMissingServerThreads = 4;
constexpr bool kMissingModemConnection = true;
constexpr bool kMissingUseDefaultBrowser = true;
constexpr bool kMissingAutoDial = true;
constexpr bool kMissingAutoClose = true;
constexpr bool kMissingForceInternetCheck = false;
constexpr bool kMissingUseIEDUNSettings = true;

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
  bool Flag(const String& name, bool missing) { return Number(name, missing ? 1 : 0) != 0; }
  // An absent numbered entry still takes its place, as an empty line.
  void ReadList(const char16_t* name, fw::TStrings& list) {
    list.Clear();
    const int32_t count = Number(CountName(name), 0);
    for (int32_t i = 0; i < count; ++i) list.Add(Text(Numbered(name, i)));
  }

  void PutText(const String& name, const String& value) { FIni.WriteString(FSection, name, value); }
  void PutNumber(const String& name, int32_t value) { PutText(name, fw::IntToStr(value)); }
  void PutFlag(const String& name, bool value) { PutText(name, value ? u"1" : u"0"); }
  void PutList(const char16_t* name, const fw::TStrings& list) {
    PutNumber(CountName(name), list.Count());
    for (int i = 0; i < list.Count(); ++i) PutText(Numbered(name, i), list.Strings(i));
  }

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
  bool Flag(const String& name, bool missing) { return Number(name, missing ? 1 : 0) != 0; }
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
  void PutFlag(const String& name, bool value) { FReg.WriteInteger(name, value ? 1 : 0); }
  void PutList(const char16_t* name, const fw::TStrings& list) {
    PutNumber(CountName(name), list.Count());
    for (int i = 0; i < list.Count(); ++i) PutText(Numbered(name, i), list.Strings(i));
  }

 private:
  TRegistry& FReg;
};

// Entries 11 to 31 of the layout, in their stored order; the same for both targets.
template <class Group>
void WriteOptions(Group& g, const TInternetOptions& o) {
  g.PutNumber(u"ConnectRetries", o.ConnectRetries());
  g.PutNumber(u"ConnectTimeout", o.ConnectTimeout());
  g.PutNumber(u"DataTimeout", o.DataTimeout());
  g.PutFlag(u"UseProxy", o.UseProxy());
  g.PutFlag(u"SocksProxy", o.SocksProxy());
  g.PutNumber(u"SocksVersion", o.SocksVersion());
  g.PutText(u"ProxyName", o.ProxyName());
  g.PutNumber(u"ProxyPort", o.ProxyPort());
  g.PutFlag(u"UseProxyAuth", o.UseProxyAuth());
  g.PutText(u"ProxyUserName", o.ProxyUserName());
  g.PutText(u"ProxyPassword", o.ProxyPassword());
  g.PutText(u"UserAgent", o.UserAgent());
  g.PutFlag(u"UseDefaultOptions", o.UseDefaultOptions());
  g.PutNumber(u"ServerThreads", o.ServerThreads());
  g.PutFlag(u"ModemConnection", o.ModemConnection());
  g.PutFlag(u"UseDefaultBrowser", o.UseDefaultBrowser());
  g.PutFlag(u"AutoDial", o.AutoDial());
  g.PutFlag(u"AutoClose", o.AutoClose());
  g.PutFlag(u"ForceInternetCheck", o.ForceInternetCheck());
  g.PutFlag(u"UseIEDUNSettings", o.UseIEDUNSettings());
  g.PutText(u"DUN", o.DUN());
}

template <class Group>
void ReadOptions(Group& g, TInternetOptions& o) {
  o.SetConnectRetries(g.Number(u"ConnectRetries", kMissingConnectRetries));
  o.SetConnectTimeout(g.Number(u"ConnectTimeout", kMissingConnectTimeout));
  o.SetDataTimeout(g.Number(u"DataTimeout", kMissingDataTimeout));
  o.SetUseProxy(g.Flag(u"UseProxy", kMissingUseProxy));
  o.SetSocksProxy(g.Flag(u"SocksProxy", kMissingSocksProxy));
  // A version this build does not know keeps the current one rather than inventing a value.
  const int32_t socks = g.Number(u"SocksVersion", kMissingSocksVersion);
  if (socks >= sv4 && socks <= sv5) o.SetSocksVersion(static_cast<TSocksVersion>(socks));
  o.SetProxyName(g.Text(u"ProxyName"));
  o.SetProxyPort(g.Number(u"ProxyPort", kMissingProxyPort));
  o.SetUseProxyAuth(g.Flag(u"UseProxyAuth", kMissingUseProxyAuth));
  o.SetProxyUserName(g.Text(u"ProxyUserName"));
  o.SetProxyPassword(g.Text(u"ProxyPassword"));
  o.SetUserAgent(g.Text(u"UserAgent"));
  o.SetUseDefaultOptions(g.Flag(u"UseDefaultOptions", kMissingUseDefaultOptions));
  o.SetServerThreads(g.Number(u"ServerThreads", kMissingServerThreads));
  o.SetModemConnection(g.Flag(u"ModemConnection", kMissingModemConnection));
  o.SetUseDefaultBrowser(g.Flag(u"UseDefaultBrowser", kMissingUseDefaultBrowser));
  o.SetAutoDial(g.Flag(u"AutoDial", kMissingAutoDial));
  o.SetAutoClose(g.Flag(u"AutoClose", kMissingAutoClose));
  o.SetForceInternetCheck(g.Flag(u"ForceInternetCheck", kMissingForceInternetCheck));
  o.SetUseIEDUNSettings(g.Flag(u"UseIEDUNSettings", kMissingUseIEDUNSettings));
  o.SetDUN(g.Text(u"DUN"));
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
  TIniFile ini(FileName);
  IniGroup web(ini, kWebConfigGroup);
  web.PutList(u"AcceptTypes", *FAcceptTypes);
  web.PutText(u"URL", FURL);
  web.PutText(u"UserName", FUserName);
  web.PutText(u"Password", FPassword);
  web.PutText(u"Referer", FReferer);
  web.PutList(u"PostParams", *FPostParams);
  IniGroup options(ini, kOptionsGroup);
  options.PutList(u"PathList", *FInternetOptions->PathList());
  WriteOptions(options, *FInternetOptions);
}

void TWebConfig::LoadFromIniFile(const String& FileName) {
  TIniFile ini(FileName);
  IniGroup web(ini, kWebConfigGroup);
  if (web.Exists()) {
    web.ReadList(u"AcceptTypes", *FAcceptTypes);
    SetURL(web.Text(u"URL"));
    SetUserName(web.Text(u"UserName"));
    SetPassword(web.Text(u"Password"));
    SetReferer(web.Text(u"Referer"));
    web.ReadList(u"PostParams", *FPostParams);
  }
  IniGroup options(ini, kOptionsGroup);
  if (!options.Exists()) return;
  options.ReadList(u"PathList", *FInternetOptions->PathList());
  ReadOptions(options, *FInternetOptions);
}

void TWebConfig::SaveToRegistry(const String& RegistryPath) {
  String base;
  if (!RegistryBase(RegistryPath, base)) return;
  TRegistry reg;
  if (reg.OpenKey(base + u"\\" + kWebConfigGroup, true)) {
    RegGroup web(reg);
    web.PutList(u"AcceptTypes", *FAcceptTypes);
    web.PutText(u"URL", FURL);
    web.PutText(u"UserName", FUserName);
    web.PutText(u"Password", FPassword);
    web.PutText(u"Referer", FReferer);
    web.PutList(u"PostParams", *FPostParams);
    reg.CloseKey();
  }
  if (reg.OpenKey(base + u"\\" + kOptionsGroup, true)) {
    RegGroup options(reg);
    options.PutList(u"PathList", *FInternetOptions->PathList());
    WriteOptions(options, *FInternetOptions);
    reg.CloseKey();
  }
}

void TWebConfig::LoadFromRegistry(const String& RegistryPath) {
  String base;
  if (!RegistryBase(RegistryPath, base)) return;
  TRegistry reg;
  if (reg.OpenKey(base + u"\\" + kWebConfigGroup, false)) {
    RegGroup web(reg);
    web.ReadList(u"AcceptTypes", *FAcceptTypes);
    SetURL(web.Text(u"URL"));
    SetUserName(web.Text(u"UserName"));
    SetPassword(web.Text(u"Password"));
    SetReferer(web.Text(u"Referer"));
    web.ReadList(u"PostParams", *FPostParams);
    reg.CloseKey();
  }
  if (reg.OpenKey(base + u"\\" + kOptionsGroup, false)) {
    RegGroup options(reg);
    options.ReadList(u"PathList", *FInternetOptions->PathList());
    ReadOptions(options, *FInternetOptions);
    reg.CloseKey();
  }
}

}  // namespace kal
