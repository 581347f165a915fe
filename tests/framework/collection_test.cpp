/*
 * Tests the collection and item classes with gtest: an item made by Add or Insert belongs to its
 * collection, which keeps indices, IDs and membership in step as items are deleted, moved,
 * extracted or assigned. TNamedItem carries a string that its Assign copies. TRecordingCollection
 * logs the Update and Notify hooks, so tests can check what gets reported and how
 * BeginUpdate/EndUpdate brackets batch those reports. Values reads the strings in index order, and
 * Filled builds a heap collection that the caller must own.
 */
#include "framework/Collection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kal::fw {
namespace {

class TNamedItem : public TCollectionItem {
 public:
  explicit TNamedItem(TCollection* collection) : TCollectionItem(collection), Value("new") {}

  // Value is copied only from another TNamedItem; any other source goes to the base Assign, which
  // FailedAssignKeepsTheItems expects to throw EConvertError.
  void Assign(TPersistent* Source) override {
    if (auto* other = dynamic_cast<TNamedItem*>(Source)) {
      Value = other->Value;
      return;
    }
    TCollectionItem::Assign(Source);
  }
  // Changed(false) reports a change to this item alone, so outside a bracket Update receives this
  // item rather than nullptr.
  void Touch() { Changed(false); }

  std::string Value;
};

class TOtherItem : public TCollectionItem {
 public:
  using TCollectionItem::TCollectionItem;
};

// Records Update and Notify calls; on cnAdded it reads the derived part to show the item is whole.
class TRecordingCollection : public TCollectionOf<TNamedItem> {
 public:
  // Clear runs here while this class's overrides are still reachable, so the deletions pass
  // through its Notify and Update; a base destructor would reach only the base versions.
  ~TRecordingCollection() override { Clear(); }

  std::vector<TCollectionItem*> Updates;
  std::vector<std::string> Notices;

 protected:
  void Update(TCollectionItem* Item) override { Updates.push_back(Item); }
  void Notify(TCollectionItem* Item, TCollectionNotification Action) override {
    // The name is picked by indexing with Action, so the notification values must be 0, 1 and 2 in
    // this order.
    static const char* const kNames[] = {"added", "extracting", "deleting"};
    // The cast yields null when Item is not a whole TNamedItem, and the log then shows "?", as for
    // the item freed by delete in ItemLeavesWhenFreedOrExtracted.
    auto* named = dynamic_cast<TNamedItem*>(Item);
    Notices.push_back(std::string(kNames[Action]) + " " + (named ? named->Value : "?"));
  }
};

std::vector<std::string> Values(const TCollectionOf<TNamedItem>& c) {
  std::vector<std::string> out;
  for (int i = 0; i < c.Count(); ++i) out.push_back(c.Items(i)->Value);
  return out;
}

// The raw pointer passes ownership to the caller; the tests wrap it in unique_ptr.
TCollectionOf<TNamedItem>* Filled(std::initializer_list<const char*> values) {
  auto* c = new TCollectionOf<TNamedItem>();
  for (const char* v : values) c->Add()->Value = v;
  return c;
}

TEST(Collection, IndicesFollowDeleteInsertAndMove) {
  std::unique_ptr<TCollectionOf<TNamedItem>> c(Filled({"a", "b", "c", "d"}));
  TNamedItem* d = c->Items(3);

  c->Delete(1);
  EXPECT_EQ(Values(*c), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(d->Index(), 2);

  c->Insert(0)->Value = "x";
  EXPECT_EQ(Values(*c), (std::vector<std::string>{"x", "a", "c", "d"}));
  EXPECT_EQ(d->Index(), 3);

  // From x,a,c,d, moving d to index 1 shifts a and c up one place, giving x,d,a,c.
  d->SetIndex(1);
  EXPECT_EQ(Values(*c), (std::vector<std::string>{"x", "d", "a", "c"}));
  c->Items(0)->SetIndex(3);
  EXPECT_EQ(Values(*c), (std::vector<std::string>{"d", "a", "c", "x"}));

  // Each out-of-range call throws EListError and leaves the order as it was, which the check after
  // them confirms.
  EXPECT_THROW(c->Items(4), EListError);
  EXPECT_THROW(c->Items(-1), EListError);
  EXPECT_THROW(c->Delete(4), EListError);
  EXPECT_THROW(c->Insert(5), EListError);
  EXPECT_THROW(d->SetIndex(4), EListError);
  EXPECT_EQ(Values(*c), (std::vector<std::string>{"d", "a", "c", "x"}));
}

TEST(Collection, IdsAreNeverReused) {
  TCollectionOf<TNamedItem> c;
  const int first = c.Add()->ID();
  const int second = c.Add()->ID();
  c.Delete(1);
  const int third = c.Add()->ID();
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  // The new item takes index 1 and keeps its fresh ID, while the deleted item's ID now finds
  // nothing.
  EXPECT_EQ(c.FindItemID(third), c.Items(1));
  EXPECT_EQ(c.FindItemID(second), nullptr);
}

TEST(Collection, ItemLeavesWhenFreedOrExtracted) {
  TRecordingCollection c;
  for (const char* v : {"a", "b", "c"}) c.Add()->Value = v;
  // The adds are dropped from the log so that only the removals are compared.
  c.Notices.clear();

  // Freeing an item directly takes it out of its collection, and the items after it renumber from
  // 0.
  delete c.Items(0);
  EXPECT_EQ(Values(c), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(c.Items(0)->Index(), 0);

  // Extracted items belong to the caller; moved ones to their new collection.
  TNamedItem* loose = c.Items(0);
  // This detach is logged as "extracting b" while the item is still whole.
  loose->SetCollection(nullptr);
  EXPECT_EQ(loose->Collection(), nullptr);
  EXPECT_EQ(loose->Index(), -1);
  EXPECT_EQ(c.Count(), 1);

  TCollectionOf<TNamedItem> other;
  loose->SetCollection(&other);
  EXPECT_EQ(other.Items(0), loose);
  // Moving to another collection appends the item there and is logged as an extraction in the old
  // one.
  c.Items(0)->SetCollection(&other);
  EXPECT_EQ(c.Count(), 0);
  EXPECT_EQ(Values(other), (std::vector<std::string>{"b", "c"}));

  EXPECT_EQ(c.Notices, (std::vector<std::string>{"deleting ?", "extracting b", "extracting c"}));
}

TEST(Collection, NotifySeesWholeItemsFromAddAndDelete) {
  TRecordingCollection c;
  c.Add();  // Value is set by the item's own constructor
  c.Insert(0);
  c.Delete(1);
  c.Clear();
  EXPECT_EQ(c.Notices, (std::vector<std::string>{"added new", "added new", "deleting new",
                                                 "deleting new"}));
}

// The brackets nest: the inner EndUpdate reports nothing, and only the outer one gives a single
// Update(nullptr) for all the changes inside.
TEST(Collection, UpdateBracketReportsOnce) {
  TRecordingCollection c;
  c.BeginUpdate();
  c.BeginUpdate();
  c.Add();
  c.Add();
  c.Insert(0);
  c.Delete(2);
  c.Items(0)->SetIndex(1);
  c.Items(0)->Touch();
  c.EndUpdate();
  EXPECT_TRUE(c.Updates.empty());
  c.EndUpdate();
  EXPECT_EQ(c.Updates, (std::vector<TCollectionItem*>{nullptr}));

  // Outside a bracket each change reports at once; an item's own change names the item.
  c.Updates.clear();
  TNamedItem* touched = c.Items(1);
  touched->Touch();
  c.Add();
  c.Clear();
  // Add and Clear change the collection as a whole, so each reports nullptr.
  EXPECT_EQ(c.Updates, (std::vector<TCollectionItem*>{touched, nullptr, nullptr}));

  c.Updates.clear();
  // An EndUpdate with no open bracket leaves the count at 0 and reports nothing.
  c.EndUpdate();  // unmatched
  EXPECT_EQ(c.UpdateCount(), 0);
  EXPECT_TRUE(c.Updates.empty());
}

TEST(Collection, AssignCopiesItemsThroughTheirAssign) {
  std::unique_ptr<TCollectionOf<TNamedItem>> source(Filled({"a", "b"}));
  std::unique_ptr<TCollectionOf<TNamedItem>> target(Filled({"x", "y", "z"}));
  // The target's three items are replaced by new copies of the source's two.
  target->Assign(source.get());
  EXPECT_EQ(Values(*target), (std::vector<std::string>{"a", "b"}));
  EXPECT_NE(target->Items(0), source->Items(0));

  // Assigning a collection to itself keeps it.
  target->Assign(target.get());
  EXPECT_EQ(Values(*target), (std::vector<std::string>{"a", "b"}));
}

TEST(Collection, FailedAssignKeepsTheItems) {
  TCollectionOf<TOtherItem> unlike;
  unlike.Add();
  std::unique_ptr<TCollectionOf<TNamedItem>> target(Filled({"x", "y"}));
  // The item types do not match, so the assign throws before the target loses x and y.
  EXPECT_THROW(target->Assign(&unlike), EConvertError);
  EXPECT_EQ(Values(*target), (std::vector<std::string>{"x", "y"}));

  // An item that belongs to no collection is not a collection, so assigning it throws as well.
  TNamedItem stray(nullptr);
  EXPECT_THROW(target->Assign(&stray), EConvertError);
  EXPECT_EQ(target->Count(), 2);
}

TEST(Collection, NamePathShowsOwnerAndIndex) {
  class TSettings : public TPersistent {
   public:
    String GetNamePath() override { return u"Settings"; }
  } owner;
  class TLinks : public TOwnedCollection<TNamedItem> {
   public:
    using TOwnedCollection::TOwnedCollection;
  } links(&owner);
  links.Add();
  links.Add();
  // The path joins the owner's path "Settings", then TLinks, then the item's index:
  // "Settings.TLinks[1]".
  EXPECT_EQ(links.Items(1)->GetNamePath(), u"Settings.TLinks[1]");
}

}  // namespace
}  // namespace kal::fw
