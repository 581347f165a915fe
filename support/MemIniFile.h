// An INI file kept in memory: read from its file when created, changed only in memory, and
// written back (atomically) by UpdateFile. Sections keep their order; names are found without
// regard to case. The file is UTF-8 or ANSI text, fixed when the object is created.
#pragma once

#include <memory>
#include <vector>

#include "framework/Stream.h"
#include "support/CustomIniFile.h"

namespace kal {

class TMemIniFile : public TCustomIniFile {
 public:
  // Reads the file when it exists; a missing file gives an empty store.
  explicit TMemIniFile(const String& FileName, bool Utf8 = false);
  // Drops the contents unsaved.
  ~TMemIniFile() override;

  bool Utf8() const { return FUtf8; }
  // Names the file that the next UpdateFile writes, without reading it.
  void Rename(const String& FileName, bool Reload);

  String ReadString(const String& Section, const String& Ident, const String& Default) override;
  // Raises EIniFileException for names or a value that the file could not hold (a line break,
  // "]" in a section name, "=" in a name), so a saved file always reads back the same.
  void WriteString(const String& Section, const String& Ident, const String& Value) override;
  void ReadSection(const String& Section, fw::TStrings& Strings) override;
  void ReadSections(fw::TStrings& Strings) override;
  void ReadSectionValues(const String& Section, fw::TStrings& Strings) override;
  void EraseSection(const String& Section) override;
  void DeleteKey(const String& Section, const String& Ident) override;
  // Writes the contents to FileName atomically; raises EIniFileException "Unable to write to
  // <file>" on failure, leaving the old file whole.
  void UpdateFile() override;

  void Clear();
  // The contents as the lines of a file, and back (replacing the contents).
  void GetStrings(fw::TStrings& List) const;
  void SetStrings(const fw::TStrings& List);

  // Replaces the contents by the text lines of the stream (from its position to its end).
  void LoadFromStream(fw::TStream& AValue);
  // Rewrites every line: text from ARemToken on is cut off, names are trimmed, and values are
  // trimmed when TrimValue.
  void Normalize(const String& ARemToken, bool TrimValue);
  // Renames a section (found without regard to case); nothing happens when it is absent.
  void RenameSection(const String& AOldName, const String& ANewName);

 private:
  struct Section {
    String Name;
    // Lines "name=value" in order.
    std::vector<std::pair<String, String>> Values;
  };
  Section* FindSection(std::u16string_view name);
  Section& AddSection(const String& name);
  void LoadText(std::u16string_view text);
  void LoadFile();

  std::vector<Section> FSections;
  bool FUtf8;
};

}  // namespace kal
