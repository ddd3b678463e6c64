#pragma once
// Stand-in for NSViewController: owns one view, made from its interface
// resource the first time the view is asked for (then viewDidLoad runs once),
// and hears when its view appears and disappears. Create view controllers with
// std::make_shared. Main thread only.

#include <memory>
#include <string>

#include "platform/appkit/Responder.h"
#include "platform/appkit/View.h"

namespace platform::appkit {

class ViewController : public Responder {
 public:
  // initWithNibName:bundle: — the platform's default initialiser passes the
  // controller's class name, which a subclass hands on here.
  explicit ViewController(std::string nibName) : nibName_(std::move(nibName)) {}

  const std::string& nibName() const { return nibName_; }

  // The view, loaded on first use. A missing resource is fatal, naming it
  // (the platform raises an exception it does not catch).
  std::shared_ptr<View> view();
  bool isViewLoaded() const { return view_ != nullptr; }
  void setView(std::shared_ptr<View> view) { view_ = std::move(view); }

  virtual void viewDidLoad() {}
  virtual void viewWillAppear() {}
  virtual void viewDidAppear() {}
  virtual void viewWillDisappear() {}
  virtual void viewDidDisappear() {}

 private:
  std::string nibName_;
  std::shared_ptr<View> view_;
};

}  // namespace platform::appkit
