// The style-sheet reader and the analysis of style sheets, <style> blocks and style attributes.
//
// Input: a first byte whose lowest bit picks the reading of the rest: set, one character per
// byte (as saved sheets are read); clear, UTF-16LE code units. Bit 1 picks whether the rest is
// read as a style sheet (SetCSS) or wrapped into a page as a <style> block and a style attribute.
//
// Checked beyond "no crash": every reference lies inside the text, in increasing order, without
// overlap, never empty; an escaped value read back gives the value again and stands as one
// reference where an unquoted or quoted url(...) stood; a sheet or page regenerated without
// conversion is the input; a sheet rewritten online and offline keeps one reference per link.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "html/HTMLObjectUnit.h"
#include "html/StyleSheetLinks.h"

using namespace kal;
using kal::fw::String;

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

void CheckReferences(std::u16string_view css) {
  size_t next = 0;
  for (const TStyleReference& reference : FindStyleReferences(css)) {
    Require(reference.Length > 0);
    Require(reference.Offset >= next);
    Require(reference.Offset + reference.Length <= css.size());
    Require(reference.Quote == 0 || reference.Quote == u'"' || reference.Quote == u'\'');
    next = reference.Offset + reference.Length;

    // Escaping round trip: the value read back is the value, and written between the quotes it
    // came with (or unquoted) it is again exactly one reference.
    const String value = UnescapeStyleValue(css.substr(reference.Offset, reference.Length));
    if (value.empty() || value.find(u'\0') != String::npos) continue;
    for (const char16_t quote : {char16_t{0}, u'"', u'\''}) {
      const String escaped = EscapeStyleValue(value, quote);
      Require(UnescapeStyleValue(escaped) == value);
      const String wrapped = quote == 0 ? u"url(" + escaped + u")" : u"url(" + String(1, quote) + escaped + String(1, quote) + u")";
      const std::vector<TStyleReference> again = FindStyleReferences(wrapped);
      Require(again.size() == 1);
      Require(wrapped.substr(again[0].Offset, again[0].Length) == escaped);
    }
  }
}

String WithoutCleaned(std::u16string_view text) {
  String out;
  for (const char16_t c : text)
    if (c != 0 && c != u'\x01' && c != u'\x04') out += c;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  String text;
  if (data[0] & 1) {
    text.assign(data + 1, data + size);
  } else {
    for (size_t i = 1; i + 1 < size; i += 2) text += static_cast<char16_t>(data[i] | data[i + 1] << 8);
  }
  CheckReferences(text);

  THTMLObject object;
  if (data[0] & 2) {
    // Inside a page: as a style block and as a style attribute.
    const String page = u"<style>" + text + u"</style><p style=\"" + text + u"\">x";
    object.SetHTML(page);
    object.SetLinkConversion(lcNone);
    Require(WithoutCleaned(object.HTML()) == WithoutCleaned(page));
    object.SetBaseURL(u"http://127.0.0.1/site/page.htm");
    object.SetLinkConversion(lcOnline);
    (void)object.HTML();
    return 0;
  }

  object.SetCSS(text);
  for (int i = 0; i < object.Links()->Count(); ++i) Require(object.Links()->Link(i)->SourcePos() >= 1);
  object.SetLinkConversion(lcNone);
  // Link values lose U+0001 and U+0004 (the link table's cleaning) and, in attributes, U+0000
  // (the tokenizer's); all else comes back.
  Require(WithoutCleaned(object.HTML()) == WithoutCleaned(text));

  object.SetBaseURL(u"http://127.0.0.1/site/css/sheet.css");
  object.SetLocalURL(u"/tmp/site/css/sheet.css");
  for (int i = 0; i < object.Links()->Count(); i += 2) {
    THTMLLink* link = object.Links()->Link(i);
    link->SetLocal(true);
    link->SetLocalFile(u"/tmp/site/img (" + fw::IntToStr(i) + u")/a'b\".png");
  }
  for (const TLinkConversion conversion : {lcOnline, lcOffline}) {
    object.SetLinkConversion(conversion);
    const String rewritten = object.HTML();
    // Each rewritten value still stands as one reference, so the copy has as many as the sheet.
    Require(FindStyleReferences(rewritten).size() == FindStyleReferences(text).size());
  }
  return 0;
}
