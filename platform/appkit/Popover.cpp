/*
 * Shows a content view in a borderless window beside an anchor rectangle and tracks which popovers
 * are open. show places the window and, if it was closed, runs the appear callbacks around
 * ordering it front; close undoes this in reverse and then calls the close handler.
 */
#include "platform/appkit/Popover.h"

#include <algorithm>

#include "platform/log/Fatal.h"

namespace platform::appkit {
namespace {

// Holds strong references, so a shown popover stays alive until close takes it off.
std::vector<std::shared_ptr<Popover>>& shownList() {
  static auto* list = new std::vector<std::shared_ptr<Popover>>;
  return *list;
}

// The popover's frame beside `anchor` on `edge`, with room for `size`.
Rect placeBeside(Rect anchor, Size size, RectEdge edge) {
  switch (edge) {
    case RectEdge::minX:
      return {{anchor.minX() - size.width, anchor.midY() - size.height / 2}, size};
    case RectEdge::maxX:
      return {{anchor.maxX(), anchor.midY() - size.height / 2}, size};
    case RectEdge::minY:
      return {{anchor.midX() - size.width / 2, anchor.minY() - size.height}, size};
    case RectEdge::maxY:
      return {{anchor.midX() - size.width / 2, anchor.maxY()}, size};
  }
  return {{anchor.maxX(), anchor.minY()}, size};
}

}  // namespace

void Popover::show(Rect rect, const std::shared_ptr<View>& view, RectEdge preferredEdge) {
  if (!content_) platform::fatalError("NSPopover: no content view controller to show");
  if (!view || !view->window())
    platform::fatalError("NSPopover: the positioning view must be in a window");
  const Rect viewInScreen = view->frameInScreen();
  // `rect` is relative to the view, so the view's screen origin is added.
  positioning_ = {{viewInScreen.minX() + rect.minX(), viewInScreen.minY() + rect.minY()},
                  rect.size};
  edge_ = preferredEdge;
  positioningView_ = view;

  auto contentView = content_->view();
  if (!window_)
    window_ = Window::make({{0, 0}, contentView->frame().size}, windowStyle::borderless);
  window_->setContentView(contentView);
  window_->setFrame(placeBeside(positioning_, contentView->frame().size, preferredEdge), false);

  // Showing an open popover only moves it and updates its content view; the callbacks and the list
  // entry are not repeated.
  if (shown_) return;
  auto self = sharedAs<Popover>();
  content_->viewWillAppear();
  window_->orderFront(this);
  shown_ = true;
  shownList().push_back(self);
  content_->viewDidAppear();
}

void Popover::close() {
  if (!shown_) return;
  // The shown list may hold the last reference.
  auto self = sharedAs<Popover>();
  // Cleared before the callbacks, so a close called from one of them returns at once.
  shown_ = false;
  if (content_) content_->viewWillDisappear();
  if (window_) window_->orderOut(this);
  if (content_) content_->viewDidDisappear();
  std::erase(shownList(), self);
  if (auto handler = didClose_) handler();
}

void Popover::clickOutside() {
  // Walks a copy, because close erases from the real list.
  for (const auto& popover : shownPopovers()) {
    if (popover->behavior() == PopoverBehavior::transient) popover->close();
  }
}

std::vector<std::shared_ptr<Popover>> Popover::shownPopovers() {
  return shownList();
}

}  // namespace platform::appkit
