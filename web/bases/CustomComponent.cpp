/*
 * Implements the update bracket: BeginUpdate and EndUpdate count nested batches, and DoChange
 * fires OnChange only while no bracket is open.
 */
#include "web/bases/CustomComponent.h"

#include <limits>

#include "framework/Exceptions.h"

namespace kal {

TCustomComponent::TCustomComponent(fw::TComponent* AOwner) : fw::TComponent(AOwner) {}

TPackageID TCustomComponent::getPackage() { return pi_TOOLS; }

void TCustomComponent::BeginUpdate() {
  if (FUpdateCount == std::numeric_limits<uint16_t>::max()) {
    throw fw::EInvalidOperation(u"Too many nested BeginUpdate calls on " + GetNamePath());
  }
  ++FUpdateCount;
}

void TCustomComponent::EndUpdate(bool aValue) {
  // An unmatched EndUpdate leaves the counter at 0, so EndUpdate(true) still announces the change
  // at once.
  if (FUpdateCount > 0) --FUpdateCount;
  if (FUpdateCount == 0 && aValue) DoChange();
}

void TCustomComponent::DoChange() {
  if (!IsUpdating() && FOnChange) FOnChange(this);
}

void TCustomComponent::Change() { DoChange(); }

}  // namespace kal
