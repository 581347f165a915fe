/*
 * Gives the exception base class its message in two forms, and supplies helpers that raise the
 * framework's common errors with formatted text.
 */
#include "framework/Exceptions.h"

namespace kal::fw {

// The UTF-8 copy is built once, so what() can return a stable pointer without converting inside a
// noexcept call.
Exception::Exception(String message) : FMessage(std::move(message)), FWhat(ToUtf8(FMessage)) {}

void Exception::SetMessage(String message) {
  FMessage = std::move(message);
  // Both forms are replaced together so that what() keeps matching Message().
  FWhat = ToUtf8(FMessage);
}

void AbstractError(const char* className, const char* operation) {
  throw EAbstractError(u"Abstract error: " + FromUtf8(className) + u"." + FromUtf8(operation) +
                       u" has no implementation");
}

void ListIndexError(int index, int count) {
  throw EListError(u"List index out of bounds (" + IntToStr(index) + u"); the list holds " +
                   IntToStr(count) + u" items");
}

}  // namespace kal::fw
