// Method references: the framework's event type. A value is a piece of code together with the
// object it belongs to, so two references compare equal exactly when they name the same method of
// the same object; handlers are attached and detached by that identity. An empty reference is
// "not set", and the code that fires events tests it first.
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace kal::fw {

template <typename Signature>
class TMethod;

template <typename R, typename... Args>
class TMethod<R(Args...)> {
 public:
  using Thunk = R (*)(void*, Args...);

  TMethod() = default;
  TMethod(std::nullptr_t) {}

  // A member function of an object: TMethod<void(TObject*)>::Of<&TForm::Click>(form).
  template <auto Member, typename C>
  static TMethod Of(C* object) {
    TMethod m;
    m.FObject = object;
    m.FCode = [](void* self, Args... args) -> R {
      return (static_cast<C*>(self)->*Member)(std::forward<Args>(args)...);
    };
    return m;
  }

  // Any callable, for code without a natural owning object (tests, glue). Each call of
  // FromFunction makes a reference with an identity of its own; copies share it.
  template <typename F>
  static TMethod FromFunction(F&& function) {
    TMethod m;
    auto holder = std::make_shared<std::function<R(Args...)>>(std::forward<F>(function));
    m.FObject = holder.get();
    m.FKeepAlive = std::move(holder);
    m.FCode = [](void* self, Args... args) -> R {
      return (*static_cast<std::function<R(Args...)>*>(self))(std::forward<Args>(args)...);
    };
    return m;
  }

  explicit operator bool() const { return FCode != nullptr; }
  R operator()(Args... args) const {
    // A handler may free the object that holds this reference (a timer removing itself); the
    // callable it runs must outlive the call, so the call keeps its own share of it.
    if (FKeepAlive) {
      const std::shared_ptr<void> keep = FKeepAlive;
      return FCode(keep.get(), std::forward<Args>(args)...);
    }
    return FCode(FObject, std::forward<Args>(args)...);
  }

  // Same code and same object.
  bool operator==(const TMethod& other) const {
    return FCode == other.FCode && FObject == other.FObject;
  }

  void* Data() const { return FObject; }
  Thunk Code() const { return FCode; }

 private:
  void* FObject = nullptr;
  Thunk FCode = nullptr;
  std::shared_ptr<void> FKeepAlive;
};

class TObject;

// The framework's notify event (Sender only) and the parameterless method that threads hand
// to the main thread.
using TNotifyEvent = TMethod<void(TObject* Sender)>;
using TThreadMethod = TMethod<void()>;

}  // namespace kal::fw
