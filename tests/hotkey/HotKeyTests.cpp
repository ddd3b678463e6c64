/*
 * Tests hot keys and their controller together on top of the simulated Carbon layer. Making or
 * unpausing a hot key gives it a box with a new number and tries to register the combination; an
 * event carrying the signature and that number leads back through the box to the handler. Pausing
 * or releasing the hot key undoes this, at once on the main thread and by way of the main queue
 * from another thread. Each test starts with a reset controller, and many checks rely on the first
 * number being 1.
 */
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "hotkey/HotKey.h"
#include "hotkey/HotKeysController.h"
#include "hotkey/ModifierFlags.h"
#include "platform/carbon/CallLog.h"
#include "platform/carbon/EventManager.h"
#include "platform/carbon/Keyboard.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Threads.h"

namespace carbon = platform::carbon;
using carbon::Call;
using carbon::CallLog;
using carbon::EventManager;
using carbon::Keyboard;
using HotKey::HotKeysController;
using HotKey::Key;
using HotKey::KeyCombo;
using HotKey::ModifierFlags;
using HotKeyPtr = std::shared_ptr<HotKey::HotKey>;

namespace {

// Packed without fourCharCode, so the signature test compares independent results. The first
// character takes the highest byte: 0x54, 0x77, 0x7A, 0x6B give 0x54777A6B.
const uint32_t kSignature = ('T' << 24) | ('w' << 16) | ('z' << 8) | 'k';
// A combination holds Carbon modifiers, here 0x100 for command plus 0x200 for shift, while the
// simulated keyboard takes event flags. kCmdShift has to name the same keys, or presses would miss
// the registration.
const KeyCombo kCmdShiftK(40, 0x300);
const uint64_t kCmdShift = ModifierFlags::command | ModifierFlags::shift;

// A fresh desktop and registry for each test, with counters for the handlers.
class HotKeys : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }

  // Work posted by other threads runs first, while the controller still has the boxes it concerns.
  // Left in the queue, it would run in the middle of the next test.
  static void reset() {
    platform::dispatch::drainMainQueue();
    HotKeysController::resetForTesting();
    EventManager::resetForTesting();
  }

  // The caller must keep the result, since dropping the last reference withdraws the registration.
  HotKeyPtr counting(KeyCombo combo) {
    return HotKey::HotKey::make(
        combo, [this] { ++downs; }, [this] { ++ups; });
  }

  // Answers 0 when there is no box. That cannot be mistaken for a real number, because the count
  // skips 0 when it goes round.
  static uint32_t numberOf(const HotKeyPtr& hotKey) {
    auto box = HotKeysController::boxForHotKey(*hotKey);
    return box ? box->carbonHotKeyID : 0;
  }

  // Goes past the keyboard and the main queue: the handler runs before this returns, on the
  // calling thread. The controller's handler is installed only once some registration has
  // succeeded, so a test needs an active hot key first.
  static carbon::OSStatus send(uint32_t kind, carbon::EventHotKeyID id) {
    return carbon::SendEventToEventTarget(carbon::makeHotKeyEvent(kind, id),
                                          carbon::GetEventDispatcherTarget());
  }

  static std::vector<carbon::OSStatus> deliveredStatuses() {
    std::vector<carbon::OSStatus> statuses;
    for (const auto& d : Keyboard::hotKeyDeliveries()) statuses.push_back(d.status);
    return statuses;
  }

  int downs = 0;
  int ups = 0;
};

TEST_F(HotKeys, SignatureIsTheFourCharacterCode) {
  EXPECT_EQ(HotKeysController::hotKeySignature(), kSignature);
  EXPECT_EQ(HotKey::fourCharCode("Twzk"), kSignature);
  EXPECT_EQ(HotKey::fourCharCode(""), 0u);
  // Shorter strings fill the low bytes: 0x61 moved up by 8 bits, plus 0x62.
  EXPECT_EQ(HotKey::fourCharCode("ab"), 0x6162u);
  EXPECT_EQ(HotKey::fourCharCode("\u00E9"), 0xE9u);  // one UTF-16 unit
  // A character beyond the basic plane counts as its two surrogate units.
  EXPECT_EQ(HotKey::fourCharCode("\U0001F600"), (0xD83Du << 8) + 0xDE00u);
}

TEST_F(HotKeys, CreationRegistersUnderTheNextNumber) {
  auto hotKey = counting(kCmdShiftK);
  EXPECT_FALSE(hotKey->isPaused());
  EXPECT_EQ(hotKey->keyCombo(), kCmdShiftK);
  EXPECT_EQ(numberOf(hotKey), 1u);
  EXPECT_EQ(EventManager::registrations(),
            (std::vector<carbon::Registration>{{40, 0x300, {kSignature, 1}}}));
  EXPECT_TRUE(HotKeysController::boxForHotKey(*hotKey)->carbonEventHotKey);

  auto byCode = HotKey::HotKey::make(1, 0x100);
  auto byKey = HotKey::HotKey::make(Key::s, ModifierFlags::control | ModifierFlags::capsLock);
  EXPECT_EQ(byCode->keyCombo(), KeyCombo(1, 0x100));
  // Caps lock has no place in the combination; only control, 0x1000, is left.
  EXPECT_EQ(byKey->keyCombo(), KeyCombo(1, 0x1000));
  EXPECT_EQ(numberOf(byKey), 3u);
  EXPECT_NE(byCode->identifier(), byKey->identifier());
}

TEST_F(HotKeys, NumbersAreNeverReused) {
  auto hotKey = counting(kCmdShiftK);
  // Pausing drops the box and its number, and unpausing takes the next one: 1 becomes 2, then 3,
  // then 4.
  for (uint32_t expected : {2u, 3u, 4u}) {
    hotKey->setIsPaused(true);
    EXPECT_EQ(HotKeysController::boxForHotKey(*hotKey), nullptr);
    hotKey->setIsPaused(false);
    EXPECT_EQ(numberOf(hotKey), expected);
  }
  auto other = counting({2, 0});
  other.reset();
  // `other` had number 5 and gave it up, yet the next is 6. The temporary lives to the end of the
  // full expression, so its box is still there when numberOf reads it.
  EXPECT_EQ(numberOf(counting({3, 0})), 6u);
}

TEST_F(HotKeys, UnpausingAnActiveHotKeyChangesNothing) {
  auto hotKey = counting(kCmdShiftK);
  // Drops the calls made at creation, so an empty log below means that unpausing made none.
  CallLog::clear();
  hotKey->setIsPaused(false);
  EXPECT_EQ(HotKeysController::registrationCount(), 1u);
  EXPECT_EQ(numberOf(hotKey), 1u);
  EXPECT_TRUE(CallLog::calls().empty());
}

TEST_F(HotKeys, PausingOrReleasingAPausedHotKeyCallsNoPlatformFunction) {
  auto hotKey = counting(kCmdShiftK);
  hotKey->setIsPaused(true);
  EXPECT_EQ(CallLog::count(Call::unregisterEventHotKey), 1u);
  EXPECT_TRUE(EventManager::registrations().empty());
  CallLog::clear();
  hotKey->setIsPaused(true);
  // Pausing has already removed the box, so the destructor finds nothing to unregister.
  hotKey.reset();
  EXPECT_TRUE(CallLog::calls().empty());
}

TEST_F(HotKeys, ReleasingTheLastReferenceWithdrawsTheRegistration) {
  auto hotKey = counting(kCmdShiftK);
  auto holder = hotKey;  // a second holder keeps it alive
  hotKey.reset();
  EXPECT_EQ(EventManager::registrations().size(), 1u);
  holder.reset();
  EXPECT_TRUE(EventManager::registrations().empty());
  EXPECT_EQ(HotKeysController::boxCount(), 0u);
  EXPECT_EQ(CallLog::count(Call::unregisterEventHotKey), 1u);
}

TEST_F(HotKeys, HandlerIsInstalledAfterTheFirstSuccessfulRegistrationOnly) {
  EventManager::claimForOtherApplication(40, 0x300);
  auto refused = counting(kCmdShiftK);
  EXPECT_EQ(CallLog::count(Call::installEventHandler), 0u);
  // A refusal installs nothing. The handler waits for a success, and later successes share it.
  EXPECT_EQ(HotKeysController::installedHandler(), nullptr);

  auto first = counting({1, 0x100});
  auto second = counting({2, 0x100});
  EXPECT_EQ(CallLog::count(Call::installEventHandler), 1u);
  EXPECT_NE(HotKeysController::installedHandler(), nullptr);
  EXPECT_EQ(EventManager::handlerCount(carbon::GetEventDispatcherTarget()), 1u);
}

TEST_F(HotKeys, ARefusedRegistrationKeepsItsBoxAndIsRetriedOnUnpause) {
  EventManager::claimForOtherApplication(40, 0x300);
  auto hotKey = counting(kCmdShiftK);
  auto box = HotKeysController::boxForHotKey(*hotKey);
  ASSERT_NE(box, nullptr);
  // The null reference is what marks a box as refused. The hot key itself is kept, with its
  // number, and is not paused.
  EXPECT_EQ(box->carbonEventHotKey, nullptr);
  EXPECT_EQ(CallLog::calls().back().status, carbon::eventHotKeyExistsErr);

  Keyboard::type(40, kCmdShift);
  platform::dispatch::drainMainQueue();
  EXPECT_EQ(downs, 0);

  CallLog::clear();
  hotKey->setIsPaused(true);
  // There is no reference to give back, so pausing only drops the box.
  EXPECT_EQ(CallLog::count(Call::unregisterEventHotKey), 0u);
  EXPECT_EQ(HotKeysController::boxCount(), 0u);

  EventManager::releaseOtherApplicationClaim(40, 0x300);
  // A refused hot key is not registered by itself when the combination becomes free; it takes a
  // pause and an unpause, which also gives it a new number.
  hotKey->setIsPaused(false);
  EXPECT_EQ(numberOf(hotKey), 2u);
  Keyboard::type(40, kCmdShift);
  platform::dispatch::drainMainQueue();
  EXPECT_EQ(downs, 1);
}

TEST_F(HotKeys, AReferencelessSuccessCountsAsRefused) {
  // The injected noErr is returned without a registration being made. The controller therefore has
  // to look at the reference as well as the status before it installs its handler.
  CallLog::inject(Call::registerEventHotKey, carbon::noErr);
  auto hotKey = counting(kCmdShiftK);
  EXPECT_EQ(HotKeysController::boxForHotKey(*hotKey)->carbonEventHotKey, nullptr);
  EXPECT_EQ(HotKeysController::installedHandler(), nullptr);
}

TEST_F(HotKeys, EqualCombinationsAreTwoRegistrationsTheSecondRefused) {
  auto first = counting(kCmdShiftK);
  auto second = counting(kCmdShiftK);
  EXPECT_EQ(numberOf(first), 1u);
  // The second hot key uses up a number and has a box although the platform refused it, so the
  // press below is delivered under number 1.
  EXPECT_EQ(numberOf(second), 2u);
  EXPECT_EQ(HotKeysController::boxForHotKey(*second)->carbonEventHotKey, nullptr);
  Keyboard::press(40, kCmdShift);
  platform::dispatch::drainMainQueue();
  EXPECT_EQ(Keyboard::hotKeyDeliveries().at(0).hotKeyID.id, 1u);
}

TEST_F(HotKeys, KeyboardRunsTheHandlersOnTheMainThread) {
  bool onMain = false;
  auto hotKey = HotKey::HotKey::make(
      kCmdShiftK, [&] { onMain = platform::dispatch::isMainThread(); }, [this] { ++ups; });
  std::thread([] { Keyboard::press(40, kCmdShift | ModifierFlags::capsLock); }).join();
  // The press is complete but its event is still queued, so the handler cannot have run on the
  // typing thread.
  EXPECT_FALSE(onMain);
  platform::dispatch::drainMainQueue();
  EXPECT_TRUE(onMain);
  Keyboard::release(40, kCmdShift);
  platform::dispatch::drainMainQueue();
  EXPECT_EQ(ups, 1);
  EXPECT_EQ(deliveredStatuses(), (std::vector<carbon::OSStatus>{0, 0}));
}

TEST_F(HotKeys, PausedHotKeysLetTheKeyThroughToTheApplication) {
  auto hotKey = counting(kCmdShiftK);
  hotKey->setIsPaused(true);
  std::vector<carbon::KeyEvent> seen;
  Keyboard::addUnhandledKeyEventHandler([&](const carbon::KeyEvent& e) { seen.push_back(e); });
  Keyboard::type(40, kCmdShift);
  platform::dispatch::drainMainQueue();
  EXPECT_EQ(downs + ups, 0);
  // The press and the release both reach the application, since pausing withdrew the registration.
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(HotKeys, AMissingKeyUpHandlerLeavesTheReleaseUnhandled) {
  auto hotKey = HotKey::HotKey::make(kCmdShiftK, [this] { ++downs; });
  Keyboard::type(40, kCmdShift);
  platform::dispatch::drainMainQueue();
  EXPECT_EQ(downs, 1);
  // The press is taken, but with no key-up handler the controller declines the release, and other
  // handlers on the target could still be asked.
  EXPECT_EQ(deliveredStatuses(), (std::vector<carbon::OSStatus>{0, carbon::eventNotHandledErr}));
}

TEST_F(HotKeys, DispatchChecksInOrder) {
  auto hotKey = counting(kCmdShiftK);
  const carbon::EventHotKeyID ours{kSignature, 1};
  // With no values this gives an event without a parameter; otherwise the values are the
  // parameter's type and content.
  auto withParameter = [](uint32_t kind, auto... value) {
    auto event = std::make_shared<carbon::Event>(carbon::kEventClassKeyboard, kind);
    if constexpr (sizeof...(value) > 0)
      event->setParameter(carbon::kEventParamDirectObject, value...);
    return carbon::EventRef(event);
  };
  struct Case {
    const char* what;
    carbon::EventRef event;
    carbon::OSStatus status;
  };
  // The rows follow the checks: each event passes those before it and fails at the next, from the
  // event itself through its parameter, signature and number to its kind. A null event is answered
  // before the read, as GetEventParameter would give paramErr for it.
  const Case cases[] = {
      {"no event", nullptr, carbon::eventNotHandledErr},
      {"no parameter", withParameter(5), carbon::eventParameterNotFoundErr},
      {"parameter of another type", withParameter(5, carbon::typeUInt32, uint32_t(1)),
       carbon::errAECoercionFail},
      {"foreign signature", carbon::makeHotKeyEvent(5, {carbon::fourCC("Othr"), 1}),
       carbon::eventNotHandledErr},
      {"unknown number", carbon::makeHotKeyEvent(5, {kSignature, 99}), carbon::eventNotHandledErr},
      {"another kind", carbon::makeHotKeyEvent(7, ours), carbon::eventNotHandledErr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HotKeysController::dispatchCarbonEvent(c.event), c.status) << c.what;
  }
  EXPECT_EQ(downs + ups, 0);

  // A failed parameter read answers its own status.
  CallLog::inject(Call::getEventParameter, carbon::paramErr);
  EXPECT_EQ(HotKeysController::dispatchCarbonEvent(carbon::makeHotKeyEvent(5, ours)),
            carbon::paramErr);

  // The injected failure is used up by one read, so the event that just failed now gets through.
  EXPECT_EQ(send(carbon::kEventHotKeyPressed, ours), carbon::noErr);
  EXPECT_EQ(send(carbon::kEventHotKeyReleased, ours), carbon::noErr);
  EXPECT_EQ(downs, 1);
  EXPECT_EQ(ups, 1);
}

TEST_F(HotKeys, APausedHotKeyWhoseBoxIsStillThereIsNotRun) {
  auto hotKey = counting(kCmdShiftK);
  // Paused from another thread: the flag is set at once, the box goes on the main queue.
  std::thread([&] { hotKey->setIsPaused(true); }).join();
  EXPECT_EQ(HotKeysController::boxCount(), 1u);
  // The event still finds the box, so only the hot key's own paused flag keeps the handler from
  // running.
  EXPECT_EQ(send(carbon::kEventHotKeyPressed, {kSignature, 1}), carbon::eventNotHandledErr);
  EXPECT_EQ(downs, 0);
  platform::dispatch::drainMainQueue();
  EXPECT_EQ(HotKeysController::boxCount(), 0u);
  EXPECT_TRUE(EventManager::registrations().empty());

  std::thread([&] { hotKey->setIsPaused(false); }).join();
  // Registering is posted to the main queue as well, so there is no number to read before this.
  platform::dispatch::drainMainQueue();
  EXPECT_EQ(numberOf(hotKey), 2u);
}

TEST_F(HotKeys, PauseAndUnpauseFromAnotherThreadEndInTheLastState) {
  auto hotKey = counting(kCmdShiftK);
  std::thread([&] {
    hotKey->setIsPaused(true);
    hotKey->setIsPaused(false);
  }).join();
  hotKey->setIsPaused(true);  // on the main thread before the posted work runs
  // Posted work has to go by the state it finds when it runs. If it carried the state from when it
  // was posted, the unpause would register the hot key again after this last pause.
  platform::dispatch::drainMainQueue();
  EXPECT_EQ(HotKeysController::boxCount(), 0u);
  EXPECT_TRUE(EventManager::registrations().empty());
}

TEST_F(HotKeys, AHotKeyReleasedOnAnotherThreadIsUnregisteredOnTheMainQueue) {
  auto hotKey = counting(kCmdShiftK);
  // Moving the pointer into the closure makes the other thread hold the last reference, so the hot
  // key is destroyed there.
  std::thread([moved = std::move(hotKey)]() mutable { moved.reset(); }).join();
  EXPECT_EQ(HotKeysController::boxCount(), 1u);
  platform::dispatch::drainMainQueue();
  EXPECT_EQ(HotKeysController::boxCount(), 0u);
  EXPECT_TRUE(EventManager::registrations().empty());
  EXPECT_EQ(CallLog::count(Call::unregisterEventHotKey), 1u);
}

TEST_F(HotKeys, AnEventForAHotKeyGoneElsewhereWithdrawsItsRegistration) {
  auto hotKey = counting(kCmdShiftK);
  std::thread([moved = std::move(hotKey)]() mutable { moved.reset(); }).join();
  // The box is still there but its hot key is gone. Dispatch declines the event and cleans up at
  // once, without waiting for the queue.
  EXPECT_EQ(send(carbon::kEventHotKeyPressed, {kSignature, 1}), carbon::eventNotHandledErr);
  EXPECT_EQ(HotKeysController::boxCount(), 0u);
  EXPECT_TRUE(EventManager::registrations().empty());
  platform::dispatch::drainMainQueue();
  // The posted cleanup finds the box already gone and must not unregister a second time.
  EXPECT_EQ(CallLog::count(Call::unregisterEventHotKey), 1u);
}

TEST_F(HotKeys, AHandlerMayReleaseItsOwnHotKey) {
  HotKeyPtr hotKey;
  hotKey = HotKey::HotKey::make(kCmdShiftK, [&] {
    // This destroys the hot key that owns the running handler. The controller has to keep the
    // handler alive until it returns, or the next line would read a freed capture.
    hotKey.reset();
    ++downs;  // reads a capture after the hot key is gone
  });
  EXPECT_EQ(send(carbon::kEventHotKeyPressed, {kSignature, 1}), carbon::noErr);
  EXPECT_EQ(downs, 1);
  EXPECT_TRUE(EventManager::registrations().empty());
  EXPECT_EQ(HotKeysController::boxCount(), 0u);
}

TEST_F(HotKeys, AHandlerMayReplaceItself) {
  auto hotKey = HotKey::HotKey::make(kCmdShiftK);
  std::vector<std::string> ran;
  // A raw pointer is captured because a shared one would make the hot key own itself through its
  // handler, and it would never be released.
  hotKey->setKeyDownHandler([&, raw = hotKey.get()] {
    ran.push_back("first");
    // The replacement must not destroy the closure that is running. It takes effect from the next
    // event, so the first event records two entries and the second event one.
    raw->setKeyDownHandler([&] { ran.push_back("second"); });
    ran.push_back("first, after replacing");
  });
  send(carbon::kEventHotKeyPressed, {kSignature, 1});
  send(carbon::kEventHotKeyPressed, {kSignature, 1});
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "first, after replacing", "second"}));
}

TEST_F(HotKeys, TheCountGoesRoundWithoutReusingANumberInUse) {
  auto one = counting({1, 0});
  auto two = counting({2, 0});
  // The next number is the largest, 4294967295. After it the count goes round, passes over 0,
  // finds 1 and 2 in use, and gives 3.
  HotKeysController::setRegistrationCountForTesting(std::numeric_limits<uint32_t>::max() - 1);
  auto last = counting({3, 0});
  auto wrapped = counting({4, 0});
  EXPECT_EQ(numberOf(last), std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(numberOf(wrapped), 3u);
  EXPECT_EQ(numberOf(one), 1u);
  send(carbon::kEventHotKeyPressed, {kSignature, 3});
  // All four hot keys share this counter, so 1 means that number 3 led to a single handler.
  EXPECT_EQ(downs, 1);
}

}  // namespace
