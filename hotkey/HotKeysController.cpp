/*
 * Keeps the map from registration numbers to boxes and routes Carbon events through it. Adding a
 * hot key picks a number, stores a box and registers that number with the platform; an event later
 * brings the number back, and dispatchCarbonEvent follows it to the box, the live hot key and its
 * handler. Adds and removals from other threads are posted to the main queue, so the map has no
 * lock. Boxes hold their hot keys weakly, and removal goes by identifier, which still works once
 * the hot key is gone.
 */
#include "hotkey/HotKeysController.h"

#include <limits>
#include <map>
#include <vector>

#include <utf8proc.h>

#include "hotkey/HotKey.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Threads.h"

namespace HotKey {
namespace {

namespace carbon = platform::carbon;
using Box = HotKeysController::HotKeyBox;

struct Registry {
  std::map<uint32_t, std::shared_ptr<Box>> boxesByID;
  uint32_t registrationCount = 0;
  carbon::EventHandlerRef installedHandler;
};

// Touched on the main thread only.
Registry& registry() {
  static auto* r = new Registry;  // lives for the process
  return *r;
}

bool onMainThread() {
  return platform::dispatch::isMainThread();
}

void postToMain(std::function<void()> task) {
  platform::dispatch::mainQueue()->async(std::move(task));
}

// The next registration number: one more than the last, skipping past the
// numbers still in use once the count has gone round.
uint32_t nextRegistrationNumber() {
  // With the count at 4294967295 and number 1 still in use, the loop tries 1, then settles on 2.
  // Zero is never handed out, which lets ensureEventHandler read a zero count as nothing
  // registered yet.
  auto& r = registry();
  uint32_t number = r.registrationCount;
  do {
    number = number == std::numeric_limits<uint32_t>::max() ? 1 : number + 1;
  } while (r.boxesByID.count(number));
  r.registrationCount = number;
  return number;
}

// Drops the box stored under `it`, withdrawing its platform registration.
void eraseBox(std::map<uint32_t, std::shared_ptr<Box>>::iterator it) {
  // This copy keeps the box alive past the erase, which drops the map's own reference and
  // invalidates the iterator.
  std::shared_ptr<Box> box = it->second;
  registry().boxesByID.erase(it);
  if (box->carbonEventHotKey) carbon::UnregisterEventHotKey(box->carbonEventHotKey);
  box->hotKey.reset();
}

std::map<uint32_t, std::shared_ptr<Box>>::iterator findBox(const UUID& identifier) {
  auto& boxes = registry().boxesByID;
  for (auto it = boxes.begin(); it != boxes.end(); ++it) {
    if (it->second->identifier == identifier) return it;
  }
  return boxes.end();
}

}  // namespace

void HotKeysController::addHotKey(const std::shared_ptr<HotKey>& hotKey) {
  if (!hotKey) return;
  if (!onMainThread()) {
    // Passed on as a weak pointer, so the posted task does not prolong the hot key's life.
    reconcile(hotKey, hotKey->identifier());
    return;
  }
  if (hasBoxForHotKey(*hotKey)) return;
  const uint32_t number = nextRegistrationNumber();
  auto box = std::make_shared<Box>(hotKey->identifier(), hotKey, number);
  // Stored before the platform is asked, so the number is taken whatever it answers.
  registry().boxesByID[number] = box;
  carbon::EventHotKeyRef reference;
  const auto& combo = hotKey->keyCombo();
  carbon::OSStatus status = carbon::RegisterEventHotKey(
      combo.carbonKeyCode, combo.carbonModifiers, {hotKeySignature(), number},
      carbon::GetEventDispatcherTarget(), 0, reference);
  // On refusal the box stays without a platform reference: eraseBox then has nothing to
  // unregister, and hasBoxForHotKey still answers true, so adding again does nothing until the box
  // is removed, for example by pausing.
  if (status == carbon::noErr && reference) {
    box->carbonEventHotKey = reference;
    ensureEventHandler();
  }
}

void HotKeysController::removeHotKey(HotKey& hotKey) {
  if (!onMainThread()) {
    reconcile(hotKey.weak_from_this(), hotKey.identifier());
    return;
  }
  removeBox(hotKey.identifier());
}

void HotKeysController::removeBox(const UUID& identifier) {
  if (!onMainThread()) {
    // Captured by value: the caller may be ~HotKey, whose identifier_ is gone by the time the task
    // runs.
    postToMain([identifier] { removeBox(identifier); });
    return;
  }
  auto it = findBox(identifier);
  if (it != registry().boxesByID.end()) eraseBox(it);
}

void HotKeysController::reconcile(const std::weak_ptr<HotKey>& hotKey, const UUID& identifier) {
  if (!onMainThread()) {
    postToMain([hotKey, identifier] { reconcile(hotKey, identifier); });
    return;
  }
  // The state is read when the task runs, not when it was posted. After a quick pause and unpause,
  // both tasks may find the hot key unpaused, and its existing box then stays as it is.
  if (auto live = hotKey.lock(); live && !live->isPaused()) {
    addHotKey(live);
  } else {
    removeBox(identifier);
  }
}

std::shared_ptr<HotKeysController::HotKeyBox> HotKeysController::boxForHotKey(
    const HotKey& hotKey) {
  auto it = findBox(hotKey.identifier());
  return it == registry().boxesByID.end() ? nullptr : it->second;
}

bool HotKeysController::hasBoxForHotKey(const HotKey& hotKey) {
  return boxForHotKey(hotKey) != nullptr;
}

void HotKeysController::ensureEventHandler() {
  auto& r = registry();
  // One handler serves the whole registry, so it is installed once, after an accepted
  // registration.
  if (r.registrationCount == 0 || r.installedHandler) return;
  const std::vector<carbon::EventTypeSpec> types{
      {carbon::kEventClassKeyboard, carbon::kEventHotKeyPressed},
      {carbon::kEventClassKeyboard, carbon::kEventHotKeyReleased},
  };
  carbon::InstallEventHandler(carbon::GetEventDispatcherTarget(), hotKeyEventCallback, types,
                              nullptr, r.installedHandler);
}

std::shared_ptr<HotKey> HotKeysController::hotKeyForID(uint32_t number) {
  auto& boxes = registry().boxesByID;
  auto it = boxes.find(number);
  if (it == boxes.end()) return nullptr;
  if (auto hotKey = it->second->hotKey.lock()) return hotKey;
  // Its hot key is gone and the posted removal has not run yet; withdrawing
  // the registration here keeps the combination from staying taken.
  eraseBox(it);
  return nullptr;
}

carbon::OSStatus HotKeysController::dispatchCarbonEvent(const carbon::EventRef& event) {
  if (!event) return carbon::eventNotHandledErr;
  carbon::EventHotKeyID hotKeyID;
  carbon::OSStatus status = carbon::GetEventParameter(event, carbon::kEventParamDirectObject,
                                                      carbon::typeEventHotKeyID, hotKeyID);
  if (status != carbon::noErr) return status;
  if (hotKeyID.signature != hotKeySignature()) return carbon::eventNotHandledErr;
  // Held for the whole call: the handler may drop the last other reference.
  std::shared_ptr<HotKey> hotKey = hotKeyForID(hotKeyID.id);
  if (!hotKey) return carbon::eventNotHandledErr;
  const uint32_t kind = carbon::GetEventKind(event);
  if (kind != carbon::kEventHotKeyPressed && kind != carbon::kEventHotKeyReleased) {
    return carbon::eventNotHandledErr;
  }
  // Pausing off the main thread sets the flag before the posted removal runs; events arriving in
  // between stop here.
  if (hotKey->isPaused()) return carbon::eventNotHandledErr;
  // A copy: the handler may replace itself while it runs.
  HotKey::Handler handler =
      kind == carbon::kEventHotKeyReleased ? hotKey->keyUpHandler() : hotKey->keyDownHandler();
  if (!handler) return carbon::eventNotHandledErr;
  handler();
  return carbon::noErr;
}

uint32_t HotKeysController::registrationCount() {
  // The last number handed out, not the number of boxes: removals leave it unchanged.
  return registry().registrationCount;
}

uint32_t HotKeysController::hotKeySignature() {
  static const uint32_t signature = fourCharCode("Twzk");
  return signature;
}

carbon::EventHandlerRef HotKeysController::installedHandler() {
  return registry().installedHandler;
}

size_t HotKeysController::boxCount() {
  return registry().boxesByID.size();
}

void HotKeysController::resetForTesting() {
  auto& r = registry();
  while (!r.boxesByID.empty()) eraseBox(r.boxesByID.begin());
  // Numbering restarts at 1, and the emptied handler reference lets ensureEventHandler install
  // again.
  r.registrationCount = 0;
  r.installedHandler = nullptr;
}

void HotKeysController::setRegistrationCountForTesting(uint32_t count) {
  registry().registrationCount = count;
}

carbon::OSStatus hotKeyEventCallback(carbon::EventHandlerCallRef, carbon::EventRef event, void*) {
  return HotKeysController::dispatchCarbonEvent(event);
}

uint32_t fourCharCode(std::string_view text) {
  uint32_t code = 0;
  // Shift and add: "Twzk" gives 0x54777A6B. Past four units the earliest are shifted out of the 32
  // bits, and a unit above 0xFF carries into the ones before it: "A" followed by U+0100 gives
  // 0x4200.
  auto add = [&](uint32_t unit) { code = (code << 8) + unit; };
  auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto length = static_cast<utf8proc_ssize_t>(text.size());
  for (utf8proc_ssize_t offset = 0; offset < length;) {
    utf8proc_int32_t codePoint;
    utf8proc_ssize_t used = utf8proc_iterate(bytes + offset, length - offset, &codePoint);
    if (used <= 0) {  // a malformed byte reads as the replacement character
      codePoint = 0xFFFD;
      used = 1;
    }
    offset += used;
    if (codePoint >= 0x10000) {
      // U+1F50A, for example, leaves 0xF50A after the subtraction and becomes the units 0xD83D and
      // 0xDD0A.
      add(0xD800 + ((uint32_t(codePoint) - 0x10000) >> 10));
      add(0xDC00 + ((uint32_t(codePoint) - 0x10000) & 0x3FF));
    } else {
      add(uint32_t(codePoint));
    }
  }
  return code;
}

}  // namespace HotKey
