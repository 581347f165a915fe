#include "framework/Component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kal::fw {
namespace {

using Log = std::vector<std::string>;

// Records its notifications and its destruction in a shared log.
class TProbe : public TComponent {
 public:
  TProbe(TComponent* owner, const char* name, Log* log) : TComponent(owner), FLog(log) {
    SetName(FromUtf8(name));
    FLabel = name;
  }
  ~TProbe() override {
    BeforeDestruction();
    if (FLog) FLog->push_back("~" + FLabel);
  }

  const std::string& Label() const { return FLabel; }
  int LoadedCalls = 0;
  bool LoadingSeenInLoaded = true;

  using TComponent::BeginLoading;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    if (FLog) {
      FLog->push_back(FLabel + (Operation == opInsert ? " +" : " -") + ToUtf8(AComponent->Name()));
    }
    TComponent::Notification(AComponent, Operation);
  }
  void Loaded() override {
    ++LoadedCalls;
    LoadingSeenInLoaded = ComponentState().Contains(csLoading);
  }

  Log* FLog;
  std::string FLabel;
};

// A component whose derived member goes away in its destructor, as real components free their
// lists and streams. With the departure hook called first, observers still see it whole.
class TDepartingProbe : public TProbe {
 public:
  TDepartingProbe(TComponent* owner, const char* name, Log* log, bool callHook)
      : TProbe(owner, name, log), FCallHook(callHook) {}
  ~TDepartingProbe() override {
    if (FCallHook) BeforeDestruction();
    FLabel = "<gone>";
  }

 private:
  bool FCallHook;
};

// Watches one other component and reads its derived state when told that it is removed.
class TWatcher : public TComponent {
 public:
  explicit TWatcher(TComponent* owner) : TComponent(owner) {}

  void Watch(TProbe* target) {
    FTarget = target;
    FreeNotification(target);
  }
  TProbe* Target() const { return FTarget; }
  std::vector<std::string> SeenOnRemoval;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    if (Operation == opRemove && AComponent == FTarget) {
      SeenOnRemoval.push_back(FTarget->Label());
      FTarget = nullptr;
    }
    TComponent::Notification(AComponent, Operation);
  }

 private:
  TProbe* FTarget = nullptr;
};

TEST(Component, OwnerListsAndFreesItsComponentsNewestFirst) {
  Log log;
  auto* form = new TProbe(nullptr, "Form", &log);
  auto* a = new TProbe(form, "A", &log);
  auto* b = new TProbe(form, "B", &log);
  auto* c = new TProbe(form, "C", &log);

  ASSERT_EQ(form->ComponentCount(), 3);
  EXPECT_EQ(form->Components(0), a);
  EXPECT_EQ(form->Components(2), c);
  EXPECT_EQ(b->ComponentIndex(), 1);
  EXPECT_EQ(form->ComponentIndex(), -1);
  EXPECT_EQ(form->FindComponent(u"b"), b);
  EXPECT_EQ(form->FindComponent(u"missing"), nullptr);
  EXPECT_THROW(form->Components(3), EListError);
  EXPECT_THROW(form->Components(-1), EListError);

  log.clear();
  delete form;
  // Children go newest first; as each leaves, the owner and the remaining siblings hear of it.
  const Log expected = {"Form -C", "B -C", "A -C", "~C", "Form -B", "A -B",
                        "~B",      "Form -A", "~A", "~Form"};
  EXPECT_EQ(log, expected);
}

TEST(Component, DeletingAComponentEarlyTakesItOutOfItsOwner) {
  Log log;
  TProbe form(nullptr, "Form", &log);
  auto* a = new TProbe(&form, "A", &log);
  auto* b = new TProbe(&form, "B", &log);

  log.clear();
  delete a;
  EXPECT_EQ(log, (Log{"Form -A", "B -A", "~A"}));
  ASSERT_EQ(form.ComponentCount(), 1);
  EXPECT_EQ(form.Components(0), b);
  EXPECT_EQ(b->ComponentIndex(), 0);
  EXPECT_EQ(form.FindComponent(u"A"), nullptr);
}

TEST(Component, InsertComponentMovesBetweenOwnersAndRefusesCycles) {
  Log log;
  TProbe first(nullptr, "First", &log);
  TProbe second(nullptr, "Second", &log);
  auto* child = new TProbe(&first, "Child", &log);
  log.clear();

  second.InsertComponent(child);
  EXPECT_EQ(child->Owner(), &second);
  EXPECT_EQ(first.ComponentCount(), 0);
  EXPECT_EQ(log, (Log{"First -Child", "Second +Child", "Child +Child"}));

  // A component may not own itself or one of its owners: freeing would never end.
  EXPECT_THROW(child->InsertComponent(&second), EComponentError);
  EXPECT_THROW(child->InsertComponent(child), EComponentError);
  EXPECT_EQ(child->Owner(), &second);
  EXPECT_EQ(second.Owner(), nullptr);
}

TEST(Component, NamesAreIdentifiersUniqueWithinTheOwner) {
  TComponent form(nullptr);
  auto* a = new TComponent(&form);
  auto* b = new TComponent(&form);
  a->SetName(u"WebHTTPGet1");

  struct Case {
    std::u16string name;
    bool accepted;
  };
  const Case cases[] = {
      {u"", true},          {u"_x9", true},      {u"Config", true},
      {u"1abc", false},     {u"a b", false},     {u"a.b", false},
      {u"webhttpget1", false},  // taken by a, ASCII case ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.name));
    b->SetName(u"Before");
    if (c.accepted) {
      b->SetName(c.name);
      EXPECT_EQ(b->Name(), c.name);
    } else {
      EXPECT_THROW(b->SetName(c.name), EComponentError);
      EXPECT_EQ(b->Name(), u"Before");
    }
  }

  // A component whose name is taken in the new owner stays where it was.
  TComponent other(nullptr);
  auto* clash = new TComponent(&other);
  clash->SetName(u"WEBHTTPGET1");
  EXPECT_THROW(form.InsertComponent(clash), EComponentError);
  EXPECT_EQ(clash->Owner(), &other);
}

TEST(Component, FreeNotificationArrivesWhileTheDepartingComponentIsWhole) {
  struct Case {
    const char* what;
    bool owned;     // freed by its owner rather than deleted directly
    bool callHook;  // the class calls BeforeDestruction first in its destructor
  };
  const Case cases[] = {
      {"deleted directly, class calls the hook", false, true},
      {"freed by its owner, class calls the hook", true, true},
      {"freed by its owner, class does not call the hook", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TWatcher watcher(nullptr);
    auto* form = new TComponent(nullptr);
    auto* config = new TDepartingProbe(c.owned ? form : nullptr, "Config", nullptr, c.callHook);
    watcher.Watch(config);

    if (c.owned) {
      delete form;
    } else {
      delete config;
      delete form;
    }
    EXPECT_EQ(watcher.SeenOnRemoval, (std::vector<std::string>{"Config"}));
    EXPECT_EQ(watcher.Target(), nullptr);
  }
}

TEST(Component, FreeNotificationLinkWorksBothWaysAndCanBeDropped) {
  // The watcher goes first: the watched component must not call it later.
  auto* config = new TProbe(nullptr, "Config", nullptr);
  {
    TWatcher watcher(nullptr);
    watcher.Watch(config);
  }
  delete config;  // under ASan, a stale link here is a use after free

  TWatcher watcher(nullptr);
  auto* other = new TProbe(nullptr, "Other", nullptr);
  watcher.Watch(other);
  watcher.RemoveFreeNotification(other);
  delete other;
  EXPECT_TRUE(watcher.SeenOnRemoval.empty());
}

// A watcher that hands what it saw to the test when it is freed.
class TReportingWatcher : public TWatcher {
 public:
  TReportingWatcher(TComponent* owner, std::vector<std::string>* report) : TWatcher(owner), FReport(report) {}
  ~TReportingWatcher() override { *FReport = SeenOnRemoval; }

 private:
  std::vector<std::string>* FReport;
};

TEST(Component, SiblingsLinkedToEachOtherSurviveTheirOwnersEnd) {
  // Freed newest first: the target goes before its watcher in one order, after it in the other.
  // A target that goes first is reported while it is still whole; one that goes after its
  // watcher is never reported (under ASan, a stale link either way is a use after free).
  for (bool watcherFirst : {true, false}) {
    SCOPED_TRACE(watcherFirst ? "watcher created first" : "target created first");
    std::vector<std::string> seen{"watcher never freed"};
    auto* form = new TComponent(nullptr);
    TWatcher* watcher = watcherFirst ? new TReportingWatcher(form, &seen) : nullptr;
    auto* target = new TDepartingProbe(form, "Target", nullptr, false);
    if (!watcherFirst) watcher = new TReportingWatcher(form, &seen);
    watcher->Watch(target);
    delete form;
    EXPECT_EQ(seen, watcherFirst ? std::vector<std::string>{"Target"} : std::vector<std::string>{});
  }
}

TEST(Component, OwnedComponentsSeeTheOwnerDestroyingDuringTeardown) {
  class TStateProbe : public TComponent {
   public:
    TStateProbe(TComponent* owner, std::vector<bool>* out) : TComponent(owner), FOut(out) {}

   protected:
    void Notification(TComponent* AComponent, TOperation Operation) override {
      if (Operation == opRemove) FOut->push_back(Owner()->ComponentState().Contains(csDestroying));
      TComponent::Notification(AComponent, Operation);
    }

   private:
    std::vector<bool>* FOut;
  };
  std::vector<bool> ownerDestroying;
  auto* form = new TComponent(nullptr);
  new TStateProbe(form, &ownerDestroying);
  delete new TComponent(form);  // an ordinary removal
  new TComponent(form);         // freed with the form, before the probe
  delete form;
  EXPECT_EQ(ownerDestroying, (std::vector<bool>{false, true}));
}

TEST(Component, LoadingBracketCallsLoadedOnceWithLoadingClear) {
  TProbe probe(nullptr, "Probe", nullptr);
  probe.BeginLoading();
  EXPECT_TRUE(probe.ComponentState().Contains(csLoading));
  EXPECT_TRUE(probe.ComponentState().Contains(csReading));
  EXPECT_EQ(probe.LoadedCalls, 0);

  probe.EndLoading();
  EXPECT_EQ(probe.LoadedCalls, 1);
  EXPECT_FALSE(probe.LoadingSeenInLoaded);
  EXPECT_TRUE(probe.ComponentState().Empty());

  probe.EndLoading();
  EXPECT_EQ(probe.LoadedCalls, 1);
}

TEST(Component, DesigningReachesOwnedComponentsWhenAsked) {
  TComponent form(nullptr);
  auto* child = new TComponent(&form);
  form.SetDesigning(true, false);
  EXPECT_TRUE(form.ComponentState().Contains(csDesigning));
  EXPECT_FALSE(child->ComponentState().Contains(csDesigning));
  form.SetDesigning(true);
  EXPECT_TRUE(child->ComponentState().Contains(csDesigning));
  form.SetDesigning(false);
  EXPECT_FALSE(child->ComponentState().Contains(csDesigning));
}

class TSettingsA : public TPersistent {};
class TSettingsB : public TPersistent {};

TEST(Persistent, FailedAssignNamesBothClasses) {
  TSettingsA a;
  TSettingsB b;
  try {
    a.Assign(&b);
    FAIL() << "assigning unlike objects must raise";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"Cannot assign a TSettingsB to a TSettingsA");
  }
  try {
    a.Assign(nullptr);
    FAIL() << "assigning nothing must raise";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"Cannot assign nil to a TSettingsA");
  }
}

TEST(Persistent, NamePathFollowsTheOwner) {
  TComponent form(nullptr);
  form.SetName(u"Form1");
  auto* child = new TComponent(&form);
  child->SetName(u"WebHTTPGet1");
  EXPECT_EQ(child->GetNamePath(), u"WebHTTPGet1");
  EXPECT_EQ(TSettingsA().GetNamePath(), u"TSettingsA");
}

}  // namespace
}  // namespace kal::fw
