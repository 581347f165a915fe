/*
 * Implements the disk INI adapter by handing each operation to the platform profile routines,
 * using the file name resolved at construction and the chosen encoding. Reads report a missing
 * value or section by returning Default or an empty list. Writes and removals that the routine
 * reports as failed raise EIniFileException through WriteError. The list reads clear the target
 * first and wrap their changes in BeginUpdate/EndUpdate.
 */
#include "support/IniFile.h"

#include "framework/Exceptions.h"
#include "framework/Format.h"

namespace kal {

// The name is resolved here, once, so every later call passes the same FFileName to the profile
// routines.
TIniFile::TIniFile(const String& FileName, platform::TProfileEncoding Encoding)
    : TCustomIniFile(platform::ResolveProfileFileName(FileName)), FEncoding(Encoding) {}

void TIniFile::WriteError() const {
  throw fw::EIniFileException(fw::Format(u"Unable to write to %s", {FFileName}));
}

String TIniFile::ReadString(const String& Section, const String& Ident, const String& Default) {
  String value;
  // Default is returned only when the routine reports failure; whatever it left in value is then
  // ignored.
  return platform::ReadProfileString(FFileName, Section, Ident, value, FEncoding) ? value : Default;
}

void TIniFile::WriteString(const String& Section, const String& Ident, const String& Value) {
  if (!platform::WriteProfileString(FFileName, Section, Ident, Value, FEncoding)) WriteError();
}

void TIniFile::ReadSection(const String& Section, fw::TStrings& Strings) {
  std::vector<std::pair<String, String>> entries;
  Strings.BeginUpdate();
  // Strings is cleared even when the section cannot be read, so a missing section leaves an empty
  // list rather than the old contents.
  Strings.Clear();
  if (platform::ReadProfileSection(FFileName, Section, entries, FEncoding)) {
    // Only the key name of each entry is kept.
    for (const auto& e : entries) Strings.Add(e.first);
  }
  Strings.EndUpdate();
}

void TIniFile::ReadSections(fw::TStrings& Strings) {
  std::vector<String> names;
  Strings.BeginUpdate();
  Strings.Clear();
  if (platform::ReadProfileSectionNames(FFileName, names, FEncoding)) {
    for (const String& n : names) Strings.Add(n);
  }
  Strings.EndUpdate();
}

void TIniFile::ReadSectionValues(const String& Section, fw::TStrings& Strings) {
  std::vector<std::pair<String, String>> entries;
  Strings.BeginUpdate();
  Strings.Clear();
  if (platform::ReadProfileSection(FFileName, Section, entries, FEncoding)) {
    // Each entry becomes one "name=value" line: key Width holding 800 gives "Width=800".
    for (const auto& e : entries) Strings.Add(e.first + u"=" + e.second);
  }
  Strings.EndUpdate();
}

void TIniFile::EraseSection(const String& Section) {
  if (!platform::EraseProfileSection(FFileName, Section, FEncoding)) WriteError();
}

void TIniFile::DeleteKey(const String& Section, const String& Ident) {
  if (!platform::DeleteProfileKey(FFileName, Section, Ident, FEncoding)) WriteError();
}

}  // namespace kal
