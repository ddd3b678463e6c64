#pragma once
// The process-wide registry of hot keys: one box per registered hot key,
// stored under its registration number, and the single Carbon event handler
// that turns hot-key events into handler calls. Never instantiated; its state
// lasts for the whole run.
//
// Main thread only. addHotKey and removeHotKey called from another thread
// post their work to the main queue instead.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "hotkey/UUID.h"
#include "platform/carbon/EventManager.h"

namespace HotKey {

class HotKey;

class HotKeysController {
 public:
  // The registry's record of one registration.
  class HotKeyBox {
   public:
    HotKeyBox(UUID identifier, std::weak_ptr<HotKey> hotKey, uint32_t carbonHotKeyID)
        : identifier(identifier), hotKey(std::move(hotKey)), carbonHotKeyID(carbonHotKeyID) {}

    const UUID identifier;
    std::weak_ptr<HotKey> hotKey;
    const uint32_t carbonHotKeyID;
    // Set once the platform accepted the registration.
    platform::carbon::EventHotKeyRef carbonEventHotKey;
  };

  // Registers `hotKey` under a new number unless it has a box already.
  static void addHotKey(const std::shared_ptr<HotKey>& hotKey);
  // Withdraws `hotKey`'s registration and drops its box, if it has one.
  static void removeHotKey(HotKey& hotKey);
  // Brings the registry in line with a hot key whose pause state was changed
  // off the main thread: registered when alive and unpaused, else removed.
  static void reconcile(const std::weak_ptr<HotKey>& hotKey, const UUID& identifier);

  static std::shared_ptr<HotKeyBox> boxForHotKey(const HotKey& hotKey);
  static bool hasBoxForHotKey(const HotKey& hotKey);
  static void ensureEventHandler();
  // The live hot key registered under `number`; a box whose hot key is gone is dropped.
  static std::shared_ptr<HotKey> hotKeyForID(uint32_t number);
  // Runs the handler an event asks for. noErr once a handler ran;
  // eventNotHandledErr for no event, a foreign signature, an unknown number,
  // another kind, a paused hot key or a missing handler; a failed parameter
  // read answers its own status.
  static platform::carbon::OSStatus dispatchCarbonEvent(const platform::carbon::EventRef& event);

  // For inspection.
  static uint32_t registrationCount();
  static uint32_t hotKeySignature();
  static platform::carbon::EventHandlerRef installedHandler();
  static size_t boxCount();

  // Withdraws every registration and starts afresh: no boxes, count 0, no handler.
  static void resetForTesting();
  static void setRegistrationCountForTesting(uint32_t count);

 private:
  friend class HotKey;
  static void removeBox(const UUID& identifier);
};

// The event handler installed on the dispatcher target.
platform::carbon::OSStatus hotKeyEventCallback(platform::carbon::EventHandlerCallRef callRef,
                                               platform::carbon::EventRef event, void* userData);

// Packs the UTF-16 code units of `text`, first in the most significant byte.
uint32_t fourCharCode(std::string_view text);

}  // namespace HotKey
