#pragma once
// Stand-in for AVAudioMixerNode: sums every connected input bus (each fitted
// to the output's channels), then applies the output volume and, on a stereo
// output, the pan (−1 left ... 1 right; the far side is attenuated
// linearly). Its unit's input bus count grows as buses are connected, up to
// 1024. Volume and pan are safe to set while the engine renders.

#include <atomic>

#include "platform/audio/engine/AVAudioNode.h"

namespace platform::audio {

class AVAudioMixerNode : public AVAudioNode {
 public:
  static std::shared_ptr<AVAudioMixerNode> make();

  float outputVolume() const { return outputVolume_.load(); }
  // Negative and not-a-number values store 0.
  void setOutputVolume(float volume);
  float pan() const { return pan_.load(); }
  // Clamped to −1 ... 1; not-a-number stores 0.
  void setPan(float pan);

  // The lowest input bus with nothing connected (0 when not attached).
  uint32_t nextAvailableInputBus() const;

  static constexpr uint32_t maximumInputBusses = 1024;

 protected:
  AVAudioMixerNode();
  void process(const std::vector<const AudioChannels*>& inputs, AudioChannels& output,
               uint32_t frames) override;
  bool honoursBypass() const override { return false; }
  bool writesWholeSlice() const override { return true; }

 private:
  std::atomic<float> outputVolume_{1.0f};
  std::atomic<float> pan_{0.0f};
};

}  // namespace platform::audio
