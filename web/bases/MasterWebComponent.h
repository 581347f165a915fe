// A web component that can take its settings from a linked web configuration. The configuration
// calls UpdateFromConfig on its master whenever one of its settings changes.
#pragma once

#include "web/bases/WebBase.h"

namespace kal {

class TMasterWebComponent : public TWebComponent {
 public:
  explicit TMasterWebComponent(fw::TComponent* AOwner);

  // Copies the linked configuration's settings into this component. Classes that can be linked
  // override it; here it raises EAbstractError.
  virtual void UpdateFromConfig();
};

}  // namespace kal
