// The base of assignable objects: settings sub-objects, collections and their items, components.
// Copying between two objects is negotiated in both directions: the destination's Assign knows
// the sources it accepts, and anything else is offered to the source's AssignTo, which may know
// how to fill that destination. When neither side knows the other, the copy fails with
// EConvertError naming both classes, so a wrong pairing never silently copies nothing.
#pragma once

#include "framework/Object.h"

namespace kal::fw {

class TPersistent : public TObject {
 public:
  // Copies Source into this object. The base version hands the work to Source->AssignTo(this);
  // overrides handle the sources they know and call the base version for the rest. A null
  // Source raises EConvertError.
  virtual void Assign(TPersistent* Source);

  // A path that names this object for diagnostics, e.g. "WebHTTPGet1.TDownloads[3]". The base
  // version is the class name, prefixed by the owner's path and a dot.
  virtual String GetNamePath();

 protected:
  // Copies this object into Dest. The base version knows no destination and raises
  // EConvertError("Cannot assign a <this class> to a <Dest class>").
  virtual void AssignTo(TPersistent* Dest);

  // The object this one belongs to (a component's owner, an item's collection), or null.
  virtual TPersistent* GetOwner();
};

}  // namespace kal::fw
