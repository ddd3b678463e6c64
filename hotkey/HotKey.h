#pragma once
// A system-wide hot key: while it exists and is not paused, pressing its
// combination anywhere on the desktop runs its key-down handler and releasing
// it runs its key-up handler, on the main thread. Creating one registers it
// at once; pausing withdraws the registration and unpausing makes a new one;
// dropping the last reference withdraws it for good. A combination the
// platform refuses is not reported: such a hot key simply never fires.
//
// Holders share one instance (the registry keeps only a weak reference).
// Create, pause, unpause and release it on the main thread; from another
// thread the registration work is posted to the main queue. The handlers may
// be read and replaced from any thread; a handler may replace itself or
// release its own hot key while it runs.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "hotkey/Key.h"
#include "hotkey/KeyCombo.h"
#include "hotkey/UUID.h"

namespace HotKey {

class HotKey : public std::enable_shared_from_this<HotKey> {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  using Handler = std::function<void()>;

  static std::shared_ptr<HotKey> make(KeyCombo combo, Handler onKeyDown = nullptr,
                                      Handler onKeyUp = nullptr);
  static std::shared_ptr<HotKey> make(uint32_t carbonKeyCode, uint32_t carbonModifiers,
                                      Handler onKeyDown = nullptr, Handler onKeyUp = nullptr);
  static std::shared_ptr<HotKey> make(Key key, uint64_t modifierFlags, Handler onKeyDown = nullptr,
                                      Handler onKeyUp = nullptr);

  HotKey(Passkey, KeyCombo combo);
  ~HotKey();
  HotKey(const HotKey&) = delete;
  HotKey& operator=(const HotKey&) = delete;

  const UUID& identifier() const { return identifier_; }
  const KeyCombo& keyCombo() const { return keyCombo_; }

  // Copies of the current handlers; a handler set later serves the next event.
  Handler keyDownHandler() const;
  void setKeyDownHandler(Handler handler);
  Handler keyUpHandler() const;
  void setKeyUpHandler(Handler handler);

  bool isPaused() const { return isPaused_.load(); }
  // true: unregister now; false: register now (nothing when registered already).
  void setIsPaused(bool paused);

 private:
  const UUID identifier_;
  const KeyCombo keyCombo_;
  mutable std::mutex handlersMutex_;
  Handler keyDownHandler_;
  Handler keyUpHandler_;
  std::atomic<bool> isPaused_{false};
};

}  // namespace HotKey
