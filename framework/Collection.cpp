/*
 * Keeps an ordered list of items made through the collection's item class and deleted along with
 * it. Items join and leave through InsertItem and RemoveItem, which set each item's back link, ID
 * and announced flag. Notify is called when an announced item joins and when it leaves.
 * BeginUpdate and EndUpdate nest a counter; while it is above zero, Changed holds back Update, so
 * a batch ends with a single Update(nullptr).
 */
#include "framework/Collection.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "framework/Exceptions.h"

namespace kal::fw {

// --- TCollectionItem ---

TCollectionItem::TCollectionItem(TCollection* Collection) {
  // Not announced while Add is building it: Add announces the item itself once its whole
  // constructor has run.
  if (Collection != nullptr) Collection->InsertItem(this, !Collection->FCreatingItem);
}

TCollectionItem::~TCollectionItem() {
  // Also reached from DeleteItem, which has already cleared the announced flag, so Notify is not
  // called a second time.
  if (FCollection != nullptr) FCollection->RemoveItem(this, cnDeleting);
}

void TCollectionItem::SetCollection(TCollection* Value) {
  if (Value == FCollection) return;
  if (FCollection != nullptr) FCollection->RemoveItem(this, cnExtracting);
  // Joining the new collection gives the item a fresh ID from that collection and announces it at
  // once.
  if (Value != nullptr) Value->InsertItem(this, true);
}

int TCollectionItem::Index() const {
  if (FCollection == nullptr) return -1;
  const auto& items = FCollection->FItems;
  const auto it = std::find(items.begin(), items.end(), this);
  return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

void TCollectionItem::SetIndex(int Value) {
  const int current = Index();
  if (current < 0 || Value == current) return;
  auto& items = FCollection->FItems;
  // An out-of-range target goes to ListIndexError before the list is touched.
  if (Value < 0 || Value >= static_cast<int>(items.size())) {
    ListIndexError(Value, static_cast<int>(items.size()));
  }
  // Value is the position in the final list: with [A, B, C], moving A to 2 erases it to give [B,
  // C], then inserts at 2 to give [B, C, A].
  items.erase(items.begin() + current);
  items.insert(items.begin() + Value, this);
  Changed(true);
}

// A null argument asks Update to refresh every item; nothing is sent while the collection is
// inside BeginUpdate and EndUpdate.
void TCollectionItem::Changed(bool AllItems) {
  if (FCollection == nullptr || FCollection->FUpdateCount > 0) return;
  FCollection->Update(AllItems ? nullptr : this);
}

TPersistent* TCollectionItem::GetOwner() { return FCollection; }

String TCollectionItem::GetNamePath() {
  if (FCollection == nullptr) return ClassName();
  return FCollection->GetNamePath() + u"[" + IntToStr(Index()) + u"]";
}

// --- TCollection ---

TCollection::TCollection(TItemClass ItemClass) : FItemClass(ItemClass) {}

TCollection::~TCollection() {
  // Overrides of Notify and Update are already gone here; the base versions do nothing.
  while (!FItems.empty()) DeleteItem(FItems.back());
}

TCollectionItem* TCollection::Add() {
  // The item joins the list from its base constructor; it is announced only once its whole
  // constructor chain has run.
  const bool wasCreating = FCreatingItem;
  // Saved and restored rather than simply cleared, so a nested Add leaves the outer flag as it
  // found it.
  FCreatingItem = true;
  TCollectionItem* item = nullptr;
  try {
    item = FItemClass(this);
  } catch (...) {
    FCreatingItem = wasCreating;
    throw;
  }
  FCreatingItem = wasCreating;
  item->FAnnounced = true;
  Notify(item, cnAdded);
  Changed();
  return item;
}

TCollectionItem* TCollection::Insert(int Index) {
  if (Index < 0 || Index > Count()) ListIndexError(Index, Count());
  // The bracket holds back the Changed calls of Add and SetIndex, so EndUpdate sends one Update
  // for the whole insert; Notify(cnAdded) still runs inside it.
  BeginUpdate();
  TCollectionItem* item = nullptr;
  try {
    item = Add();
    item->SetIndex(Index);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  return item;
}

void TCollection::Delete(int Index) { DeleteItem(Items(Index)); }

void TCollection::Clear() {
  if (FItems.empty()) return;
  // One Update for the whole clear instead of one for each deleted item.
  BeginUpdate();
  while (!FItems.empty()) DeleteItem(FItems.back());
  EndUpdate();
}

TCollectionItem* TCollection::Items(int Index) const {
  if (Index < 0 || Index >= Count()) ListIndexError(Index, Count());
  return FItems[static_cast<size_t>(Index)];
}

TCollectionItem* TCollection::FindItemID(int ID) const {
  for (TCollectionItem* item : FItems) {
    if (item->FID == ID) return item;
  }
  return nullptr;
}

void TCollection::BeginUpdate() { ++FUpdateCount; }

void TCollection::EndUpdate() {
  // Surplus EndUpdate calls are ignored; Update is sent only when the count gets back to zero.
  if (FUpdateCount == 0) return;
  --FUpdateCount;
  Changed();
}

void TCollection::Changed() {
  if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

void TCollection::Assign(TPersistent* Source) {
  auto* source = dynamic_cast<TCollection*>(Source);
  if (source == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  // Clearing first would make self-assignment wipe the collection.
  if (source == this) return;

  // The copies are built next to the old items, so that a copy that fails leaves the collection
  // as it was.
  BeginUpdate();
  // A snapshot of the old items. The copies are appended after them, so on success the collection
  // holds only the copies, in source order.
  const std::vector<TCollectionItem*> previous = FItems;
  std::vector<TCollectionItem*> copies;
  try {
    for (int i = 0; i < source->Count(); ++i) {
      TCollectionItem* copy = Add();
      copies.push_back(copy);
      copy->Assign(source->Items(i));
    }
  } catch (...) {
    for (auto it = copies.rbegin(); it != copies.rend(); ++it) DeleteItem(*it);
    EndUpdate();
    throw;
  }
  for (auto it = previous.rbegin(); it != previous.rend(); ++it) DeleteItem(*it);
  EndUpdate();
}

void TCollection::InsertItem(TCollectionItem* Item, bool Announce) {
  FItems.push_back(Item);
  Item->FCollection = this;
  // IDs come from a per-collection counter that only grows, so one collection never hands out the
  // same ID twice; FindItemID matches against them.
  Item->FID = FNextID++;
  Item->FAnnounced = Announce;
  if (Announce) {
    Notify(Item, cnAdded);
    Changed();
  }
}

void TCollection::RemoveItem(TCollectionItem* Item, TCollectionNotification Action) {
  if (Item->FAnnounced) {
    Item->FAnnounced = false;
    Notify(Item, Action);
  }
  // Search from the back: Clear and the destructor free the last item first, so a large
  // collection empties in linear time. An item appears in the list once.
  const auto it = std::find(FItems.rbegin(), FItems.rend(), Item);
  if (it != FItems.rend()) FItems.erase(std::next(it).base());
  Item->FCollection = nullptr;
  // The item is now outside any collection: Index reports -1, and its destructor no longer calls
  // back into the collection.
  Item->FID = -1;
  Changed();
}

void TCollection::DeleteItem(TCollectionItem* Item) {
  // The flag is cleared first, so the destructor's RemoveItem skips its own notification and only
  // unlinks the item.
  if (Item->FAnnounced) {
    Item->FAnnounced = false;
    Notify(Item, cnDeleting);
  }
  delete Item;
}

}  // namespace kal::fw
