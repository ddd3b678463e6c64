#pragma once
// The device side of a running engine: when its output node plays to an
// ALSA device, the PCM and the real-time thread that pulls the engine's
// render entry once per device period and writes it (ALSAStream); when its
// input node captures from one, the PCM and thread that fill the node's
// CaptureRing. Simulated devices have no PCM; the engine paces those
// itself.
//
// The period is the output unit's I/O buffer size
// (kAudioDevicePropertyBufferFrameSize); the format is the output node's
// (for a capture, the input node's hardware format, which is the device's
// own). A device that takes another rate than asked is resampled for
// (libsoxr) both ways, and one that takes
// another channel count is fitted, in storage sized when the PCM opens: a
// period allocates nothing.
// Counts of frames written and underruns cover every PCM this object has
// opened. Moving to another device opens and sets up the new PCM while the
// old one runs, so a device that is refused leaves the current one playing
// (or capturing) without a gap; only a new device that answers busy (the
// same hardware under another name) has the old one closed first.
// A device that fails for good mid-stream, or stops taking (giving) data
// for ALSAStream's stall limit, is reported once, on its thread or its
// watching thread, to the failure handler given with it.
//
// Stopping or replacing a stream only asks its thread to end and lets the
// stream go (`takeReleased`): ending it waits for its thread and its close
// (each within ALSAStream's bounds), which the caller does once it holds no
// lock another call takes. Only a new device that answers busy has the old
// one ended at once, within the same bounds.
// Used by the engine under its own lock; the counts from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/engine/AVAudioInputNode.h"
#include "platform/audio/engine/AVAudioOutputNode.h"
#include "platform/audio/format/AudioError.h"
#include "platform/audio/hardware/ALSAStream.h"
#include "platform/audio/hardware/AudioHardware.h"

namespace platform::audio {

class AVAudioEngineDeviceIO {
 public:
  using Render = ALSAStream::Callback;

  // Whether `device` is one this object opens (an ALSA device).
  static bool drives(AudioDeviceID device);

  // Opens `device` for `output` and starts pulling `render`, in place of
  // the device playing so far; `beforeStart` runs once the new device is
  // open, just before its thread starts (the caller ends what played
  // before). The platform's error when the device cannot be opened: then
  // what ran before runs on.
  std::optional<AudioError> start(AudioDeviceID device, const AVAudioOutputNode& output,
                                  Render render, ALSAStream::FailureHandler onFailure = nullptr,
                                  const std::function<void()>& beforeStart = nullptr);
  // Lets the output stream go, its thread asked to end; nothing when none
  // is open.
  void stop();
  bool isRunning() const { return stream_ != nullptr; }

  // Captures `device` for `input` in `format` (the device's, which the node
  // has or is about to take), in periods of `periodFrames`, in place of the
  // capture so far: the node delivers what the device gives. The
  // platform's error when the device cannot be opened: then the capture so
  // far goes on.
  std::optional<AudioError> startInput(AudioDeviceID device, AVAudioInputNode& input,
                                       const AVAudioFormat& format, uint32_t periodFrames,
                                       ALSAStream::FailureHandler onFailure = nullptr);
  // Lets the capture go (as `stop`); the node goes back to the simulated
  // device.
  void stopInput();
  bool isCapturing() const { return input_ != nullptr; }
  uint64_t overruns() const { return inputCounters_.xruns.load(); }

  // Whether the open output (input) stream ended on a device failure.
  bool outputFailed() const { return stream_ && stream_->failed(); }
  bool inputFailed() const { return input_ && input_->failed(); }
  // The open output (input) PCM's name; empty when none is open.
  std::string outputName() const { return stream_ ? stream_->pcmName() : std::string(); }
  std::string inputName() const { return input_ ? input_->pcmName() : std::string(); }

  uint64_t framesWritten() const { return counters_.frames.load(); }
  uint64_t underruns() const { return counters_.xruns.load(); }
  uint64_t outputFailures() const { return counters_.failures.load(); }

  // The streams let go of so far, for the caller to end (destroy) holding no
  // lock. One whose own thread is the caller's (stopped from its callback)
  // stays for a later call from another thread.
  std::vector<std::unique_ptr<ALSAStream>> takeReleased();

  // Ends every stream, released ones included; not on a stream's thread.
  ~AVAudioEngineDeviceIO();

 private:
  void release(std::unique_ptr<ALSAStream> stream);

  std::unique_ptr<ALSAStream> stream_;
  std::vector<std::unique_ptr<ALSAStream>> released_;
  ALSAStream::Counters counters_;
  std::unique_ptr<ALSAStream> input_;
  AVAudioInputNode* inputNode_ = nullptr;
  ALSAStream::Counters inputCounters_;
};

}  // namespace platform::audio
