/*
 * Stops the process on a fatal state, after offering the message to one process-wide handler. The
 * handler slot is guarded by a mutex, and only a handler that throws avoids the abort. The scoped
 * class swaps a throwing handler in and the previous one back, so nested scopes must end in
 * reverse order.
 */
#include "platform/log/Fatal.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {
std::mutex& handlerMutex() {
  static auto* m = new std::mutex;
  return *m;
}
FatalErrorHandler& handlerSlot() {
  static auto* h = new FatalErrorHandler;
  return *h;
}
}  // namespace

void fatalError(std::string_view message) {
  FatalErrorHandler handler;
  {
    std::lock_guard lock(handlerMutex());
    // Copied so that the handler runs unlocked and may itself replace the handler.
    handler = handlerSlot();
  }
  std::string text(message);
  if (handler) handler(text);
  std::fprintf(stderr, "Fatal error: %s\n", text.c_str());
  std::fflush(stderr);
  std::abort();
}

FatalErrorHandler setFatalErrorHandler(FatalErrorHandler handler) {
  std::lock_guard lock(handlerMutex());
  FatalErrorHandler previous = std::move(handlerSlot());
  handlerSlot() = std::move(handler);
  return previous;
}

ThrowingFatalErrors::ThrowingFatalErrors()
    : previous_(setFatalErrorHandler(
          [](const std::string& message) { throw FatalErrorException(message); })) {}

ThrowingFatalErrors::~ThrowingFatalErrors() {
  setFatalErrorHandler(std::move(previous_));
}

}  // namespace platform
