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
// Not copyable; start/stop from one thread at a time. Destruction stops the
// thread and closes the PCM; it must not run on the stream's own thread.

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
  // The device failed for good: ALSA's reason. Runs on the stream's thread,
  // after the last callback; it must not stop or destroy the stream there.
  using FailureHandler = std::function<void(const std::string& reason)>;
  // Frames written to (read from) the device and underruns (overruns)
  // recovered.
  struct Counters {
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> xruns{0};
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
  ~ALSAStream();
  ALSAStream(const ALSAStream&) = delete;
  ALSAStream& operator=(const ALSAStream&) = delete;

  // Starts the thread (once). The counts also go to `shared` when given; it
  // must outlive the stream.
  void start(Callback callback, Counters* shared = nullptr, FailureHandler onFailure = nullptr);
  // Ends the thread; the PCM stays open until destruction. Called from the
  // callback it only asks the thread to end; destroy the stream elsewhere.
  void stop();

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
  // The thread ended on an error it could not recover from.
  bool failed() const { return failed_.load(); }
  // The PCM's name as the stream opened it.
  const std::string& pcmName() const { return name_; }

 private:
  ALSAStream() = default;
  static std::unique_ptr<ALSAStream> openNow(const Request& request,
                                             std::optional<AudioError>& error);
  void run();
  // 0, or the ALSA error the device could not recover from.
  int transfer(uint8_t* bytes, uint32_t frames);

  void* pcm_ = nullptr;  // snd_pcm_t
  Direction direction_ = Direction::playback;
  DeviceSampleFormat format_ = DeviceSampleFormat::float32;
  uint32_t channels_ = 0;
  uint32_t period_ = 0;
  uint32_t buffer_ = 0;
  double rate_ = 0;
  std::vector<float> samples_;
  std::vector<uint8_t> bytes_;
  std::string name_;
  Callback callback_;
  FailureHandler onFailure_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  Counters own_;
  Counters* shared_ = nullptr;
};

}  // namespace platform::audio
