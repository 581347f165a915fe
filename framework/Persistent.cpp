/*
 * Base behaviour of assignable objects: a copy falls through to the source's AssignTo, whose base
 * version raises EConvertError.
 */
#include "framework/Persistent.h"

#include "framework/Exceptions.h"
#include "framework/Format.h"

namespace kal::fw {

void TPersistent::Assign(TPersistent* Source) {
  if (Source == nullptr) {
    throw EConvertError(Format(u"Cannot assign nil to a %s", {ClassName()}));
  }
  Source->AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* Dest) {
  const String destName = Dest != nullptr ? Dest->ClassName() : String(u"nil");
  throw EConvertError(Format(u"Cannot assign a %s to a %s", {ClassName(), destName}));
}

TPersistent* TPersistent::GetOwner() { return nullptr; }

String TPersistent::GetNamePath() {
  String result = ClassName();
  if (TPersistent* owner = GetOwner()) {
    const String ownerPath = owner->GetNamePath();
    // An owner with an empty path adds no prefix; an item whose owner has no owner of its own
    // reads "TOwner.TItem".
    if (!ownerPath.empty()) result = ownerPath + u"." + result;
  }
  return result;
}

}  // namespace kal::fw
