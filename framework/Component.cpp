#include "framework/Component.h"

#include <algorithm>

#include "framework/Format.h"

namespace kal::fw {

namespace {

bool IsAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

bool IsValidIdent(std::u16string_view name) {
  if (name.empty() || !(IsAsciiLetter(name[0]) || name[0] == u'_')) return false;
  return std::all_of(name.begin() + 1, name.end(), [](char16_t c) {
    return IsAsciiLetter(c) || (c >= u'0' && c <= u'9') || c == u'_';
  });
}

}  // namespace

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner == nullptr) return;
  try {
    AOwner->InsertComponent(this);
  } catch (...) {
    // The constructor fails, so no destructor will run: the owner must not keep a pointer to
    // memory that is about to be released.
    DetachFromOwner();
    throw;
  }
}

TComponent::~TComponent() {
  // Usually a no-op by now (the owner or the derived destructor did it); otherwise this is the
  // last moment at which the component can still leave cleanly. Running it again also catches
  // links or children that arrived during an earlier departure.
  BeforeDestruction();
}

void TComponent::BeforeDestruction() noexcept {
  Destroying();
  NotifyFreeNotifies();
  DestroyComponents();
  // A notification above may have linked this component again; tell those too.
  NotifyFreeNotifies();
  if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

void TComponent::Destroying() {
  if (FComponentState.Contains(csDestroying)) return;
  FComponentState.Include(csDestroying);
  for (TComponent* child : FComponents) child->Destroying();
}

void TComponent::NotifyFreeNotifies() {
  // One link at a time, because a handler may add or drop links while it runs.
  while (!FFreeNotifies.empty()) {
    TComponent* other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    std::erase(other->FFreeNotifies, this);
    other->Notification(this, opRemove);
  }
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    TComponent* child = FComponents.back();
    child->BeforeDestruction();
    // The child left during its departure; this only guards against a handler that handed it
    // straight back, so that it is never freed twice.
    if (child->FOwner == this) {
      std::erase(FComponents, child);
      child->FOwner = nullptr;
    }
    delete child;
  }
}

void TComponent::DetachFromOwner() {
  if (FOwner == nullptr) return;
  std::erase(FOwner->FComponents, this);
  FOwner = nullptr;
}

void TComponent::SetName(const String& NewName) {
  if (NewName == FName) return;
  if (!NewName.empty() && !IsValidIdent(NewName)) {
    throw EComponentError(Format(u"\"%s\" is not a valid component name", {NewName}));
  }
  if (FOwner != nullptr && !NewName.empty()) {
    TComponent* existing = FOwner->FindComponent(NewName);
    if (existing != nullptr && existing != this) {
      throw EComponentError(Format(u"A component named %s already exists", {NewName}));
    }
  }
  FName = NewName;
}

TComponent* TComponent::Components(int Index) const {
  if (Index < 0 || Index >= ComponentCount()) ListIndexError(Index, ComponentCount());
  return FComponents[static_cast<size_t>(Index)];
}

int TComponent::ComponentIndex() const {
  if (FOwner == nullptr) return -1;
  const auto& siblings = FOwner->FComponents;
  const auto it = std::find(siblings.begin(), siblings.end(), this);
  return it == siblings.end() ? -1 : static_cast<int>(it - siblings.begin());
}

TComponent* TComponent::FindComponent(std::u16string_view AName) const {
  if (AName.empty()) return nullptr;
  for (TComponent* child : FComponents) {
    if (SameAscii(child->FName, AName)) return child;
  }
  return nullptr;
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent->FOwner == this) return;
  for (const TComponent* p = this; p != nullptr; p = p->FOwner) {
    if (p == AComponent) {
      throw EComponentError(Format(u"%s cannot own itself or one of its owners",
                                   {AComponent->GetNamePath()}));
    }
  }
  if (!AComponent->FName.empty() && FindComponent(AComponent->FName) != nullptr) {
    throw EComponentError(Format(u"A component named %s already exists", {AComponent->FName}));
  }
  if (AComponent->FOwner != nullptr) AComponent->FOwner->RemoveComponent(AComponent);
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent->FOwner != this) return;
  std::erase(FComponents, AComponent);
  AComponent->FOwner = nullptr;
  Notification(AComponent, opRemove);
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
    FFreeNotifies.push_back(AComponent);
  }
  auto& theirs = AComponent->FFreeNotifies;
  if (std::find(theirs.begin(), theirs.end(), this) == theirs.end()) theirs.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr) return;
  std::erase(FFreeNotifies, AComponent);
  std::erase(AComponent->FFreeNotifies, this);
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent != nullptr) RemoveFreeNotification(AComponent);
  // Newest first, re-checking the bound each time: a handler may free or add components.
  for (size_t i = FComponents.size(); i-- > 0;) {
    if (i >= FComponents.size()) {
      i = FComponents.size();
      continue;
    }
    FComponents[i]->Notification(AComponent, Operation);
  }
}

void TComponent::SetDesigning(bool Value, bool SetChildren) {
  if (Value) {
    FComponentState.Include(csDesigning);
  } else {
    FComponentState.Exclude(csDesigning);
  }
  if (SetChildren) {
    for (TComponent* child : FComponents) child->SetDesigning(Value, true);
  }
}

void TComponent::BeginLoading() {
  FComponentState.Include(csLoading);
  FComponentState.Include(csReading);
}

void TComponent::EndLoading() {
  if (!FComponentState.Contains(csLoading)) return;
  FComponentState.Exclude(csLoading);
  FComponentState.Exclude(csReading);
  Loaded();
}

void TComponent::Loaded() {}

String TComponent::GetNamePath() { return FName; }

}  // namespace kal::fw
