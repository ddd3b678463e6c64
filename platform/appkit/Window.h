#pragma once
// Stand-in for NSWindow: a frame on the screen, a level, a style, a
// background colour, a frame view that holds the content view, visibility and
// the key-window state, and sheets. There is no window server: ordering a
// window front makes it visible (and key when asked), and the shared window
// list keeps visible windows alive as the platform's does.
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/Alert.h"
#include "platform/appkit/EventMonitor.h"
#include "platform/appkit/Graphics.h"
#include "platform/appkit/Responder.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/View.h"

namespace platform::appkit {

class WindowController;

// NSWindowLevel values.
namespace windowLevel {
inline constexpr int normal = 0;
inline constexpr int floating = 3;
}  // namespace windowLevel

// NSWindowStyleMask bits.
namespace windowStyle {
inline constexpr uint64_t borderless = 0;
inline constexpr uint64_t titled = 1;
inline constexpr uint64_t closable = 2;
inline constexpr uint64_t miniaturizable = 4;
inline constexpr uint64_t resizable = 8;
}  // namespace windowStyle

// A sheet shown on a window, and what it answered.
struct ShownSheet {
  ShownAlert alert;
  ModalResponse response = alertFirstButtonReturn;
  bool operator==(const ShownSheet&) const = default;
};

class Window : public Responder {
 public:
  // A window whose frame is `frame`, with a content view of the same size.
  static std::shared_ptr<Window> make(Rect frame, uint64_t styleMask = windowStyle::titled);

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }

  Rect frame() const { return frame_; }
  // setFrame:display: the frame view (and so the content view, which follows
  // its size) takes the new size; `display` redraws at once.
  void setFrame(Rect frame, bool display);
  // How often the window was drawn (tests).
  int displayCount() const { return displayCount_; }
  // Draws the whole window now, frame view first.
  GraphicsContext display();

  int level() const { return level_; }
  void setLevel(int level) { level_ = level; }
  uint64_t styleMask() const { return styleMask_; }
  void setStyleMask(uint64_t mask) { styleMask_ = mask; }
  const Color& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(Color color) { backgroundColor_ = std::move(color); }

  // The content view; its superview is the frame view.
  std::shared_ptr<View> contentView() const;
  void setContentView(std::shared_ptr<View> view);
  std::shared_ptr<View> frameView() const { return frameView_; }

  // Centres the window on the main screen.
  void center();

  bool isVisible() const { return visible_; }
  bool isKeyWindow() const;
  // Shows the window in front and makes it the key window.
  void makeKeyAndOrderFront(Object* sender);
  // Shows the window in front without making it key.
  void orderFront(Object* sender);
  // Hides the window; the key window hands key status on to nobody.
  void orderOut(Object* sender);
  // Closes the window (hides it; a controller keeps it for a later showing).
  void close();

  std::shared_ptr<WindowController> windowController() const { return controller_.lock(); }
  void setWindowController(const std::shared_ptr<WindowController>& controller) {
    controller_ = controller;
  }

  // Offers a key equivalent to the view tree; answers whether a view took it.
  bool performKeyEquivalent(const Event& event);

  // NSAlert beginSheetModalForWindow:completionHandler: — the alert is shown
  // on this window (through the process's alert presenter, which answers it)
  // and the completion runs with the answer on a later turn of the main queue,
  // as it does when the user dismisses a sheet.
  void beginSheet(const Alert& alert, std::function<void(ModalResponse)> completion);
  // Every sheet shown on this window, oldest first.
  const std::vector<ShownSheet>& sheets() const { return sheets_; }

  // NSApp.keyWindow: the key window, or null.
  static std::shared_ptr<Window> keyWindow();
  // NSApp.windows that are visible, back to front.
  static std::vector<std::shared_ptr<Window>> visibleWindows();
  // Forgets every window (tests).
  static void resetWindowList();

  explicit Window(Rect frame, uint64_t styleMask);

 private:
  std::string title_;
  Rect frame_;
  int level_ = windowLevel::normal;
  uint64_t styleMask_;
  Color backgroundColor_ = Color::windowBackgroundColor();
  std::shared_ptr<View> frameView_;
  bool visible_ = false;
  int displayCount_ = 0;
  std::weak_ptr<WindowController> controller_;
  std::vector<ShownSheet> sheets_;
};

}  // namespace platform::appkit
