/*
 * Reads and edits INI-style profile files by loading the whole file into a Profile, a vector of
 * its lines decoded to UTF-16, and working on those lines. Each public routine loads the file
 * afresh and uses Sections to find the line ranges of a section. It then either reads entries from
 * those ranges or edits the vector and writes all of it back through Store and
 * WriteFileAtomically. HeaderName and Entry decide how header and entry lines are parsed, and the
 * exported Profile* wrappers hand them, together with the quoting and validation helpers, to other
 * code. Writes check their section, key and value before the file is read.
 */
#include "platform/files/ProfileFile.h"

#include <string_view>

#include "framework/TextCase.h"
#include "platform/files/AtomicFile.h"
#include "platform/base/FileErrors.h"
#include "platform/base/LastError.h"
#include "platform/environment/KnownFolders.h"

namespace kal::platform {

namespace {

// Store ends every line with this, the last line included.
constexpr std::u16string_view kLineEnd = u"\r\n";

#if defined(_WIN32)
// On Windows a drive colon also counts, so "C:app.ini" is taken as already having a directory.
constexpr bool IsDelimiter(fw::Char c) { return c == u'\\' || c == u'/' || c == u':'; }
constexpr fw::Char kDelimiter = u'\\';
#else
constexpr bool IsDelimiter(fw::Char c) { return c == u'/'; }
constexpr fw::Char kDelimiter = u'/';
#endif

// Strips code units below 33, which are the space, the tab and the other control characters.
std::u16string_view TrimView(std::u16string_view s) {
  while (!s.empty() && s.front() < 33) s.remove_prefix(1);
  while (!s.empty() && s.back() < 33) s.remove_suffix(1);
  return s;
}

bool HasLineBreak(std::u16string_view s) {
  return s.find_first_of(u"\r\n") != std::u16string_view::npos;
}

// One file as lines, with the structure the routines need.
class Profile {
 public:
  bool Load(const String& fileName, TProfileEncoding encoding) {
    std::string bytes;
    // A missing file loads as an empty profile; any other read failure returns false with the last
    // error that ReadWholeFile left.
    if (!ReadWholeFile(fileName, bytes)) {
      if (GetLastError() != static_cast<uint32_t>(ERROR_FILE_NOT_FOUND)) return false;
      bytes.clear();
    }
    Split(DecodeProfileText(bytes, encoding));
    return true;
  }

  bool Store(const String& fileName, TProfileEncoding encoding) const {
    String text;
    for (const String& line : FLines) {
      text += line;
      text += kLineEnd;
    }
    return WriteFileAtomically(fileName, EncodeProfileText(text, encoding));
  }

  // The section named by a header line, or false for other lines.
  static bool HeaderName(std::u16string_view line, std::u16string_view& name) {
    const std::u16string_view t = TrimView(line);
    // For example "  [ Main ] ; x" gives "Main": text after the first ']' is ignored, "[]" names
    // the empty section, and "[ab]" has close 3, so substr(1, 2) gives "ab".
    if (t.empty() || t.front() != u'[') return false;
    const size_t close = t.find(u']');
    if (close == std::u16string_view::npos) return false;
    name = TrimView(t.substr(1, close - 1));
    return true;
  }

  // The key and value of an entry line, or false for comments and other lines.
  static bool Entry(std::u16string_view line, std::u16string_view& key, std::u16string_view& value) {
    const std::u16string_view t = TrimView(line);
    // A line starting with '[' is never an entry, even without a ']'; a line "=x" gives an empty
    // key.
    if (t.empty() || t.front() == u';' || t.front() == u'[') return false;
    const size_t eq = t.find(u'=');
    if (eq == std::u16string_view::npos) return false;
    key = TrimView(t.substr(0, eq));
    value = TrimView(t.substr(eq + 1));
    // Only one enclosing pair of quotes is removed: `"  a "` reads as `  a `, while a lone `"`
    // stays as it is.
    if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"') {
      value = value.substr(1, value.size() - 2);
    }
    return true;
  }

  // Line ranges [header, end) of every copy of a section.
  std::vector<std::pair<size_t, size_t>> Sections(std::u16string_view section) const {
    std::vector<std::pair<size_t, size_t>> found;
    for (size_t i = 0; i < FLines.size(); ++i) {
      std::u16string_view name;
      // Names compare without regard to case, so "[main]" and "[Main]" both match "Main".
      if (!HeaderName(FLines[i], name) || !fw::SameTextFull(name, section)) continue;
      size_t end = i + 1;
      std::u16string_view other;
      while (end < FLines.size() && !HeaderName(FLines[end], other)) ++end;
      found.emplace_back(i, end);
    }
    return found;
  }

  std::vector<String>& Lines() { return FLines; }
  const std::vector<String>& Lines() const { return FLines; }

 private:
  void Split(std::u16string_view text) {
    FLines.clear();
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find_first_of(u"\r\n", start);
      if (end == std::u16string_view::npos) end = text.size();
      FLines.emplace_back(text.substr(start, end - start));
      // CR LF counts as one break and a lone CR or LF as one break each, so "a\n\nb" gives
      // "a","","b". A final break adds no empty line, and empty text gives no lines at all.
      if (end < text.size() && text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') {
        ++end;
      }
      start = end + 1;
    }
  }

  std::vector<String> FLines;
};

String QuoteValue(const String& value) {
  // Padding means a first or last code unit below 33, the same units that TrimView strips on
  // reading.
  const bool padded = !value.empty() && (value.front() < 33 || value.back() < 33);
  const bool quoted = value.size() >= 2 && value.front() == u'"' && value.back() == u'"';
  // For example " x" is written as `" x"` and `"q"` as `""q""`; both read back unchanged once
  // Entry strips one pair.
  return padded || quoted ? u"\"" + value + u"\"" : value;
}

bool Refuse() {
  // Refused arguments are reported as ERROR_INVALID_PARAMETER.
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

bool ValidSection(std::u16string_view section) {
  // A ']' would end the header early, so a name holding one could not be found again.
  return !HasLineBreak(section) && section.find(u']') == std::u16string_view::npos;
}

bool ValidKey(std::u16string_view key) {
  // A key starting with ';' or '[' after trimming would read back as a comment or a header; an
  // empty key passes.
  const std::u16string_view t = TrimView(key);
  return !HasLineBreak(key) && key.find(u'=') == std::u16string_view::npos &&
         (t.empty() || (t.front() != u';' && t.front() != u'['));
}

}  // namespace

bool ProfileHeaderName(std::u16string_view line, std::u16string_view& name) {
  return Profile::HeaderName(line, name);
}

bool ProfileEntry(std::u16string_view line, std::u16string_view& key, std::u16string_view& value) {
  return Profile::Entry(line, key, value);
}

String QuoteProfileValue(const String& value) { return QuoteValue(value); }

bool ValidProfileSection(std::u16string_view section) { return ValidSection(section); }
bool ValidProfileKey(std::u16string_view key) { return ValidKey(key); }
bool ValidProfileValue(std::u16string_view value) { return !HasLineBreak(value); }

String ResolveProfileFileName(const String& fileName) {
  for (fw::Char c : fileName) {
    // Any separator means a path was given, and it is used unchanged.
    if (IsDelimiter(c)) return fileName;
  }
  String dir = WindowsDirectory();
  // With no Windows directory the bare name is returned as given.
  if (dir.empty()) return fileName;
  // A separator is added only when the directory does not already end in one.
  if (!IsDelimiter(dir.back())) dir += kDelimiter;
  return dir + fileName;
}

String DecodeProfileText(std::string_view bytes, TProfileEncoding encoding) {
  if (encoding == peUtf8) {
    // The byte-order mark is dropped only in UTF-8 mode, and EncodeProfileText never writes one.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return fw::FromUtf8(bytes);
  }
  return fw::FromAnsi(bytes);
}

std::string EncodeProfileText(std::u16string_view text, TProfileEncoding encoding) {
  return encoding == peUtf8 ? fw::ToUtf8(text) : fw::ToAnsi(text);
}

bool ReadProfileString(const String& fileName, const String& section, const String& key,
                       String& value, TProfileEncoding encoding) {
  Profile p;
  if (!p.Load(ResolveProfileFileName(fileName), encoding)) return false;
  // The first copy of a section that holds the key answers, as the platform's routines do.
  for (const auto& [begin, end] : p.Sections(section)) {
    for (size_t i = begin + 1; i < end; ++i) {
      std::u16string_view k, v;
      if (Profile::Entry(p.Lines()[i], k, v) && fw::SameTextFull(k, key)) {
        value = String(v);
        return true;
      }
    }
  }
  return false;
}

bool WriteProfileString(const String& fileName, const String& section, const String& key,
                        const String& value, TProfileEncoding encoding) {
  // These checks come before loading, so a refused write neither reads nor changes the file.
  if (!ValidSection(section) || !ValidKey(key) || HasLineBreak(value)) return Refuse();
  const String file = ResolveProfileFileName(fileName);
  Profile p;
  if (!p.Load(file, encoding)) return false;
  std::vector<String>& lines = p.Lines();
  const auto sections = p.Sections(section);
  const String quoted = QuoteValue(value);

  for (const auto& [begin, end] : sections) {
    for (size_t i = begin + 1; i < end; ++i) {
      std::u16string_view k, v;
      if (Profile::Entry(lines[i], k, v) && fw::SameTextFull(k, key)) {
        // The line is rebuilt from the key as the file spells it, trimmed. Its case stays, but
        // indentation and the spaces around '=' are dropped.
        lines[i] = String(k) + u"=" + quoted;
        return p.Store(file, encoding);
      }
    }
  }
  // A new key is written trimmed, spelled as the caller gave it.
  const String line = String(TrimView(key)) + u"=" + quoted;
  if (!sections.empty()) {
    // New keys go after the section's last non-blank line, before the blank lines that separate
    // it from the next section.
    auto [begin, end] = sections.front();
    size_t at = end;
    while (at > begin + 1 && TrimView(lines[at - 1]).empty()) --at;
    lines.insert(lines.begin() + static_cast<ptrdiff_t>(at), line);
  } else {
    // A missing section goes at the end of the file, with no blank line before its header.
    lines.push_back(u"[" + section + u"]");
    lines.push_back(line);
  }
  return p.Store(file, encoding);
}

bool ReadProfileSectionNames(const String& fileName, std::vector<String>& names,
                             TProfileEncoding encoding) {
  Profile p;
  if (!p.Load(ResolveProfileFileName(fileName), encoding)) return false;
  names.clear();
  for (const String& line : p.Lines()) {
    std::u16string_view name;
    if (!Profile::HeaderName(line, name)) continue;
    bool seen = false;
    // Names that differ only in case are kept once, in the spelling of their first appearance.
    for (const String& n : names) seen = seen || fw::SameTextFull(n, name);
    if (!seen) names.emplace_back(name);
  }
  return true;
}

bool ReadProfileSection(const String& fileName, const String& section,
                        std::vector<std::pair<String, String>>& entries,
                        TProfileEncoding encoding) {
  Profile p;
  if (!p.Load(ResolveProfileFileName(fileName), encoding)) return false;
  entries.clear();
  for (const auto& [begin, end] : p.Sections(section)) {
    for (size_t i = begin + 1; i < end; ++i) {
      std::u16string_view k, v;
      if (!Profile::Entry(p.Lines()[i], k, v)) continue;
      bool seen = false;
      // A key repeated within or across copies keeps its first value, the one ReadProfileString
      // returns.
      for (const auto& e : entries) seen = seen || fw::SameTextFull(e.first, k);
      if (!seen) entries.emplace_back(String(k), String(v));
    }
  }
  return true;
}

bool ProfileSectionExists(const String& fileName, const String& section,
                          TProfileEncoding encoding) {
  Profile p;
  // A file that cannot be read counts as having no such section.
  return p.Load(ResolveProfileFileName(fileName), encoding) && !p.Sections(section).empty();
}

bool EraseProfileSection(const String& fileName, const String& section,
                         TProfileEncoding encoding) {
  const String file = ResolveProfileFileName(fileName);
  Profile p;
  if (!p.Load(file, encoding)) return false;
  const auto sections = p.Sections(section);
  // Nothing is written here, so a missing file is not created.
  if (sections.empty()) return true;
  std::vector<String>& lines = p.Lines();
  // Ranges are erased from the last one back, so the indices of earlier ranges stay valid.
  for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
    lines.erase(lines.begin() + static_cast<ptrdiff_t>(it->first),
                lines.begin() + static_cast<ptrdiff_t>(it->second));
  }
  return p.Store(file, encoding);
}

bool DeleteProfileKey(const String& fileName, const String& section, const String& key,
                      TProfileEncoding encoding) {
  const String file = ResolveProfileFileName(fileName);
  Profile p;
  if (!p.Load(file, encoding)) return false;
  std::vector<String>& lines = p.Lines();
  const auto sections = p.Sections(section);
  // The line that a read would answer from goes.
  for (const auto& [begin, end] : sections) {
    for (size_t i = begin + 1; i < end; ++i) {
      std::u16string_view k, v;
      if (Profile::Entry(lines[i], k, v) && fw::SameTextFull(k, key)) {
        // Only the first match is removed; a later duplicate in the same or another copy then
        // answers reads.
        lines.erase(lines.begin() + static_cast<ptrdiff_t>(i));
        return p.Store(file, encoding);
      }
    }
  }
  // With no match the file is not rewritten.
  return true;
}

}  // namespace kal::platform
