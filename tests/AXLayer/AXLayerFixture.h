/*
 * Gives each test a small element tree in the process-wide accessibility store and a matching
 * entry in the shared workspace. Tests reach the tree through the members that SetUp fills, and
 * change it through `s`. Both stores are shared by the whole test program, so they are reset
 * before and after each test.
 */
#pragma once
// A fresh accessibility store and workspace per test, with one application
// (pid 42, "com.example.song") whose window holds a few fields.

#include <gmock/gmock.h>

#include "AXLayer/Application.h"
#include "AXLayer/UIElement.h"
#include "platform/appkit/Workspace.h"
#include "platform/ax/Store.h"

namespace AXLayer {
// Readable failure messages.
inline void PrintTo(const AttributeValue& value, std::ostream* os) {
  *os << value.debugDescription();
}
inline void PrintTo(Attribute attribute, std::ostream* os) {
  *os << rawValue(attribute);
}
}  // namespace AXLayer

namespace axlayertest {

class AXLayerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    s.reset();
    platform::appkit::Workspace::shared().reset();
    platform::appkit::Workspace::shared().addRunningApplication(42, "com.example.song", "Song");
    // The pid matches the workspace entry above; lookups by pid or identifier need both sides to
    // agree.
    appElement = s.addProcess(42);
    window = s.createElement(appElement, "AXWindow", {{"AXTitle", Value::text("Song - Tracks")}});
    s.setFrame(window, {0, 0, 800, 600});
    s.orderFront(window);
    group = s.createElement(window, "AXGroup");
    gain = s.createElement(group, "AXTextField", {{"AXValue", Value::number(-3.5)}});
    s.setSettable(gain, "AXValue", true);
    // Covers x 100 to 180 and y 100 to 120, inside the window, so a point such as (120, 105) hits
    // this field.
    s.setFrame(gain, {100, 100, 80, 20});
    label = s.createElement(group, "AXStaticText", {{"AXValue", Value::text("Gain:")}});
  }
  void TearDown() override {
    s.reset();
    platform::appkit::Workspace::shared().reset();
  }

  // Makes a new wrapper each time, so tests compare the pointed-to elements and not the pointers.
  static std::shared_ptr<AXLayer::UIElement> wrap(const platform::ax::Element& e) {
    return std::make_shared<AXLayer::UIElement>(e);
  }

  using Value = platform::ax::Value;
  platform::ax::Store& s = platform::ax::store();
  platform::ax::Element appElement, window, group, gain, label;
};

}  // namespace axlayertest
