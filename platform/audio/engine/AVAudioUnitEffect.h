#pragma once
// Stand-in for AVAudioUnitEffect: an audio unit node that processes the audio
// of its one input. Made from Apple's component description, it is a real
// effect — distortion, dynamics processor, peak limiter, the pass and shelf
// filters or the parametric EQ (see EffectUnitModel) — whose parameter tree
// publishes that effect's parameters. A description of any other effect
// gives a unit with an empty tree that passes its input through.
//
// `bypass` is the object face's shouldBypassEffect: while it is set the
// engine passes input bus 0 through untouched. Parameters may be set from any
// thread while the unit renders.

#include <memory>
#include <vector>

#include "platform/audio/engine/AVAudioUnit.h"
#include "platform/audio/units/EffectUnitModel.h"

namespace platform::audio {

class AVAudioUnitEffect : public AVAudioUnit {
 public:
  // initWithAudioComponentDescription:.
  static std::shared_ptr<AVAudioUnitEffect> make(const AudioComponentDescription& description);

  bool bypass() const { return auAudioUnit()->shouldBypassEffect(); }
  void setBypass(bool bypass) { auAudioUnit()->setShouldBypassEffect(bypass); }

 protected:
  // A unit publishing `parameters` whose slices `render` processes in place;
  // `reset` clears its memory when the unit is reset.
  AVAudioUnitEffect(const AudioComponentDescription& description,
                    std::vector<std::shared_ptr<AUParameter>> parameters,
                    EffectUnitModel::Render render, EffectUnitModel::Reset reset = {},
                    EffectUnitModel::Prepare prepare = {});
  void process(const std::vector<const AudioChannels*>& inputs, AudioChannels& output,
               uint32_t frames) override;
  void prepareToRender(uint32_t channels, uint32_t maximumFrames, double sampleRate) override;
  // Render thread: true once after each reset of the unit, when the effect's
  // memory is to be cleared before the next slice (on this thread, so the
  // kernel is never touched from two).
  bool takeReset();

 private:
  const EffectUnitModel::Render render_;
  const EffectUnitModel::Reset reset_;
  const EffectUnitModel::Prepare prepare_;
  std::vector<float*> planes_;  // render thread
  int resetsSeen_ = 0;          // render thread
};

}  // namespace platform::audio
