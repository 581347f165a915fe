// The framework's exceptions. Programming errors inside the framework (an abstract call, an index
// out of range, an assignment between unlike objects) raise these; the download stack itself
// reports failures by result and never raises to its callers.
#pragma once

#include <exception>
#include <string>

#include "framework/Text.h"

namespace kal::fw {

class Exception : public std::exception {
 public:
  explicit Exception(String message);

  const String& Message() const { return FMessage; }
  void SetMessage(String message);

  // UTF-8 form of the message, for the standard library and test output.
  const char* what() const noexcept override { return FWhat.c_str(); }

 private:
  String FMessage;
  std::string FWhat;
};

#define KAL_DECLARE_EXCEPTION(Name, Base)          \
  class Name : public Base {                       \
   public:                                         \
    explicit Name(String message) : Base(std::move(message)) {} \
  }

KAL_DECLARE_EXCEPTION(EAbstractError, Exception);     // a call of an operation without a body
KAL_DECLARE_EXCEPTION(EConvertError, Exception);      // text that is not a value; failed Assign
KAL_DECLARE_EXCEPTION(EListError, Exception);         // list index out of bounds, duplicates
KAL_DECLARE_EXCEPTION(EInvalidOperation, Exception);  // an operation the object's state forbids
KAL_DECLARE_EXCEPTION(EOutOfResources, Exception);    // the system refused a handle or memory
KAL_DECLARE_EXCEPTION(ERegistryException, Exception);
KAL_DECLARE_EXCEPTION(EIniFileException, Exception);
KAL_DECLARE_EXCEPTION(EStreamError, Exception);
KAL_DECLARE_EXCEPTION(EFOpenError, EStreamError);     // a file stream could not open its file
KAL_DECLARE_EXCEPTION(EReadError, EStreamError);
KAL_DECLARE_EXCEPTION(EWriteError, EStreamError);
KAL_DECLARE_EXCEPTION(EThread, Exception);

#undef KAL_DECLARE_EXCEPTION

// Raises EAbstractError naming the class and operation that have no body.
[[noreturn]] void AbstractError(const char* className, const char* operation);

// Raises EListError for an index outside 0..count-1.
[[noreturn]] void ListIndexError(int index, int count);

}  // namespace kal::fw
