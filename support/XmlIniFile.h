// An XML document seen as an INI file: the root element holds one element per section, a
// section element one element per value, named by its key, whose text is the value. Changes
// stay in the document; saving it is the owner's business.
#pragma once

#include "support/CustomIniFile.h"

namespace pugi {
class xml_document;
}

namespace kal {

// True for a name that can be an element's name, so a saved document always loads again.
bool IsXmlName(std::u16string_view name);

class TXmlIniFile : public TCustomIniFile {
 public:
  explicit TXmlIniFile(pugi::xml_document& Document);

  String ReadString(const String& Section, const String& Ident, const String& Default) override;
  // Creates missing section and value elements. A section or key that cannot name an element
  // raises EConvertError and changes nothing.
  void WriteString(const String& Section, const String& Ident, const String& Value) override;
  // Decimal text; unreadable text gives the default.
  int32_t ReadInteger(const String& Section, const String& Ident, int32_t Default) override;
  // "True" or "False"; a number reads as non-zero is true.
  bool ReadBool(const String& Section, const String& Ident, bool Default) override;
  void WriteBool(const String& Section, const String& Ident, bool Value) override;
  // With "." as decimal separator whatever the locale.
  double ReadFloat(const String& Section, const String& Ident, double Default) override;
  void WriteFloat(const String& Section, const String& Ident, double Value) override;
  void ReadSection(const String& Section, fw::TStrings& Strings) override;
  void ReadSections(fw::TStrings& Strings) override;
  void ReadSectionValues(const String& Section, fw::TStrings& Strings) override;
  // Removes the section's value elements and keeps (or creates) the section element.
  void EraseSection(const String& Section) override;
  void DeleteKey(const String& Section, const String& Ident) override;
  void UpdateFile() override {}
  bool SectionExists(const String& Section) override;
  bool ValueExists(const String& Section, const String& Ident) override;

 private:
  pugi::xml_document& FDocument;
};

}  // namespace kal
