#pragma once
// The one fatal-stop hook. Code that meets a state it cannot mend calls
// `platform::fatalError(message)`: by default it prints the message to
// standard error and aborts. Tests install a handler that throws
// `platform::FatalErrorException` so the stop can be asserted.

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

using FatalErrorHandler = std::function<void(const std::string& message)>;

[[noreturn]] void fatalError(std::string_view message);

// Replaces the handler and answers the previous one. A handler that returns
// still ends in abort(); to continue, it must throw.
FatalErrorHandler setFatalErrorHandler(FatalErrorHandler handler);

struct FatalErrorException : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Installs a handler that throws FatalErrorException for its lifetime.
class ThrowingFatalErrors {
 public:
  ThrowingFatalErrors();
  ~ThrowingFatalErrors();
  ThrowingFatalErrors(const ThrowingFatalErrors&) = delete;
  ThrowingFatalErrors& operator=(const ThrowingFatalErrors&) = delete;

 private:
  FatalErrorHandler previous_;
};

}  // namespace platform
