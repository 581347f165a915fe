/*
 * Exercises TStringList: editing and ordering of lines, splitting text at CR LF, CR or LF,
 * name=value access with full Unicode case folding, range checks that raise EListError naming the
 * index, change events bracketed by BeginUpdate and EndUpdate, objects owned and freed by the
 * list, Assign, and files stored as 8-bit bytes.
 */
#include "framework/StringList.h"

#include <gtest/gtest.h>

#include "common/TestFiles.h"
#include "framework/Exceptions.h"

using namespace kal::fw;

namespace {

// Counts live instances through a shared integer, so a test can see exactly when an owning list
// frees its objects.
class TCounter : public TObject {
 public:
  explicit TCounter(int* alive) : FAlive(alive) { ++*FAlive; }
  ~TCounter() override { --*FAlive; }

 private:
  int* FAlive;
};

}  // namespace

TEST(StringList, KeepsOrderAndDuplicates) {
  TStringList list;
  list.Add(u"b");
  list.Add(u"a");
  list.Add(u"b");
  list.Insert(1, u"x");
  EXPECT_EQ(list.Text(), u"b\r\nx\r\na\r\nb\r\n");
  // Move(0, 3) takes out the first line and reinserts it at index 3, turning b,x,a,b into x,a,b,b.
  list.Move(0, 3);
  EXPECT_EQ(list.Text(), u"x\r\na\r\nb\r\nb\r\n");
  list.Exchange(0, 1);
  EXPECT_EQ(list.Strings(0), u"a");
  // After the exchange the lines are a,x,b,b; IndexOf ignores case, so "B" finds the first "b" at
  // index 2.
  EXPECT_EQ(list.IndexOf(u"B"), 2);
}

TEST(StringList, SetTextSplitsAtEveryLineBreakKind) {
  const struct {
    std::u16string_view text;
    std::u16string_view lines;  // joined with '|'
  } cases[] = {
      {u"", u""},
      {u"a", u"a"},
      {u"a\r\nb\rc\nd", u"a|b|c|d"},
      {u"a\r\n", u"a"},
      {u"a\n\nb", u"a||b"},
      {u"\r\n", u""},
  };
  for (const auto& c : cases) {
    TStringList list;
    list.SetText(String(c.text));
    String joined;
    // Joining with '|' gives an empty string both for no lines and for one empty line, so those
    // cases cannot tell the two apart.
    for (int i = 0; i < list.Count(); ++i) joined += (i ? u"|" : u"") + list.Strings(i);
    EXPECT_EQ(joined, c.lines) << ToUtf8(c.text);
  }
}

TEST(StringList, NameValueAccessIgnoresCaseAndSkipsLinesWithoutSeparator) {
  TStringList list;
  list.SetText(u"flag\r\nStraße=1\r\nkey=a=b\r\n=empty");
  // A line without '=' has an empty name.
  EXPECT_EQ(list.Names(0), u"");
  EXPECT_EQ(list.Names(2), u"key");
  EXPECT_EQ(list.ValueFromIndex(2), u"a=b");
  EXPECT_EQ(list.IndexOfName(u"STRASSE"), 1);  // full Unicode upper case
  EXPECT_EQ(list.IndexOfName(u""), 3);         // "flag" has no name to match
  EXPECT_EQ(list.Values(u"KEY"), u"a=b");
  list.SetValues(u"new", u"v");
  EXPECT_EQ(list.Strings(4), u"new=v");
  // Setting an empty value leaves no line with that name, so the lookup below fails.
  list.SetValues(u"KEY", u"");
  EXPECT_EQ(list.IndexOfName(u"key"), -1);
}

TEST(StringList, OutOfRangeIndexRaisesListError) {
  TStringList list;
  list.Add(u"a");
  EXPECT_THROW(list.Strings(1), EListError);
  EXPECT_THROW(list.Delete(-1), EListError);
  EXPECT_THROW(list.Insert(3, u"x"), EListError);
  try {
    list.Strings(5);
    FAIL() << "no error for an index past the end";
  } catch (const EListError& e) {
    // The message carries the bad index in parentheses.
    EXPECT_NE(e.Message().find(u"(5)"), String::npos);
  }
}

TEST(StringList, UpdateBracketNotifiesOnce) {
  TStringList list;
  int changing = 0, changed = 0;
  list.OnChanging = TNotifyEvent::FromFunction([&](TObject*) { ++changing; });
  list.OnChange = TNotifyEvent::FromFunction([&](TObject*) { ++changed; });
  list.Add(u"a");
  EXPECT_EQ(changed, 1);
  list.BeginUpdate();
  list.BeginUpdate();
  list.Add(u"b");
  list.Delete(0);
  list.EndUpdate();
  EXPECT_EQ(changed, 1);
  list.EndUpdate();
  // Two notifications of each kind in all: one for the first Add, and one when the outer EndUpdate
  // closes the bracket, which covers both edits inside it.
  EXPECT_EQ(changing, 2);
  EXPECT_EQ(changed, 2);
  list.EndUpdate();  // unbalanced: ignored
  EXPECT_EQ(changed, 2);
}

TEST(StringList, ObjectsAndIntegersShareTheSlotAndOwnedObjectsAreFreed) {
  int alive = 0;
  {
    // true makes the list own its objects, so deleting a line or destroying the list frees the
    // object on it.
    TStringList list(true);
    list.AddObject(u"a", new TCounter(&alive));
    list.AddObject(u"b", new TCounter(&alive));
    list.Add(u"c");
    list.SetIntegers(2, 42);
    EXPECT_EQ(list.Integers(2), 42);
    list.SetIntegers(2, 0);
    list.Move(0, 2);  // moving keeps the object alive
    EXPECT_EQ(alive, 2);
    // After Move(0, 2) the order is b,c,a, so index 0 is "b" with its counter, and deleting it
    // frees just that one.
    list.Delete(0);
    EXPECT_EQ(alive, 1);
  }
  EXPECT_EQ(alive, 0);
}

TEST(StringList, AssignCopiesLinesAndRejectsUnlikeSources) {
  TStringList a, b;
  a.SetText(u"x=1\r\ny");
  b.Add(u"old");
  b.Assign(&a);
  EXPECT_TRUE(b.Equals(a));
  class TUnlike : public TPersistent {} unlike;
  // Assigning from a TPersistent that is not a string list raises EConvertError rather than
  // copying nothing.
  EXPECT_THROW(b.Assign(&unlike), EConvertError);
}

TEST(StringList, FilesHoldAnsiBytes) {
  const auto dir = kal::test::FreshTestDirectory("kal_string_list");
  const String path = FromPath(dir / "list.txt");
  TStringList list;
  list.Add(u"caf\u00e9");
  list.Add(u"\u017elu\u0165");  // above U+00FF: not representable in the code page
  list.SaveToFile(path);
  TMemoryStream raw;
  raw.LoadFromFile(path);
  // Each line ends with CR LF; é is the single byte 0xE9, and each character above U+00FF becomes
  // '?'.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw.Memory()), raw.Size()),
            "caf\xe9\r\n?lu?\r\n");
  TStringList back;
  back.LoadFromFile(path);
  EXPECT_EQ(back.Strings(0), u"caf\u00e9");
  kal::test::RemoveTree(dir);
}
