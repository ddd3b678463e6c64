/*
 * Keeps one pointer position behind a mutex, so a reader gets both coordinates from the same move.
 */
#include "platform/appkit/Mouse.h"

#include <mutex>

namespace platform::appkit {
namespace {

std::mutex mouseMutex;
Point pointer{0, 0};

}  // namespace

Point mouseLocation() {
  std::lock_guard lock(mouseMutex);
  return pointer;
}

void setMouseLocation(Point location) {
  std::lock_guard lock(mouseMutex);
  pointer = location;
}

}  // namespace platform::appkit
