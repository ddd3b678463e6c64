#pragma once
// Stand-in for NSView: a rectangle in its superview's coordinates with
// subviews in back-to-front order, the window it is in, an autoresizing mask
// honoured when the superview changes size, recorded drawing and key
// equivalents. Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/EventMonitor.h"
#include "platform/appkit/Graphics.h"
#include "platform/appkit/Responder.h"
#include "platform/appkit/Screen.h"

namespace platform::appkit {

class Window;

// NSAutoresizingMaskOptions.
namespace autoresizing {
inline constexpr uint64_t notSizable = 0;
inline constexpr uint64_t minXMargin = 1;
inline constexpr uint64_t widthSizable = 2;
inline constexpr uint64_t maxXMargin = 4;
inline constexpr uint64_t minYMargin = 8;
inline constexpr uint64_t heightSizable = 16;
inline constexpr uint64_t maxYMargin = 32;
}  // namespace autoresizing

// NSWindowOrderingMode.
enum class WindowOrderingMode { below = -1, out = 0, above = 1 };

class View : public Responder {
 public:
  explicit View(Rect frame = {}) : frame_(frame) {}

  Rect frame() const { return frame_; }
  // Resizes the subviews whose mask says they follow this view's size.
  void setFrame(Rect frame);
  // The view's own coordinates: origin zero, the frame's size.
  Rect bounds() const { return {{0, 0}, frame_.size}; }

  uint64_t autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(uint64_t mask) { autoresizingMask_ = mask; }

  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }

  // A name for finding the view in its tree (tests, resources).
  const std::string& identifier() const { return identifier_; }
  void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
  // This view or the first descendant (depth first) with the identifier.
  std::shared_ptr<View> viewWithIdentifier(std::string_view identifier);

  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  std::shared_ptr<View> superview() const { return superview_.lock(); }
  std::shared_ptr<Window> window() const { return window_.lock(); }

  // Adds `view` in front of the other subviews (after removing it from its
  // old superview).
  void addSubview(std::shared_ptr<View> view);
  // Adds `view` below or above `relativeTo`; when `relativeTo` is null or
  // not a subview, below or above all subviews.
  void addSubview(std::shared_ptr<View> view, WindowOrderingMode place, const View* relativeTo);
  void removeFromSuperview();

  // The frame converted to the screen (null rectangle outside a window).
  Rect frameInScreen() const;

  // Called after the view moved into a window, out of one, or to another.
  virtual void viewDidMoveToWindow() {}
  // Offers a key equivalent to the subviews, front to back, until one takes
  // it; answers whether one did.
  virtual bool performKeyEquivalent(const Event& event);
  // Draws the view; the default draws nothing.
  virtual void drawRect(Rect dirtyRect) { (void)dirtyRect; }

  // Draws this view and its subviews, back to front, into a new context and
  // answers what was drawn.
  GraphicsContext display();

 private:
  friend class Window;
  void drawTree(GraphicsContext& context);
  void moveToWindow(const std::shared_ptr<Window>& window);

  Rect frame_;
  uint64_t autoresizingMask_ = autoresizing::notSizable;
  bool hidden_ = false;
  std::string identifier_;
  std::vector<std::shared_ptr<View>> subviews_;
  std::weak_ptr<View> superview_;
  std::weak_ptr<Window> window_;
};

}  // namespace platform::appkit
