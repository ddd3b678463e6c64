#include "VoradEri/Internals/Settings/Settings.h"

#include <cmath>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "VoradEri/Internals/ErrorHandling/Log.h"

namespace VoradEri {

using platform::audio::AVAudioFormat;

namespace {

// The current format. A short lock guards only the copy of the pointer (never
// a call out); libstdc++ 12's std::atomic<std::shared_ptr> reads the pointer
// after a relaxed unlock, which is itself a race.
class CurrentFormat {
 public:
  Settings::Format load() const {
    std::lock_guard lock(mutex_);
    return format_;
  }
  // Stores `next` if the format is still `expected`; otherwise answers false
  // and puts the format found in `expected`.
  bool compareExchange(Settings::Format& expected, Settings::Format next) {
    {
      std::lock_guard lock(mutex_);
      if (format_ != expected) {
        expected = format_;
        return false;
      }
      format_.swap(next);
    }
    return true;  // the replaced format is released here, outside the lock
  }
  void store(Settings::Format next) {
    std::lock_guard lock(mutex_);
    format_.swap(next);
  }

 private:
  mutable std::mutex mutex_;
  Settings::Format format_ = Settings::defaultAudioFormat();
};

CurrentFormat& currentFormat() {
  static CurrentFormat format;
  return format;
}

std::atomic<Settings::BufferLength> bufferLengthValue{Settings::BufferLength::veryLong};
std::atomic<Settings::BufferLength> recordingBufferLengthValue{Settings::BufferLength::veryLong};
std::atomic<bool> waitForLastRecordingBufferValue{false};

// Replaces the current format with the standard one that `change` asks for.
// The compare-and-swap keeps two setters from losing each other's half.
template <typename Change>
void replaceStandardFormat(const char* function, Change change) {
  auto& format = currentFormat();
  Settings::Format current = format.load();
  for (;;) {
    double rate = current->sampleRate();
    uint32_t channels = current->channelCount();
    // An empty format has no half worth keeping: the kept half comes from the
    // default instead, so that setting the other one always leads out of it.
    if (!(rate > 0) || !std::isfinite(rate) || channels == 0) {
      const auto fallback = Settings::defaultAudioFormat();
      if (!(rate > 0) || !std::isfinite(rate))
        rate = fallback->sampleRate() > 0 ? fallback->sampleRate() : 44100.0;
      if (channels == 0) channels = fallback->channelCount() > 0 ? fallback->channelCount() : 2;
    }
    change(rate, channels);
    Settings::Format next = AVAudioFormat::standardFormat(rate, channels);
    if (!next) {
      Log(OSLog::settings(), OSLogType::error, LogSite(function),
          fmt::format("Unable to make a standard audio format at {} Hz with {} channels; "
                      "the audio format stays unchanged",
                      rate, channels));
      return;
    }
    if (format.compareExchange(current, std::move(next))) return;
  }
}

}  // namespace

Settings::Format Settings::defaultAudioFormat() {
  static const Format format = [] {
    Format standard = AVAudioFormat::standardFormat(44100.0, 2);
    return standard ? standard : std::make_shared<const AVAudioFormat>();
  }();
  return format;
}

Settings::Format Settings::audioFormat() {
  return currentFormat().load();
}

void Settings::setAudioFormat(Format format) {
  if (!format) format = std::make_shared<const AVAudioFormat>();
  currentFormat().store(std::move(format));
}

double Settings::sampleRate() {
  return audioFormat()->sampleRate();
}

void Settings::setSampleRate(double sampleRate) {
  replaceStandardFormat("sampleRate", [sampleRate](double& rate, uint32_t&) { rate = sampleRate; });
}

uint32_t Settings::channelCount() {
  return audioFormat()->channelCount();
}

void Settings::setChannelCount(uint32_t channelCount) {
  replaceStandardFormat("channelCount",
                        [channelCount](double&, uint32_t& channels) { channels = channelCount; });
}

Settings::BufferLength Settings::bufferLength() {
  return bufferLengthValue.load();
}
void Settings::setBufferLength(BufferLength length) {
  bufferLengthValue.store(length);
}
Settings::BufferLength Settings::recordingBufferLength() {
  return recordingBufferLengthValue.load();
}
void Settings::setRecordingBufferLength(BufferLength length) {
  recordingBufferLengthValue.store(length);
}
bool Settings::waitForLastRecordingBuffer() {
  return waitForLastRecordingBufferValue.load();
}
void Settings::setWaitForLastRecordingBuffer(bool wait) {
  waitForLastRecordingBufferValue.store(wait);
}

std::optional<Settings::BufferLength> bufferLengthFromRawValue(int rawValue) {
  for (auto length : Settings::allBufferLengths) {
    if (VoradEri::rawValue(length) == rawValue) return length;
  }
  return std::nullopt;
}

std::optional<Settings::BufferLength> bufferLengthFromSamplesCount(uint32_t count) {
  for (auto length : Settings::allBufferLengths) {
    if (samplesCount(length) == count) return length;
  }
  return std::nullopt;
}

double duration(Settings::BufferLength length) {
  return static_cast<double>(samplesCount(length)) / Settings::sampleRate();
}

double getIOBufferDuration(platform::audio::AVAudioEngine& engine) {
  namespace audio = platform::audio;
  auto& output = engine.outputNode();
  auto unit = output.audioUnit();
  if (!unit) return 0;
  const double rate = output.outputFormat(0)->sampleRate();
  uint32_t frames = 0;
  uint32_t size = sizeof frames;
  const audio::OSStatus status =
      audio::AudioUnitGetProperty(*unit, audio::kAudioDevicePropertyBufferFrameSize,
                                  audio::kAudioUnitScope_Global, 0, &frames, &size);
  if (status != audio::noErr) {
    Log(OSLog::settings(), OSLogType::error, "getIOBufferDuration(engine:)",
        "error in get ioBufferDuration status " + std::to_string(status));
  }
  // A device without a rate would otherwise give an infinite or NaN duration.
  if (!(rate > 0)) return 0;
  return frames / rate;
}

}  // namespace VoradEri
