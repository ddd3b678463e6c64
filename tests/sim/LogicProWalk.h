#pragma once
// Walks the simulated Logic Pro's tree through the accessibility client
// calls alone, the way the automation does, for the sim tests.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/Mouse.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/Workspace.h"
#include "platform/ax/Accessibility.h"
#include "platform/ax/Store.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "sim/LogicPro.h"

namespace simtest {

namespace ax = platform::ax;
using ax::Element;

inline std::optional<ax::Value> attribute(const Element& e, const std::string& name) {
  ax::Value value;
  if (ax::copyAttributeValue(e, name, value) != ax::kAXErrorSuccess) return std::nullopt;
  return value;
}

inline std::string text(const Element& e, const std::string& name) {
  auto value = attribute(e, name);
  return value && value->asText() ? *value->asText() : std::string("<none>");
}

inline std::string role(const Element& e) {
  return text(e, "AXRole");
}

inline std::optional<double> number(const Element& e, const std::string& name = "AXValue") {
  auto value = attribute(e, name);
  if (!value || !value->asNumber()) return std::nullopt;
  return *value->asNumber();
}

inline std::vector<Element> children(const Element& e) {
  std::vector<Element> out;
  auto value = attribute(e, "AXChildren");
  if (!value || !value->asArray()) return out;
  for (const auto& item : *value->asArray()) out.push_back(*item.asElement());
  return out;
}

inline std::vector<Element> childrenWithRole(const Element& e, const std::string& wanted) {
  std::vector<Element> out;
  for (const Element& child : children(e))
    if (role(child) == wanted) out.push_back(child);
  return out;
}

inline std::vector<Element> windows(const Element& app) {
  return childrenWithRole(app, "AXWindow");
}

inline ax::AXErrorCode press(const Element& e) {
  return ax::performAction(e, "AXPress");
}

inline ax::AXErrorCode write(const Element& e, double value) {
  return ax::setAttributeValue(e, "AXValue", ax::Value::number(value));
}

// The Inspector menu item: second item of the ninth menu-bar item's menu.
inline std::optional<Element> inspectorMenuItem(const Element& app) {
  for (const Element& bar : childrenWithRole(app, "AXMenuBar")) {
    auto items = children(bar);
    if (items.size() < 9) continue;
    auto menus = children(items[8]);
    if (menus.empty()) continue;
    auto menuItems = children(menus[0]);
    if (menuItems.size() > 1) return menuItems[1];
  }
  return std::nullopt;
}

// The Inspector group of a window whose description contains `label`.
inline std::optional<Element> inspectorGroup(const Element& window, const std::string& label) {
  for (const Element& child : childrenWithRole(window, "AXGroup"))
    if (text(child, "AXDescription").find(label) != std::string::npos) return child;
  return std::nullopt;
}

// The tiles of the Inspector.
inline std::vector<Element> tiles(const Element& inspector) {
  auto first = children(inspector);
  return first.empty() ? std::vector<Element>{} : children(first[0]);
}

// The Region tile: the tile holding a static text with one of the labels.
inline std::optional<Element> regionTile(const Element& inspector, const std::string& label) {
  for (const Element& tile : tiles(inspector))
    for (const Element& child : children(tile))
      if (role(child) == "AXStaticText" && text(child, "AXValue") == label) return tile;
  return std::nullopt;
}

// Rows of an open Region tile: scroll area > group > rows.
inline std::vector<Element> rows(const Element& tile) {
  auto parts = children(tile);
  if (parts.empty() || role(parts[0]) != "AXScrollArea") return {};
  auto holder = children(parts[0]);
  return holder.empty() ? std::vector<Element>{} : children(holder[0]);
}

// The row whose first child shows `label`, and that row's value element.
inline std::optional<Element> rowValue(const std::vector<Element>& rows, const std::string& label,
                                       int occurrence = 0) {
  for (const Element& row : rows) {
    auto parts = children(row);
    if (parts.size() >= 2 && text(parts[0], "AXValue") == label && occurrence-- == 0)
      return parts[1];
  }
  return std::nullopt;
}

// The triangle of the "More" row (a row whose first child is a group).
inline std::optional<Element> lowerPaneTriangle(const std::vector<Element>& rows) {
  for (const Element& row : rows) {
    auto parts = children(row);
    if (!parts.empty() && role(parts[0]) == "AXGroup") {
      auto inner = children(parts[0]);
      if (!inner.empty()) return inner[0];
    }
  }
  return std::nullopt;
}

// A fresh desktop per test: store, workspace, screens and pointer.
class DesktopFixture : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override {
    logic.reset();
    clear();
  }
  void clear() {
    ax::store().reset();
    platform::appkit::Workspace::shared().reset();
    platform::appkit::setScreens({{{0, 0}, {1920, 1080}}});
    platform::appkit::setMouseLocation({0, 0});
  }

  std::shared_ptr<sim::LogicPro> launch(sim::LogicProOptions options = {}) {
    logic = sim::LogicPro::launch(std::move(options));
    app = logic->applicationElement();
    return logic;
  }

  // The first Tracks window's Inspector, Region tile and rows in English.
  std::vector<Element> englishRows() {
    auto inspector = inspectorGroup(windows(app).at(0), "Inspector");
    if (!inspector) return {};
    auto tile = regionTile(*inspector, "Region:");
    return tile ? rows(*tile) : std::vector<Element>{};
  }

  std::shared_ptr<sim::LogicPro> logic;
  Element app;
};

}  // namespace simtest
