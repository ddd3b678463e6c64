#pragma once
// Stand-in for AVAudioTime: an immutable moment on up to two clocks, the host
// clock (ticks of machAbsoluteTime) and a sample clock (frames at a rate),
// each with its own validity. Shared as `std::shared_ptr<const AVAudioTime>`.

#include <cstdint>

namespace platform::audio {

class AVAudioTime {
 public:
  // No valid clock, as made from a time stamp that carries none.
  AVAudioTime() = default;
  // Host time only.
  explicit AVAudioTime(uint64_t hostTime)
      : hostTime_(hostTime), hostTimeValid_(true), sampleTimeValid_(false) {}
  // Sample time only.
  AVAudioTime(int64_t sampleTime, double sampleRate)
      : sampleTime_(sampleTime), sampleRate_(sampleRate), sampleTimeValid_(true) {}
  // Both clocks.
  AVAudioTime(uint64_t hostTime, int64_t sampleTime, double sampleRate)
      : hostTime_(hostTime),
        sampleTime_(sampleTime),
        sampleRate_(sampleRate),
        hostTimeValid_(true),
        sampleTimeValid_(true) {}

  uint64_t hostTime() const { return hostTime_; }
  bool isHostTimeValid() const { return hostTimeValid_; }
  int64_t sampleTime() const { return sampleTime_; }
  bool isSampleTimeValid() const { return sampleTimeValid_; }
  double sampleRate() const { return sampleRate_; }

  // Seconds in `hostTime` ticks, by the current time base.
  static double secondsForHostTime(uint64_t hostTime);

 private:
  uint64_t hostTime_ = 0;
  int64_t sampleTime_ = 0;
  double sampleRate_ = 0;
  bool hostTimeValid_ = false;
  bool sampleTimeValid_ = false;
};

}  // namespace platform::audio
