// The registry adapter of the settings storage control: a registry INI file whose integers and
// Booleans are string values ("1" or "0" for Booleans), so that every value of a section reads
// as text. Integers read back from decimal or from hexadecimal after "$"; a 32-bit number value
// written by another adapter is read too.
#pragma once

#include "support/RegistryIniFile.h"

namespace kal {

class TRegIniFile : public TRegistryIniFile {
 public:
  // Opens the path FileName below the root Key: read-only (KEY_READ) when ReadOnly, otherwise
  // with full access, creating the path. RemoteComputer is kept but never connected to.
  TRegIniFile(platform::HKEY Key, bool ReadOnly, const String& FileName,
              const String& RemoteComputer = String());

  const String& RemoteComputer() const { return FRemoteComputer; }

  int32_t ReadInteger(const String& Section, const String& Ident, int32_t Default) override;
  // Integers and Booleans are written as text, as every INI file writes them.
  void WriteInteger(const String& Section, const String& Ident, int32_t Value) override;
  void WriteBool(const String& Section, const String& Ident, bool Value) override;

 private:
  String FRemoteComputer;
};

}  // namespace kal
