#include "platform/appkit/Application.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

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

// The write end of the pipe the quit signals' handler writes to; -1 while
// no run is under way. Lock-free, so the handler may read it.
std::atomic<int> quitSignalPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// How many quit signals, of either kind, came during this run.
std::atomic<int> quitSignalsSeen{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onQuitSignal(int signal) {
  // Only async-signal-safe work here.
  if (quitSignalsSeen.fetch_add(1) > 0) {
    // The second one, of either kind, ends the process as that signal does
    // by default: raised again, it is delivered once this handler returns.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signal, &byDefault, nullptr);
    ::raise(signal);
    return;
  }
  const int saved = errno;
  const int fd = quitSignalPipe.load();
  if (fd >= 0) {
    const char byte = 'q';
    (void)!::write(fd, &byte, 1);
  }
  errno = saved;
}

// While it lives, SIGTERM and SIGINT end the application through
// terminate(), as logging out quits a menu-bar application: the handler
// hands the signal over through a pipe to a thread of its own, which asks
// for terminate() (posted to the main queue). A second signal during a slow
// quit, of the same kind or the other, ends the process as usual.
class QuitSignals {
 public:
  QuitSignals() {
    if (::pipe2(pipe_, O_CLOEXEC) != 0) {
      pipe_[0] = pipe_[1] = -1;
      return;
    }
    quitSignalsSeen.store(0);
    quitSignalPipe.store(pipe_[1]);
    reader_ = std::thread([fd = pipe_[0]] {
      char byte = 0;
      for (;;) {
        ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1 || byte != 'q') return;
        Application::shared().terminate();
      }
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &previousTerm_);
    ::sigaction(SIGINT, &action, &previousInt_);
  }

  ~QuitSignals() {
    if (pipe_[1] < 0) return;
    ::sigaction(SIGTERM, &previousTerm_, nullptr);
    ::sigaction(SIGINT, &previousInt_, nullptr);
    quitSignalPipe.store(-1);
    const char stop = 's';
    (void)!::write(pipe_[1], &stop, 1);
    reader_.join();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }

  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  int pipe_[2] = {-1, -1};
  std::thread reader_;
  struct sigaction previousTerm_ {};
  struct sigaction previousInt_ {};
};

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
  QuitSignals quitSignals;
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
