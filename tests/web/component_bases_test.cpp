/*
 * Tests the update bracket of the component bases: nested BeginUpdate/EndUpdate calls, the change
 * notification sent through SetOnChange, and the update counter's refusal to pass 65535. It also
 * checks the package each base reports, the About text and the abstract UpdateFromConfig. Each
 * test builds its components without an owner, except the package test, where a form owns three of
 * them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/Exceptions.h"
#include "web/bases/CustomComponent.h"
#include "web/bases/MasterWebComponent.h"
#include "web/bases/WebBase.h"

namespace kal {
namespace {

// Counts OnChange calls and checks the sender.
struct ChangeCounter {
  int calls = 0;
  fw::TObject* lastSender = nullptr;
  // The signature fits TNotifyEvent, so TNotifyEvent::Of can bind it to this object, and
  // lastSender lets a test check that the component passes itself.
  void OnChange(fw::TObject* Sender) {
    ++calls;
    lastSender = Sender;
  }
};

TEST(ComponentBases, UpdateBracketAndChangeNotification) {
  enum Step { Begin, EndTrue, EndFalse, DoChange, Change };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    int notifications;
    bool updating;
  };
  // Example: {EndTrue, EndTrue, Begin} gives 2 calls because each unmatched EndUpdate(True)
  // notifies and leaves the counter at zero, so the last Begin raises it to 1 and IsUpdating is
  // true.
  const Case cases[] = {
      {"two begins, one EndUpdate(True)", {Begin, Begin, EndTrue}, 0, true},
      {"two begins, two EndUpdate(True)", {Begin, Begin, EndTrue, EndTrue}, 1, false},
      {"EndUpdate(False) ends the outermost update", {Begin, EndFalse}, 0, false},
      {"DoChange while updating", {Begin, DoChange}, 0, true},
      {"DoChange outside an update", {DoChange}, 1, false},
      {"Change goes through DoChange", {Change, Begin, Change}, 1, true},
      {"unmatched EndUpdate(False)", {EndFalse}, 0, false},
      {"unmatched EndUpdate(True) still notifies", {EndTrue}, 1, false},
      {"extra EndUpdate leaves the counter at 0", {EndTrue, EndTrue, Begin}, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh component and counter for each case keep one case's depth and call count out of the
    // next.
    TCustomComponent component(nullptr);
    ChangeCounter counter;
    component.SetOnChange(fw::TNotifyEvent::Of<&ChangeCounter::OnChange>(&counter));
    for (Step step : c.steps) {
      switch (step) {
        case Begin: component.BeginUpdate(); break;
        case EndTrue: component.EndUpdate(true); break;
        case EndFalse: component.EndUpdate(false); break;
        case DoChange: component.DoChange(); break;
        case Change: component.Change(); break;
      }
    }
    EXPECT_EQ(counter.calls, c.notifications);
    EXPECT_EQ(component.IsUpdating(), c.updating);
    // The sender is checked only after a call, since lastSender stays null until then.
    if (counter.calls > 0) {
      EXPECT_EQ(counter.lastSender, &component);
    }
  }
}

TEST(ComponentBases, ChangeWithoutHandlerIsHarmless) {
  TCustomComponent component(nullptr);
  component.DoChange();
  component.BeginUpdate();
  component.EndUpdate(true);
  EXPECT_FALSE(component.IsUpdating());
}

TEST(ComponentBases, UpdateCounterRefusesToWrapRound) {
  TCustomComponent component(nullptr);
  // 65535 begins fill the counter; the next begin must throw rather than wrap to zero.
  for (int i = 0; i < 65535; ++i) component.BeginUpdate();
  EXPECT_THROW(component.BeginUpdate(), fw::EInvalidOperation);
  EXPECT_TRUE(component.IsUpdating());

  ChangeCounter counter;
  // With the handler attached after the begins, 65534 ends leave depth 1 with no call, and the
  // last end fires exactly one.
  component.SetOnChange(fw::TNotifyEvent::Of<&ChangeCounter::OnChange>(&counter));
  for (int i = 0; i < 65534; ++i) component.EndUpdate(true);
  EXPECT_EQ(counter.calls, 0);
  component.EndUpdate(true);
  EXPECT_EQ(counter.calls, 1);
}

TEST(ComponentBases, PackageFamiliesAndAbout) {
  fw::TComponent form(nullptr);
  // The form is the owner of all three, which ComponentCount of 3 confirms.
  auto* tool = new TCustomComponent(&form);
  auto* web = new TWebComponent(&form);
  auto* master = new TMasterWebComponent(&form);
  EXPECT_EQ(tool->getPackage(), pi_TOOLS);
  EXPECT_EQ(web->getPackage(), pi_WEB);
  EXPECT_EQ(master->getPackage(), pi_WEB);
  EXPECT_EQ(form.ComponentCount(), 3);

  EXPECT_TRUE(web->About().empty());
  web->SetAbout(u"Web components");
  EXPECT_EQ(web->About(), u"Web components");
}

TEST(ComponentBases, UpdateFromConfigIsAbstractInTheBase) {
  TMasterWebComponent master(nullptr);
  try {
    master.UpdateFromConfig();
    FAIL() << "the base class has no UpdateFromConfig";
  } catch (const fw::EAbstractError& e) {
    // The message must name the class and the method joined by a dot.
    EXPECT_NE(e.Message().find(u"TMasterWebComponent.UpdateFromConfig"), fw::String::npos);
  }
}

}  // namespace
}  // namespace kal
