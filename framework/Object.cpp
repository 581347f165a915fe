/*
 * Derives an object's run-time class name from its type information, cut down to the bare class
 * name.
 */
#include "framework/Object.h"

#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#endif

namespace kal::fw {

String TObject::ClassName() const {
  std::string name = typeid(*this).name();
#if defined(__GNUG__)
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
  // If demangling fails, the raw type name is kept and is cut the same way.
  if (status == 0 && demangled) name = demangled.get();
#endif
  // Keep the last name of a qualified name ("kal::fw::TStringList" -> "TStringList").
  const auto cut = name.rfind("::");
  if (cut != std::string::npos) name = name.substr(cut + 2);
  const auto space = name.rfind(' ');
  // Only what follows the last space is kept, so "class TFoo" becomes "TFoo".
  if (space != std::string::npos) name = name.substr(space + 1);
  return FromUtf8(name);
}

}  // namespace kal::fw
