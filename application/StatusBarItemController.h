#pragma once
// The application's status item in the menu bar and the windows it opens.
// Each window controller is created from its interface resource on first
// use and kept for the rest of the run.
//
// One instance lives for the whole run, owned by the AppDelegate and linked
// with System both ways at start-up. Main thread only, like all user
// interface.

#include <memory>

#include "platform/appkit/Responder.h"
#include "platform/appkit/StatusItem.h"
#include "platform/appkit/WindowController.h"

namespace Brindlemoor {

class System;

class StatusBarItemController : public platform::appkit::Responder {
 public:
  // Puts a variable-length status item showing "statusbar-icon" into the
  // system status bar.
  static std::shared_ptr<StatusBarItemController> create();

  const std::shared_ptr<platform::appkit::StatusItem>& statusBarItem() const {
    return statusBarItem_;
  }

  std::shared_ptr<System> system() const { return system_; }
  void setSystem(std::shared_ptr<System> system) { system_ = std::move(system); }

  std::shared_ptr<platform::appkit::WindowController> aboutWindowController() const {
    return aboutWindowController_;
  }
  std::shared_ptr<platform::appkit::WindowController> updateWindowController() const {
    return updateWindowController_;
  }

  // Show the window, bringing this application forward first. Not being able
  // to come forward stops the program for the About window and only logs
  // "Couldn't activate Brindlemoor" for the update window.
  void showAboutWindow(platform::appkit::Object* sender);
  void showUpdateWindow(platform::appkit::Object* sender);

 protected:
  StatusBarItemController();

 private:
  std::shared_ptr<platform::appkit::StatusItem> statusBarItem_;
  std::shared_ptr<platform::appkit::WindowController> aboutWindowController_;
  std::shared_ptr<platform::appkit::WindowController> updateWindowController_;
  std::shared_ptr<System> system_;
};

}  // namespace Brindlemoor
