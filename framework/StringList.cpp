/*
 * TStrings builds its list operations on abstract storage primitives; TStringList supplies them
 * over a vector of text and object pairs and may own the objects. Each TStringList primitive wraps
 * its change in Changing and Changed, which notify only while FUpdateCount is zero. BeginUpdate
 * and EndUpdate nest, and only the outermost pair fires OnChanging and OnChange, once for the
 * whole batch.
 */
#include "framework/StringList.h"

#include <algorithm>

#include "framework/Exceptions.h"
#include "framework/TextCase.h"

namespace kal::fw {

// ---- TStrings

void TStrings::Move(int fromIndex, int toIndex) {
  if (fromIndex == toIndex) return;
  BeginUpdate();
  const String text = Strings(fromIndex);
  TObject* object = Objects(fromIndex);
  // Detach the object first so a list that owns its objects does not free it on Delete.
  SetObjects(fromIndex, nullptr);
  Delete(fromIndex);
  // toIndex counts after the removal: in a list of five, moving 1 to 3 leaves the line at final
  // index 3.
  InsertObject(toIndex, text, object);
  EndUpdate();
}

void TStrings::Exchange(int index1, int index2) {
  BeginUpdate();
  const String text1 = Strings(index1);
  TObject* object1 = Objects(index1);
  // Text and object go through separate setters; the bracket turns their four notifications into
  // one pair.
  SetStrings(index1, Strings(index2));
  SetObjects(index1, Objects(index2));
  SetStrings(index2, text1);
  SetObjects(index2, object1);
  EndUpdate();
}

int TStrings::Add(const String& text) {
  const int index = Count();
  Insert(index, text);
  return index;
}

int TStrings::AddObject(const String& text, TObject* object) {
  const int index = Add(text);
  // Insert and SetObjects each notify unless the caller has opened a bracket.
  SetObjects(index, object);
  return index;
}

void TStrings::InsertObject(int index, const String& text, TObject* object) {
  Insert(index, text);
  SetObjects(index, object);
}

void TStrings::AddStrings(const TStrings& other) {
  BeginUpdate();
  // Only object pointers are copied, so both lists then refer to the same objects.
  for (int i = 0; i < other.Count(); ++i) AddObject(other.Strings(i), other.Objects(i));
  EndUpdate();
}

int TStrings::IndexOf(const String& text) const {
  for (int i = 0; i < Count(); ++i) {
    // The first case-insensitive match wins.
    if (SameTextFull(Strings(i), text)) return i;
  }
  return -1;
}

int TStrings::IndexOfObject(const TObject* object) const {
  for (int i = 0; i < Count(); ++i) {
    if (Objects(i) == object) return i;
  }
  return -1;
}

String TStrings::Names(int index) const {
  const String& line = Strings(index);
  // The first separator splits: "a=b=c" gives name "a" and value "b=c".
  const auto cut = line.find(FNameValueSeparator);
  return cut == String::npos ? String() : line.substr(0, cut);
}

String TStrings::ValueFromIndex(int index) const {
  const String& line = Strings(index);
  const auto cut = line.find(FNameValueSeparator);
  return cut == String::npos ? String() : line.substr(cut + 1);
}

int TStrings::IndexOfName(const String& name) const {
  for (int i = 0; i < Count(); ++i) {
    const String& line = Strings(i);
    const auto cut = line.find(FNameValueSeparator);
    // Only lines that hold a separator have a name to match.
    if (cut != String::npos && SameTextFull(std::u16string_view(line).substr(0, cut), name)) return i;
  }
  return -1;
}

String TStrings::Values(const String& name) const {
  const int index = IndexOfName(name);
  // A missing name and an empty value both give an empty string.
  return index < 0 ? String() : ValueFromIndex(index);
}

void TStrings::SetValues(const String& name, const String& value) {
  const int index = IndexOfName(name);
  if (value.empty()) {
    // Only the first line with that name is removed; later duplicates stay.
    if (index >= 0) Delete(index);
    return;
  }
  const String line = name + FNameValueSeparator + value;
  if (index >= 0) SetStrings(index, line);
  else Add(line);
}

String TStrings::Text() const {
  String out;
  for (int i = 0; i < Count(); ++i) {
    out += Strings(i);
    // The last line also gets CR LF; an empty list gives an empty string.
    out += u"\r\n";
  }
  return out;
}

void TStrings::SetText(const String& text) {
  BeginUpdate();
  Clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != u'\r' && text[end] != u'\n') ++end;
    Add(text.substr(start, end - start));
    if (end < text.size() && text[end] == u'\r') ++end;
    if (end < text.size() && text[end] == u'\n') ++end;
    start = end;
  }
  EndUpdate();
}

void TStrings::LoadFromStream(TStream& stream) {
  // Reads from the current position to the end, not from the start.
  const int64_t n = stream.Size() - stream.Position();
  // A position past the end leaves a negative count, which becomes zero bytes.
  AnsiString bytes(static_cast<size_t>(std::max<int64_t>(n, 0)), '\0');
  stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  SetText(FromAnsi(bytes));
}

void TStrings::SaveToStream(TStream& stream) const {
  const AnsiString bytes = ToAnsi(Text());
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TStrings::LoadFromFile(const String& fileName) {
  TFileStream file(fileName, fmOpenRead);
  LoadFromStream(file);
}

void TStrings::SaveToFile(const String& fileName) const {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
  // Closing here raises EWriteError on a failed flush, which the destructor would drop.
  file.Close();
}

void TStrings::BeginUpdate() {
  // Only the outermost Begin and End calls reach SetUpdateState.
  if (FUpdateCount == 0) SetUpdateState(true);
  ++FUpdateCount;
}

void TStrings::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate is ignored.
  if (FUpdateCount == 0) return;
  --FUpdateCount;
  if (FUpdateCount == 0) SetUpdateState(false);
}

void TStrings::SetUpdateState(bool updating) {
  // The bracket reports one change for all the modifications inside it.
  if (updating) {
    // Fires even when nothing inside the bracket changed.
    if (OnChanging) OnChanging(this);
  } else {
    if (OnChange) OnChange(this);
  }
}

void TStrings::Changing() {
  if (FUpdateCount == 0 && OnChanging) OnChanging(this);
}

void TStrings::Changed() {
  if (FUpdateCount == 0 && OnChange) OnChange(this);
}

void TStrings::Assign(TPersistent* source) {
  if (auto* other = dynamic_cast<TStrings*>(source)) {
    // Clear would otherwise empty the source before its lines were copied.
    if (other == this) return;
    BeginUpdate();
    Clear();
    // The separator is copied with the lines; event handlers are not.
    FNameValueSeparator = other->FNameValueSeparator;
    AddStrings(*other);
    EndUpdate();
    return;
  }
  TPersistent::Assign(source);
}

bool TStrings::Equals(const TStrings& other) const {
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    // Case-sensitive, and objects are not compared, unlike the case-insensitive IndexOf.
    if (Strings(i) != other.Strings(i)) return false;
  }
  return true;
}

// ---- TStringList

TStringList::~TStringList() {
  OnChange = nullptr;
  OnChanging = nullptr;
  if (FOwnsObjects) {
    // Only owned objects are deleted; others stay with whoever holds them.
    for (auto& item : FItems) delete item.Object;
  }
}

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) ListIndexError(index, Count());
}

void TStringList::ReleaseObject(TObject* object) {
  if (FOwnsObjects) delete object;
}

const String& TStringList::Strings(int index) const {
  CheckIndex(index);
  return FItems[static_cast<size_t>(index)].Text;
}

void TStringList::SetStrings(int index, const String& text) {
  CheckIndex(index);
  Changing();
  FItems[static_cast<size_t>(index)].Text = text;
  Changed();
}

TObject* TStringList::Objects(int index) const {
  CheckIndex(index);
  return FItems[static_cast<size_t>(index)].Object;
}

void TStringList::SetObjects(int index, TObject* object) {
  CheckIndex(index);
  Changing();
  FItems[static_cast<size_t>(index)].Object = object;
  Changed();
}

void TStringList::Insert(int index, const String& text) {
  // Unlike the other primitives, index Count() is allowed and appends.
  if (index < 0 || index > Count()) ListIndexError(index, Count());
  Changing();
  FItems.insert(FItems.begin() + index, Item{text, nullptr});
  Changed();
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  Changing();
  TObject* object = FItems[static_cast<size_t>(index)].Object;
  FItems.erase(FItems.begin() + index);
  // The object is released only after the line is gone, so its destructor sees a consistent list.
  ReleaseObject(object);
  Changed();
}

void TStringList::Clear() {
  if (FItems.empty()) return;
  Changing();
  std::vector<Item> old;
  // The list is already empty while the old objects are deleted.
  old.swap(FItems);
  for (auto& item : old) ReleaseObject(item.Object);
  Changed();
}

void TStringList::Move(int fromIndex, int toIndex) {
  CheckIndex(fromIndex);
  // Both indexes must name existing lines; the object moves with its line and is never released.
  CheckIndex(toIndex);
  if (fromIndex == toIndex) return;
  Changing();
  Item item = std::move(FItems[static_cast<size_t>(fromIndex)]);
  FItems.erase(FItems.begin() + fromIndex);
  FItems.insert(FItems.begin() + toIndex, std::move(item));
  Changed();
}

void TStringList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  Changing();
  // The swap keeps each text paired with its object, with one notification pair.
  std::swap(FItems[static_cast<size_t>(index1)], FItems[static_cast<size_t>(index2)]);
  Changed();
}

void TStringList::Sort() {
  Changing();
  // A stable sort keeps lines equal without regard to case in their order: "b", "B", "a" becomes
  // "a", "b", "B".
  std::stable_sort(FItems.begin(), FItems.end(), [](const Item& a, const Item& b) {
    return CompareTextFull(a.Text, b.Text) < 0;
  });
  Changed();
}

}  // namespace kal::fw
