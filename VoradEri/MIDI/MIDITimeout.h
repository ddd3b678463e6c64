#pragma once
// A watchdog for a stream of MIDI messages. Each `perform` arms a one-shot
// time-out on the main run loop and runs its work at once; each success report
// cancels every armed time-out of this object and calls `onSuccess`; a time-out
// that fires calls `onTimeout`. Reporting success before every `perform`
// therefore calls `onTimeout` only once the stream has been silent for
// `timeoutInterval` seconds:
//
//   auto watchdog = std::make_shared<MIDITimeout>(1.6, true, nullptr, [] { /* silent */ });
//   // for every message, on the MIDI thread:
//   watchdog->succeed();
//   watchdog->perform([&] { handle(message); });
//
// Arming always happens on the main thread (a block on the main queue), so a
// time-out fires only while the main thread runs its run loop. With
// `mainThread` on, cancellation, `onSuccess` and `onTimeout` all run on the
// main queue; with it off, cancellation and `onSuccess` run on the thread that
// reports success and `onTimeout` on the main thread.
//
// Every operation may be called from any thread; the handlers and flags may be
// changed at any time and count from the next report or firing. Handlers are
// called without a lock held. Destroying the object cancels its armed
// time-outs; blocks already queued for it then do nothing.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::dispatch {
class Timer;
}

namespace VoradEri {

class MIDITimeout : public std::enable_shared_from_this<MIDITimeout> {
 public:
  using Handler = std::function<void()>;

  // Stores the interval (seconds), the main-thread flag and the two handlers,
  // either of which may be empty; both disable flags start false. Arms nothing.
  // Own it through a std::shared_ptr: queued work holds it weakly.
  MIDITimeout(double timeoutInterval, bool onMainThread, Handler success, Handler timeout);
  virtual ~MIDITimeout();
  MIDITimeout(const MIDITimeout&) = delete;
  MIDITimeout& operator=(const MIDITimeout&) = delete;

  virtual Handler onSuccess() const;
  virtual void setOnSuccess(Handler handler);
  virtual Handler onTimeout() const;
  virtual void setOnTimeout(Handler handler);
  // On: a success report still cancels, but calls no `onSuccess`.
  virtual bool disableSuccess() const { return disableSuccess_.load(); }
  virtual void setDisableSuccess(bool disable) { disableSuccess_.store(disable); }
  // On: a firing time-out calls no `onTimeout`.
  virtual bool disableFailure() const { return disableFailure_.load(); }
  virtual void setDisableFailure(bool disable) { disableFailure_.store(disable); }
  double timeoutInterval() const { return timeoutInterval_; }
  bool mainThread() const { return mainThread_; }

  // Posts the arming of one more time-out to the main queue (an earlier one
  // stays armed), then runs `work` on the calling thread without waiting for
  // the arming.
  virtual void perform(const std::function<void()>& work);
  // Reports success: mainthreadSuccessCall().
  virtual void succeed();
  // Cancels every armed time-out and calls `onSuccess` (unless disabled), on
  // the main queue or at once, as `mainThread` says.
  virtual void mainthreadSuccessCall();
  // Called on the main thread when an armed time-out fires: calls `onTimeout`
  // (unless disabled), in a further main-queue block when `mainThread` is on.
  virtual void messageTimeout();

 private:
  void arm();
  void cancelArmedTimeouts();
  void callSuccess();
  void callTimeout();

  const double timeoutInterval_;
  const bool mainThread_;
  std::atomic<bool> disableSuccess_{false};
  std::atomic<bool> disableFailure_{false};
  mutable std::mutex mutex_;
  Handler onSuccess_;
  Handler onTimeout_;
  std::vector<std::shared_ptr<platform::dispatch::Timer>> armed_;
};

}  // namespace VoradEri
