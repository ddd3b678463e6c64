#pragma once
// Stand-in for NSApplication and NSApplicationMain: the one application
// object, its delegate, the program entry that hands control to the main run
// loop, and quitting.
//
// ApplicationMain builds the main interface (the builder the application
// registered, which creates and connects the delegate), tells the delegate
// that launching has finished, then runs the main thread's run loop until
// `terminate` and answers 0. Unlike the platform it returns instead of ending
// the process, so a runner or a test can start the application and look at
// the outcome afterwards.

#include <functional>
#include <memory>

namespace platform::appkit {

// NSApplicationDelegate: the operations the platform calls, on the main thread.
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual void applicationDidFinishLaunching() {}
  virtual void applicationWillTerminate() {}
};

class Application {
 public:
  // NSApp.
  static Application& shared();

  // The delegate is held strongly, like the main interface's top-level object.
  void setDelegate(std::shared_ptr<ApplicationDelegate> delegate);
  std::shared_ptr<ApplicationDelegate> delegate() const;

  // Finishes launching and runs the main run loop until terminate().
  // Main thread only. While it runs, SIGTERM and SIGINT ask for terminate()
  // (the delegate is told, as at any quit); a second one during the quit, of
  // either kind, ends the process at once, as that signal does by default.
  // The previous handlers are back when it returns.
  void run();
  // Tells the delegate, then ends run(). From another thread it is posted to
  // the main queue. Does nothing while not running.
  void terminate();
  bool isRunning() const;
  bool hasFinishedLaunching() const;

  // Forgets delegate and state (tests).
  void reset();

 private:
  Application() = default;
};

// The main interface resource: builds the application's top-level objects
// (its delegate) when the program starts.
using MainInterfaceBuilder = std::function<void(Application&)>;
void setMainInterface(MainInterfaceBuilder builder);

// NSApplicationMain: builds the main interface, runs the application, answers 0.
// Main thread only. Fatal when no main interface was registered.
int ApplicationMain(int argc, char** argv);

}  // namespace platform::appkit
