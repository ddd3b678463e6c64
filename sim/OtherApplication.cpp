/*
 * Builds the accessibility tree of one pretend application, lists it with the workspace and takes
 * both away again on quitting. The tree is complete before the workspace hears of the process, and
 * only then do the optional frontmost and mouse steps run. The store and the workspace are both
 * keyed by the process id in the options.
 */
#include "sim/OtherApplication.h"

#include "platform/appkit/Mouse.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/Workspace.h"
#include "platform/ax/Store.h"

namespace sim {

namespace ax = platform::ax;
using ax::Value;

std::shared_ptr<OtherApplication> OtherApplication::launch(OtherApplicationOptions options) {
  auto app = std::shared_ptr<OtherApplication>(new OtherApplication(std::move(options)));
  const OtherApplicationOptions& o = app->options_;
  auto& store = ax::store();
  // Clears whatever the store still holds under this pid, so launching again starts from an empty
  // tree.
  store.removeProcess(o.pid);
  app->application_ = store.addProcess(o.pid);
  store.setAttribute(app->application_, "AXTitle", Value::text(o.name));
  ax::Element menuBar = store.createElement(app->application_, "AXMenuBar");
  for (const std::string& title : o.menuTitles) {
    ax::Element item =
        store.createElement(menuBar, "AXMenuBarItem", {{"AXTitle", Value::text(title)}});
    store.createElement(item, "AXMenu");
  }
  app->window_ = store.createElement(
      app->application_, "AXWindow",
      {{"AXTitle", Value::text(o.windowTitle)}, {"AXMain", Value::boolean(true)}});
  store.setFrame(app->window_, o.windowFrame);
  store.setAttribute(app->window_, "AXTopLevelUIElement", Value::element(app->window_));
  const ax::Rect& f = o.windowFrame;
  ax::Element content = store.createElement(
      app->window_, "AXGroup", {{"AXTopLevelUIElement", Value::element(app->window_)}});
  // The content starts 22 below the window's top and is shorter by as much: the default frame
  // gives {560, 312, 800, 478}.
  store.setFrame(content, {f.x, f.y + 22, f.width, f.height - 22});
  store.orderFront(app->window_);

  auto& workspace = platform::appkit::Workspace::shared();
  workspace.addRunningApplication(o.pid, o.bundleIdentifier, o.name);
  if (o.frontmost) workspace.setFrontmostApplication(o.pid);
  if (o.placeMouse) {
    auto screens = platform::appkit::Screen::screens();
    double height = screens.empty() ? 1080 : screens.front().frame().size.height;
    // The mouse's y runs up from the bottom while the frame's runs down from the top, hence the
    // flip: the default frame on a 1080-high screen gives (960, 540).
    platform::appkit::setMouseLocation({f.x + f.width / 2, height - (f.y + f.height / 2)});
  }
  return app;
}

OtherApplication::~OtherApplication() {
  quit();
}

void OtherApplication::quit() {
  // Only the first caller gets past the exchange, so an explicit quit followed by the destructor
  // cleans up once.
  if (!running_.exchange(false)) return;
  // Removal goes by pid, so a dead window means this tree is already gone and the store is left
  // alone.
  if (ax::store().isAlive(window_)) ax::store().removeProcess(options_.pid);
  if (auto listed = platform::appkit::RunningApplication::withProcessIdentifier(options_.pid)) {
    listed->markTerminated();
    platform::appkit::Workspace::shared().removeApplication(options_.pid);
  }
}

}  // namespace sim
