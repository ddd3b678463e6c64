#pragma once
// One open ALSA PCM and the real-time thread that moves its audio: a
// playback stream asks its callback for each period of interleaved float
// samples and writes them to the device; a capture stream reads each period
// from the device and hands it to its callback. Samples are converted to and
// from the device's own sample format (DeviceSampleFormat).
//
// The thread keeps the device's pace. A device without a clock of its own
// (ALSA's null device, the file plugin over it) would take or give frames at
// once; the thread then holds itself to the sample rate by the monotonic
// clock. Underruns (playback) and overruns (capture) are recovered and
// counted; an error ALSA cannot recover from (EIO, ENODEV: a device
// unplugged, a sound server gone) ends the thread and is reported once, on
// the thread, to the handler given to `start`. A write into a pipe whose
// reader has gone (the file plugin's "|program" once the program exits)
// raises no SIGPIPE: it fails, and so does the device. The thread
// allocates nothing and takes no lock while it runs; the callback runs on
// it and must do the same to keep the pace.
//
// A device that stops taking (or giving) data without an error fails too:
// a transfer that has not ended after `stallTimeout()` seconds (a pipe whose
// reader has stopped reading, where the thread blocks inside alsa-lib for as
// long as the reader sleeps) is reported to the handler, from a watching
// thread of the stream's, and `stop` waits for it no longer than that. The
// blocked thread is then given up: it keeps the PCM and the bytes alsa-lib
// holds, calls nothing of the caller's again, and closes the PCM itself
// should the transfer ever return. Until it has, the PCM is refused to a new
// open in that direction. alsa-lib offers no safe way to cut a transfer
// short from another thread, and its file plugin writes with a blocking
// write() whatever the PCM's mode: leaving the thread to end by itself is
// what keeps the caller's bound.
//
// Closing a PCM may wait without bound too: the file plugin closes a
// "|program" output with pclose, which waits for the program to exit (one
// that reads to the end and lives on, one stopped by a signal), and a sound
// server may not answer. The close runs on a thread of its own, and the
// caller waits `closeTimeout()` at most (beyond the time the device takes
// to play what the PCM buffers, two periods): then the close is logged (and
// counted as a failure) and left to finish there, the PCM refused to a new
// open in that direction, with the reason, until it has.
//
// A period asked for that would last longer than a quarter of the stall
// limit is shortened to that, and logged: a transfer of a working device
// takes a period, and must not be judged stalled.
//
// Not copyable; start/stop from one thread at a time. Destruction stops the
// thread and closes the PCM (unless the thread was given up), each within
// its bound; it must not run on the stream's own thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/format/AudioError.h"
#include "platform/audio/hardware/DeviceSampleFormat.h"

namespace platform::audio {

// The platform's device errors that a failed open reports.
inline constexpr OSStatus kAudioHardwareUnspecifiedError = 0x77686174;      // 'what'
inline constexpr OSStatus kAudioHardwareBadDeviceError = 0x21646576;        // '!dev'
inline constexpr OSStatus kAudioDevicePermissionsError = 0x21686F67;        // '!hog'
inline constexpr OSStatus kAudioDeviceUnsupportedFormatError = 0x21646174;  // '!dat'

class ALSAStream {
 public:
  enum class Direction { playback, capture };
  // What the stream asks of the device: the rate, channel count and period
  // as near as the device allows (ALSA's own resampling is kept out: the
  // stream says what rate it got, and the caller converts); the buffer holds
  // two periods.
  struct Request {
    std::string pcm;
    Direction direction = Direction::playback;
    double sampleRate = 44100;
    uint32_t channels = 2;
    uint32_t periodFrames = 512;
  };
  // Playback: fill `frames` × `channels` interleaved samples. Capture: take
  // them. Runs on the stream's thread.
  using Callback = std::function<void(float* interleaved, uint32_t frames, uint32_t channels)>;
  // The device failed for good: ALSA's reason, or that it stalled. Runs on
  // the stream's thread (or, for a stall, its watching thread), after the
  // last callback; a stall met by a stop is logged instead. It must not stop
  // or destroy the stream there.
  using FailureHandler = std::function<void(const std::string& reason)>;
  // Frames written to (read from) the device, underruns (overruns)
  // recovered, and failures: the stream ended on an error or a stall (one
  // met by a stop included), or its close did not end in time.
  struct Counters {
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> xruns{0};
    std::atomic<uint64_t> failures{0};
  };

  // Opens and sets up the PCM; none, with the platform's error in `error`
  // (its description naming the device and ALSA's reason), when it cannot.
  // A PCM that blocks inside alsa-lib while it opens (the file plugin
  // writing to a FIFO nobody reads) is given `openTimeout()` seconds: then
  // the open is reported as not done in time, and the PCM, should it open
  // later, is closed on the thread that opened it. Until then another open
  // of the PCM in that direction is refused at once with the same error.
  static std::unique_ptr<ALSAStream> open(const Request& request,
                                          std::optional<AudioError>& error);
  static double openTimeout();
  // Tests: another wait (seconds); 0 restores the default of 5 s.
  static void setOpenTimeout(double seconds);
  // How long one transfer may take before the device counts as failed.
  static double stallTimeout();
  // Tests: another limit (seconds); 0 restores the default of 4 s.
  static void setStallTimeout(double seconds);
  // How long the caller waits for a PCM to close.
  static double closeTimeout();
  // Tests: another wait (seconds); 0 restores the default of 2 s.
  static void setCloseTimeout(double seconds);
  ~ALSAStream();
  ALSAStream(const ALSAStream&) = delete;
  ALSAStream& operator=(const ALSAStream&) = delete;

  // Starts the thread (once). The counts also go to `shared` when given; it
  // must outlive the stream.
  void start(Callback callback, Counters* shared = nullptr, FailureHandler onFailure = nullptr);
  // Ends the thread; the PCM stays open until destruction. Returns once the
  // thread has ended, or once its transfer has lasted `stallTimeout()` (the
  // thread given up, and logged). Called from the callback it only asks the
  // thread to end; destroy the stream elsewhere.
  void stop();
  // Asks the thread to end and returns at once; `stop` or destruction then
  // waits for it.
  void requestStop();

  // What the device agreed to.
  DeviceSampleFormat sampleFormat() const { return format_; }
  uint32_t channels() const { return channels_; }
  uint32_t periodFrames() const { return period_; }
  uint32_t bufferFrames() const { return buffer_; }
  double sampleRate() const { return rate_; }

  // This stream's counts so far.
  uint64_t framesTransferred() const { return own_.frames.load(); }
  uint64_t xruns() const { return own_.xruns.load(); }
  // Whether the caller is the stream's thread.
  bool onOwnThread() const;
  // The thread ended on an error it could not recover from, or was given
  // up as stalled.
  bool failed() const { return failed_.load(); }
  // The PCM's name as the stream opened it.
  const std::string& pcmName() const { return name_; }

 private:
  ALSAStream() = default;
  static std::unique_ptr<ALSAStream> openNow(const Request& request,
                                             std::optional<AudioError>& error);
  // What the device thread shares with the stream, and keeps when given up.
  struct Device;
  void run(Device& device);
  // Moves `frames` frames between the device's bytes and the PCM: 0 once
  // done (or stopped), the ALSA error the device could not recover from, or
  // 1 when the thread was given up meanwhile. Touches nothing but `device`,
  // which outlives a stream that gives its thread up. Underruns (overruns)
  // are added to `xruns`.
  static int transfer(Device& device, bool playback, size_t frameBytes, uint32_t frames,
                      uint64_t& xruns);
  void watch();
  // Closes the PCM (drops the last hold on the device) on a thread of its
  // own, waiting `closeTimeout()` at most.
  void closeDevice();
  void countFailure();
  // Gives the device thread up when its transfer has lasted too long, once;
  // whether this call did.
  bool giveUpIfStalled();

  std::shared_ptr<Device> device_;
  Direction direction_ = Direction::playback;
  DeviceSampleFormat format_ = DeviceSampleFormat::float32;
  uint32_t channels_ = 0;
  uint32_t period_ = 0;
  uint32_t buffer_ = 0;
  double rate_ = 0;
  std::vector<float> samples_;
  std::string name_;
  Callback callback_;
  FailureHandler onFailure_;
  std::thread thread_;
  std::thread watchdog_;
  std::atomic<bool> failed_{false};
  Counters own_;
  Counters* shared_ = nullptr;
};

}  // namespace platform::audio
