// Published properties: a per-class table of the properties that settings stores and design
// tools may read and write by name — each with its kind, getter, setter, declared default and
// "stored" test, in declaration order. A class registers its own properties once, naming its
// parent class so that the parent's properties come first; an object's list is found by its
// dynamic class, so a derived class that adds nothing still registers (with no properties).
//
// Registration usually happens while the program starts, through a static `TPublishedRegistrar`
// in the class's own source file; lookups may come from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "framework/Object.h"
#include "framework/Text.h"

namespace kal::fw {

enum TTypeKind : uint8_t {
  tkUnknown,
  tkInteger,
  tkChar,
  tkEnumeration,
  tkFloat,
  tkString,
  tkSet,
  tkClass,
  tkMethod,
  tkWChar,
  tkLString,
  tkWString,
  tkVariant,
  tkInt64,
  tkUString,
};

// Integer, character, enumeration (Booleans included) and set kinds carry a 32-bit ordinal
// value; 64-bit integers are a kind of their own.
constexpr bool IsOrdinalKind(TTypeKind k) {
  return k == tkInteger || k == tkChar || k == tkEnumeration || k == tkSet || k == tkWChar;
}
constexpr bool IsStringKind(TTypeKind k) {
  return k == tkString || k == tkLString || k == tkWString || k == tkUString;
}

struct TPropInfo {
  String Name;
  TTypeKind Kind = tkUnknown;
  // Only the pair that fits Kind is set; a read-only property has no setter.
  std::function<int64_t(TObject*)> GetOrd;
  std::function<void(TObject*, int64_t)> SetOrd;
  std::function<double(TObject*)> GetFloat;
  std::function<void(TObject*, double)> SetFloat;
  std::function<String(TObject*)> GetStr;
  std::function<void(TObject*, const String&)> SetStr;
  // The declared default of an ordinal property; none means "always stored".
  std::optional<int64_t> Default;
  // Empty means stored.
  std::function<bool(TObject*)> Stored;

  bool HasGetter() const { return GetOrd || GetFloat || GetStr; }
  bool HasSetter() const { return SetOrd || SetFloat || SetStr; }
  bool IsStored(TObject* object) const { return !Stored || Stored(object); }
};

class TPublishedProperties {
 public:
  // Registers (or replaces) the table of `cls`; `parent` names the class whose properties
  // precede these, or is the type of TObject for a root.
  static void Register(std::type_index cls, std::type_index parent, std::vector<TPropInfo> props);
  // The properties of the object's dynamic class in declaration order, parents' first; empty
  // for an unregistered class.
  static std::vector<const TPropInfo*> Of(const TObject& object);
};

// Registers at start-up: `static TPublishedRegistrar<TFoo, TBase> reg({...});`
template <class C, class Parent = TObject>
struct TPublishedRegistrar {
  explicit TPublishedRegistrar(std::vector<TPropInfo> props) {
    TPublishedProperties::Register(typeid(C), typeid(Parent), std::move(props));
  }
};

namespace published_detail {

template <typename T>
struct Member;
template <typename C, typename R>
struct Member<R (C::*)() const> {
  using Class = C;
  using Value = std::remove_cvref_t<R>;
};
template <typename C, typename R, typename A>
struct Member<R (C::*)(A)> {
  using Class = C;
  using Value = std::remove_cvref_t<A>;
};

template <auto Getter, auto Setter>
void Bind(TPropInfo& info) {
  using C = typename Member<decltype(Getter)>::Class;
  using V = typename Member<decltype(Getter)>::Value;
  constexpr bool kHasSetter = !std::is_same_v<decltype(Setter), std::nullptr_t>;
  if constexpr (std::is_same_v<V, String>) {
    info.GetStr = [](TObject* o) { return (dynamic_cast<C&>(*o).*Getter)(); };
    if constexpr (kHasSetter) {
      info.SetStr = [](TObject* o, const String& v) { (dynamic_cast<C&>(*o).*Setter)(v); };
    }
  } else if constexpr (std::is_floating_point_v<V>) {
    info.GetFloat = [](TObject* o) { return static_cast<double>((dynamic_cast<C&>(*o).*Getter)()); };
    if constexpr (kHasSetter) {
      info.SetFloat = [](TObject* o, double v) { (dynamic_cast<C&>(*o).*Setter)(static_cast<V>(v)); };
    }
  } else {
    info.GetOrd = [](TObject* o) { return static_cast<int64_t>((dynamic_cast<C&>(*o).*Getter)()); };
    if constexpr (kHasSetter) {
      info.SetOrd = [](TObject* o, int64_t v) { (dynamic_cast<C&>(*o).*Setter)(static_cast<V>(v)); };
    }
  }
}

}  // namespace published_detail

// A property over a getter and an optional setter (nullptr for a read-only one):
//   Property<&TFoo::Size, &TFoo::SetSize>(u"Size", tkInteger, 8)
template <auto Getter, auto Setter = nullptr>
TPropInfo Property(String name, TTypeKind kind, std::optional<int64_t> declaredDefault = {},
                   std::function<bool(TObject*)> stored = {}) {
  TPropInfo info;
  info.Name = std::move(name);
  info.Kind = kind;
  info.Default = declaredDefault;
  info.Stored = std::move(stored);
  published_detail::Bind<Getter, Setter>(info);
  return info;
}

}  // namespace kal::fw
