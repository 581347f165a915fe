// The common frame of the system's non-visual components: an update counter that holds back
// change notifications while a batch of settings is applied, the identifier of the component
// family, and an about text for design tools.
#pragma once

#include <cstdint>

#include "framework/Component.h"
#include "framework/Method.h"

namespace kal {

// The component family a class belongs to.
enum TPackageID : uint8_t { pi_TOOLS, pi_WEB };

// The about-box text that design tools show for a component.
using TAboutVar = fw::String;

class TCustomComponent : public fw::TComponent {
 public:
  explicit TCustomComponent(fw::TComponent* AOwner);

  virtual TPackageID getPackage();

  // Brackets nest. The counter holds 65535 levels; one more raises EInvalidOperation and leaves
  // it unchanged, rather than wrapping round to "not updating".
  void BeginUpdate();
  // Closes one bracket (nothing happens to the counter when none is open); when no bracket is
  // left open and aValue is true, the change is announced through DoChange.
  void EndUpdate(bool aValue);
  bool IsUpdating() const { return FUpdateCount != 0; }

  // Fires OnChange with this component as sender, unless an update bracket is open.
  virtual void DoChange();
  // The entry for derived classes that report a change; it only calls DoChange.
  virtual void Change();

  const fw::TNotifyEvent& OnChange() const { return FOnChange; }
  void SetOnChange(const fw::TNotifyEvent& Value) { FOnChange = Value; }

 protected:
  TAboutVar FAbout;

 private:
  fw::TNotifyEvent FOnChange;
  uint16_t FUpdateCount = 0;
};

}  // namespace kal
