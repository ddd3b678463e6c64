/*
 * Checks the simulated accessibility store from both sides: the owner, which builds the element
 * tree and installs handlers, and the client, which uses the accessibility calls and gets error
 * codes back. Tests change the tree through the store and then ask through the client calls, or
 * write as a client and look at what the owner kept. Failures can be injected for chosen calls,
 * and client calls are recorded together with the code they returned.
 */
#include <gmock/gmock.h>

#include <thread>

#include "tests/ax/AxTestSupport.h"

using namespace platform::ax;
using ::testing::ElementsAre;

namespace {

class AxStore : public axtest::AxFixture {
 protected:
  // The field sits two levels below the window, inside a group that is given no frame; the hit
  // test relies on that gap. Frames are x, y, width and height, so the field covers 100 to 180
  // across and 100 to 120 down.
  void SetUp() override {
    AxFixture::SetUp();
    app = s.addProcess(42);
    window = s.createElement(app, "AXWindow", {{"AXTitle", Value::text("Song - Tracks")}});
    s.setFrame(window, {0, 0, 800, 600});
    group = s.createElement(window, "AXGroup");
    field = s.createElement(group, "AXTextField", {{"AXValue", Value::text("0.0 dB")}});
    s.setFrame(field, {100, 100, 80, 20});
    menuBar = s.createElement(app, "AXMenuBar");
  }
  Element app, window, group, field, menuBar;
};

// Only the title was set as an attribute. Parent, children and the three geometry names are worked
// out from the tree and the frame, so they cannot disagree with either.
TEST_F(AxStore, StructuralAttributesFollowTheTree) {
  std::vector<std::string> names;
  ASSERT_EQ(copyAttributeNames(window, names), kAXErrorSuccess);
  EXPECT_THAT(names, ElementsAre("AXRole", "AXTitle", "AXParent", "AXChildren", "AXPosition",
                                 "AXSize", "AXFrame"));

  Value v;
  ASSERT_EQ(copyAttributeValue(app, "AXChildren", v), kAXErrorSuccess);
  EXPECT_EQ(v, Value::array({Value::element(window), Value::element(menuBar)}));
  // Windows are the application's children picked by role, so the menu bar is left out.
  ASSERT_EQ(copyAttributeValue(app, "AXWindows", v), kAXErrorSuccess);
  EXPECT_EQ(v, Value::array({Value::element(window)}));
  ASSERT_EQ(copyAttributeValue(window, "AXParent", v), kAXErrorSuccess);
  // A new handle for pid 42 equals the one addProcess returned: elements compare by what they
  // stand for, not by handle.
  EXPECT_EQ(v, Value::element(createApplication(42)));
  ASSERT_EQ(copyAttributeValue(field, "AXSize", v), kAXErrorSuccess);
  EXPECT_EQ(v, Value::size(80, 20));
  // The application is the root, and having no parent is reported as lacking the attribute, not as
  // an attribute without a value.
  EXPECT_EQ(copyAttributeValue(app, "AXParent", v), kAXErrorAttributeUnsupported);

  // Moving and inserting keep the order the owner asked for.
  Element second = s.createElement(app, "AXWindow", size_t{0});
  EXPECT_THAT(s.children(app), ElementsAre(second, window, menuBar));
  // Takes the field out of the group and puts it before the group, since index 0 is the front of
  // the new parent's list.
  ASSERT_TRUE(s.moveElement(field, window, 0));
  EXPECT_THAT(s.children(window), ElementsAre(field, group));
  // The group is a child of the window, so this move would turn the branch into a loop.
  EXPECT_FALSE(s.moveElement(window, group)) << "an element cannot move below itself";
}

// Handles outlive what they point to, so each client call must answer with a code when its element
// is gone. The loop tries both the group that was destroyed and the field that went with it.
TEST_F(AxStore, DestroyedElementsAndEndedProcessesAnswerInvalidToEverything) {
  ASSERT_TRUE(s.destroyElement(group));
  EXPECT_FALSE(s.isAlive(field)) << "the subtree goes with it";
  EXPECT_THAT(s.children(window), ElementsAre());

  Value v;
  std::vector<std::string> names;
  std::vector<Value> values;
  int64_t count;
  bool flag;
  std::string text;
  int32_t pid;
  Element found;
  for (const Element& dead : {group, field}) {
    EXPECT_EQ(copyAttributeNames(dead, names), kAXErrorInvalidUIElement);
    EXPECT_EQ(copyAttributeValue(dead, "AXRole", v), kAXErrorInvalidUIElement);
    EXPECT_EQ(copyAttributeValues(dead, "AXChildren", 0, 1, values), kAXErrorInvalidUIElement);
    EXPECT_EQ(getAttributeValueCount(dead, "AXChildren", count), kAXErrorInvalidUIElement);
    EXPECT_EQ(isAttributeSettable(dead, "AXValue", flag), kAXErrorInvalidUIElement);
    EXPECT_EQ(setAttributeValue(dead, "AXValue", Value::text("x")), kAXErrorInvalidUIElement);
    EXPECT_EQ(copyMultipleAttributeValues(dead, {"AXRole"}, 0, values), kAXErrorInvalidUIElement);
    EXPECT_EQ(copyParameterizedAttributeNames(dead, names), kAXErrorInvalidUIElement);
    EXPECT_EQ(copyParameterizedAttributeValue(dead, "AXP", Value::number(1), v),
              kAXErrorInvalidUIElement);
    EXPECT_EQ(copyActionNames(dead, names), kAXErrorInvalidUIElement);
    EXPECT_EQ(copyActionDescription(dead, "AXPress", text), kAXErrorInvalidUIElement);
    EXPECT_EQ(performAction(dead, "AXPress"), kAXErrorInvalidUIElement);
    EXPECT_EQ(getPid(dead, pid), kAXErrorInvalidUIElement);
    EXPECT_EQ(copyElementAtPosition(dead, 1, 1, found), kAXErrorInvalidUIElement);
    EXPECT_EQ(setMessagingTimeout(dead, 1), kAXErrorInvalidUIElement);
  }

  // The window was untouched until now; it becomes invalid only because its process ends.
  s.removeProcess(42);
  EXPECT_EQ(copyAttributeValue(window, "AXRole", v), kAXErrorInvalidUIElement);
  // Making a handle for a pid does not need a living process, so the error comes with the first
  // question. An empty handle is a different mistake and gets a different code.
  EXPECT_EQ(getPid(createApplication(42), pid), kAXErrorInvalidUIElement);
  EXPECT_EQ(getPid(Element(), pid), kAXErrorIllegalArgument);
}

TEST_F(AxStore, ReadsTellMissingFromEmptyAndSliceArrays) {
  // The attribute is known but holds nothing, which must be told apart from a name the element
  // does not have.
  s.setNoValue(field, "AXDescription");
  Value v;
  EXPECT_EQ(copyAttributeValue(field, "AXDescription", v), kAXErrorNoValue);
  EXPECT_EQ(copyAttributeValue(field, "AXNothing", v), kAXErrorAttributeUnsupported);

  for (int i = 0; i < 3; ++i) s.createElement(menuBar, "AXMenuBarItem");
  std::vector<Value> values;
  // Three items exist, and five are asked for from index 1: the range is cut at the end and gives
  // items 1 and 2. A negative start is refused instead of being moved to 0.
  ASSERT_EQ(copyAttributeValues(menuBar, "AXChildren", 1, 5, values), kAXErrorSuccess);
  EXPECT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0], Value::element(s.children(menuBar)[1]));
  EXPECT_EQ(copyAttributeValues(menuBar, "AXChildren", -1, 1, values), kAXErrorIllegalArgument);
  // Zero values of anything with a value is a question that can be answered.
  EXPECT_EQ(copyAttributeValues(field, "AXValue", 0, 0, values), kAXErrorSuccess);
  // One value is asked of something that is not an array. The attribute below has no value at all,
  // and that is reported even when zero values are asked for.
  EXPECT_EQ(copyAttributeValues(field, "AXValue", 0, 1, values), kAXErrorIllegalArgument);
  EXPECT_EQ(copyAttributeValues(field, "AXDescription", 0, 0, values), kAXErrorNoValue);

  int64_t count = -1;
  // The count starts at -1, so the 3 must have been written by the call.
  ASSERT_EQ(getAttributeValueCount(menuBar, "AXChildren", count), kAXErrorSuccess);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(getAttributeValueCount(field, "AXValue", count), kAXErrorIllegalArgument);
}

// A failing attribute does not fail the call: its error code is boxed and takes its place, so
// results line up with the names asked for. A stored null is a value and stays distinct from a
// boxed error.
TEST_F(AxStore, MultipleValuesCarryNullsAndErrorBoxesInOrder) {
  s.setAttribute(field, "AXHelp", Value::null());
  s.setNoValue(field, "AXDescription");
  std::vector<Value> values;
  ASSERT_EQ(copyMultipleAttributeValues(field, {"AXValue", "AXHelp", "AXDescription", "AXNope"}, 0,
                                        values),
            kAXErrorSuccess);
  EXPECT_THAT(values,
              ElementsAre(Value::text("0.0 dB"), Value::null(), Value::error(kAXErrorNoValue),
                          Value::error(kAXErrorAttributeUnsupported)));
  // With this option the first failing attribute ends the call, and its code is returned directly.
  EXPECT_EQ(copyMultipleAttributeValues(field, {"AXValue", "AXNope"},
                                        kAXCopyMultipleAttributeOptionStopOnError, values),
            kAXErrorAttributeUnsupported);

  // A failure tied to an attribute name becomes a box at that attribute's place. The next one
  // names no attribute and fails the whole call.
  s.injectFailure(Call::copyMultipleAttributeValues, kAXErrorCannotComplete, field, "AXValue");
  ASSERT_EQ(copyMultipleAttributeValues(field, {"AXRole", "AXValue"}, 0, values), kAXErrorSuccess);
  EXPECT_EQ(values[1], Value::error(kAXErrorCannotComplete));
  s.injectFailure(Call::copyMultipleAttributeValues, kAXErrorFailure, field);
  EXPECT_EQ(copyMultipleAttributeValues(field, {"AXRole"}, 0, values), kAXErrorFailure);
}

TEST_F(AxStore, WritesGoToTheOwnerWhoDecides) {
  // Starts true, so the false below shows that the call wrote its answer. An attribute is not
  // settable until the owner says so: asking still succeeds, but writing is refused.
  bool settable = true;
  EXPECT_EQ(isAttributeSettable(field, "AXValue", settable), kAXErrorSuccess);
  EXPECT_FALSE(settable);
  EXPECT_EQ(setAttributeValue(field, "AXValue", Value::text("1")), kAXErrorAttributeUnsupported);
  EXPECT_EQ(isAttributeSettable(field, "AXNope", settable), kAXErrorAttributeUnsupported);

  // Without a handler a settable attribute just takes the value.
  s.setSettable(field, "AXValue", true);
  ASSERT_EQ(setAttributeValue(field, "AXValue", Value::text("1.0 dB")), kAXErrorSuccess);
  EXPECT_EQ(s.textAttribute(field, "AXValue"), "1.0 dB");

  // A handler validates, changes its own model and may call back into the store.
  double gain = 0;
  // The handler calls the store again while a client's write is in progress, so the store cannot
  // hold a plain lock around it. The inner setAttribute is the owner's own write and does not run
  // the handler again. Writing "2.5" sets gain to 2.5 and stores "2.5 dB".
  s.setWriteHandler(field, "AXValue", [&](const Element& e, const std::string&, const Value& v) {
    const std::string* text = v.asText();
    if (!text) return kAXErrorIllegalArgument;
    gain = std::stod(*text);
    store().setAttribute(e, "AXValue", Value::text(*text + " dB"));
    return kAXErrorSuccess;
  });
  ASSERT_EQ(setAttributeValue(field, "AXValue", Value::text("2.5")), kAXErrorSuccess);
  EXPECT_EQ(gain, 2.5);
  EXPECT_EQ(s.textAttribute(field, "AXValue"), "2.5 dB");
  // A number is not text, so the handler refuses. Its code reaches the client as it is, and the
  // earlier value stays.
  EXPECT_EQ(setAttributeValue(field, "AXValue", Value::number(3)), kAXErrorIllegalArgument);
  EXPECT_EQ(s.textAttribute(field, "AXValue"), "2.5 dB");
}

TEST_F(AxStore, ActionsRunTheOwnersHandlerWhichMayChangeTheTree) {
  Element button = s.createElement(window, "AXButton");
  Element inspector;
  // The handler adds a sibling of the button while the button's action is running, so the store
  // has to allow changes to the tree in the middle of performAction().
  s.addAction(button, "AXPress", "press", [&](const Element&) {
    inspector =
        store().createElement(window, "AXGroup", {{"AXDescription", Value::text("Inspector")}});
    return kAXErrorSuccess;
  });
  std::vector<std::string> names;
  ASSERT_EQ(copyActionNames(button, names), kAXErrorSuccess);
  EXPECT_THAT(names, ElementsAre("AXPress"));
  std::string description;
  ASSERT_EQ(copyActionDescription(button, "AXPress", description), kAXErrorSuccess);
  EXPECT_EQ(description, "press");
  // Describing and performing an action the element lacks are both refused with the same code.
  EXPECT_EQ(copyActionDescription(button, "AXPick", description), kAXErrorActionUnsupported);
  EXPECT_EQ(performAction(button, "AXPick"), kAXErrorActionUnsupported);

  ASSERT_EQ(performAction(button, "AXPress"), kAXErrorSuccess);
  EXPECT_TRUE(s.isAlive(inspector));
  EXPECT_EQ(s.parent(inspector), window);
}

TEST_F(AxStore, ParameterizedAttributesAnswerThroughTheirHandler) {
  // The handler checks the parameter's type itself, as a value that is no range gives a null from
  // asRange(). Location 0 and length 3 of "0.0 dB" give "0.0".
  s.setParameterizedAttribute(
      field, "AXStringForRange", [](const Element&, const Value& p, Value& out) {
        if (!p.asRange()) return kAXErrorIllegalArgument;
        out = Value::text(std::string("0.0 dB").substr(p.asRange()->location, p.asRange()->length));
        return kAXErrorSuccess;
      });
  std::vector<std::string> names;
  ASSERT_EQ(copyParameterizedAttributeNames(field, names), kAXErrorSuccess);
  EXPECT_THAT(names, ElementsAre("AXStringForRange"));
  Value out;
  ASSERT_EQ(copyParameterizedAttributeValue(field, "AXStringForRange", Value::range(0, 3), out),
            kAXErrorSuccess);
  EXPECT_EQ(out, Value::text("0.0"));
  // This refusal comes from the handler, for a parameter of the wrong type. The next one comes
  // from the store, because no handler has that name.
  EXPECT_EQ(copyParameterizedAttributeValue(field, "AXStringForRange", Value::number(1), out),
            kAXErrorIllegalArgument);
  EXPECT_EQ(copyParameterizedAttributeValue(field, "AXOther", Value::number(1), out),
            kAXErrorParameterizedAttributeUnsupported);
}

// The window covers 0 to 800 by 0 to 600, the other window 50 to 150 both ways, the menu 90 to 130
// both ways, and the item the menu's upper half, down to 110. Each point is chosen to lie in
// several of these, so the order on screen decides.
TEST_F(AxStore, HitTestFindsTheDeepestElementTopmostFirst) {
  Element other = s.addProcess(7);
  Element otherWindow = s.createElement(other, "AXWindow");
  s.setFrame(otherWindow, {50, 50, 100, 100});
  Element menu = s.createElement(other, "AXMenu");
  s.setFrame(menu, {90, 90, 40, 40});
  Element item = s.createElement(menu, "AXMenuItem");
  s.setFrame(item, {90, 90, 40, 20});
  // The element ordered last lies in front, so the other process's window now covers the first
  // one. The menu has not been ordered in and cannot be hit yet, although the point (110, 105)
  // lies within its frame.
  s.orderFront(window);
  s.orderFront(otherWindow);

  Element found;
  Element sys = createSystemWide();
  ASSERT_EQ(copyElementAtPosition(sys, 110, 105, found), kAXErrorSuccess);
  EXPECT_EQ(found, otherWindow) << "the front window covers the field";
  s.orderFront(window);
  ASSERT_EQ(copyElementAtPosition(sys, 110, 105, found), kAXErrorSuccess);
  EXPECT_EQ(found, field) << "through the frameless group to the field";
  ASSERT_EQ(copyElementAtPosition(sys, 10, 10, found), kAXErrorSuccess);
  EXPECT_EQ(found, window);

  // The menu goes into a higher layer, so bringing the window to the front afterwards does not
  // cover it.
  s.orderFront(menu, ScreenLayer::menu);
  s.orderFront(window);
  ASSERT_EQ(copyElementAtPosition(sys, 100, 95, found), kAXErrorSuccess);
  EXPECT_EQ(found, item) << "open menus lie above every window";
  // At 115 down the point is below the item, which ends at 110, but still within the menu.
  ASSERT_EQ(copyElementAtPosition(sys, 100, 115, found), kAXErrorSuccess);
  EXPECT_EQ(found, menu);
  // An application looks only at its own windows.
  ASSERT_EQ(copyElementAtPosition(app, 100, 95, found), kAXErrorSuccess);
  // The open menu belongs to another process and is passed over. The field begins at 100 down, so
  // 95 misses it and the window itself is the answer.
  EXPECT_EQ(found, window);
  EXPECT_EQ(copyElementAtPosition(sys, 900, 900, found), kAXErrorNoValue);
  // An element that is ordered out keeps its frame but can no longer be hit.
  s.orderOut(window);
  EXPECT_EQ(copyElementAtPosition(app, 10, 10, found), kAXErrorNoValue);
}

TEST_F(AxStore, InjectedFailuresMatchElementNameAndCountAndCallsAreLogged) {
  Value v;
  // The rule is good for two uses and asks for both this element and this name. The next two calls
  // each match only one of them, so they get their normal answers and use up nothing.
  s.injectFailure(Call::copyAttributeValue, kAXErrorCannotComplete, field, "AXValue", 2);
  EXPECT_EQ(copyAttributeValue(field, "AXRole", v), kAXErrorSuccess);
  EXPECT_EQ(copyAttributeValue(window, "AXValue", v), kAXErrorAttributeUnsupported);
  EXPECT_EQ(copyAttributeValue(field, "AXValue", v), kAXErrorCannotComplete);
  EXPECT_EQ(copyAttributeValue(field, "AXValue", v), kAXErrorCannotComplete);
  EXPECT_EQ(copyAttributeValue(field, "AXValue", v), kAXErrorSuccess) << "two uses only";

  // Without an element or a name the rule fits any performAction(). The returned number is what
  // removes it again, after which the window gives its real answer: it has no such action.
  uint64_t rule = s.injectFailure(Call::performAction, kAXErrorAPIDisabled);
  EXPECT_EQ(performAction(window, "AXRaise"), kAXErrorAPIDisabled);
  s.removeFailure(rule);
  EXPECT_EQ(performAction(window, "AXRaise"), kAXErrorActionUnsupported);

  // Five reads and two actions make seven. Injected failures are recorded too, with the code the
  // client saw, so index 2 is the first read that the rule failed. The owner's own calls, such as
  // injecting, are not in the list.
  auto calls = s.calls();
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[2],
            (CallRecord{Call::copyAttributeValue, field, "AXValue", kAXErrorCannotComplete}));
  EXPECT_EQ(calls.back(),
            (CallRecord{Call::performAction, window, "AXRaise", kAXErrorActionUnsupported}));
  s.clearCalls();
  EXPECT_TRUE(s.calls().empty());
}

// The log holds up to 50000 calls. The next one drops the older 25000 and is then added, which
// leaves 25001 with the newest at the end. A test that reads calls() after very many calls must
// not count on finding the first ones.
TEST_F(AxStore, TheCallLogKeepsTheLatestCallsOnly) {
  Element app = s.addProcess(7);
  int32_t pid = 0;
  for (int i = 0; i < 50000; ++i) getPid(app, pid);
  EXPECT_EQ(s.calls().size(), 50000u);
  EXPECT_EQ(performAction(app, "AXRaise"), kAXErrorActionUnsupported);
  auto calls = s.calls();
  EXPECT_EQ(calls.size(), 25001u);
  EXPECT_EQ(calls.back().call, Call::performAction);
}

// Asking for trust prompts only if the option says so and the process is not trusted: of the two
// questions with options, one is counted.
TEST_F(AxStore, TrustAndMessagingTimeout) {
  EXPECT_TRUE(isProcessTrusted());
  s.setProcessTrusted(false);
  EXPECT_FALSE(
      isProcessTrustedWithOptions(Dictionary{{kAXTrustedCheckOptionPrompt, Value::boolean(true)}}));
  EXPECT_FALSE(isProcessTrustedWithOptions(
      Dictionary{{kAXTrustedCheckOptionPrompt, Value::boolean(false)}}));
  EXPECT_EQ(s.trustPromptCount(), 1);

  // A negative time is refused. The one set on the system-wide element is kept for that element
  // and is not reported as the field's own.
  EXPECT_EQ(setMessagingTimeout(field, -1), kAXErrorIllegalArgument);
  EXPECT_EQ(setMessagingTimeout(createSystemWide(), 2.5f), kAXErrorSuccess);
  EXPECT_EQ(s.messagingTimeout(createSystemWide()), 2.5f);
  EXPECT_EQ(s.messagingTimeout(field), std::nullopt);
}

// Writes, reads, insertions and removals overlap on the same elements. The value read back may
// come from another thread, so it is not checked. What must hold is the tree: each thread removes
// the child it made, so the group ends with the field alone.
TEST_F(AxStore, ClientsAndOwnerCanWorkFromManyThreads) {
  s.setWriteHandler(field, "AXValue", [](const Element& e, const std::string& n, const Value& v) {
    store().setAttribute(e, n, v);
    return kAXErrorSuccess;
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread's number is captured by value because the loop goes on changing its variable
    // while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        Value v;
        setAttributeValue(field, "AXValue", Value::number(t * 1000 + i));
        copyAttributeValue(field, "AXValue", v);
        Element child = store().createElement(group, "AXStaticText");
        store().destroyElement(child);
      }
    });
  }
  // The threads use the fixture's elements, so they must have ended before the tree is checked and
  // the fixture goes.
  for (auto& t : threads) t.join();
  EXPECT_THAT(s.children(group), ElementsAre(field));
}

}  // namespace
