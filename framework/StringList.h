// String lists: an ordered list of texts, duplicates allowed, each line carrying an optional
// object or integer. Lines of the form name=value give name/value access; names are looked up
// without regard to case (full Unicode upper case, see TextCase.h).
//
// Change notification: OnChanging fires before and OnChange after a modification, once for a
// whole BeginUpdate/EndUpdate bracket, so observers see one notification for a batch.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/Method.h"
#include "framework/Persistent.h"
#include "framework/Stream.h"

namespace kal::fw {

class TStrings : public TPersistent {
 public:
  // ---- the storage that a concrete list provides
  virtual int Count() const = 0;
  virtual const String& Strings(int index) const = 0;
  virtual void SetStrings(int index, const String& text) = 0;
  virtual TObject* Objects(int index) const = 0;
  virtual void SetObjects(int index, TObject* object) = 0;
  virtual void Insert(int index, const String& text) = 0;
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;
  virtual void Move(int fromIndex, int toIndex);
  virtual void Exchange(int index1, int index2);

  // ---- operations built on the storage
  virtual int Add(const String& text);
  int AddObject(const String& text, TObject* object);
  void InsertObject(int index, const String& text, TObject* object);
  void AddStrings(const TStrings& other);
  virtual int IndexOf(const String& text) const;  // without regard to case
  int IndexOfObject(const TObject* object) const;

  // The integer per line shares the object slot, as the framework's lists always have.
  intptr_t Integers(int index) const { return reinterpret_cast<intptr_t>(Objects(index)); }
  void SetIntegers(int index, intptr_t value) { SetObjects(index, reinterpret_cast<TObject*>(value)); }

  // name=value access. A line without the separator has an empty name.
  Char NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(Char c) { FNameValueSeparator = c; }
  String Names(int index) const;           // text before the first separator; empty without one
  String ValueFromIndex(int index) const;  // text after the first separator
  String Values(const String& name) const;
  // Sets the value of the first line with that name; an empty value deletes the line.
  void SetValues(const String& name, const String& value);
  virtual int IndexOfName(const String& name) const;  // first line with that name, case-insensitive

  // All lines, each followed by CR LF.
  String Text() const;
  // Replaces the list with the lines of text, split at CR LF, CR or LF.
  void SetText(const String& text);

  // Files and streams hold the lines as 8-bit text in the system's ANSI code page.
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  void LoadFromFile(const String& fileName);
  void SaveToFile(const String& fileName) const;

  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }

  void Assign(TPersistent* source) override;
  bool Equals(const TStrings& other) const;

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 protected:
  // Called when the outermost update bracket opens (true) or closes (false).
  virtual void SetUpdateState(bool updating);
  void Changing();
  void Changed();

 private:
  Char FNameValueSeparator = u'=';
  int FUpdateCount = 0;
};

class TStringList : public TStrings {
 public:
  TStringList() = default;
  explicit TStringList(bool ownsObjects) : FOwnsObjects(ownsObjects) {}
  ~TStringList() override;

  int Count() const override { return static_cast<int>(FItems.size()); }
  const String& Strings(int index) const override;
  void SetStrings(int index, const String& text) override;
  TObject* Objects(int index) const override;
  void SetObjects(int index, TObject* object) override;
  void Insert(int index, const String& text) override;
  void Delete(int index) override;
  void Clear() override;
  void Move(int fromIndex, int toIndex) override;
  void Exchange(int index1, int index2) override;

  // When set, the list deletes the objects of lines it removes.
  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool owns) { FOwnsObjects = owns; }

  // Stable sort without regard to case; the list stays unsorted afterwards (new lines are appended).
  void Sort();

 private:
  struct Item {
    String Text;
    TObject* Object = nullptr;
  };
  void CheckIndex(int index) const;
  void ReleaseObject(TObject* object);

  std::vector<Item> FItems;
  bool FOwnsObjects = false;
};

}  // namespace kal::fw
