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
// (the input node's hardware format for a capture). A device that takes
// another rate is resampled for (libsoxr) both ways, and one that takes
// another channel count is fitted, in storage sized when the PCM opens: a
// period allocates nothing.
// Counts of frames written and underruns cover every PCM this object has
// opened. Used by the engine under its own lock; the counts from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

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

  // Opens `device` for `output` and starts pulling `render`; the platform's
  // error when the device cannot be opened (then nothing runs).
  std::optional<AudioError> start(AudioDeviceID device, const AVAudioOutputNode& output,
                                  Render render);
  // Stops the thread and closes the PCM; nothing when none is open.
  void stop();
  bool isRunning() const { return stream_ != nullptr; }

  // Captures `device` for `input` in its hardware format, in periods of
  // `periodFrames`: the node delivers what the device gives. The platform's
  // error when the device cannot be opened.
  std::optional<AudioError> startInput(AudioDeviceID device, AVAudioInputNode& input,
                                       uint32_t periodFrames);
  // Closes the capture; the node goes back to the simulated device.
  void stopInput();
  bool isCapturing() const { return input_ != nullptr; }
  uint64_t overruns() const { return inputCounters_.xruns.load(); }

  uint64_t framesWritten() const { return counters_.frames.load(); }
  uint64_t underruns() const { return counters_.xruns.load(); }

  ~AVAudioEngineDeviceIO();

 private:
  std::unique_ptr<ALSAStream> stream_;
  // A stream stopped from its own thread, closed at the next call from
  // another one.
  std::unique_ptr<ALSAStream> retired_;
  ALSAStream::Counters counters_;
  std::unique_ptr<ALSAStream> input_;
  AVAudioInputNode* inputNode_ = nullptr;
  ALSAStream::Counters inputCounters_;
};

}  // namespace platform::audio
