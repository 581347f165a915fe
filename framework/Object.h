// The root of the framework's class tree. Objects that the framework reports about (failed
// assignments, abstract calls) need their class name at run time.
#pragma once

#include "framework/Text.h"

namespace kal::fw {

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;

  // The class name without namespaces, e.g. "TStringList".
  String ClassName() const;
};

}  // namespace kal::fw
