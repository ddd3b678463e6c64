/*
 * Keeps the attached screens as one list of frames behind a mutex; readers get Screen objects
 * holding copies, so a later setScreens does not alter them.
 */
#include "platform/appkit/Screen.h"

#include <mutex>

namespace platform::appkit {
namespace {

std::mutex& screensMutex() {
  static std::mutex mutex;
  return mutex;
}

// Callers must hold screensMutex() while they use the returned reference.
std::vector<Rect>& attachedFrames() {
  static std::vector<Rect> frames{Rect{{0, 0}, {1920, 1080}}};
  return frames;
}

}  // namespace

std::vector<Screen> Screen::screens() {
  std::lock_guard lock(screensMutex());
  std::vector<Screen> result;
  for (const Rect& frame : attachedFrames()) result.emplace_back(frame);
  return result;
}

void setScreens(std::vector<Rect> frames) {
  std::lock_guard lock(screensMutex());
  attachedFrames() = std::move(frames);
}

}  // namespace platform::appkit
