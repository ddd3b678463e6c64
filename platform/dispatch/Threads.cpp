#include "platform/dispatch/Threads.h"

#include <thread>

namespace platform::dispatch {
namespace {
// Static initialisation runs on the thread that starts the process.
const std::thread::id mainThreadId = std::this_thread::get_id();
}  // namespace

bool isMainThread() {
  return std::this_thread::get_id() == mainThreadId;
}

}  // namespace platform::dispatch
