/*
 * Adapts TRegistryIniFile for the storage control. ReadInteger opens the section key itself and
 * accepts either a number value or a decimal or "$" text. Both writers go to TCustomIniFile's
 * versions.
 */
#include "support/RegIniFile.h"

namespace kal {

using namespace platform;

TRegIniFile::TRegIniFile(HKEY Key, bool ReadOnly, const String& FileName,
                         const String& RemoteComputer)
    : TRegistryIniFile(FileName, ReadOnly ? KEY_READ : KEY_ALL_ACCESS, Key),
      FRemoteComputer(RemoteComputer) {
  RegIniFile().SetLazyWrite(true);
}

int32_t TRegIniFile::ReadInteger(const String& Section, const String& Ident, int32_t Default) {
  TRegistry sub;
  // A section key that cannot be opened without creating it gives Default.
  if (!OpenSection(sub, Section, false)) return Default;
  switch (sub.GetDataType(Ident)) {
    case rdInteger:
      return sub.ReadInteger(Ident);
    case rdString:
    case rdExpandString: {
      // Only the "$" form of hexadecimal is read here; "0x" text is not a number.
      const String text = sub.ReadString(Ident);
      // "0x10" gives Default, while "$10" goes on to StrToIntDef; a lone "0" is not caught by this
      // test.
      if (text.size() > 1 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) return Default;
      return fw::StrToIntDef(text, Default);
    }
    default:
      return Default;
  }
}

void TRegIniFile::WriteInteger(const String& Section, const String& Ident, int32_t Value) {
  // The qualified call skips TRegistryIniFile's own WriteInteger in favour of the TCustomIniFile
  // one; WriteBool does the same.
  TCustomIniFile::WriteInteger(Section, Ident, Value);
}

void TRegIniFile::WriteBool(const String& Section, const String& Ident, bool Value) {
  TCustomIniFile::WriteBool(Section, Ident, Value);
}

}  // namespace kal
