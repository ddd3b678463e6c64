#pragma once
// Stand-in for NSPopover: a panel that shows its content view controller's
// view in a window of its own, next to a rectangle of a view that is in a
// window. While shown, the shared list of shown popovers keeps it alive (as
// the platform does). A transient popover closes when the user interacts
// outside it (clickOutside, driven by the simulated desktop or a test).
// Closing tells the content controller (will/did disappear) and then the
// did-close handler. Main thread only.

#include <functional>
#include <memory>
#include <vector>

#include "platform/appkit/Responder.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/View.h"
#include "platform/appkit/ViewController.h"
#include "platform/appkit/Window.h"

namespace platform::appkit {

// NSPopoverBehavior.
enum class PopoverBehavior { applicationDefined = 0, transient = 1, semitransient = 2 };

// NSRectEdge.
enum class RectEdge { minX = 0, minY = 1, maxX = 2, maxY = 3 };

class Popover : public Responder {
 public:
  static std::shared_ptr<Popover> make() { return std::make_shared<Popover>(); }

  bool animates() const { return animates_; }
  void setAnimates(bool animates) { animates_ = animates; }
  PopoverBehavior behavior() const { return behavior_; }
  void setBehavior(PopoverBehavior behavior) { behavior_ = behavior; }

  std::shared_ptr<ViewController> contentViewController() const { return content_; }
  void setContentViewController(std::shared_ptr<ViewController> controller) {
    content_ = std::move(controller);
  }

  // showRelativeToRect:ofView:preferredEdge: — loads the content view, puts
  // it into the popover's window beside `rect` (in `view`'s coordinates) on
  // the preferred edge, and shows it. Fatal without a content view controller
  // or when `view` is in no window (the platform raises an exception).
  void show(Rect rect, const std::shared_ptr<View>& view, RectEdge preferredEdge);
  bool isShown() const { return shown_; }
  // Closes the popover (performClose: and close behave alike here).
  void close();

  // Where it was last shown: the rectangle in screen space and the edge.
  Rect positioningRectInScreen() const { return positioning_; }
  RectEdge preferredEdge() const { return edge_; }
  std::shared_ptr<View> positioningView() const { return positioningView_.lock(); }
  // The window the content is shown in; null before the first showing.
  std::shared_ptr<Window> popoverWindow() const { return window_; }

  // Called after the popover closed (popoverDidClose:).
  void setDidCloseHandler(std::function<void()> handler) { didClose_ = std::move(handler); }

  // The user clicks outside every popover: the transient ones close.
  static void clickOutside();
  static std::vector<std::shared_ptr<Popover>> shownPopovers();

 private:
  bool animates_ = true;
  PopoverBehavior behavior_ = PopoverBehavior::applicationDefined;
  std::shared_ptr<ViewController> content_;
  bool shown_ = false;
  Rect positioning_;
  RectEdge edge_ = RectEdge::maxX;
  std::weak_ptr<View> positioningView_;
  std::shared_ptr<Window> window_;
  std::function<void()> didClose_;
};

}  // namespace platform::appkit
