/*
 * Supplies the base for linkable components; its UpdateFromConfig raises the abstract error,
 * naming the runtime class and the method.
 */
#include "web/bases/MasterWebComponent.h"

#include "framework/Exceptions.h"

namespace kal {

TMasterWebComponent::TMasterWebComponent(fw::TComponent* AOwner) : TWebComponent(AOwner) {}

void TMasterWebComponent::UpdateFromConfig() {
  fw::AbstractError(fw::ToUtf8(ClassName()).c_str(), "UpdateFromConfig");
}

}  // namespace kal
