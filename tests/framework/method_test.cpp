/*
 * Checks that a TMethod built from a member function equals another only when both name the same
 * member on the same object, that a method built from a function equals only its own copies, that
 * an empty method tests false and equals nullptr, and that a handler may destroy the object
 * holding it while it runs.
 */
#include "framework/Method.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kal::fw;

namespace {

class TCounter {
 public:
  void Add(int n) { FTotal += n; }
  void Twice(int n) { FTotal += 2 * n; }
  int FTotal = 0;
};

}  // namespace

TEST(Method, IdentityIsTheSameCodeOfTheSameObject) {
  TCounter a, b;
  using TAdd = TMethod<void(int)>;
  const TAdd addA = TAdd::Of<&TCounter::Add>(&a);
  EXPECT_TRUE(addA == (TAdd::Of<&TCounter::Add>(&a)));
  EXPECT_FALSE(addA == (TAdd::Of<&TCounter::Add>(&b)));
  EXPECT_FALSE(addA == (TAdd::Of<&TCounter::Twice>(&a)));
  addA(3);
  EXPECT_EQ(a.FTotal, 3);
  const TAdd lambda = TAdd::FromFunction([&](int n) { b.FTotal = n; });
  const TAdd copy = lambda;
  EXPECT_TRUE(copy == lambda);
  // A second lambda with the very same body is still a different method, so equality of
  // function-built methods follows the copy, never the code.
  EXPECT_FALSE(lambda == TAdd::FromFunction([&](int n) { b.FTotal = n; }));
  EXPECT_FALSE(TAdd());
  EXPECT_TRUE(TAdd() == nullptr);
}

TEST(Method, AHandlerMayFreeTheObjectThatHoldsIt) {
  // A timer that removes itself while it runs: the holder and its handler go away mid-call.
  struct THolder {
    TMethod<void()> OnEvent;
  };
  auto holder = std::make_unique<THolder>();
  int after = 0;
  // The marker is captured by value, so reading it after holder.reset() shows the captures survive
  // the destruction of the method that owns them.
  holder->OnEvent = TMethod<void()>::FromFunction([&holder, &after, marker = std::make_shared<int>(7)] {
    holder.reset();
    after = *marker;  // the captures must still be alive here
  });
  holder->OnEvent();
  EXPECT_EQ(after, 7);
  EXPECT_EQ(holder, nullptr);
}
