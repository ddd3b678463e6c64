#pragma once
// A watchdog for a stream of MIDI messages: each piece of work handed to
// perform() arms a one-shot timeout on the main run loop, each success
// report cancels what is armed and calls the success handler, and a timeout
// that fires calls the timeout handler.
//
//   auto timeout = MIDITimeout::create(1.6, true, [] {}, [] { clockStopped(); });
//   // for every clock message, on the MIDI thread:
//   timeout->succeed();
//   timeout->perform([&] { clockTick(); });
//
// perform() and succeed() may be called from any thread. Arming always
// happens on the main queue. A success report cancels every arming that
// perform() began before the report, wherever that arming stands (already on
// the run loop or still queued), and from whichever thread it is made. With
// `onMainThread` the cancellation and both handlers run on the main queue;
// without it the cancellation and the success handler run on the reporting
// thread and the timeout handler on the main thread.
//
// Work queued on the main queue holds the object weakly: once the last
// reference is gone nothing armed fires and nothing queued runs on it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace platform::dispatch {
class Timer;
}

namespace VoradEri {

class MIDITimeout : public std::enable_shared_from_this<MIDITimeout> {
 public:
  using Handler = std::function<void()>;

  // Arms nothing; both disable switches start off.
  static std::shared_ptr<MIDITimeout> create(double timeoutInterval, bool onMainThread,
                                             Handler success = nullptr, Handler timeout = nullptr);
  ~MIDITimeout();
  MIDITimeout(const MIDITimeout&) = delete;
  MIDITimeout& operator=(const MIDITimeout&) = delete;

  double timeoutInterval() const { return timeoutInterval_; }
  bool mainThread() const { return mainThread_; }
  Handler onSuccess() const;
  void setOnSuccess(Handler handler);
  Handler onTimeout() const;
  void setOnTimeout(Handler handler);
  // On: a success report still cancels, but calls no handler.
  bool disableSuccess() const;
  void setDisableSuccess(bool disabled);
  // On: a firing timeout calls no handler.
  bool disableFailure() const;
  void setDisableFailure(bool disabled);

  // Queues the arming of a timeout on the main queue, then runs `work` at
  // once on the calling thread and answers its result. An earlier armed
  // timeout stays armed.
  template <typename Work>
  auto perform(Work&& work) -> decltype(work()) {
    arm();
    return work();
  }
  // Reports success (mainthreadSuccessCall()).
  void succeed();
  // Cancels what is armed and calls the success handler: at once, or on the
  // main queue with `onMainThread`.
  void mainthreadSuccessCall();
  // What an armed timeout does when it fires on the main thread: calls the
  // timeout handler, at once or one main-queue turn later with `onMainThread`.
  void messageTimeout();

  // Timeouts armed on the run loop and not yet fired or cancelled.
  size_t armedCount() const;

 private:
  MIDITimeout(double timeoutInterval, bool onMainThread, Handler success, Handler timeout);
  void arm();
  void armOnMainThread(uint64_t arming);
  void cancelThrough(uint64_t arming);
  void callSuccess();
  void callTimeout();

  const double timeoutInterval_;
  const bool mainThread_;

  mutable std::mutex mutex_;
  Handler onSuccess_;
  Handler onTimeout_;
  bool disableSuccess_ = false;
  bool disableFailure_ = false;
  uint64_t armings_ = 0;           // perform() calls so far; the last one's number
  uint64_t cancelledThrough_ = 0;  // armings up to this number are cancelled
  std::map<uint64_t, std::shared_ptr<platform::dispatch::Timer>> armed_;
};

}  // namespace VoradEri
