/*
 * Maps the INI-file interface onto registry keys: FRegistry holds the key opened at construction,
 * and each per-section call opens a fresh TRegistry on a subkey of that key through OpenSection.
 * Reads open the subkey read-only and fall back to the caller's default whenever the key, value or
 * type does not fit. Writes go through OpenForWrite, which creates the subkey with the main key's
 * access or throws. UpdateFile has nothing to flush because every change goes straight to the
 * registry.
 */
#include "support/RegistryIniFile.h"

#include "framework/Exceptions.h"
#include "framework/Format.h"
#include "support/LocaleText.h"

namespace kal {

using namespace platform;

namespace {

// True when the mask grants any right to set values, create subkeys or delete. The constructor
// uses it to decide whether to create the key, and writes and deletes use it to refuse a read-only
// file.
bool CanChange(uint32_t access) {
  return (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY | DELETE)) != 0;
}

// Two upper-case hex digits per byte, high nibble first: bytes {0x1F, 0xA0} give "1FA0", and an
// empty vector gives empty text.
String HexBytes(const std::vector<uint8_t>& data) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  String text;
  for (uint8_t b : data) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

}  // namespace

TRegistryIniFile::TRegistryIniFile(const String& FileName, uint32_t AAccess, HKEY Root)
    : TCustomIniFile(FileName), FRegistry(AAccess) {
  FRegistry.SetRootKey(Root);
  // The result is not checked. A failed open leaves CurrentKey at 0, which OpenSection,
  // EraseSection and SectionExists test before touching the key.
  FRegistry.OpenKey(FileName, CanChange(AAccess));
}

bool TRegistryIniFile::OpenSection(TRegistry& sub, const String& Section, bool create) {
  // Without a main key, reads return their defaults and OpenForWrite throws.
  if (FRegistry.CurrentKey() == 0) return false;
  // Read-only opens ask only for KEY_READ. Opens that create inherit the main key's access so the
  // caller can write.
  sub.SetAccess(create ? FRegistry.Access() : KEY_READ);
  // Section names are resolved relative to the main key's handle, not to Root.
  sub.SetRootKey(FRegistry.CurrentKey());
  return sub.OpenKey(Section, create);
}

void TRegistryIniFile::OpenForWrite(TRegistry& sub, const String& Section, const String& Ident) {
  // Access is checked before opening, so a file without change rights never creates a section key
  // while failing.
  if (!CanChange(FRegistry.Access()) || !OpenSection(sub, Section, true)) {
    throw fw::ERegistryException(fw::Format(u"Failed to set data for '%s'", {Ident}));
  }
}

String TRegistryIniFile::ReadString(const String& Section, const String& Ident,
                                    const String& Default) {
  TRegistry sub;
  if (!OpenSection(sub, Section, false) || !sub.ValueExists(Ident)) return Default;
  return sub.ReadString(Ident);
}

void TRegistryIniFile::WriteString(const String& Section, const String& Ident,
                                   const String& Value) {
  TRegistry sub;
  OpenForWrite(sub, Section, Ident);
  sub.WriteString(Ident, Value);
}

int32_t TRegistryIniFile::ReadInteger(const String& Section, const String& Ident,
                                      int32_t Default) {
  TRegistry sub;
  if (!OpenSection(sub, Section, false)) return Default;
  // A string value is parsed, so "42" gives 42 and "x" gives Default. Binary and other types give
  // Default.
  switch (sub.GetDataType(Ident)) {
    case rdInteger:
      return sub.ReadInteger(Ident);
    case rdString:
    case rdExpandString:
      return fw::StrToIntDef(sub.ReadString(Ident), Default);
    default:
      return Default;
  }
}

void TRegistryIniFile::WriteInteger(const String& Section, const String& Ident, int32_t Value) {
  TRegistry sub;
  OpenForWrite(sub, Section, Ident);
  // An existing plain string value keeps its type and receives the decimal text, e.g. "7". Missing
  // values and expand strings are written as integers.
  if (sub.GetDataType(Ident) == rdString) {
    sub.WriteString(Ident, fw::IntToStr(Value));
  } else {
    sub.WriteInteger(Ident, Value);
  }
}

void TRegistryIniFile::WriteBool(const String& Section, const String& Ident, bool Value) {
  // Because this goes through WriteInteger, an existing string value receives "1" or "0".
  WriteInteger(Section, Ident, Value ? 1 : 0);
}

double TRegistryIniFile::ReadFloat(const String& Section, const String& Ident, double Default) {
  TRegistry sub;
  if (!OpenSection(sub, Section, false)) return Default;
  switch (sub.GetDataType(Ident)) {
    case rdBinary:
      // Only binary data exactly the size of a double is read back. Any other size gives Default.
      return sub.GetDataSize(Ident) == static_cast<int>(sizeof(double)) ? sub.ReadFloat(Ident)
                                                                          : Default;
    case rdString:
    case rdExpandString:
      try {
        // Text is parsed with the user's locale formats, and a conversion failure gives Default.
        return StrToFloatLocale(sub.ReadString(Ident), UserLocaleFormats());
      } catch (const fw::EConvertError&) {
        return Default;
      }
    default:
      return Default;
  }
}

void TRegistryIniFile::WriteFloat(const String& Section, const String& Ident, double Value) {
  TRegistry sub;
  OpenForWrite(sub, Section, Ident);
  sub.WriteFloat(Ident, Value);
}

void TRegistryIniFile::ReadSection(const String& Section, fw::TStrings& Strings) {
  TRegistry sub;
  // Cleared first, so a missing section or main key yields an empty list.
  Strings.Clear();
  if (OpenSection(sub, Section, false)) sub.GetValueNames(Strings);
}

// Lists the subkey names of the main key, which are the named sections.
void TRegistryIniFile::ReadSections(fw::TStrings& Strings) { FRegistry.GetKeyNames(Strings); }

void TRegistryIniFile::ReadSectionValues(const String& Section, fw::TStrings& Strings) {
  TRegistry sub;
  Strings.BeginUpdate();
  Strings.Clear();
  if (OpenSection(sub, Section, false)) {
    fw::TStringList names;
    sub.GetValueNames(names);
    for (int i = 0; i < names.Count(); ++i) {
      const String& name = names.Strings(i);
      String text;
      // Strings are listed as they are and integers in decimal. Every other type is shown as hex
      // bytes, e.g. "name=1FA0".
      switch (sub.GetDataType(name)) {
        case rdString:
        case rdExpandString:
          text = sub.ReadString(name);
          break;
        case rdInteger:
          text = fw::IntToStr(sub.ReadInteger(name));
          break;
        default:
          text = HexBytes(sub.ReadBinaryData(name));
          break;
      }
      Strings.Add(name + u"=" + text);
    }
  }
  Strings.EndUpdate();
}

void TRegistryIniFile::EraseSection(const String& Section) {
  if (FRegistry.CurrentKey() == 0) return;
  bool blank = true;
  // Empty text or text made only of backslashes, such as "\\", counts as blank and is treated as
  // the main key itself.
  for (fw::Char c : Section) blank = blank && c == u'\\';
  if (!blank) {
    FRegistry.DeleteKey(Section);
    return;
  }
  // Deleting the key itself would take every other section with it.
  fw::TStringList names;
  FRegistry.GetValueNames(names);
  // Only values are deleted; subkeys of the main key are left in place.
  for (int i = 0; i < names.Count(); ++i) FRegistry.DeleteValue(names.Strings(i));
}

void TRegistryIniFile::DeleteKey(const String& Section, const String& Ident) {
  TRegistry sub;
  // A file without change rights, or a missing section, deletes nothing.
  if (CanChange(FRegistry.Access()) && OpenSection(sub, Section, false)) {
    // Re-open with the right to change; OpenSection opened for reading.
    sub.SetAccess(FRegistry.Access());
    sub.CloseKey();
    // The section is reopened relative to the main key, because OpenSection set that key as the
    // root.
    if (sub.OpenKey(Section, false)) sub.DeleteValue(Ident);
  }
}

bool TRegistryIniFile::SectionExists(const String& Section) {
  // Tests CurrentKey first, so a file whose key failed to open reports no sections.
  return FRegistry.CurrentKey() != 0 && FRegistry.KeyExists(Section);
}

bool TRegistryIniFile::ValueExists(const String& Section, const String& Ident) {
  TRegistry sub;
  return OpenSection(sub, Section, false) && sub.ValueExists(Ident);
}

}  // namespace kal
