/*
 * Turns tables of parameter specs into live parameters and picks the effect builder for a
 * component subtype. The builders call back into makeEffectParameters for their lists, then add
 * their own rendering.
 */
#include "platform/audio/units/EffectUnitModel.h"

#include "platform/audio/units/AUParameterTree.h"
#include "platform/audio/units/AudioUnitParameterOptions.h"
#include "platform/audio/units/DistortionUnit.h"
#include "platform/audio/units/DynamicsProcessorUnit.h"
#include "platform/audio/units/FilterUnit.h"
#include "platform/audio/units/PeakLimiterUnit.h"

namespace platform::audio {

std::vector<std::shared_ptr<AUParameter>> makeEffectParameters(
    std::initializer_list<EffectParameterSpec> specs) {
  std::vector<std::shared_ptr<AUParameter>> out;
  // Output order is spec order, and the render functions depend on it when they index the list.
  for (const auto& s : specs) {
    // Read-only marks a meter: readable, but neither writable nor able to ramp.
    const uint32_t flags = s.readOnly ? kAudioUnitParameterFlag_IsReadable
                                      : kAudioUnitParameterFlag_IsWritable |
                                            kAudioUnitParameterFlag_IsReadable |
                                            kAudioUnitParameterFlag_CanRamp;
    auto p = AUParameterTree::createParameter(s.identifier, s.name, s.address, s.minValue,
                                              s.maxValue, s.unit, std::nullopt, flags, {}, {});
    // A new parameter starts at 0 or its minimum, so the default must be set here. It is clamped
    // to the range like any other write.
    p->setValue(s.initialValue);
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<EffectUnitModel> appleEffectModel(OSType subType) {
  switch (subType) {
    case kAudioUnitSubType_Distortion:
      return makeDistortionUnitModel();
    case kAudioUnitSubType_DynamicsProcessor:
      return makeDynamicsProcessorUnitModel();
    case kAudioUnitSubType_PeakLimiter:
      return makePeakLimiterUnitModel();
    default:
      // Every other subtype goes to the filter builder, whose answer is returned unchanged.
      return makeFilterUnitModel(subType);
  }
}

}  // namespace platform::audio
