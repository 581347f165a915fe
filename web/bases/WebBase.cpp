/*
 * Reports pi_WEB as the family of web components instead of the base's pi_TOOLS.
 */
#include "web/bases/WebBase.h"

namespace kal {

TWebComponent::TWebComponent(fw::TComponent* AOwner) : TCustomComponent(AOwner) {}

TPackageID TWebComponent::getPackage() { return pi_WEB; }

}  // namespace kal
