/*
 * Keeps an INI file in memory as an ordered list of sections, each an ordered list of name/value
 * pairs. Every way of filling it (the file at construction or Rename, a stream, a list of lines)
 * decodes to text and goes through LoadText, which splits the text into lines and parses them with
 * the platform's profile rules. GetStrings turns the contents back into lines; UpdateFile encodes
 * and writes those atomically, and RenameSection edits them and parses them again. Section and key
 * names are matched without regard to case by SameTextFull, and the UTF-8 or ANSI choice in FUtf8
 * serves both decoding and encoding.
 */
#include "support/MemIniFile.h"

#include "framework/Exceptions.h"
#include "framework/Format.h"
#include "framework/TextCase.h"
#include "platform/files/AtomicFile.h"
#include "platform/base/FileErrors.h"
#include "platform/files/ProfileFile.h"
#include "support/Strings.h"

namespace kal {

namespace {

platform::TProfileEncoding EncodingOf(bool utf8) { return utf8 ? platform::peUtf8 : platform::peAnsi; }

// Splits on "\r\n", a lone "\r" or a lone "\n". A break at the very end adds no empty last line,
// while two breaks in a row give an empty line between them. For "a\r\nb" the break is found at 1,
// "a" is taken, the "\n" at 2 is skipped with it, and "b" starts at 3.
std::vector<String> SplitLines(std::u16string_view text) {
  std::vector<String> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of(u"\r\n", start);
    if (end == std::u16string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    // Only "\r" followed by "\n" is one break; "\n\r" is two breaks and yields an empty line.
    if (end + 1 < text.size() && text[end] == u'\r' && text[end + 1] == u'\n') ++end;
    start = end + 1;
  }
  return lines;
}

}  // namespace

TMemIniFile::TMemIniFile(const String& FileName, bool Utf8) : TCustomIniFile(FileName), FUtf8(Utf8) {
  LoadFile();
}

TMemIniFile::~TMemIniFile() { Clear(); }

void TMemIniFile::LoadFile() {
  std::string bytes;
  // A missing name or an unreadable file leaves the bytes empty, so LoadText still runs and the
  // store becomes empty rather than keeping its old contents.
  if (FFileName.empty() || !platform::ReadWholeFile(FFileName, bytes)) bytes.clear();
  LoadText(platform::DecodeProfileText(bytes, EncodingOf(FUtf8)));
}

// With Reload the new file replaces the contents completely, so a missing file empties the store.
void TMemIniFile::Rename(const String& FileName, bool Reload) {
  FFileName = FileName;
  if (Reload) LoadFile();
}

// Linear search; the returned pointer is valid only until FSections next grows or shrinks.
TMemIniFile::Section* TMemIniFile::FindSection(std::u16string_view name) {
  for (Section& s : FSections) {
    if (fw::SameTextFull(s.Name, name)) return &s;
  }
  return nullptr;
}

// A name that matches in any case returns the existing section, so the store never holds two
// sections with equal names; a new section keeps the spelling given here.
TMemIniFile::Section& TMemIniFile::AddSection(const String& name) {
  if (Section* s = FindSection(name)) return *s;
  FSections.push_back(Section{name, {}});
  return FSections.back();
}

// Lines before the first header are dropped because current is still null. A header that repeats
// an earlier name continues that section, so its entries join the earlier ones.
void TMemIniFile::LoadText(std::u16string_view text) {
  FSections.clear();
  Section* current = nullptr;
  for (const String& line : SplitLines(text)) {
    std::u16string_view name, key, value;
    if (platform::ProfileHeaderName(line, name)) {
      // The pointer is reset at every header, so the push_back inside AddSection never leaves it
      // pointing into a moved vector.
      current = &AddSection(String(name));
    } else if (current != nullptr && platform::ProfileEntry(line, key, value)) {
      bool seen = false;
      for (const auto& v : current->Values) seen = seen || fw::SameTextFull(v.first, key);
      // The first line of a name answers, as in a file on disk.
      if (!seen) current->Values.emplace_back(String(key), String(value));
    }
  }
}

void TMemIniFile::Clear() { FSections.clear(); }

// A missing section or key gives Default; the first pair with a matching name answers.
String TMemIniFile::ReadString(const String& Section, const String& Ident, const String& Default) {
  if (const auto* s = FindSection(Section)) {
    for (const auto& v : s->Values) {
      if (fw::SameTextFull(v.first, Ident)) return v.second;
    }
  }
  return Default;
}

void TMemIniFile::WriteString(const String& Section, const String& Ident, const String& Value) {
  // All three checks run before anything changes, so a refused write leaves the store, and even
  // the section list, untouched.
  if (!platform::ValidProfileSection(Section) || !platform::ValidProfileKey(Ident) ||
      !platform::ValidProfileValue(Value)) {
    throw fw::EIniFileException(
        fw::Format(u"Unable to write '%s' in section '%s' to %s", {Ident, Section, FFileName}));
  }
  // A new section is created at the end, so its header follows all existing ones in the file.
  auto& values = AddSection(Section).Values;
  for (auto& v : values) {
    // An existing key keeps its place and its stored spelling; only its value changes.
    if (fw::SameTextFull(v.first, Ident)) {
      v.second = Value;
      return;
    }
  }
  // A new key goes to the end of its section, stored with its name trimmed.
  values.emplace_back(String(Trim(Ident)), Value);
}

void TMemIniFile::ReadSection(const String& Section, fw::TStrings& Strings) {
  Strings.BeginUpdate();
  // The list is emptied even when the section is missing, so the caller never sees stale entries.
  Strings.Clear();
  if (const auto* s = FindSection(Section)) {
    for (const auto& v : s->Values) Strings.Add(v.first);
  }
  Strings.EndUpdate();
}

void TMemIniFile::ReadSections(fw::TStrings& Strings) {
  Strings.BeginUpdate();
  Strings.Clear();
  for (const auto& s : FSections) Strings.Add(s.Name);
  Strings.EndUpdate();
}

void TMemIniFile::ReadSectionValues(const String& Section, fw::TStrings& Strings) {
  Strings.BeginUpdate();
  Strings.Clear();
  if (const auto* s = FindSection(Section)) {
    // Values come out raw here, without the quoting that GetStrings adds.
    for (const auto& v : s->Values) Strings.Add(v.first + u"=" + v.second);
  }
  Strings.EndUpdate();
}

void TMemIniFile::EraseSection(const String& Section) {
  // Removes every section of that name in any case; because AddSection keeps names unique, that is
  // at most one.
  std::erase_if(FSections, [&](const auto& s) { return fw::SameTextFull(s.Name, Section); });
}

void TMemIniFile::DeleteKey(const String& Section, const String& Ident) {
  if (auto* s = FindSection(Section)) {
    std::erase_if(s->Values, [&](const auto& v) { return fw::SameTextFull(v.first, Ident); });
  }
}

// Gives the layout that UpdateFile writes; sections A (with k=v) and B give "[A]", "k=v", "",
// "[B]".
void TMemIniFile::GetStrings(fw::TStrings& List) const {
  List.BeginUpdate();
  List.Clear();
  for (size_t i = 0; i < FSections.size(); ++i) {
    // A blank line between sections, none after the last.
    if (i > 0) List.Add(String());
    List.Add(u"[" + FSections[i].Name + u"]");
    for (const auto& v : FSections[i].Values) {
      // Values are quoted by QuoteProfileValue here, unlike in ReadSectionValues.
      List.Add(v.first + u"=" + platform::QuoteProfileValue(v.second));
    }
  }
  List.EndUpdate();
}

// The lines are joined with "\n" and parsed again, so they follow the same rules as a file.
// Entries before the first header vanish, repeated sections merge, and the first of a repeated key
// wins.
void TMemIniFile::SetStrings(const fw::TStrings& List) {
  String text;
  for (int i = 0; i < List.Count(); ++i) {
    text += List.Strings(i);
    text += u"\n";
  }
  LoadText(text);
}

// Uses the encoding fixed at construction; the store itself is not changed, whether the write
// succeeds or not.
void TMemIniFile::UpdateFile() {
  fw::TStringList lines;
  GetStrings(lines);
  const std::string bytes = platform::EncodeProfileText(lines.Text(), EncodingOf(FUtf8));
  if (!platform::WriteFileAtomically(FFileName, bytes)) {
    throw fw::EIniFileException(fw::Format(u"Unable to write to %s", {FFileName}));
  }
}

void TMemIniFile::LoadFromStream(fw::TStream& AValue) {
  std::string bytes;
  char buffer[8192];
  for (;;) {
    // Reading stops at the first call that returns zero or a negative count. All bytes are decoded
    // at once, so a multi-byte character split across two chunks is still whole.
    const int64_t n = AValue.Read(buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  LoadText(platform::DecodeProfileText(bytes, EncodingOf(FUtf8)));
}

void TMemIniFile::Normalize(const String& ARemToken, bool TrimValue) {
  // Works on the parsed contents, where names are already trimmed and comment lines gone; what
  // is left of a line is its value (and a section name) up to the remark token.
  const auto cut = [&](const String& text) -> String {
    // An empty token cuts nothing. Otherwise the text is cut at the token's first occurrence:
    // "8080 ;port" with ";" becomes "8080 ", and "8080" when TrimValue.
    const size_t rem = ARemToken.empty() ? String::npos : text.find(ARemToken);
    return rem == String::npos ? text : text.substr(0, rem);
  };
  for (auto& section : FSections) {
    // A section name is rewritten only when it holds the token, so other names keep their
    // spelling; key names are left as parsed.
    if (!ARemToken.empty() && section.Name.find(ARemToken) != String::npos) {
      section.Name = Trim(cut(section.Name));
    }
    for (auto& [name, value] : section.Values) {
      value = cut(value);
      if (TrimValue) value = Trim(value);
    }
  }
}

// Works through the text form: the header line is replaced and the whole store is parsed again. If
// ANewName matches another section, the two merge, and for a key in both the earlier line's value
// wins.
void TMemIniFile::RenameSection(const String& AOldName, const String& ANewName) {
  fw::TStringList lines;
  GetStrings(lines);
  const String header = u"[" + AOldName + u"]";
  for (int i = 0; i < lines.Count(); ++i) {
    // Matches a header line "[old]" in any case, the form in which GetStrings writes headers.
    if (fw::SameTextFull(lines.Strings(i), header)) {
      lines.SetStrings(i, u"[" + ANewName + u"]");
      SetStrings(lines);
      return;
    }
  }
}

}  // namespace kal

