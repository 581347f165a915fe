// Page analysis, regeneration under every link conversion and the stored form's round trip.
//
// Input: a first byte whose lowest bit picks the reading of the rest: set, one character per
// byte (a page in the 8-bit code page, as saved pages are read); clear, UTF-16LE code units.
//
// Checked beyond "no crash": the prototype is the page with exactly the link values cut out
// (each cut, less U+0000 and the cleaned-away characters U+0001 and U+0004, being the stored value), so nothing
// outside a link value is lost or repeated; every regeneration is the prototype with the values
// in their places; the stored form reads back to the same object and writes the same bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/Filer.h"
#include "framework/Stream.h"
#include "html/HTMLObjectUnit.h"

using namespace kal;
using kal::fw::String;

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool CleanedAway(char16_t c) { return c == 0 || c == u'\x01' || c == u'\x04'; }

std::vector<const THTMLLink*> Ordered(const THTMLObject& object) {
  std::vector<const THTMLLink*> links;
  for (int i = 0; i < object.Links()->Count(); ++i) links.push_back(object.Links()->Link(i));
  std::stable_sort(links.begin(), links.end(),
                   [](const THTMLLink* a, const THTMLLink* b) { return a->SourcePos() < b->SourcePos(); });
  return links;
}

const String& ValueOf(const THTMLLink* link) {
  return link->LinkType() == LT_CLASS ? link->ClassCode() : link->StoredURL();
}

// Walks the page against the prototype: prototype text must match the page exactly between the
// cuts, and each cut must clean to its link's value.
bool CutsMatch(std::u16string_view page, std::u16string_view prototype, const std::vector<const THTMLLink*>& links,
               size_t k, size_t t, size_t c) {
  if (k == links.size()) return page.substr(t) == prototype.substr(c);
  const THTMLLink* link = links[k];
  if (link->SourcePos() < 1 || static_cast<size_t>(link->SourcePos() - 1) < c) return false;
  const size_t place = static_cast<size_t>(link->SourcePos() - 1);
  if (place > prototype.size() || page.substr(t, place - c) != prototype.substr(c, place - c)) return false;
  t += place - c;
  const String& want = ValueOf(link);
  size_t e = t, matched = 0;
  while (matched < want.size()) {
    if (e >= page.size()) return false;
    const char16_t ch = page[e++];
    if (CleanedAway(ch)) continue;
    if (ch != want[matched++]) return false;
  }
  // A value may end in characters that cleaning removes; the next prototype text decides.
  for (;;) {
    if (CutsMatch(page, prototype, links, k + 1, e, place)) return true;
    if (e >= page.size() || !CleanedAway(page[e])) return false;
    ++e;
  }
}

void CheckRegeneration(const THTMLObject& object) {
  const String html = object.HTML();
  const String& prototype = object.HTMLPrototype();
  String expected;
  size_t c = 0;
  for (const THTMLLink* link : Ordered(object)) {
    const size_t place = static_cast<size_t>(link->SourcePos() - 1);
    expected.append(prototype, c, place - c);
    c = place;
    expected += link->LinkType() == LT_CLASS ? link->ClassCode() : link->URL();
  }
  expected.append(prototype, c, String::npos);
  Require(html == expected);
}

std::vector<uint8_t> Stored(const THTMLObject& object) {
  fw::TMemoryStream stream;
  fw::TWriter writer(stream);
  object.Write(writer);
  return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  String page;
  if (data[0] & 1) {
    page.assign(data + 1, data + size);
  } else {
    for (size_t i = 1; i + 1 < size; i += 2) page += static_cast<char16_t>(data[i] | data[i + 1] << 8);
  }

  THTMLObject object;
  object.SetHTML(page);
  const std::vector<const THTMLLink*> links = Ordered(object);
  for (const THTMLLink* link : links) Require(link->SourcePos() >= 1);
  Require(CutsMatch(page, object.HTMLPrototype(), links, 0, 0, 0));

  object.SetLinkConversion(lcNone);
  CheckRegeneration(object);

  object.SetBaseURL(u"http://127.0.0.1/site/sub/page.htm");
  object.SetLinkConversion(lcOnline);
  CheckRegeneration(object);

  object.SetLocalURL(u"/tmp/site/sub/page.htm");
  for (int i = 0; i < object.Links()->Count(); i += 2) {
    THTMLLink* link = object.Links()->Link(i);
    link->SetLocal(true);
    link->SetLocalFile(u"/tmp/site/" + link->StoredURL());
  }
  object.SetLinkConversion(lcOffline);
  CheckRegeneration(object);
  (void)object.Links()->IndexOfWeb(u"http://127.0.0.1/site/x.htm");

  // The stored form reads back to the same object and writes the same bytes.
  const std::vector<uint8_t> bytes = Stored(object);
  fw::TMemoryStream stream;
  stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
  THTMLObject read;
  fw::TReader reader(stream);
  read.Read(reader);
  Require(stream.Position() == stream.Size());
  Require(read.Title() == object.Title() && read.HTMLPrototype() == object.HTMLPrototype());
  Require(read.Links()->Count() == object.Links()->Count());
  Require(Stored(read) == bytes);

  // The raw input as a stored form: either read or refused with a read error, never a crash.
  fw::TMemoryStream raw;
  raw.Write(data, static_cast<int64_t>(size));
  raw.SetPosition(0);
  try {
    THTMLObject damaged;
    fw::TReader rawReader(raw);
    damaged.Read(rawReader);
    (void)damaged.HTML();
  } catch (const fw::EReadError&) {
  }
  return 0;
}
