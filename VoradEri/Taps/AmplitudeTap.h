#pragma once
// A tap that measures the level of each tapped buffer per channel, as the
// root mean square or as the largest sample, and reports one number chosen
// by the stereo mode: the first channel, the second, or their mean.
//
// The analysis and the handler run on the main queue with the tap's lock
// held (see BaseTap); the readers below take the same lock, so they are safe
// from any thread and from inside the handler. Only the first two channels
// of a buffer are measured.

#include <array>
#include <atomic>
#include <functional>

#include "VoradEri/Taps/AnalysisMode.h"
#include "VoradEri/Taps/BaseTap.h"
#include "VoradEri/Taps/StereoMode.h"

namespace VoradEri {

class AmplitudeTap : public BaseTap {
 public:
  using Handler = std::function<void(float)>;

  static std::shared_ptr<AmplitudeTap> make(
      std::shared_ptr<Node> input, uint32_t bufferSize, StereoMode stereoMode = StereoMode::center,
      AnalysisMode analysisMode = AnalysisMode::rms, Handler handler = [](float) {});

  // The values of channel 0 and channel 1 of the last analysed buffer.
  std::array<float, 2> amp() const;
  // (amp[0] + amp[1]) × 0.5.
  float amplitude() const;
  float leftAmplitude() const;
  float rightAmplitude() const;

  StereoMode stereoMode() const { return stereoMode_.load(); }
  void setStereoMode(StereoMode mode) { stereoMode_.store(mode); }
  AnalysisMode analysisMode() const { return analysisMode_.load(); }
  void setAnalysisMode(AnalysisMode mode) { analysisMode_.store(mode); }

  // BaseTap's stop, then both values are 0.
  void stop() override;

 protected:
  AmplitudeTap(std::shared_ptr<Node> input, uint32_t bufferSize, StereoMode stereoMode,
               AnalysisMode analysisMode, Handler handler);
  void analyzeBuffer(const platform::audio::AVAudioPCMBuffer& buffer,
                     const platform::audio::AVAudioTime& time) override;

 private:
  std::array<float, 2> amp_{0, 0};
  std::atomic<StereoMode> stereoMode_;
  std::atomic<AnalysisMode> analysisMode_;
  Handler handler_;
};

}  // namespace VoradEri
