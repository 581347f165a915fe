/*
 * Builds the typed reads and writes on the two string methods each concrete store supplies.
 * Existence questions are answered by listing names through ReadSection, so a subclass needs only
 * the string and section primitives.
 */
#include "support/CustomIniFile.h"

#include "framework/Exceptions.h"
#include "platform/environment/LocaleFormats.h"
#include "support/LocaleText.h"

namespace kal {

int32_t TCustomIniFile::ReadInteger(const String& Section, const String& Ident, int32_t Default) {
  // An empty string stands for a missing value here; StrToIntDef turns it, like any unreadable
  // text, into Default.
  return fw::StrToIntDef(ReadString(Section, Ident, String()), Default);
}

void TCustomIniFile::WriteInteger(const String& Section, const String& Ident, int32_t Value) {
  WriteString(Section, Ident, fw::IntToStr(Value));
}

bool TCustomIniFile::ReadBool(const String& Section, const String& Ident, bool Default) {
  // The Boolean default travels through ReadInteger as 1 or 0, so a missing value gives it back. A
  // stored "2" or "-1" reads as true.
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(const String& Section, const String& Ident, bool Value) {
  WriteString(Section, Ident, Value ? u"1" : u"0");
}

double TCustomIniFile::ReadFloat(const String& Section, const String& Ident, double Default) {
  const String text = ReadString(Section, Ident, String());
  // A missing value returns the default before any parsing is tried.
  if (text.empty()) return Default;
  try {
    return StrToFloatLocale(text, platform::UserLocaleFormats());
  } catch (const fw::EConvertError&) {
    return Default;
  }
}

void TCustomIniFile::WriteFloat(const String& Section, const String& Ident, double Value) {
  WriteString(Section, Ident, FloatToStrLocale(Value, platform::UserLocaleFormats()));
}

bool TCustomIniFile::SectionExists(const String& Section) {
  fw::TStringList names;
  // A section that holds no values lists no names, so it counts as absent.
  ReadSection(Section, names);
  return names.Count() > 0;
}

bool TCustomIniFile::ValueExists(const String& Section, const String& Ident) {
  fw::TStringList names;
  // The whole section is listed and the names searched, so the cost grows with the section's size.
  ReadSection(Section, names);
  return names.IndexOf(Ident) >= 0;
}

}  // namespace kal
