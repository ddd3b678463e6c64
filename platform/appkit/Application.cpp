#include "platform/appkit/Application.h"

#include <atomic>
#include <mutex>

#include "platform/dispatch/Dispatch.h"
#include "platform/log/Fatal.h"

namespace platform::appkit {
namespace {

struct State {
  mutable std::mutex mutex;
  std::shared_ptr<ApplicationDelegate> delegate;
  MainInterfaceBuilder mainInterface;
  std::atomic<bool> running{false};
  std::atomic<bool> launched{false};
};

State& state() {
  static auto* s = new State;
  return *s;
}

}  // namespace

Application& Application::shared() {
  static auto* app = new Application;
  return *app;
}

void Application::setDelegate(std::shared_ptr<ApplicationDelegate> delegate) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.delegate = std::move(delegate);
}

std::shared_ptr<ApplicationDelegate> Application::delegate() const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.delegate;
}

void Application::run() {
  if (!dispatch::isMainThread())
    platform::fatalError("Application::run called off the main thread");
  auto& s = state();
  s.running = true;
  if (!s.launched.exchange(true)) {
    if (auto d = delegate()) d->applicationDidFinishLaunching();
  }
  // terminate() may already have been asked for during launching.
  if (s.running) dispatch::RunLoop::main().run();
}

void Application::terminate() {
  if (!dispatch::isMainThread()) {
    dispatch::mainQueue()->async([this] { terminate(); });
    return;
  }
  auto& s = state();
  if (!s.running.exchange(false)) return;
  if (auto d = delegate()) d->applicationWillTerminate();
  dispatch::RunLoop::main().stop();
}

bool Application::isRunning() const {
  return state().running;
}

bool Application::hasFinishedLaunching() const {
  return state().launched;
}

void Application::reset() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.delegate.reset();
  s.running = false;
  s.launched = false;
}

void setMainInterface(MainInterfaceBuilder builder) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.mainInterface = std::move(builder);
}

int ApplicationMain(int, char**) {
  MainInterfaceBuilder builder;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    builder = s.mainInterface;
  }
  if (!builder) platform::fatalError("No main interface to load");
  auto& app = Application::shared();
  builder(app);
  app.run();
  return 0;
}

}  // namespace platform::appkit
