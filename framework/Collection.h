// Collections: ordered lists that own their items. An item knows its collection, its index and
// an ID that no other item of the same collection has had (IDs only grow). Destroying an item
// takes it out of its collection; destroying the collection frees its items.
//
// Change reporting. Every change of the list (an item added, moved, deleted) and every
// TCollectionItem::Changed ends in the virtual Update(Item) — Item is the one item that changed,
// or null when the list as a whole did — unless an update bracket is open; the outermost
// EndUpdate then calls Update(nullptr) once for everything that happened inside the bracket.
//
// Notify(Item, Action) tells the collection about membership: cnAdded after an item joined,
// cnExtracting before an item leaves without being freed (it moves to another collection or to
// none), cnDeleting before an item is freed. Items created by Add/Insert are announced after
// their constructors have finished, and Delete/Clear announce before the item's destructor
// starts, so Notify sees whole items. An item that is constructed or deleted directly
// (`new TFoo(collection)`, `delete item`) can only be announced from the base part of its
// constructor or destructor: Notify may then use its identity, Index and ID, nothing of the
// derived class.
//
// A collection's destructor frees the items through the base classes only; a derived collection
// that needs its own Notify or Update during teardown calls Clear() in its destructor.
//
// Collections are not thread-safe; a collection shared between threads brings its own lock.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/Exceptions.h"
#include "framework/Persistent.h"

namespace kal::fw {

class TCollection;

enum TCollectionNotification : uint8_t { cnAdded, cnExtracting, cnDeleting };

class TCollectionItem : public TPersistent {
 public:
  // Joins Collection (when not null) as its last item.
  explicit TCollectionItem(TCollection* Collection);
  ~TCollectionItem() override;

  TCollection* Collection() const { return FCollection; }
  // Moves the item to the end of another collection, or out of any collection (null). The item
  // then belongs to its new collection, or to the caller.
  void SetCollection(TCollection* Value);

  // The position in the collection, or -1 without one.
  int Index() const;
  // Moves the item to position Value; EListError when Value is out of range.
  void SetIndex(int Value);
  // Unique within the collection for its lifetime, increasing in order of joining; -1 without
  // a collection.
  int ID() const { return FID; }

  // "<collection path>[<index>]".
  String GetNamePath() override;

 protected:
  // Reports a change of this item (AllItems false) or one that affects the whole list.
  void Changed(bool AllItems);
  TPersistent* GetOwner() override;

 private:
  friend class TCollection;

  TCollection* FCollection = nullptr;
  int FID = -1;
  // True between the cnAdded and the cnDeleting/cnExtracting notice, so that an item is never
  // announced as leaving without having been announced as added, nor twice.
  bool FAnnounced = false;
};

class TCollection : public TPersistent {
 public:
  // Makes the items of this collection: `ItemClassOf<TFoo>()` gives `new TFoo(collection)`.
  using TItemClass = TCollectionItem* (*)(TCollection* Collection);

  template <typename T>
  static TItemClass ItemClassOf() {
    return [](TCollection* Collection) -> TCollectionItem* { return new T(Collection); };
  }

  explicit TCollection(TItemClass ItemClass);
  ~TCollection() override;

  // A new item of the item class at the end.
  TCollectionItem* Add();
  // A new item at position Index (0..Count); EListError otherwise.
  TCollectionItem* Insert(int Index);
  // Frees the item at Index; EListError when out of range.
  void Delete(int Index);
  // Frees all items, with one Update at the end.
  void Clear();

  TCollectionItem* Items(int Index) const;
  int Count() const { return static_cast<int>(FItems.size()); }
  TCollectionItem* FindItemID(int ID) const;

  void BeginUpdate();
  // An EndUpdate without a BeginUpdate does nothing.
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }

  // From another collection: replaces this collection's items by copies of Source's items,
  // made by this collection's item class and filled through the items' Assign. When an item
  // cannot be copied the error is raised and this collection keeps the items it had.
  void Assign(TPersistent* Source) override;

 protected:
  // See the header comment. Both do nothing here.
  virtual void Update(TCollectionItem* Item);
  virtual void Notify(TCollectionItem* Item, TCollectionNotification Action);

  // Update(nullptr) unless an update bracket is open.
  void Changed();

 private:
  friend class TCollectionItem;

  void InsertItem(TCollectionItem* Item, bool Announce);
  void RemoveItem(TCollectionItem* Item, TCollectionNotification Action);
  void DeleteItem(TCollectionItem* Item);

  TItemClass FItemClass;
  std::vector<TCollectionItem*> FItems;
  int FUpdateCount = 0;
  int FNextID = 0;
  // True while Add makes an item, so that the item's constructor does not announce it early.
  bool FCreatingItem = false;
};

// A collection of items of class T, with typed access.
template <typename T>
class TCollectionOf : public TCollection {
 public:
  TCollectionOf() : TCollection(ItemClassOf<T>()) {}

  T* Add() { return static_cast<T*>(TCollection::Add()); }
  T* Insert(int Index) { return static_cast<T*>(TCollection::Insert(Index)); }
  T* Items(int Index) const { return static_cast<T*>(TCollection::Items(Index)); }
};

// A typed collection that belongs to another object (a component or a settings object), which
// appears in its name path.
template <typename T>
class TOwnedCollection : public TCollectionOf<T> {
 public:
  explicit TOwnedCollection(TPersistent* AOwner) : FOwner(AOwner) {}

 protected:
  TPersistent* GetOwner() override { return FOwner; }

 private:
  TPersistent* FOwner;
};

}  // namespace kal::fw
