#include "startup/EnvironmentText.h"

#include <cstdlib>

namespace kal {

fw::String EnvironmentText(const char* Variable) {
  const char* value = std::getenv(Variable);
  return value != nullptr ? fw::FromUtf8(value) : fw::String();
}

}  // namespace kal
