#pragma once
// The audio library's process-wide settings: the audio format that
// connections and time conversions use, buffer lengths, the recording flag
// and the logging switch. There is one set per process; every member is
// static and safe to read and write from any thread (render, tap, MIDI and
// main threads read them without a lock of their own).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/audio/format/AVAudioFormat.h"

namespace VoradEri {

class Settings {
 public:
  using Format = std::shared_ptr<const platform::audio::AVAudioFormat>;

  // Frame counts of 2^rawValue; raw values are 5...12. `short` and `long`
  // are spelt with a trailing underscore because the plain words are taken.
  enum class BufferLength : int {
    shortest = 5,
    veryShort = 6,
    short_ = 7,
    medium = 8,
    long_ = 9,
    veryLong = 10,
    huge = 11,
    longest = 12,
  };
  static constexpr std::array<BufferLength, 8> allBufferLengths{
      BufferLength::shortest, BufferLength::veryShort, BufferLength::short_, BufferLength::medium,
      BufferLength::long_,    BufferLength::veryLong,  BufferLength::huge,   BufferLength::longest};

  // The standard format at 44100 Hz with 2 channels, made once; an empty
  // format if the platform refused it.
  static Format defaultAudioFormat();

  // The current format; the very object of `defaultAudioFormat()` until set.
  static Format audioFormat();
  // Stores the object itself; nullptr (a refused format) stores an empty one.
  static void setAudioFormat(Format format);

  // The rate and channel count of `audioFormat()`. Setting one asks for the
  // standard format with the other kept; if the platform refuses it, the
  // current format stays and the refusal is logged. From an empty format
  // (no rate or no channels) the half not set is the default format's, so
  // either setter leads out of it.
  static double sampleRate();
  static void setSampleRate(double sampleRate);
  static uint32_t channelCount();
  static void setChannelCount(uint32_t channelCount);

  static BufferLength bufferLength();
  static void setBufferLength(BufferLength length);
  static BufferLength recordingBufferLength();
  static void setRecordingBufferLength(BufferLength length);
  static bool waitForLastRecordingBuffer();
  static void setWaitForLastRecordingBuffer(bool wait);
  // On at start; `Log` reads it on every call.
  static bool loggingEnabled() { return loggingEnabled_.load(std::memory_order_relaxed); }
  static void setLoggingEnabled(bool enabled) {
    loggingEnabled_.store(enabled, std::memory_order_relaxed);
  }

 private:
  static inline std::atomic<bool> loggingEnabled_{true};
};

constexpr int rawValue(Settings::BufferLength length) {
  return static_cast<int>(length);
}
// The case of a raw value 5...12, none for any other.
std::optional<Settings::BufferLength> bufferLengthFromRawValue(int rawValue);
// The first case whose sample count equals `samplesCount`, or none.
std::optional<Settings::BufferLength> bufferLengthFromSamplesCount(uint32_t samplesCount);
constexpr uint32_t samplesCount(Settings::BufferLength length) {
  return uint32_t{1} << rawValue(length);
}
// Seconds at the sample rate current at the time of the call.
double duration(Settings::BufferLength length);

// Seconds of one I/O buffer of the engine's output: the output unit's buffer
// frame size over the rate of the output node's format. 0 when the node has
// no audio unit or its format has no rate; a failed read of the frame size is
// logged (category "settings", error) and counts 0 frames. Any thread.
double getIOBufferDuration(platform::audio::AVAudioEngine& engine);

}  // namespace VoradEri
