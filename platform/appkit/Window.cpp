/*
 * Keeps the geometry, view tree and front-to-back order of windows without a window server.
 * Window::make builds a window in two steps, and the ordering methods then move it in and out of
 * one shared list that owns the visible windows. That list holds the key window weakly, so being
 * key does not keep a window alive. Sheets are answered and recorded at once, while their
 * completions wait for the main queue.
 */
#include "platform/appkit/Window.h"

#include <algorithm>

#include "platform/appkit/WindowController.h"
#include "platform/dispatch/Dispatch.h"

namespace platform::appkit {
namespace {

// The shared window list: visible windows, back to front, and the key one.
struct WindowList {
  std::vector<std::shared_ptr<Window>> visible;
  std::weak_ptr<Window> key;
};

WindowList& windowList() {
  // Never deleted, so the list stays usable while other static objects are destroyed at exit.
  static auto* list = new WindowList;
  return *list;
}

}  // namespace

Window::Window(Rect frame, uint64_t styleMask)
    : frame_(frame),
      styleMask_(styleMask),
      frameView_(std::make_shared<View>(Rect{{0, 0}, frame.size})) {}

std::shared_ptr<Window> Window::make(Rect frame, uint64_t styleMask) {
  auto window = std::make_shared<Window>(frame, styleMask);
  // Attaching needs a shared pointer to the window, which does not exist until the constructor has
  // finished.
  window->frameView_->moveToWindow(window);
  window->setContentView(std::make_shared<View>(Rect{{0, 0}, frame.size}));
  return window;
}

void Window::setFrame(Rect frame, bool display) {
  frame_ = frame;
  frameView_->setFrame({{0, 0}, frame.size});
  if (display) this->display();
}

GraphicsContext Window::display() {
  ++displayCount_;
  return frameView_->display();
}

std::shared_ptr<View> Window::contentView() const {
  // The frame view holds the content view as its frontmost subview; views
  // added below it (backgrounds) come first.
  const auto& subs = frameView_->subviews();
  return subs.empty() ? nullptr : subs.back();
}

void Window::setContentView(std::shared_ptr<View> view) {
  if (auto old = contentView()) old->removeFromSuperview();
  if (!view) return;
  view->setFrame({{0, 0}, frame_.size});
  view->setAutoresizingMask(autoresizing::widthSizable | autoresizing::heightSizable);
  frameView_->addSubview(std::move(view));
}

void Window::center() {
  const auto screens = Screen::screens();
  if (screens.empty()) return;
  const Rect screen = screens.front().frame();
  // Half the window's size is taken off the screen's midpoint: on a 1440 by 900 screen at the
  // origin, a 400 by 300 window lands at (520, 300).
  frame_.origin = {screen.midX() - frame_.size.width / 2, screen.midY() - frame_.size.height / 2};
}

bool Window::isKeyWindow() const {
  return windowList().key.lock().get() == this;
}

void Window::orderFront(Object*) {
  auto& list = windowList();
  auto self = sharedAs<Window>();
  // Erasing first keeps a window in the list once: with A, B, C visible, ordering A front gives B,
  // C, A.
  std::erase(list.visible, self);
  list.visible.push_back(self);
  visible_ = true;
}

void Window::makeKeyAndOrderFront(Object* sender) {
  orderFront(sender);
  windowList().key = sharedAs<Window>();
}

void Window::orderOut(Object*) {
  auto& list = windowList();
  if (isKeyWindow()) list.key.reset();
  visible_ = false;
  // The list may hold the last reference: let it go last.
  auto self = sharedAs<Window>();
  std::erase(list.visible, self);
}

void Window::close() {
  orderOut(nullptr);
}

bool Window::performKeyEquivalent(const Event& event) {
  return frameView_->performKeyEquivalent(event);
}

void Window::beginSheet(const Alert& alert, std::function<void(ModalResponse)> completion) {
  ShownAlert shown{alert.messageText, alert.informativeText, alert.buttons(), alert.alertStyle};
  // Filled in before presenting, so the presenter and the record both see the default button.
  if (shown.buttons.empty()) shown.buttons.push_back("OK");
  const ModalResponse response = presentAlert(shown);
  sheets_.push_back({shown, response});
  if (completion) {
    dispatch::mainQueue()->async(
        [completion = std::move(completion), response] { completion(response); });
  }
}

std::shared_ptr<Window> Window::keyWindow() {
  return windowList().key.lock();
}

std::vector<std::shared_ptr<Window>> Window::visibleWindows() {
  return windowList().visible;
}

void Window::resetWindowList() {
  auto& list = windowList();
  // The local vector keeps the windows alive while their flags are cleared, and delays any
  // destruction until the shared list is empty.
  auto windows = std::move(list.visible);
  list.visible.clear();
  list.key.reset();
  for (const auto& w : windows) w->visible_ = false;
}

}  // namespace platform::appkit
