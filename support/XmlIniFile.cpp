/*
 * Stores INI data in a caller-owned pugixml document that must outlive the object: the root
 * element holds one element per section, and each section holds one element per value whose text
 * is the value. Reads locate nodes with Find, never change the document, and return defaults when
 * a node is missing. Writes go through Section, which checks names with IsXmlName and creates the
 * root and section elements on demand. Floats use the Dot conversion routines and booleans the
 * words True and False.
 */
#include "support/XmlIniFile.h"

#include <pugixml.hpp>

#include "framework/Exceptions.h"
#include "framework/Format.h"
#include "support/LocaleText.h"

namespace kal {

namespace {

pugi::xml_node Root(pugi::xml_document& doc) {
  pugi::xml_node root = doc.document_element();
  // A document without an element gets one named "root".
  return root ? root : doc.append_child("root");
}

pugi::xml_node Find(pugi::xml_document& doc, const String& section) {
  const pugi::xml_node root = doc.document_element();
  // Without a root the result is a null node. Calling child on a null pugixml node also gives a
  // null node, so chained lookups stay null.
  return root ? root.child(fw::ToUtf8(section).c_str()) : pugi::xml_node();
}

pugi::xml_node Find(pugi::xml_document& doc, const String& section, const String& ident) {
  const pugi::xml_node s = Find(doc, section);
  return s ? s.child(fw::ToUtf8(ident).c_str()) : pugi::xml_node();
}

void CheckName(const String& name) {
  if (!IsXmlName(name)) {
    throw fw::EConvertError(fw::Format(u"'%s' cannot name an XML element", {name}));
  }
}

pugi::xml_node Section(pugi::xml_document& doc, const String& section) {
  CheckName(section);
  pugi::xml_node root = Root(doc);
  const std::string name = fw::ToUtf8(section);
  pugi::xml_node s = root.child(name.c_str());
  // When several elements share the name, the first one is reused.
  return s ? s : root.append_child(name.c_str());
}

String NameOf(const pugi::xml_node& node) { return fw::FromUtf8(node.name()); }

}  // namespace

bool IsXmlName(std::u16string_view name) {
  if (name.empty()) return false;
  const auto start = [](fw::Char c) {
    // Letters, underscore and any code from 0xC0 up may start a name. Digits, '-', '.' and 0xB7
    // may only follow, so "a-1" passes while "1a" and "a:b" fail.
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c >= 0xC0;
  };
  if (!start(name[0])) return false;
  for (fw::Char c : name) {
    if (!start(c) && !(c >= u'0' && c <= u'9') && c != u'-' && c != u'.' && c != 0xB7) {
      return false;
    }
  }
  // "xml" in any case begins the names the XML standard keeps for itself.
  return !(name.size() >= 3 && fw::SameAscii(name.substr(0, 3), u"xml"));
}

// An empty file name is passed because the data lives in the document.
TXmlIniFile::TXmlIniFile(pugi::xml_document& Document) : TCustomIniFile(String()), FDocument(Document) {}

String TXmlIniFile::ReadString(const String& Section, const String& Ident, const String& Default) {
  const pugi::xml_node v = Find(FDocument, Section, Ident);
  // child_value is empty text for an element without text, so an empty element reads as "".
  return v ? fw::FromUtf8(v.child_value()) : Default;
}

void TXmlIniFile::WriteString(const String& Section, const String& Ident, const String& Value) {
  // Both names are checked before any node is created, so an invalid Ident leaves no new section
  // behind.
  CheckName(Section);
  CheckName(Ident);
  pugi::xml_node s = kal::Section(FDocument, Section);
  const std::string name = fw::ToUtf8(Ident);
  pugi::xml_node v = s.child(name.c_str());
  if (!v) v = s.append_child(name.c_str());
  // Setting the text replaces any earlier value of the element.
  v.text().set(fw::ToUtf8(Value).c_str());
}

int32_t TXmlIniFile::ReadInteger(const String& Section, const String& Ident, int32_t Default) {
  const pugi::xml_node v = Find(FDocument, Section, Ident);
  return v ? fw::StrToIntDef(fw::FromUtf8(v.child_value()), Default) : Default;
}

bool TXmlIniFile::ReadBool(const String& Section, const String& Ident, bool Default) {
  const pugi::xml_node v = Find(FDocument, Section, Ident);
  if (!v) return Default;
  const String text = fw::FromUtf8(v.child_value());
  // "True" and "False" match in any ASCII case. Other text is read as an integer, where "2" is
  // true, "0" false and "abc" gives Default.
  if (fw::SameAscii(text, u"True")) return true;
  if (fw::SameAscii(text, u"False")) return false;
  return fw::StrToIntDef(text, Default ? 1 : 0) != 0;
}

void TXmlIniFile::WriteBool(const String& Section, const String& Ident, bool Value) {
  WriteString(Section, Ident, Value ? u"True" : u"False");
}

double TXmlIniFile::ReadFloat(const String& Section, const String& Ident, double Default) {
  const pugi::xml_node v = Find(FDocument, Section, Ident);
  if (!v) return Default;
  try {
    // Unparsable text gives Default.
    return StrToFloatDot(fw::FromUtf8(v.child_value()));
  } catch (const fw::EConvertError&) {
    return Default;
  }
}

void TXmlIniFile::WriteFloat(const String& Section, const String& Ident, double Value) {
  WriteString(Section, Ident, FloatToStrDot(Value));
}

void TXmlIniFile::ReadSection(const String& Section, fw::TStrings& Strings) {
  Strings.BeginUpdate();
  Strings.Clear();
  // A missing section yields an empty range, so the list stays empty. Only element children are
  // listed.
  for (const pugi::xml_node& v : Find(FDocument, Section).children()) {
    if (v.type() == pugi::node_element) Strings.Add(NameOf(v));
  }
  Strings.EndUpdate();
}

void TXmlIniFile::ReadSections(fw::TStrings& Strings) {
  Strings.BeginUpdate();
  Strings.Clear();
  // A document without an element lists no sections.
  for (const pugi::xml_node& s : FDocument.document_element().children()) {
    if (s.type() == pugi::node_element) Strings.Add(NameOf(s));
  }
  Strings.EndUpdate();
}

void TXmlIniFile::ReadSectionValues(const String& Section, fw::TStrings& Strings) {
  Strings.BeginUpdate();
  Strings.Clear();
  for (const pugi::xml_node& v : Find(FDocument, Section).children()) {
    if (v.type() == pugi::node_element) Strings.Add(NameOf(v) + u"=" + fw::FromUtf8(v.child_value()));
  }
  Strings.EndUpdate();
}

void TXmlIniFile::EraseSection(const String& Section) {
  // A missing section is created first, and an invalid name throws. Every child, including text
  // and comments, is then removed, which leaves an empty element that SectionExists reports as
  // absent.
  pugi::xml_node s = kal::Section(FDocument, Section);
  while (pugi::xml_node child = s.first_child()) s.remove_child(child);
}

void TXmlIniFile::DeleteKey(const String& Section, const String& Ident) {
  pugi::xml_node s = Find(FDocument, Section);
  // Only the first element with that name is removed.
  if (s) s.remove_child(fw::ToUtf8(Ident).c_str());
}

bool TXmlIniFile::SectionExists(const String& Section) {
  // A section counts only when it has at least one element child.
  return static_cast<bool>(Find(FDocument, Section).find_child(
      [](const pugi::xml_node& n) { return n.type() == pugi::node_element; }));
}

bool TXmlIniFile::ValueExists(const String& Section, const String& Ident) {
  return static_cast<bool>(Find(FDocument, Section, Ident));
}

}  // namespace kal
