// The effect unit stand-ins, rendered offline through the engine stand-in.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>

#include "platform/audio/engine/AVAudioUnitDelay.h"
#include "platform/audio/engine/AVAudioUnitEffect.h"
#include "platform/audio/engine/AVAudioUnitReverb.h"
#include "platform/audio/engine/AVAudioUnitTimePitch.h"
#include "platform/audio/engine/AVAudioUnitVarispeed.h"
#include "platform/audio/units/AUParameterTree.h"
#include "platform/audio/units/AudioUnit.h"
#include "platform/audio/units/DistortionUnit.h"
#include "platform/audio/units/DynamicsProcessorUnit.h"
#include "platform/audio/units/FilterUnit.h"
#include "platform/audio/units/PeakLimiterUnit.h"
#include "tests/support/OfflineRender.h"

using namespace platform::audio;
using namespace testsupport;

namespace {

std::shared_ptr<AVAudioUnitEffect> apple(OSType subType) {
  return AVAudioUnitEffect::make(
      {kAudioUnitType_Effect, subType, kAudioUnitManufacturer_Apple, 0, 0});
}

std::shared_ptr<AUParameter> parameterAt(const AVAudioNode& unit, AUParameterAddress address) {
  return unit.auAudioUnit()->parameterTree()->parameterWithAddress(address);
}

// Every unit kind, made with settings far from neutral so that an unbypassed
// unit would surely change the signal.
const std::vector<std::pair<const char*, std::function<std::shared_ptr<AVAudioUnitEffect>()>>>&
allUnits() {
  static const std::vector<
      std::pair<const char*, std::function<std::shared_ptr<AVAudioUnitEffect>()>>>
      units{
          {"distortion", [] { return apple(kAudioUnitSubType_Distortion); }},
          {"dynamics", [] { return apple(kAudioUnitSubType_DynamicsProcessor); }},
          {"limiter",
           [] {
             auto u = apple(kAudioUnitSubType_PeakLimiter);
             parameterAt(*u, 2)->setValue(30);
             return u;
           }},
          {"band pass", [] { return apple(kAudioUnitSubType_BandPassFilter); }},
          {"high pass", [] { return apple(kAudioUnitSubType_HighPassFilter); }},
          {"high shelf",
           [] {
             auto u = apple(kAudioUnitSubType_HighShelfFilter);
             parameterAt(*u, 1)->setValue(-20);
             return u;
           }},
          {"low pass", [] { return apple(kAudioUnitSubType_LowPassFilter); }},
          {"low shelf",
           [] {
             auto u = apple(kAudioUnitSubType_LowShelfFilter);
             parameterAt(*u, 1)->setValue(20);
             return u;
           }},
          {"parametric EQ",
           [] {
             auto u = apple(kAudioUnitSubType_ParametricEQ);
             parameterAt(*u, 2)->setValue(12);
             return u;
           }},
          {"delay", [] { return AVAudioUnitDelay::make(); }},
          {"reverb", [] { return AVAudioUnitReverb::make(); }},
          {"time pitch",
           [] {
             auto u = AVAudioUnitTimePitch::make();
             u->setPitch(700);
             return u;
           }},
          {"varispeed",
           [] {
             auto u = AVAudioUnitVarispeed::make();
             u->setRate(2);
             return u;
           }},
      };
  return units;
}

TEST(EffectUnitStandIn, BypassPassesTheInputThroughBitExactly) {
  const auto input = sineWave(2000, 2048, 0.8);
  for (const auto& [name, make] : allUnits()) {
    {
      OfflineRender offline;
      auto unit = make();
      offline.chain(input, unit, unit);
      unit->setBypass(true);
      EXPECT_EQ(offline.render(2048), input) << name;
    }
    OfflineRender offline;
    auto unit = make();
    offline.chain(input, unit, unit);
    EXPECT_NE(offline.render(2048), input) << name << " does nothing when not bypassed";
  }
}

TEST(EffectUnitStandIn, LowPassLowersAHighToneAndFollowsItsCutoff) {
  const auto input = sineWave(10000, 8192);
  OfflineRender offline;
  auto unit = apple(kAudioUnitSubType_LowPassFilter);
  offline.chain(input, unit, unit);
  parameterAt(*unit, 0)->setValue(500);
  EXPECT_LT(rmsOf(offline.render(4096), 2048), 0.02 * rmsOf(input));
  // Raised above the tone, the cutoff lets it through again.
  AudioUnitSetParameter(*unit->audioUnit(), 0, kAudioUnitScope_Global, 0, 20000, 0);
  EXPECT_GT(rmsOf(offline.render(4096), 2048), 0.9 * rmsOf(input));
}

TEST(EffectUnitStandIn, DelayShiftsAnImpulseByItsTime) {
  std::vector<float> impulse(4096, 0.0f);
  impulse[0] = 1;
  OfflineRender offline;
  auto unit = AVAudioUnitDelay::make();
  unit->setDelayTime(0.05f);
  unit->setFeedback(0);
  unit->setLowPassCutoff(22050);
  offline.chain(impulse, unit, unit);
  const auto out = offline.render(4096);
  size_t at = 0;
  for (size_t i = 0; i < out.size(); ++i)
    if (std::fabs(out[i]) > std::fabs(out[at])) at = i;
  EXPECT_EQ(at, 2205u);
}

// A unit's reset clears what it holds (delay lines, reverb tails, buffered
// output): after it, an input that has ended leaves nothing to hear.
TEST(EffectUnitStandIn, ResetClearsWhatTheUnitHolds) {
  const auto input = sineWave(440, 4096, 0.8);
  for (const auto& [name, make] : allUnits()) {
    for (const bool reset : {false, true}) {
      OfflineRender offline;
      auto unit = make();
      offline.chain(input, unit, unit);
      offline.render(4096);
      if (reset) AudioUnitReset(*unit->audioUnit(), kAudioUnitScope_Global, 0);
      const auto after = offline.render(48000);
      if (reset) {
        EXPECT_LT(rmsOf(after), 1e-4) << name << " sounds on after its reset";
      } else if (std::string(name) == "delay" || std::string(name) == "reverb") {
        EXPECT_GT(rmsOf(after), 0.01) << name << " has no tail to clear";
      }
    }
  }
}

struct TreeCase {
  OSType subType;
  std::vector<std::tuple<AUParameterAddress, const char*, AUValue, AUValue, AUValue>> rows;
};

TEST(EffectUnitStandIn, TreesPublishAddressesRangesAndStartingValues) {
  const TreeCase cases[] = {
      {kAudioUnitSubType_Distortion,
       {{0, "delay", 0.1f, 500, 0.1f},
        {1, "decay", 0.1f, 50, 1},
        {2, "delayMix", 0, 100, 50},
        {9, "polynomialMix", 0, 100, 50},
        {13, "ringModMix", 0, 100, 0},
        {14, "softClipGain", -80, 20, -6},
        {15, "finalMix", 0, 100, 50}}},
      {kAudioUnitSubType_DynamicsProcessor,
       {{0, "threshold", -40, 20, -20},
        {3, "expansionThreshold", 1, 50, 2},
        {6, "masterGain", -40, 40, 0}}},
      {kAudioUnitSubType_PeakLimiter,
       {{0, "attackTime", 0.001f, 0.03f, 0.012f}, {2, "preGain", -40, 40, 0}}},
      {kAudioUnitSubType_BandPassFilter,
       {{0, "centerFrequency", 20, 22050, 5000}, {1, "bandwidth", 100, 12000, 600}}},
      {kAudioUnitSubType_HighShelfFilter,
       {{0, "cutOffFrequency", 10000, 22050, 10000}, {1, "gain", -40, 40, 0}}},
      {kAudioUnitSubType_LowShelfFilter, {{0, "cutoffFrequency", 10, 200, 80}}},
      {kAudioUnitSubType_ParametricEQ, {{1, "q", 0.1f, 20, 1}, {2, "gain", -20, 20, 0}}},
  };
  for (const auto& c : cases) {
    auto unit = apple(c.subType);
    for (const auto& [address, identifier, lo, hi, start] : c.rows) {
      auto p = parameterAt(*unit, address);
      ASSERT_TRUE(p) << identifier;
      EXPECT_EQ(p->identifier(), identifier);
      EXPECT_EQ(p->minValue(), lo) << identifier;
      EXPECT_EQ(p->maxValue(), hi) << identifier;
      EXPECT_EQ(p->value(), start) << identifier;
      p->setValue(hi + 1000);
      EXPECT_EQ(p->value(), hi) << identifier;
      p->setValue(std::numeric_limits<float>::quiet_NaN());
      EXPECT_EQ(p->value(), hi) << identifier;
    }
  }
}

TEST(EffectUnitStandIn, DynamicsMetersSitAtPositionsSevenToNine) {
  OfflineRender offline;
  auto unit = apple(kAudioUnitSubType_DynamicsProcessor);
  offline.chain(sineWave(1000, 8192, 1.0), unit, unit);
  offline.render(8192);
  const auto all = unit->auAudioUnit()->parameterTree()->allParameters();
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all[7]->identifier(), "compressionAmount");
  EXPECT_LT(all[7]->value(), -5);  // loud input is compressed
  EXPECT_GT(all[8]->value(), -6);  // input near full scale
  EXPECT_LT(all[9]->value(), all[8]->value());
}

TEST(EffectUnitStandIn, UnknownEffectHasNoParametersAndPassesThrough) {
  const auto input = sineWave(440, 1024);
  OfflineRender offline;
  auto unit = apple(0x7a7a7a7a);
  offline.chain(input, unit, unit);
  EXPECT_TRUE(unit->auAudioUnit()->parameterTree()->allParameters().empty());
  EXPECT_EQ(offline.render(1024), input);
}

TEST(EffectUnitStandIn, TimeUnitsClampTheirSettings) {
  auto timePitch = AVAudioUnitTimePitch::make();
  timePitch->setRate(0.01f);
  timePitch->setPitch(3000);
  timePitch->setOverlap(1);
  timePitch->setOverlap(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(timePitch->rate(), 0.03125f);
  EXPECT_EQ(timePitch->pitch(), 2400);
  EXPECT_EQ(timePitch->overlap(), 3);
  timePitch->setRate(40);
  EXPECT_EQ(timePitch->rate(), 32);

  auto varispeed = AVAudioUnitVarispeed::make();
  varispeed->setRate(10);
  EXPECT_EQ(varispeed->rate(), 4);
  varispeed->setRate(0.1f);
  EXPECT_EQ(varispeed->rate(), 0.25f);
  varispeed->setRate(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(varispeed->rate(), 0.25f);
}

namespace {

// Where a rendered tone sounds, and at what frequency (by zero crossings over
// the middle half of that stretch).
struct HeardTone {
  size_t frames = 0;
  double frequency = 0;
};

std::shared_ptr<AVAudioUnitEffect> varispeedAt(float rate) {
  auto unit = AVAudioUnitVarispeed::make();
  unit->setRate(rate);
  return unit;
}

std::shared_ptr<AVAudioUnitEffect> timePitchAt(float rate, float cents) {
  auto unit = AVAudioUnitTimePitch::make();
  unit->setRate(rate);
  unit->setPitch(cents);
  return unit;
}

HeardTone hear(const std::vector<float>& out, double rate = 44100) {
  size_t first = out.size(), last = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (std::fabs(out[i]) > 0.1f) {
      first = std::min(first, i);
      last = i;
    }
  }
  if (first >= last) return {};
  const size_t span = last - first;
  const std::vector<float> middle(out.begin() + static_cast<ptrdiff_t>(first + span / 4),
                                  out.begin() + static_cast<ptrdiff_t>(first + 3 * span / 4));
  return {span, zeroCrossingsOf(middle) / 2.0 / (static_cast<double>(middle.size()) / rate)};
}

}  // namespace

TEST(EffectUnitStandIn, VarispeedAndTimePitchAreHeard) {
  // One second of 1 kHz, and what each setting should make of it.
  struct Case {
    const char* name;
    std::function<std::shared_ptr<AVAudioUnitEffect>()> make;
    double frames;
    double frequency;
  };
  const std::vector<Case> cases{
      {"varispeed at rate 2: an octave up in half the time", [] { return varispeedAt(2); }, 22050,
       2000},
      {"varispeed at rate 0.5: an octave down in twice the time", [] { return varispeedAt(0.5f); },
       88200, 500},
      {"time-pitch at rate 2: the same pitch in half the time", [] { return timePitchAt(2, 0); },
       22050, 1000},
      {"time-pitch at +1200 cents: an octave up in the same time",
       [] { return timePitchAt(1, 1200); }, 44100, 2000},
      {"time-pitch at rate 0.5 and -1200 cents", [] { return timePitchAt(0.5f, -1200); }, 88200,
       500},
  };
  const auto tone = sineWave(1000, 44100);
  for (const auto& c : cases) {
    OfflineRender offline;
    auto unit = c.make();
    offline.chain(tone, unit, unit);
    const auto out = offline.render(120000);
    const HeardTone heard = hear(out);
    EXPECT_NEAR(heard.frames, c.frames, 0.04 * c.frames) << c.name;
    EXPECT_NEAR(heard.frequency, c.frequency, 0.02 * c.frequency) << c.name;
    // Nothing beyond the tone but its own fading edges.
    EXPECT_LT(rmsOf(out, out.size() - 10000), 1e-3) << c.name;
  }
}

TEST(EffectUnitStandIn, ATimeUnitNeverLeavesARunningToneWithAGap) {
  // A continuous tone at uneven speeds, in slices of the engine's size: once
  // sounding, nothing falls silent for as long as a slice left short would
  // (the stretcher's blocks are hundreds of frames; its phase vocoder may dip
  // for a few samples).
  for (float rate : {0.75f, 1.5f, 3.0f}) {
    for (bool varispeed : {true, false}) {
      OfflineRender offline;
      const auto unit = varispeed ? varispeedAt(rate) : timePitchAt(rate, 0);
      offline.chain(sineWave(500, 44100 * 8), unit, unit);
      const auto out = offline.render(44100);
      size_t start = 0;
      while (start < out.size() && std::fabs(out[start]) < 0.1f) ++start;
      ASSERT_LT(start, 22050u) << rate;
      size_t quiet = 0, longestQuiet = 0;
      for (size_t i = start; i < out.size(); ++i) {
        quiet = std::fabs(out[i]) < 0.01f ? quiet + 1 : 0;
        longestQuiet = std::max(longestQuiet, quiet);
      }
      EXPECT_LT(longestQuiet, 64u) << rate << (varispeed ? " varispeed" : " time-pitch");
    }
  }
}

TEST(EffectUnitStandIn, AVarispeedSwungTenfoldEverySliceNeverFallsSilent) {
  // The rate set between 0.36 and 3.6 before every slice, as automation
  // might, in render slices of 1,024 and 4,096 frames: the slices that
  // followed a jump came out short, with 12 to 79 ms of silence.
  for (uint32_t slice : {1024u, 4096u}) {
    OfflineRender offline;
    ASSERT_FALSE(offline.engine.enableManualRenderingMode(AVAudioEngineManualRenderingMode::offline,
                                                          offline.format(), 4096));
    auto unit = AVAudioUnitVarispeed::make();
    offline.chain(sineWave(300, 44100 * 10), unit, unit);
    ASSERT_FALSE(offline.engine.start());
    auto buffer = AVAudioPCMBuffer::make(offline.format(), slice);
    std::vector<float> out;
    for (int s = 0; s < 40; ++s) {
      unit->setRate(s % 2 == 0 ? 0.36f : 3.6f);
      std::optional<AudioError> error;
      ASSERT_EQ(offline.engine.renderOffline(slice, *buffer, error),
                AVAudioEngineManualRenderingStatus::success);
      out.insert(out.end(), buffer->floatChannelData()[0], buffer->floatChannelData()[0] + slice);
    }
    size_t start = 0;
    while (start < out.size() && std::fabs(out[start]) < 0.1f) ++start;
    ASSERT_LT(start, size_t{slice}) << slice;
    size_t quiet = 0, longestQuiet = 0;
    for (size_t i = start; i < out.size(); ++i) {
      quiet = std::fabs(out[i]) < 0.01f ? quiet + 1 : 0;
      longestQuiet = std::max(longestQuiet, quiet);
    }
    EXPECT_LT(longestQuiet, 32u) << "slices of " << slice;
  }
}

TEST(EffectUnitStandIn, VarispeedBypassKeepsTheTimelineUnbroken) {
  // A slow ramp (each frame's value is its place in the input) through
  // rate 1.5, bypassed for a while, then back. Nothing skipped would show as
  // a jump up, anything played again as a step back; a click as either.
  std::vector<float> ramp(120000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 160000.0f;
  const double slope = 1.5 / 160000.0;  // per output frame at rate 1.5
  for (bool fromTheStart : {false, true}) {
    OfflineRender offline;
    auto unit = varispeedAt(1.5f);
    offline.chain(ramp, unit, unit);
    std::vector<float> out;
    const auto play = [&](uint32_t frames) {
      const auto part = offline.render(frames);
      out.insert(out.end(), part.begin(), part.end());
    };
    if (fromTheStart) unit->setBypass(true);
    play(fromTheStart ? 4096 : 12288);
    unit->setBypass(!fromTheStart);
    play(8192);
    unit->setBypass(false);
    play(12288);
    size_t start = 0;
    while (start < out.size() && out[start] < 0.005f) ++start;
    ASSERT_LT(start, 8192u);
    double up = 0, back = 0;
    for (size_t i = start + 1; i < out.size(); ++i) {
      up = std::max(up, double{out[i]} - out[i - 1]);
      back = std::min(back, double{out[i]} - out[i - 1]);
    }
    EXPECT_LT(up, 2 * slope) << fromTheStart;
    EXPECT_GT(back, -0.1 * slope) << fromTheStart;
    // The whole input so far went through, none of it twice: the last value
    // is as far along as the frames rendered at each rate allow.
    EXPECT_GT(out.back(), 0.2f) << fromTheStart;
  }
}

TEST(EffectUnitStandIn, TimePitchBypassKeepsTheTimelineUnbroken) {
  // A 1 kHz tone swelling slowly with its place in the input, through rate
  // 1.5, bypassed for a while, then back. Bypassed, the unit copies its
  // input: which input it copies shows whether it took over where the
  // listener was (input skipped would start it later); back, the level
  // goes on from where the copy left it (no audio from before the bypass
  // played again); and no step is beyond the tone's own.
  std::vector<float> swell(150000);
  const auto envelope = [](double at) { return 0.1 + at / 200000; };
  for (size_t i = 0; i < swell.size(); ++i)
    swell[i] = static_cast<float>(envelope(double(i)) *
                                  std::sin(2 * std::numbers::pi * 1000 * double(i) / 44100));
  OfflineRender offline;
  auto unit = timePitchAt(1.5f, 0);
  offline.chain(swell, unit, unit);
  std::vector<float> out;
  for (const auto& [frames, bypass] : {std::pair{16384u, true}, {8192u, false}, {16384u, false}}) {
    const auto part = offline.render(frames);
    out.insert(out.end(), part.begin(), part.end());
    unit->setBypass(bypass);
  }
  // The copied stretch, once the crossfade is over: out[i] == swell[i + shift].
  const size_t probe = 16384 + 1024;
  long shift = -1;
  for (size_t at = 0; at < swell.size() && shift < 0; ++at)
    if (swell[at] == out[probe] && swell[at + 1] == out[probe + 1] && swell[at + 2] == out[probe + 2])
      shift = static_cast<long>(at) - static_cast<long>(probe);
  ASSERT_GE(shift, 0) << "no copy of the input while bypassed";
  for (size_t i = probe; i < 16384 + 8192 - 1024; ++i)
    ASSERT_EQ(out[i], swell[static_cast<size_t>(static_cast<long>(i) + shift)]) << i;
  // Before the bypass 16384 frames played 1.5 times as much input: the
  // copy picks up there, give or take the stretcher's own slack.
  EXPECT_NEAR(16384 + shift, 1.5 * 16384, 1024);

  std::vector<double> level;
  for (size_t at = 0; at + 512 <= out.size(); at += 512) {
    double peakValue = 0;
    for (size_t i = at; i < at + 512; ++i) peakValue = std::max(peakValue, std::fabs(double{out[i]}));
    level.push_back(peakValue);
  }
  // The copy's last windows, and the stretcher's first after it (the median
  // of four: its level wavers from window to window).
  const double copyEnd = level[(16384 + 8192) / 512 - 2];
  std::vector<double> after(level.begin() + (16384 + 8192) / 512 + 1,
                            level.begin() + (16384 + 8192) / 512 + 5);
  std::sort(after.begin(), after.end());
  EXPECT_GT((after[1] + after[2]) / 2, copyEnd - 0.02);
  double step = 0;
  for (size_t i = 2048; i < out.size(); ++i)
    step = std::max(step, std::fabs(double{out[i]} - out[i - 1]));
  EXPECT_LT(step, 1.2 * 2 * envelope(80000) * std::sin(std::numbers::pi * 1000 / 44100));
}

TEST(EffectUnitStandIn, ReverbKeepsItsMixAndPreset) {
  auto reverb = AVAudioUnitReverb::make();
  EXPECT_EQ(reverb->wetDryMix(), 100);
  reverb->setWetDryMix(200);
  EXPECT_EQ(reverb->wetDryMix(), 200);
  reverb->loadFactoryPreset(AVAudioUnitReverbPreset::cathedral);
  EXPECT_EQ(reverb->factoryPreset(), AVAudioUnitReverbPreset::cathedral);
  reverb->loadFactoryPreset(static_cast<AVAudioUnitReverbPreset>(99));
  EXPECT_EQ(reverb->factoryPreset(), AVAudioUnitReverbPreset::cathedral);

  std::vector<float> impulse(44100, 0.0f);
  impulse[0] = 1;
  OfflineRender offline;
  offline.chain(impulse, reverb, reverb);
  const auto out = offline.render(44100);
  EXPECT_GT(rmsOf(std::vector<float>(out.begin() + 4410, out.end())), 1e-4);
}

}  // namespace
