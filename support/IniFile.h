// An INI file on disk, written at once: every change rewrites the file atomically through the
// platform's profile routines, and nothing is kept open between calls.
#pragma once

#include "platform/files/ProfileFile.h"
#include "support/CustomIniFile.h"

namespace kal {

class TIniFile : public TCustomIniFile {
 public:
  // A name without a directory is taken from the Windows directory, as the profile routines do.
  explicit TIniFile(const String& FileName, platform::TProfileEncoding Encoding = platform::peAnsi);

  String ReadString(const String& Section, const String& Ident, const String& Default) override;
  // Raises EIniFileException "Unable to write to <file>" when the file cannot be written or the
  // names or value cannot be held by it; the file is then unchanged.
  void WriteString(const String& Section, const String& Ident, const String& Value) override;
  void ReadSection(const String& Section, fw::TStrings& Strings) override;
  void ReadSections(fw::TStrings& Strings) override;
  void ReadSectionValues(const String& Section, fw::TStrings& Strings) override;
  void EraseSection(const String& Section) override;
  void DeleteKey(const String& Section, const String& Ident) override;
  void UpdateFile() override {}

 private:
  [[noreturn]] void WriteError() const;
  platform::TProfileEncoding FEncoding;
};

}  // namespace kal
