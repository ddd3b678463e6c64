/*
 * Ties a hot key's lifetime and pause state to the registry in HotKeysController. The make
 * overloads funnel into the KeyCombo one, which fills in the handlers and then registers; pausing,
 * unpausing and destruction call the controller again. The handlers sit behind a mutex, apart from
 * the registration work.
 */
#include "hotkey/HotKey.h"

#include "hotkey/HotKeysController.h"

namespace HotKey {

std::shared_ptr<HotKey> HotKey::make(KeyCombo combo, Handler onKeyDown, Handler onKeyUp) {
  auto hotKey = std::make_shared<HotKey>(Passkey{}, combo);
  // No lock is needed yet: others can reach the object only from addHotKey on, so both handlers
  // must be in place first.
  hotKey->keyDownHandler_ = std::move(onKeyDown);
  hotKey->keyUpHandler_ = std::move(onKeyUp);
  HotKeysController::addHotKey(hotKey);
  return hotKey;
}

std::shared_ptr<HotKey> HotKey::make(uint32_t carbonKeyCode, uint32_t carbonModifiers,
                                     Handler onKeyDown, Handler onKeyUp) {
  return make(KeyCombo(carbonKeyCode, carbonModifiers), std::move(onKeyDown), std::move(onKeyUp));
}

std::shared_ptr<HotKey> HotKey::make(Key key, uint64_t modifierFlags, Handler onKeyDown,
                                     Handler onKeyUp) {
  return make(KeyCombo(key, modifierFlags), std::move(onKeyDown), std::move(onKeyUp));
}

HotKey::HotKey(Passkey, KeyCombo combo) : identifier_(UUID::random()), keyCombo_(combo) {}

HotKey::~HotKey() {
  // Goes by identifier because weak references to this object have already expired.
  HotKeysController::removeBox(identifier_);
}

HotKey::Handler HotKey::keyDownHandler() const {
  std::lock_guard lock(handlersMutex_);
  return keyDownHandler_;
}

void HotKey::setKeyDownHandler(Handler handler) {
  std::lock_guard lock(handlersMutex_);
  // The old handler dies after the lock is released: it may own the last
  // reference to something whose destruction calls back into us.
  std::swap(keyDownHandler_, handler);
}

HotKey::Handler HotKey::keyUpHandler() const {
  std::lock_guard lock(handlersMutex_);
  return keyUpHandler_;
}

void HotKey::setKeyUpHandler(Handler handler) {
  std::lock_guard lock(handlersMutex_);
  std::swap(keyUpHandler_, handler);
}

void HotKey::setIsPaused(bool paused) {
  // Stored first: off the main thread, the posted reconcile reads this flag to choose between
  // adding and removing.
  isPaused_.store(paused);
  if (paused) {
    HotKeysController::removeHotKey(*this);
  } else {
    HotKeysController::addHotKey(shared_from_this());
  }
}

}  // namespace HotKey
