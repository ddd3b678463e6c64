#pragma once
// A second application on the simulated desktop, such as the Finder: a
// running application with a menu bar and one window, which can sit in
// front of Logic Pro, under the mouse pointer and as the frontmost
// application. Its tree lives in the accessibility store like Logic Pro's.
//
// Thread safety: safe from any thread. Destroying it quits it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ax/Element.h"
#include "platform/ax/Value.h"

namespace sim {

struct OtherApplicationOptions {
  std::string name = "Finder";
  std::string bundleIdentifier = "com.apple.finder";
  int32_t pid = 4301;
  // The menu-bar titles, in order; the third one is what a language
  // detection reads.
  std::vector<std::string> menuTitles = {"Apple", "Finder", "File",   "Edit",
                                         "View",  "Go",     "Window", "Help"};
  std::string windowTitle = "Recents";
  platform::ax::Rect windowFrame = {560, 290, 800, 500};
  bool frontmost = true;   // made the frontmost application
  bool placeMouse = true;  // pointer over the middle of its window
};

class OtherApplication {
 public:
  static std::shared_ptr<OtherApplication> launch(OtherApplicationOptions options = {});
  ~OtherApplication();
  OtherApplication(const OtherApplication&) = delete;
  OtherApplication& operator=(const OtherApplication&) = delete;

  int32_t pid() const { return options_.pid; }
  platform::ax::Element applicationElement() const { return application_; }
  platform::ax::Element window() const { return window_; }
  void quit();

 private:
  explicit OtherApplication(OtherApplicationOptions options) : options_(std::move(options)) {}
  OtherApplicationOptions options_;
  platform::ax::Element application_;
  platform::ax::Element window_;
  std::atomic<bool> running_{true};
};

}  // namespace sim
