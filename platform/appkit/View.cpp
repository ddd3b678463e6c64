/*
 * Maintains a tree in which a parent owns its subviews and each child points back weakly to its
 * parent and window. Adding and removing views both go through moveToWindow, which keeps the
 * window pointer the same throughout a subtree. Resizing, drawing and key equivalents recurse over
 * the same subview list, whose last element is frontmost. Views must be held by shared pointers,
 * since linking them relies on sharedAs.
 */
#include "platform/appkit/View.h"

#include <algorithm>

#include "platform/appkit/Window.h"

namespace platform::appkit {

void View::setFrame(Rect frame) {
  const double dw = frame.size.width - frame_.size.width;
  const double dh = frame.size.height - frame_.size.height;
  frame_ = frame;
  if (dw == 0 && dh == 0) return;
  for (const auto& sub : subviews_) {
    Rect f = sub->frame();
    // The size change is added, not scaled: when the parent grows from 100 to 150 wide, a 40 wide
    // subview becomes 90. Its origin stays, as the margin bits are not consulted.
    if (sub->autoresizingMask() & autoresizing::widthSizable) f.size.width += dw;
    if (sub->autoresizingMask() & autoresizing::heightSizable) f.size.height += dh;
    if (f != sub->frame()) sub->setFrame(f);
  }
}

std::shared_ptr<View> View::viewWithIdentifier(std::string_view identifier) {
  if (identifier_ == identifier) return sharedAs<View>();
  for (const auto& sub : subviews_) {
    if (auto found = sub->viewWithIdentifier(identifier)) return found;
  }
  return nullptr;
}

void View::addSubview(std::shared_ptr<View> view) {
  addSubview(std::move(view), WindowOrderingMode::above, nullptr);
}

void View::addSubview(std::shared_ptr<View> view, WindowOrderingMode place,
                      const View* relativeTo) {
  if (!view || view.get() == this) return;
  // This must precede the search below: the view may already be in this list, and erasing it would
  // invalidate the iterator.
  view->removeFromSuperview();
  auto at = std::find_if(subviews_.begin(), subviews_.end(),
                         [relativeTo](const auto& s) { return s.get() == relativeTo; });
  if (at == subviews_.end()) {
    at = place == WindowOrderingMode::below ? subviews_.begin() : subviews_.end();
  } else if (place != WindowOrderingMode::below) {
    // Insertion happens before the iterator, so placing C above A in [A, B] steps to B and gives
    // [A, C, B].
    ++at;
  }
  subviews_.insert(at, view);
  view->superview_ = sharedAs<View>();
  // A view moved within one window gets viewDidMoveToWindow twice, once for leaving and once for
  // entering.
  view->moveToWindow(window());
}

void View::removeFromSuperview() {
  auto parent = superview();
  if (!parent) return;
  // Keeps this view alive when the parent held the last reference.
  auto self = sharedAs<View>();
  std::erase(parent->subviews_, self);
  superview_.reset();
  moveToWindow(nullptr);
}

void View::moveToWindow(const std::shared_ptr<Window>& window) {
  const bool changed = window_.lock() != window;
  window_ = window;
  // Iterates over a copy because a subview's viewDidMoveToWindow may change the list. Descendants
  // are notified before this view.
  for (const auto& sub : std::vector(subviews_)) sub->moveToWindow(window);
  if (changed) viewDidMoveToWindow();
}

Rect View::frameInScreen() const {
  auto w = window();
  if (!w) return {};
  Rect rect = frame_;
  // Each frame is relative to its superview, so origins add up: 10 in a parent at 20, in a window
  // at 100, gives x = 130.
  for (auto parent = superview(); parent; parent = parent->superview()) {
    rect.origin.x += parent->frame().origin.x;
    rect.origin.y += parent->frame().origin.y;
  }
  // The outermost view (the frame view) fills the window.
  rect.origin.x += w->frame().origin.x;
  rect.origin.y += w->frame().origin.y;
  return rect;
}

bool View::performKeyEquivalent(const Event& event) {
  // Reverse order asks the frontmost subview first; a hidden one is skipped with its whole
  // subtree.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    if (!(*it)->isHidden() && (*it)->performKeyEquivalent(event)) return true;
  }
  return false;
}

GraphicsContext View::display() {
  GraphicsContext context;
  drawTree(context);
  return context;
}

void View::drawTree(GraphicsContext& context) {
  if (hidden_) return;
  {
    // The scope ends before the subviews draw, so it covers this view's drawRect alone.
    GraphicsContext::Scope scope(context);
    drawRect(bounds());
  }
  for (const auto& sub : std::vector(subviews_)) sub->drawTree(context);
}

}  // namespace platform::appkit
