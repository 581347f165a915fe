// The settings storage control: named values grouped in sections, with one interface over four
// stores — an INI file written at once, the registry, an INI file kept in memory and an XML file
// kept in memory (the last two reach their files only on Save).
//
// On top of plain strings it stores typed values, numbered string lists, colour lists and the
// published properties of an object; section names may carry a per-user prefix and string values
// may be encoded. INI and registry targets open their store afresh for every operation and keep
// nothing open in between; the in-memory stores live from Load (or a change of Target or
// MemIniUtf8) until the next rebuild or the destructor, and are lost unless saved.
//
// The control is used from the main thread only and takes no locks.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/DateTime.h"
#include "framework/Graphics.h"
#include "framework/Method.h"
#include "framework/StringList.h"
#include "support/Procs.h"
#include "web/bases/CustomComponent.h"

namespace pugi {
class xml_document;
}

namespace kal {

class TCustomIniFile;
class TMemIniFile;

enum TIniTarget : uint8_t { itIniFile, itRegistry, itAuto, itMemIniFile, itXml };

// HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_CURRENT_CONFIG and
// HKEY_DYN_DATA, in this order.
enum TRegRootKey : uint8_t {
  rpClassesRoot,
  rpCurrentUser,
  rpLocalMachine,
  rpUsers,
  rpCurrentConfig,
  rpDynData,
};

enum TIniCryptMode : uint8_t { icmKey, icmTextKey, icmCustom };

// A handler that may replace `data` by its encoded (or decoded) form.
using TIniCryptEvent = fw::TMethod<void(fw::TObject* Sender, String& data)>;
// A handler that may rename the root element of a new XML document.
using TIniCtrlGetXmlRoot = fw::TMethod<void(fw::TObject* Sender, String& ARootName)>;

// The registry path used when RegPath is blank. The application object installs its own
// (company, title and version below "Software\"); until it does, the path is "Software\" followed
// by the program's full file name and a backslash.
using TDefaultRegPathFunc = String (*)();
void SetDefaultRegPathFunc(TDefaultRegPathFunc func);
String DefaultRegPath();

class TIniCtrl : public TCustomComponent {
 public:
  explicit TIniCtrl(fw::TComponent* AOwner);
  ~TIniCtrl() override;

  // ---- whole store
  // Rebuilds the in-memory store of the target from its file (unsaved changes are lost).
  void Load();
  // Writes the in-memory store to its file (atomically); INI and registry targets do nothing.
  void Save();
  // Empties the in-memory store; the INI file and the registry are not touched.
  void Clear();
  // Asks about Section as given: no user prefix, FLastSection unchanged.
  bool SectionExists(const String& Section);
  bool ValueExists(const String& Section, const String& Ident);
  void ReadSections(fw::TStrings& Strings);
  void ReadSection(const String& Section, fw::TStrings& Strings);
  void ReadSectionValues(const String& Section, fw::TStrings& Strings);
  void EraseSection(const String& Section);
  void DeleteKey(const String& Section, const String& Ident);

  // ---- typed values; reads give Default when the value is missing
  String ReadString(const String& Section, const String& Ident, const String& Default);
  void WriteString(const String& Section, const String& Ident, const String& Value);
  int32_t ReadInteger(const String& Section, const String& Ident, int32_t Default);
  void WriteInteger(const String& Section, const String& Ident, int32_t Value);
  bool ReadBool(const String& Section, const String& Ident, bool Default);
  void WriteBool(const String& Section, const String& Ident, bool Value);
  // Stored with "." as decimal separator whatever the locale; unreadable text raises
  // EConvertError.
  double ReadFloat(const String& Section, const String& Ident, double Default);
  void WriteFloat(const String& Section, const String& Ident, double Value);
  // Stored in the user's locale; unreadable text raises EConvertError.
  fw::TDateTime ReadDate(const String& Section, const String& Ident, fw::TDateTime Default);
  void WriteDate(const String& Section, const String& Ident, fw::TDateTime Value);
  fw::TDateTime ReadTime(const String& Section, const String& Ident, fw::TDateTime Default);
  void WriteTime(const String& Section, const String& Ident, fw::TDateTime Value);
  fw::TDateTime ReadDateTime(const String& Section, const String& Ident, fw::TDateTime Default);
  void WriteDateTime(const String& Section, const String& Ident, fw::TDateTime Value);
  fw::TColor ReadColor(const String& Section, const String& Ident, fw::TColor Default);
  void WriteColor(const String& Section, const String& Ident, fw::TColor Value);
  fw::TPoint ReadPoint(const String& Section, const String& Ident, const fw::TPoint& Default);
  void WritePoint(const String& Section, const String& Ident, const fw::TPoint& Value);
  fw::TRect ReadRect(const String& Section, const String& Ident, const fw::TRect& Default);
  void WriteRect(const String& Section, const String& Ident, const fw::TRect& Value);
  // Applies a stored font to aValue; false (and aValue untouched) when nothing is stored.
  bool ReadFont(const String& Section, const String& Ident, fw::TFont& aValue);
  void WriteFont(const String& Section, const String& Ident, const fw::TFont& aValue);

  // ---- numbered lists: IdentPrefix followed by 0, 1, ... (or A, B, ... with AlphaCounter)
  void ReadStrings(const String& Section, const String& IdentPrefix, fw::TStrings& Strings);
  void WriteStrings(const String& Section, const String& IdentPrefix, const fw::TStrings& Strings);
  void ReadStringsExt(const String& Section, const String& IdentPrefix, fw::TStrings& Strings,
                      int Entries);
  void WriteStringsExt(const String& Section, const String& IdentPrefix,
                       const fw::TStrings& Strings, int Entries);
  // name=value lines, stored unencoded.
  void ReadColorList(const String& Section, fw::TStrings& Strings);
  void WriteColorList(const String& Section, const fw::TStrings& Strings);

  // ---- the published properties of an object (see framework/PublishedProperties.h)
  void WriteObject(const String& Section, fw::TObject* aValue);
  void ReadObject(const String& Section, fw::TObject* aValue);

  // ---- names
  String GetIniName();
  String GetXmlName();
  String GetRegPath();
  // The stored name of a section; it becomes the section used last.
  String GetSectionName(const String& aValue);

  // ---- overridable
  virtual String NetUserName();
  virtual String EncodeValue(const String& Value);
  virtual String DecodeValue(const String& Value);
  virtual String XmlRootName();

  // ---- properties
  bool Common() const { return FCommon; }
  void SetCommon(bool Value) { FCommon = Value; }
  bool NetUser() const { return FNetUser; }
  // Switching it on also copies NetUserName into User.
  void SetNetUser(bool Value);
  const String& IniFile() const { return FIniFile; }
  // A name without extension gets ".ini"; on the in-memory target the loaded file is renamed.
  void SetIniFile(const String& Value);
  const String& Section() const { return FLastSection; }
  void SetSection(const String& Value);
  const String& User() const { return FUser; }
  void SetUser(const String& Value) { FUser = Value; }
  TPathPrefix IniPrefix() const { return FIniPrefix; }
  void SetIniPrefix(TPathPrefix Value) { FIniPrefix = Value; }
  TMemIniFile* MemIniFile() const { return FMemIniFile.get(); }
  bool MemIniUtf8() const { return FMemIniUtf8; }
  void SetMemIniUtf8(bool Value);
  TRegRootKey RegRoot() const { return FRootKey; }
  void SetRegRoot(TRegRootKey Value) { FRootKey = Value; }
  const String& RegPath() const { return FRegPath; }
  void SetRegPath(const String& Value) { FRegPath = Value; }
  const String& XmlFile() const { return FXmlFile; }
  // A name without extension gets ".xml".
  void SetXmlFile(const String& Value);
  pugi::xml_document* Xml() const { return FXml.get(); }
  bool AlphaCounter() const { return FAlphaCounter; }
  // Switching it on lowers MaxEntries to 26 at most.
  void SetAlphaCounter(bool Value);
  uint8_t MaxEntries() const { return FMaxEntries; }
  // Above 26 is refused (the old value stays) while AlphaCounter is on.
  void SetMaxEntries(uint8_t Value);
  TIniTarget Target() const { return FHTarget; }
  // itAuto works on the registry but reads back as itAuto; the in-memory stores are rebuilt.
  void SetTarget(TIniTarget Value);
  uint16_t EncKey() const { return FKey; }
  void SetEncKey(uint16_t Value) { FKey = Value; }
  bool Encoded() const { return FCoded; }
  void SetEncoded(bool Value) { FCoded = Value; }
  TIniCryptMode CryptMode() const { return FCryptMode; }
  void SetCryptMode(TIniCryptMode Value) { FCryptMode = Value; }
  const TIniCryptEvent& OnEncodeString() const { return FOnEncodeString; }
  void SetOnEncodeString(const TIniCryptEvent& Value) { FOnEncodeString = Value; }
  const TIniCryptEvent& OnDecodeString() const { return FOnDecodeString; }
  void SetOnDecodeString(const TIniCryptEvent& Value) { FOnDecodeString = Value; }
  const TIniCtrlGetXmlRoot& OnGetXmlRootName() const { return FOnGetXmlRootName; }
  void SetOnGetXmlRootName(const TIniCtrlGetXmlRoot& Value) { FOnGetXmlRootName = Value; }

 private:
  enum class Access : uint8_t { Read, Write };
  // Opens the store of the target for one operation: a fresh file or registry adapter, or the
  // in-memory store. `forObjects` selects the registry adapter with typed numbers.
  std::unique_ptr<TCustomIniFile> OpenStore(Access access, bool forObjects = false);
  TCustomIniFile& Store(std::unique_ptr<TCustomIniFile>& holder, Access access,
                        bool forObjects = false);
  void RebuildStores();
  void NewXmlDocument();
  String CounterText(int n) const;

  bool FCommon = true;
  bool FNetUser = false;
  String FIniFile;
  String FLastSection;
  String FUser;
  TPathPrefix FIniPrefix = ppWindows;
  std::unique_ptr<TMemIniFile> FMemIniFile;
  bool FMemIniUtf8 = false;
  TRegRootKey FRootKey = rpCurrentUser;
  String FRemoteComputer;
  String FRegPath;
  String FXmlFile;
  std::unique_ptr<pugi::xml_document> FXml;
  bool FAlphaCounter = false;
  uint8_t FMaxEntries = 16;
  TIniTarget FTarget = itRegistry;
  TIniTarget FHTarget = itAuto;
  uint16_t FKey = 24817;
  bool FCoded = false;
  TIniCryptMode FCryptMode = icmKey;
  TIniCryptEvent FOnEncodeString;
  TIniCryptEvent FOnDecodeString;
  TIniCtrlGetXmlRoot FOnGetXmlRootName;
};

}  // namespace kal
