// The registry seen as an INI file: the key at FileName is the file, its subkeys are the
// sections (the empty section is the key itself) and their values the entries. Integers are
// stored as 32-bit numbers (unless a string value of that name already exists, which keeps its
// type) and floats as eight bytes of binary data.
//
// Reads on a key that could not be opened give the defaults; changes to it raise
// ERegistryException.
#pragma once

#include "support/CustomIniFile.h"
#include "support/Registry.h"

namespace kal {

class TRegistryIniFile : public TCustomIniFile {
 public:
  // Opens (with an access that can change keys: creates) the key FileName below Root.
  TRegistryIniFile(const String& FileName, uint32_t AAccess = platform::KEY_ALL_ACCESS,
                   platform::HKEY Root = platform::HKEY_CURRENT_USER);

  TRegistry& RegIniFile() { return FRegistry; }

  String ReadString(const String& Section, const String& Ident, const String& Default) override;
  void WriteString(const String& Section, const String& Ident, const String& Value) override;
  int32_t ReadInteger(const String& Section, const String& Ident, int32_t Default) override;
  void WriteInteger(const String& Section, const String& Ident, int32_t Value) override;
  void WriteBool(const String& Section, const String& Ident, bool Value) override;
  double ReadFloat(const String& Section, const String& Ident, double Default) override;
  void WriteFloat(const String& Section, const String& Ident, double Value) override;
  void ReadSection(const String& Section, fw::TStrings& Strings) override;
  void ReadSections(fw::TStrings& Strings) override;
  void ReadSectionValues(const String& Section, fw::TStrings& Strings) override;
  // A named section is deleted with everything below it; the empty section loses its values
  // but keeps its subkeys, which are the other sections.
  void EraseSection(const String& Section) override;
  void DeleteKey(const String& Section, const String& Ident) override;
  void UpdateFile() override {}
  // A section exists when its key does.
  bool SectionExists(const String& Section) override;
  bool ValueExists(const String& Section, const String& Ident) override;

 protected:
  // Opens the section's key in `sub`; false when it is missing (or cannot be created).
  bool OpenSection(TRegistry& sub, const String& Section, bool create);
  // The section's key for a change; raises ERegistryException naming the value when it cannot
  // be opened or created.
  void OpenForWrite(TRegistry& sub, const String& Section, const String& Ident);

 private:
  TRegistry FRegistry;
};

}  // namespace kal
