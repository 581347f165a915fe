// The common interface of the settings stores that work like an INI file: named sections of named
// string values, with integers, Booleans and floats layered on the strings. Sections and names
// are found without regard to case. Reads never fail for a missing value: they give the default.
#pragma once

#include <cstdint>

#include "framework/Object.h"
#include "framework/StringList.h"

namespace kal {

using fw::String;

class TCustomIniFile : public fw::TObject {
 public:
  explicit TCustomIniFile(String FileName) : FFileName(std::move(FileName)) {}

  const String& FileName() const { return FFileName; }

  virtual String ReadString(const String& Section, const String& Ident, const String& Default) = 0;
  virtual void WriteString(const String& Section, const String& Ident, const String& Value) = 0;
  // Decimal, or hexadecimal after "$" or "0x"; unreadable text gives the default.
  virtual int32_t ReadInteger(const String& Section, const String& Ident, int32_t Default);
  virtual void WriteInteger(const String& Section, const String& Ident, int32_t Value);
  // Stored as "1" or "0"; any readable non-zero number is true.
  virtual bool ReadBool(const String& Section, const String& Ident, bool Default);
  virtual void WriteBool(const String& Section, const String& Ident, bool Value);
  // In the locale's number format; unreadable text gives the default.
  virtual double ReadFloat(const String& Section, const String& Ident, double Default);
  virtual void WriteFloat(const String& Section, const String& Ident, double Value);

  // The value names of a section, the section names, and a section's name=value lines.
  virtual void ReadSection(const String& Section, fw::TStrings& Strings) = 0;
  virtual void ReadSections(fw::TStrings& Strings) = 0;
  virtual void ReadSectionValues(const String& Section, fw::TStrings& Strings) = 0;
  virtual void EraseSection(const String& Section) = 0;
  virtual void DeleteKey(const String& Section, const String& Ident) = 0;
  // Writes what is kept in memory to the file; stores that write at once do nothing.
  virtual void UpdateFile() = 0;

  // A section exists when it holds at least one value.
  virtual bool SectionExists(const String& Section);
  virtual bool ValueExists(const String& Section, const String& Ident);

 protected:
  String FFileName;
};

}  // namespace kal
