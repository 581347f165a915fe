// Owner-managed components: objects with a name and an owner that are destroyed together with
// that owner, can be brought up from a stored description (and are told when that is done), and
// hear about the removal of the components they refer to.
//
// Ownership. `new TFoo(owner)` hands the component to `owner`, which frees its owned components
// newest first when it is destroyed. Deleting a component earlier takes it out of its owner.
// Components live on the main thread; nothing here takes a lock.
//
// Notifications. Notification(AComponent, opInsert/opRemove) goes to the owner whenever a
// component joins or leaves it, and the base version passes it on to every owned component, so a
// whole tree hears about it. A component that refers to another one outside that tree asks
// `FreeNotification(other)`; the link works both ways, and whichever of the two is destroyed
// first tells the other with opRemove before it is gone. One removal can reach a component twice
// (through the link and through the owner's broadcast), so handlers must be idempotent: forget the
// reference if it matches, then call the inherited Notification. Handlers must not raise, because
// they run while components are being destroyed.
//
// Destruction order. A C++ destructor chain takes the derived parts down first, so by the time
// ~TComponent runs, the derived members and overrides are gone. All outward effects of a
// component's end therefore happen in BeforeDestruction(), in this order:
//   1. csDestroying is set on the component and on everything it owns;
//   2. every component linked through FreeNotification gets Notification(this, opRemove);
//   3. the owned components are destroyed, newest first (each one runs its own
//      BeforeDestruction() while it is still whole, then is deleted);
//   4. the component leaves its owner, which broadcasts opRemove to the remaining components.
// An owner always calls BeforeDestruction() on a child before deleting it, so components freed by
// their owner depart while whole. For a component deleted directly, ~TComponent runs the steps
// if nobody did. A class whose Notification override, whose owned components or whose
// observers touch its own members should call BeforeDestruction() as the first statement of its
// destructor (it is idempotent), so that all of this happens before those members go:
//
//   TWebThing::~TWebThing() { BeforeDestruction(); /* then free own members */ }
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "framework/Exceptions.h"
#include "framework/Persistent.h"

namespace kal::fw {

// A name that is not an identifier or is already taken among the owner's components, or an
// ownership that would make a component its own owner.
class EComponentError : public Exception {
 public:
  explicit EComponentError(String message) : Exception(std::move(message)) {}
};

enum TOperation : uint8_t { opInsert, opRemove };

enum TComponentStateFlag : uint8_t {
  csLoading,     // a stored description is being applied; Loaded() follows
  csReading,     // properties are being read from the description
  csDestroying,  // the component (or its owner) is on its way out
  csDesigning,   // hosted by a design tool rather than running
};

// A small set of TComponentStateFlag values.
class TComponentState {
 public:
  TComponentState() = default;
  TComponentState(std::initializer_list<TComponentStateFlag> flags) {
    for (TComponentStateFlag f : flags) Include(f);
  }

  bool Contains(TComponentStateFlag f) const { return (FBits & Bit(f)) != 0; }
  void Include(TComponentStateFlag f) { FBits = static_cast<uint16_t>(FBits | Bit(f)); }
  void Exclude(TComponentStateFlag f) { FBits = static_cast<uint16_t>(FBits & ~Bit(f)); }
  bool Empty() const { return FBits == 0; }
  bool operator==(const TComponentState&) const = default;

 private:
  static constexpr uint16_t Bit(TComponentStateFlag f) { return static_cast<uint16_t>(1u << f); }
  uint16_t FBits = 0;
};

class TComponent : public TPersistent {
 public:
  // Joins AOwner (when not null) as its newest component.
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;

  const String& Name() const { return FName; }
  // An empty name or an ASCII identifier, unique (without regard to ASCII case) among the
  // owner's components; anything else raises EComponentError and keeps the old name.
  void SetName(const String& NewName);

  TComponent* Owner() const { return FOwner; }
  // The owned component at Index (0 = oldest); EListError when out of range.
  TComponent* Components(int Index) const;
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  // This component's place in its owner's list, or -1 without an owner.
  int ComponentIndex() const;
  // The owned component with this name (ASCII case ignored), or null.
  TComponent* FindComponent(std::u16string_view AName) const;

  // Takes AComponent over from its current owner (if any) and announces it with opInsert.
  // Raises EComponentError when its name is taken here or when it is this component or one of
  // its owners.
  void InsertComponent(TComponent* AComponent);
  // Releases AComponent (which must be owned here; otherwise nothing happens) without freeing
  // it, and announces it with opRemove.
  void RemoveComponent(TComponent* AComponent);
  // Frees all owned components now, newest first.
  void DestroyComponents();

  // Links this component and AComponent so that whichever is destroyed first tells the other.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  TComponentState ComponentState() const { return FComponentState; }
  void SetDesigning(bool Value, bool SetChildren = true);

  // The loading bracket around applying a stored description: BeginLoading sets csLoading and
  // csReading; EndLoading clears both and then calls Loaded(). An EndLoading without a
  // BeginLoading does nothing, so Loaded() runs once per bracket.
  void BeginLoading();
  void EndLoading();

  String GetNamePath() override;

 protected:
  // See the header comment: sent on insertion and removal, and by linked components that are
  // being destroyed. The base version drops a link to a removed component and passes the
  // notification on to every owned component.
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  // Called once a stored description has been applied; csLoading is already clear.
  virtual void Loaded();
  // Marks this component and everything it owns csDestroying.
  void Destroying();
  // The departure described in the header comment. Idempotent; never raises.
  void BeforeDestruction() noexcept;

  TPersistent* GetOwner() override { return FOwner; }

 private:
  void NotifyFreeNotifies();
  void DetachFromOwner();

  String FName;
  TComponent* FOwner = nullptr;
  std::vector<TComponent*> FComponents;
  // Components linked both ways through FreeNotification.
  std::vector<TComponent*> FFreeNotifies;
  TComponentState FComponentState;
};

}  // namespace kal::fw
