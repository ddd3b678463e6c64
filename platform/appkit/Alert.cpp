/*
 * Turns an alert into a response without a screen. Alert::runModal passes a snapshot to
 * presentAlert, which records it with the active recorder and asks that recorder's answer
 * function, or writes to standard error when no recorder is active. Recorders are chained through
 * previous_ under one process-wide mutex; each also has a mutex for its own list, and where both
 * are needed the process-wide one is taken first.
 */
#include "platform/appkit/Alert.h"

#include <cstdio>
#include <mutex>

#include "platform/dispatch/Threads.h"
#include "platform/log/Fatal.h"

namespace platform::appkit {

struct AlertRecorder::State {
  AlertPresenter answer;
  mutable std::mutex mutex;
  std::vector<ShownAlert> alerts;
};

namespace {
std::mutex& recorderMutex() {
  // Never deleted, so code running in static destructors can still lock it.
  static auto* m = new std::mutex;
  return *m;
}
AlertRecorder* activeRecorder = nullptr;  // guarded by recorderMutex()

ModalResponse defaultPresenter(const ShownAlert& alert) {
  std::fprintf(stderr, "[alert] %s\n", alert.messageText.c_str());
  if (!alert.informativeText.empty()) std::fprintf(stderr, "%s\n", alert.informativeText.c_str());
  // front() needs at least one button; runModal ensures that by adding "OK".
  std::fprintf(stderr, "[alert] answered \"%s\"\n", alert.buttons.front().c_str());
  std::fflush(stderr);
  return alertFirstButtonReturn;
}
}  // namespace

ModalResponse Alert::runModal() {
  if (!platform::dispatch::isMainThread())
    platform::fatalError("NSAlert.runModal() must be used from the main thread only");
  ShownAlert shown{messageText, informativeText, buttons_, alertStyle};
  // Only the snapshot gains the button; the alert's own list stays empty.
  if (shown.buttons.empty()) shown.buttons.push_back("OK");
  return presentAlert(shown);
}

ModalResponse presentAlert(const ShownAlert& alert) {
  AlertPresenter answer;
  {
    std::lock_guard lock(recorderMutex());
    if (activeRecorder == nullptr) return defaultPresenter(alert);
    auto* state = activeRecorder->state_;
    std::lock_guard stateLock(state->mutex);
    state->alerts.push_back(alert);
    // Copied so the call below does not depend on the recorder's state once the locks are
    // released.
    answer = state->answer;
  }
  // The answer is the test's code: call it with no lock held.
  return answer ? answer(alert) : alertFirstButtonReturn;
}

AlertRecorder::AlertRecorder(AlertPresenter answer) : state_(new State{std::move(answer), {}, {}}) {
  std::lock_guard lock(recorderMutex());
  previous_ = activeRecorder;
  activeRecorder = this;
}

AlertRecorder::~AlertRecorder() {
  {
    std::lock_guard lock(recorderMutex());
    if (activeRecorder == this) activeRecorder = previous_;
  }
  delete state_;
}

std::vector<ShownAlert> AlertRecorder::alerts() const {
  std::lock_guard lock(state_->mutex);
  // A copy made under the lock, so the caller can read it while further alerts arrive.
  return state_->alerts;
}

size_t AlertRecorder::count() const {
  std::lock_guard lock(state_->mutex);
  return state_->alerts.size();
}

void AlertRecorder::clear() {
  std::lock_guard lock(state_->mutex);
  state_->alerts.clear();
}

}  // namespace platform::appkit
