// The base of the web components (dial-up, web configuration, web download): the web family's
// package identifier and the published about text.
#pragma once

#include "web/bases/CustomComponent.h"

namespace kal {

class TWebComponent : public TCustomComponent {
 public:
  explicit TWebComponent(fw::TComponent* AOwner);

  TPackageID getPackage() override;

  // Shown by design tools; never written to a stored description.
  const TAboutVar& About() const { return FAbout; }
  void SetAbout(const TAboutVar& Value) { FAbout = Value; }
};

}  // namespace kal
