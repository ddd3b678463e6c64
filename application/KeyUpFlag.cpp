/*
 * Keeps the flag and the counter as two independent atomics for the whole process.
 */
#include "application/KeyUpFlag.h"

#include <atomic>
#include <string>

#include "platform/log/Log.h"

namespace Brindlemoor {

namespace {
std::atomic<bool> keyUpFlag{false};
std::atomic<uint64_t> generation{0};
}  // namespace

bool keyUp() {
  return keyUpFlag.load();
}

void setKeyUp(bool value) {
  keyUpFlag.store(value);
}

void logKeyUpState() {
  platform::log::print(std::string("- - - - Key up : ") + (keyUp() ? "true" : "false"));
}

uint64_t pressGeneration() {
  return generation.load();
}

uint64_t advancePressGeneration() {
  // fetch_add answers the old count, so 4 gives 5, this call's own number even when threads race.
  return generation.fetch_add(1) + 1;
}

}  // namespace Brindlemoor
