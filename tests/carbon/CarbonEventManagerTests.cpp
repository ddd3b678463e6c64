/*
 * Exercises the simulated Carbon layer from both ends: direct calls to its functions, and key
 * presses that it turns into hot key events. A press that matches a registration is sent to the
 * handlers on the dispatcher target; one that matches nothing goes to the unhandled-key handlers,
 * and one claimed by another application goes to neither. Key deliveries wait on the main queue,
 * so tests drain it before they look at results. CallLog records each platform call and can make
 * one fail with a chosen status.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/carbon/CallLog.h"
#include "platform/carbon/EventManager.h"
#include "platform/carbon/Keyboard.h"
#include "platform/carbon/Modifiers.h"
#include "platform/carbon/SymbolicHotKeys.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Threads.h"

using namespace platform::carbon;

namespace {

const EventHotKeyID kID{fourCC("Test"), 7};
const std::vector<EventTypeSpec> kHotKeyTypes{{kEventClassKeyboard, kEventHotKeyPressed},
                                              {kEventClassKeyboard, kEventHotKeyReleased}};

class Carbon : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // Handlers installed by the tests capture the fixture, so deliveries still queued have to run
  // out while it exists and before the event manager is cleared.
  static void reset() {
    platform::dispatch::drainMainQueue();
    EventManager::resetForTesting();
  }

  // Installs a handler on the dispatcher that records what it saw and answers `answer`.
  void install(std::string name, OSStatus answer, std::vector<EventTypeSpec> types = kHotKeyTypes) {
    EventHandlerRef ref;
    ASSERT_EQ(InstallEventHandler(
                  GetEventDispatcherTarget(),
                  [this, name, answer](EventHandlerCallRef, EventRef event, void*) {
                    EventHotKeyID id;
                    GetEventParameter(event, kEventParamDirectObject, typeEventHotKeyID, id);
                    seen.push_back(name + ":" + std::to_string(GetEventKind(event)) + ":" +
                                   std::to_string(id.id) +
                                   (platform::dispatch::isMainThread() ? "" : " off main"));
                    return answer;
                  },
                  types, nullptr, ref),
              noErr);
  }

  std::vector<std::string> seen;
};

TEST_F(Carbon, RegistrationRefusesTakenCombinationsAndUnknownTargets) {
  EventHotKeyRef ref;
  EXPECT_EQ(RegisterEventHotKey(40, cmdKey, kID, GetEventDispatcherTarget(), 0, ref), noErr);
  ASSERT_NE(ref, nullptr);

  EventHotKeyRef again;
  // The key and modifiers decide the clash, not the ID: number 8 is refused just as 7 would be.
  EXPECT_EQ(
      RegisterEventHotKey(40, cmdKey, {kID.signature, 8}, GetEventDispatcherTarget(), 0, again),
      eventHotKeyExistsErr);
  EXPECT_EQ(again, nullptr);
  // Key 41 is still free here, so the null target alone causes the refusal.
  EXPECT_EQ(RegisterEventHotKey(41, cmdKey, kID, nullptr, 0, again), paramErr);

  EventManager::claimForOtherApplication(41, cmdKey);
  EXPECT_EQ(RegisterEventHotKey(41, cmdKey, kID, GetEventDispatcherTarget(), 0, again),
            eventHotKeyExistsErr);

  // Nobody holds key 42, so the status below can only be the injected one.
  CallLog::inject(Call::registerEventHotKey, eventHotKeyInvalidErr);
  EXPECT_EQ(RegisterEventHotKey(42, cmdKey, kID, GetEventDispatcherTarget(), 0, again),
            eventHotKeyInvalidErr);
  EXPECT_EQ(again, nullptr);

  EXPECT_EQ(EventManager::registrations(), (std::vector<Registration>{{40, cmdKey, kID}}));
  EXPECT_EQ(UnregisterEventHotKey(ref), noErr);
  // The first call leaves `ref` as it was, and using it again is reported as an invalid hot key.
  EXPECT_EQ(UnregisterEventHotKey(ref), eventHotKeyInvalidErr);
  EXPECT_TRUE(EventManager::registrations().empty());
  // One success and four refusals: failed calls are logged too, including the injected failure.
  EXPECT_EQ(CallLog::count(Call::registerEventHotKey), 5u);
  EXPECT_EQ(CallLog::calls().back(),
            (CallRecord{Call::unregisterEventHotKey, eventHotKeyInvalidErr, 0, 0, {}}));
}

TEST_F(Carbon, HandlersAreAskedNewestFirstUntilOneTakesTheEvent) {
  install("old", noErr);
  install("new", eventNotHandledErr);
  // This is the newest handler and would take the event, but its types do not match, so it is
  // passed over. "new" is then asked first and declines, which lets the event go on to "old".
  install("mouse", noErr, {{fourCC("mous"), 5}});
  EXPECT_EQ(SendEventToEventTarget(makeHotKeyEvent(5, kID), GetEventDispatcherTarget()), noErr);
  EXPECT_EQ(seen, (std::vector<std::string>{"new:5:7", "old:5:7"}));

  seen.clear();
  // No handler listens for kind 9, so the sender gets the same status as when every handler
  // declines.
  EXPECT_EQ(SendEventToEventTarget(makeHotKeyEvent(9, kID), GetEventDispatcherTarget()),
            eventNotHandledErr);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(EventManager::handlerCount(GetEventDispatcherTarget()), 3u);
}

TEST_F(Carbon, EventParameters) {
  EventHotKeyID id;
  EXPECT_EQ(
      GetEventParameter(makeHotKeyEvent(6, kID), kEventParamDirectObject, typeEventHotKeyID, id),
      noErr);
  EXPECT_EQ(id, kID);

  // From here on each read fails for a different reason: no parameter stored, a stored value of
  // the wrong size, a wrong type asked for, and no event at all.
  auto event = std::make_shared<Event>(kEventClassKeyboard, 5);
  EXPECT_EQ(GetEventParameter(event, kEventParamDirectObject, typeEventHotKeyID, id),
            eventParameterNotFoundErr);
  event->setParameter(kEventParamDirectObject, typeEventHotKeyID, 7u);  // too small for an ID
  EXPECT_EQ(GetEventParameter(event, kEventParamDirectObject, typeEventHotKeyID, id),
            errAECoercionFail);
  EXPECT_EQ(GetEventParameter(makeHotKeyEvent(6, kID), kEventParamDirectObject, typeUInt32, id),
            errAECoercionFail);
  EXPECT_EQ(GetEventParameter(nullptr, kEventParamDirectObject, typeEventHotKeyID, id), paramErr);
  EXPECT_EQ(GetEventKind(event), 5u);
  EXPECT_EQ(GetEventClass(event), fourCC("keyb"));
}

TEST_F(Carbon, SymbolicHotKeysAreTheSettableTable) {
  std::optional<std::vector<SymbolicHotKey>> table;
  EXPECT_EQ(CopySymbolicHotKeys(table), noErr);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->front(), SymbolicHotKeys::entry(49, cmdKey, true));

  // Setting replaces the whole table; the default entries do not remain beside the new one.
  SymbolicHotKeys::set(std::vector<SymbolicHotKey>{SymbolicHotKeys::entry(1, 2, false)});
  EXPECT_EQ(CopySymbolicHotKeys(table), noErr);
  EXPECT_EQ(table, std::vector<SymbolicHotKey>{SymbolicHotKeys::entry(1, 2, false)});

  CallLog::inject(Call::copySymbolicHotKeys, paramErr);
  EXPECT_EQ(CopySymbolicHotKeys(table), paramErr);
  // A failed copy empties the result, so the entries of the earlier call cannot be taken for
  // current ones.
  EXPECT_FALSE(table);
}

class SimulatedKeyboard : public Carbon {
 protected:
  void SetUp() override {
    // The base reset runs first, so keys left in the queue are gone before recording starts.
    Carbon::SetUp();
    Keyboard::addUnhandledKeyEventHandler([this](const KeyEvent& e) {
      keys.push_back(e);
      keysOnMain = keysOnMain && platform::dispatch::isMainThread();
    });
  }
  std::vector<KeyEvent> keys;
  // One key off the main thread turns this false for good. It also stays true when no key arrives,
  // so it means something only beside a check of `keys`.
  bool keysOnMain = true;
};

TEST_F(SimulatedKeyboard, UnregisteredKeysReachTheApplicationOnTheMainThread) {
  std::thread([] {
    Keyboard::press(0, eventFlag::shift);
    Keyboard::press(0, eventFlag::shift);  // held: an auto-repeat
    Keyboard::release(0, eventFlag::shift);
  }).join();
  // The typing thread has finished, yet nothing has arrived: a press only queues its delivery.
  EXPECT_TRUE(keys.empty());
  platform::dispatch::drainMainQueue();
  // The last two fields are down and repeat. The second press comes without a release between, so
  // it is {true, true}.
  EXPECT_EQ(keys, (std::vector<KeyEvent>{{0, eventFlag::shift, true, false},
                                         {0, eventFlag::shift, true, true},
                                         {0, eventFlag::shift, false, false}}));
  EXPECT_TRUE(keysOnMain);
  EXPECT_FALSE(Keyboard::isDown(0));
}

TEST_F(SimulatedKeyboard, RegisteredCombinationsBecomeHotKeyEvents) {
  install("handler", noErr);
  EventHotKeyRef ref;
  RegisterEventHotKey(40, cmdKey | shiftKey, kID, GetEventDispatcherTarget(), 0, ref);
  // Caps lock is left out of the match, so these flags still count as command and shift.
  Keyboard::press(40, eventFlag::command | eventFlag::shift | eventFlag::capsLock);
  Keyboard::press(40, eventFlag::command | eventFlag::shift);  // hot keys do not repeat
  Keyboard::release(40, 0);                // the release follows the press, whatever the flags now
  Keyboard::type(40, eventFlag::command);  // another combination
  platform::dispatch::drainMainQueue();
  EXPECT_EQ(seen, (std::vector<std::string>{"handler:5:7", "handler:6:7"}));
  // Two deliveries for three key actions: the second press of the held key is swallowed, and does
  // not reach the application either.
  EXPECT_EQ(Keyboard::hotKeyDeliveries(),
            (std::vector<HotKeyDelivery>{{5, kID, noErr}, {6, kID, noErr}}));
  // Both come from the type call, whose command without shift matches no registration: one press
  // and one release.
  EXPECT_EQ(keys.size(), 2u);
}

TEST_F(SimulatedKeyboard, ARegistrationWithdrawnWhileHeldSendsNoRelease) {
  install("handler", noErr);
  EventHotKeyRef ref;
  RegisterEventHotKey(40, cmdKey, kID, GetEventDispatcherTarget(), 0, ref);
  Keyboard::press(40, eventFlag::command);
  UnregisterEventHotKey(ref);
  Keyboard::release(40, eventFlag::command);
  platform::dispatch::drainMainQueue();
  EXPECT_EQ(seen, (std::vector<std::string>{"handler:5:7"}));
  // The press went to the handler because the registration stood at that moment. The release finds
  // none and reaches the application as a plain key.
  EXPECT_EQ(keys, (std::vector<KeyEvent>{{40, eventFlag::command, false, false}}));
}

TEST_F(SimulatedKeyboard, KeysClaimedByAnotherApplicationGoThere) {
  EventManager::claimForOtherApplication(49, cmdKey);
  Keyboard::type(49, eventFlag::command);
  platform::dispatch::drainMainQueue();
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(Keyboard::hotKeyDeliveries().empty());
}

TEST_F(SimulatedKeyboard, RemovedHandlersHearNothing) {
  int other = 0;
  uint64_t token = Keyboard::addUnhandledKeyEventHandler([&](const KeyEvent&) { ++other; });
  Keyboard::press(1);
  // The press has to be delivered before the handler is removed, or `other` would stay at 0.
  platform::dispatch::drainMainQueue();
  Keyboard::removeUnhandledKeyEventHandler(token);
  Keyboard::release(1);
  platform::dispatch::drainMainQueue();
  EXPECT_EQ(other, 1);
  // The token removes one handler only; the fixture's own still hears both press and release.
  EXPECT_EQ(keys.size(), 2u);
}

}  // namespace
