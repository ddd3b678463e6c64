// The effect units' signal paths, driven directly with float planes.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "platform/audio/dsp/Biquad.h"
#include "platform/audio/dsp/DelayKernel.h"
#include "platform/audio/dsp/DistortionKernel.h"
#include "platform/audio/dsp/DynamicsKernel.h"
#include "platform/audio/dsp/PeakLimiterKernel.h"
#include "platform/audio/dsp/ReverbKernel.h"
#include "platform/audio/dsp/TimePitchKernel.h"
#include "platform/audio/dsp/VarispeedKernel.h"
#include "tests/support/LargeAllocations.h"
#include "tests/support/OfflineRender.h"

namespace platform::audio {
namespace {

constexpr double rate = 44100;

std::vector<float> sine(double frequency, uint32_t frames, double amplitude = 0.5) {
  return testsupport::sineWave(frequency, frames, amplitude, rate);
}
using testsupport::rmsOf;

double peak(const std::vector<float>& v, size_t from = 0) {
  double p = 0;
  for (size_t i = from; i < v.size(); ++i) p = std::max(p, std::fabs(double{v[i]}));
  return p;
}

bool allFinite(const std::vector<float>& v) {
  for (float x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

// Runs `process(planes, 1, frames)` over `signal` in slices of 512 frames, as a render thread
// would.
template <typename Process>
std::vector<float> inSlices(std::vector<float> signal, Process process) {
  for (size_t at = 0; at < signal.size(); at += 512) {
    float* plane = signal.data() + at;
    process(&plane, static_cast<uint32_t>(std::min<size_t>(512, signal.size() - at)));
  }
  return signal;
}

std::vector<float> filtered(const BiquadCoefficients& c, std::vector<float> signal) {
  Biquad f;
  f.setCoefficients(c);
  return inSlices(std::move(signal), [&](float* const* p, uint32_t n) { f.process(p, 1, n); });
}

struct FilterCase {
  const char* name;
  BiquadCoefficients coefficients;
  double toneHz;
  double minGain, maxGain;  // output RMS over input RMS, after settling
};

TEST(BiquadTest, ShapesPassAndStopWhereTheyShould) {
  const FilterCase cases[] = {
      {"low pass stops a high tone", BiquadCoefficients::lowPass(rate, 500, 0.707), 8000, 0, 0.02},
      {"low pass keeps a low tone", BiquadCoefficients::lowPass(rate, 5000, 0.707), 100, 0.95,
       1.05},
      {"high pass stops a low tone", BiquadCoefficients::highPass(rate, 5000, 0.707), 100, 0, 0.01},
      {"high pass keeps a high tone", BiquadCoefficients::highPass(rate, 500, 0.707), 8000, 0.95,
       1.05},
      {"band pass keeps its centre", BiquadCoefficients::bandPass(rate, 1000, 0.5), 1000, 0.95,
       1.05},
      {"band pass stops far off", BiquadCoefficients::bandPass(rate, 1000, 0.5), 10000, 0, 0.1},
      {"low shelf +12 dB lifts lows", BiquadCoefficients::lowShelf(rate, 200, 12), 30, 3.6, 4.4},
      {"low shelf leaves highs", BiquadCoefficients::lowShelf(rate, 200, 12), 10000, 0.95, 1.05},
      {"high shelf -12 dB cuts highs", BiquadCoefficients::highShelf(rate, 1000, -12), 15000, 0.22,
       0.28},
      {"peaking +6 dB at its centre", BiquadCoefficients::peaking(rate, 2000, 1, 6), 2000, 1.9,
       2.1},
  };
  for (const auto& c : cases) {
    const auto in = sine(c.toneHz, 22050);
    const auto out = filtered(c.coefficients, in);
    const double gain = rmsOf(out, 11025) / rmsOf(in, 11025);
    EXPECT_GE(gain, c.minGain) << c.name;
    EXPECT_LE(gain, c.maxGain) << c.name;
  }
}

TEST(BiquadTest, ExtremeSettingsAndBadInputStayFinite) {
  std::vector<float> in = sine(1000, 4096);
  in[10] = std::numeric_limits<float>::quiet_NaN();
  in[20] = std::numeric_limits<float>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const auto& c :
       {BiquadCoefficients::lowPass(0, 1e9, 1e9), BiquadCoefficients::highPass(nan, nan, nan),
        BiquadCoefficients::peaking(rate, 20000, 0, 1e6),
        BiquadCoefficients::bandPass(-1, -5, 0)}) {
    EXPECT_TRUE(allFinite(filtered(c, in)));
  }
}

TEST(DistortionKernelTest, FinalMixOfZeroLeavesTheInputUntouched) {
  const auto in = sine(440, 4096);
  DistortionKernel kernel;
  DistortionKernel::Settings s;
  s.finalMix = 0;
  s.ringModMix = 100;
  const auto out =
      inSlices(in, [&](float* const* p, uint32_t n) { kernel.process(p, 1, n, rate, s); });
  EXPECT_EQ(out, in);
}

TEST(DistortionKernelTest, FullyWetOutputIsSoftClippedAndChanged) {
  const auto in = sine(440, 8192, 0.9);
  DistortionKernel kernel;
  DistortionKernel::Settings s;
  s.finalMix = 100;
  s.softClipGain = 20;
  const auto out =
      inSlices(in, [&](float* const* p, uint32_t n) { kernel.process(p, 1, n, rate, s); });
  EXPECT_LE(peak(out), 1.0);
  EXPECT_GT(rmsOf(out), rmsOf(in));  // 20 dB into the clipper squares the wave up
  EXPECT_TRUE(allFinite(out));
}

TEST(DistortionKernelTest, RingModulatorMovesATone) {
  // A 1000 Hz tone times a 200 Hz sine becomes 800 Hz and 1200 Hz: no energy left at 1000 Hz.
  const auto in = sine(1000, 44100);
  DistortionKernel kernel;
  DistortionKernel::Settings s{};
  s.delayMix = 0, s.decimationMix = 0, s.polynomialMix = 0, s.softClipGain = -80;
  s.ringModMix = 100, s.ringModFreq1 = 200, s.ringModFreq2 = 200, s.finalMix = 100;
  // The clipper at -80 dB is linear; undo its gain before measuring.
  auto out = inSlices(in, [&](float* const* p, uint32_t n) { kernel.process(p, 1, n, rate, s); });
  for (float& x : out) x *= 10000.0f;
  const auto at1000 = filtered(BiquadCoefficients::bandPass(rate, 1000, 0.05), out);
  const auto at800 = filtered(BiquadCoefficients::bandPass(rate, 800, 0.05), out);
  EXPECT_LT(rmsOf(at1000, 22050), 0.2 * rmsOf(at800, 22050));
}

TEST(DistortionKernelTest, LongEchoTailStaysFiniteAtEveryRate) {
  DistortionKernel kernel;
  DistortionKernel::Settings s;
  s.delay = 500, s.decay = 50, s.delayMix = 100, s.finalMix = 100;
  std::vector<float> in(88200, 0.0f);
  in[0] = 1;
  for (double r : {0.0, -1.0, std::numeric_limits<double>::infinity(), 8000.0, 192000.0}) {
    const auto out =
        inSlices(in, [&](float* const* p, uint32_t n) { kernel.process(p, 1, n, r, s); });
    EXPECT_TRUE(allFinite(out)) << r;
  }
}

TEST(DelayKernelTest, ShiftsAnImpulseByTheDelayTime) {
  DelayKernel kernel;
  DelayKernel::Settings s{100, 0.01f, 0, 22050};
  std::vector<float> in(2048, 0.0f);
  in[0] = 1;
  const auto out =
      inSlices(in, [&](float* const* p, uint32_t n) { kernel.process(p, 1, n, rate, s); });
  size_t at = 0;
  for (size_t i = 0; i < out.size(); ++i)
    if (std::fabs(out[i]) > std::fabs(out[at])) at = i;
  EXPECT_EQ(at, 441u);
  EXPECT_GT(out[at], 0.9f);
  EXPECT_LT(peak(std::vector<float>(out.begin(), out.begin() + 441)), 1e-6);
}

TEST(DelayKernelTest, DryMixPassesTheInputAndFullFeedbackDiesAway) {
  const auto in = sine(440, 4096);
  DelayKernel dry;
  const auto out = inSlices(in, [&](float* const* p, uint32_t n) {
    dry.process(p, 1, n, rate, {0, 0.1f, 50, 15000});
  });
  EXPECT_EQ(out, in);

  for (float feedback : {100.0f, -100.0f}) {
    DelayKernel kernel;
    std::vector<float> impulse(441000, 0.0f);
    impulse[0] = 1;
    const auto tail = inSlices(impulse, [&](float* const* p, uint32_t n) {
      kernel.process(p, 1, n, rate, {100, 0.001f, feedback, 22050});
    });
    EXPECT_TRUE(allFinite(tail));
    EXPECT_LT(peak(tail, 440000), 0.05 * peak(tail)) << feedback;
  }
}

TEST(DynamicsKernelTest, CompressesLoudInputTowardsThresholdPlusHeadRoom) {
  const auto in = sine(1000, 44100, 1.0);
  DynamicsKernel kernel;
  DynamicsKernel::Settings s;  // threshold -20 dB, head room 5 dB
  const auto out =
      inSlices(in, [&](float* const* p, uint32_t n) { kernel.process(p, 1, n, rate, s); });
  const double outDB = 20 * std::log10(peak(out, 22050));
  EXPECT_LT(outDB, -10);
  EXPECT_GT(outDB, -20);
  EXPECT_LT(kernel.meters().compressionAmount, -10);
  EXPECT_NEAR(kernel.meters().inputAmplitude, 0, 3);
}

TEST(DynamicsKernelTest, QuietInputIsLeftAloneAndMasterGainApplies) {
  const auto in = sine(1000, 44100, 0.01);  // -40 dB: below the threshold, above expansion
  DynamicsKernel kernel;
  DynamicsKernel::Settings s;
  s.masterGain = 6;
  const auto out =
      inSlices(in, [&](float* const* p, uint32_t n) { kernel.process(p, 1, n, rate, s); });
  EXPECT_NEAR(rmsOf(out, 22050) / rmsOf(in, 22050), 2.0, 0.05);
  EXPECT_EQ(kernel.meters().compressionAmount, 0);
}

TEST(DynamicsKernelTest, ExpansionQuietensSignalsBelowItsLevel) {
  const auto in = sine(1000, 44100, 0.01);
  DynamicsKernel kernel;
  DynamicsKernel::Settings s;
  s.expansionThreshold = 40;  // -20 dBFS
  s.expansionRatio = 3;
  const auto out =
      inSlices(in, [&](float* const* p, uint32_t n) { kernel.process(p, 1, n, rate, s); });
  EXPECT_LT(rmsOf(out, 22050), 0.2 * rmsOf(in, 22050));
}

TEST(PeakLimiterKernelTest, KeepsAmplifiedPeaksAtFullScale) {
  const auto in = sine(440, 44100, 0.5);
  PeakLimiterKernel kernel;
  const auto out = inSlices(in, [&](float* const* p, uint32_t n) {
    kernel.process(p, 1, n, rate, {0.012f, 0.024f, 20});
  });
  EXPECT_LE(peak(out), 1.0);
  EXPECT_GT(peak(out, 22050), 0.8);

  PeakLimiterKernel quiet;
  const auto same = inSlices(in, [&](float* const* p, uint32_t n) {
    quiet.process(p, 1, n, rate, {0.012f, 0.024f, 0});
  });
  EXPECT_EQ(same, in);
}

TEST(ReverbKernelTest, AnImpulseLeavesADecayingTail) {
  ReverbKernel kernel;
  std::vector<float> in(5 * 44100, 0.0f);
  in[0] = 1;
  const auto out = inSlices(in, [&](float* const* p, uint32_t n) {
    kernel.process(p, 1, n, rate, {100, 0.9f, 0.2f});
  });
  EXPECT_TRUE(allFinite(out));
  const std::vector<float> early(out.begin() + 4410, out.begin() + 8820);
  const std::vector<float> late(out.end() - 4410, out.end());
  EXPECT_GT(rmsOf(early), 1e-4);
  EXPECT_LT(rmsOf(late), 0.1 * rmsOf(early));

  ReverbKernel dry;
  const auto tone = sine(440, 4096);
  EXPECT_EQ(inSlices(tone,
                     [&](float* const* p, uint32_t n) {
                       dry.process(p, 1, n, rate, {0, 0.9f, 0.2f});
                     }),
            tone);
}

// The largest step between neighbouring samples of `v` from `from` on.
double largestStep(const std::vector<float>& v, size_t from) {
  double step = 0;
  for (size_t i = from + 1; i < v.size(); ++i)
    step = std::max(step, std::fabs(double{v[i]} - double{v[i - 1]}));
  return step;
}

// The largest step of a clean tone: 2A·sin(πf/rate).
double cleanStep(double frequency, double amplitude) {
  return 2 * amplitude * std::sin(std::numbers::pi * frequency / rate);
}

struct Leg {
  int slices;
  double from, to;  // the rate glides from `from` to `to` over the leg
};

// A continuous tone of `frequency` through `kernel` in render slices of 512
// frames, the rate following `legs`; whether the variable road sounded after
// each slice goes to `variable`.
std::vector<float> throughVarispeed(VarispeedKernel& kernel, double frequency,
                                    const std::vector<Leg>& legs, std::vector<bool>* variable) {
  std::vector<float> out, plane(512);
  int64_t next = 0;
  for (const Leg& leg : legs) {
    for (int s = 0; s < leg.slices; ++s) {
      const double r = leg.from + (leg.to - leg.from) * (s + 1) / leg.slices;
      const uint32_t n = kernel.inputFramesFor(512, r);
      std::vector<float> in(n);
      for (uint32_t i = 0; i < n; ++i, ++next)
        in[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * double(next) / rate));
      const float* inPlane = in.data();
      float* outPlane = plane.data();
      kernel.process(&inPlane, n, &outPlane, 1, 512, r);
      out.insert(out.end(), plane.begin(), plane.end());
      if (variable) variable->push_back(kernel.variableRoadInUse());
    }
  }
  return out;
}

// The frequency of `v` over [from, from + frames), by its zero crossings.
double pitchOf(const std::vector<float>& v, size_t from, size_t frames) {
  const std::vector<float> part(v.begin() + static_cast<std::ptrdiff_t>(from),
                                v.begin() + static_cast<std::ptrdiff_t>(from + frames));
  return testsupport::zeroCrossingsOf(part) / 2.0 / (static_cast<double>(frames) / rate);
}

// No click from `start` on: no step beyond a clean tone's of `highest` Hz,
// and no dip in level.
void expectSmooth(const std::vector<float>& out, size_t start, double highest) {
  EXPECT_LT(largestStep(out, start + 64), 1.05 * cleanStep(highest, 0.5));
  for (size_t at = start + 512; at + 512 <= out.size(); at += 256) {
    const std::vector<float> window(out.begin() + static_cast<std::ptrdiff_t>(at),
                                    out.begin() + static_cast<std::ptrdiff_t>(at + 256));
    EXPECT_NEAR(rmsOf(window), 0.5 / std::sqrt(2.0), 0.02) << "at frame " << at;
  }
}

TEST(VarispeedKernelTest, TheRoadsChangeUnheardAsTheRateMovesAndHolds) {
  // A continuous 1 kHz tone in render slices of 512 frames: 1.5 for a while
  // (the fixed road), a move to 0.75 over a few slices (the variable road),
  // then 0.75 held (the fixed road again), then a single jump to 2.
  const std::vector<Leg> legs{{60, 1.5, 1.5}, {8, 1.5, 0.75}, {80, 0.75, 0.75}, {60, 2, 2}};
  VarispeedKernel kernel;
  std::vector<bool> variable;
  const std::vector<float> out = throughVarispeed(kernel, 1000, legs, &variable);
  // Which road sounds: fixed while still, variable while moving, fixed again
  // once the rate has held.
  EXPECT_FALSE(variable[59]);
  EXPECT_TRUE(variable[62]);
  EXPECT_FALSE(variable[60 + 8 + 79]);
  EXPECT_TRUE(variable[60 + 8 + 80 + 1]);
  EXPECT_FALSE(variable.back());

  size_t start = 0;
  while (start < out.size() && std::fabs(out[start]) < 0.1f) ++start;
  ASSERT_LT(start, 2048u);
  // No click anywhere: no step beyond the highest tone's own (2 kHz), and no
  // dip in level across the crossfades.
  expectSmooth(out, start, 2000);
  // Each held rate is heard: 1.5, 0.75 and 2 times 1 kHz.
  EXPECT_NEAR(pitchOf(out, 20 * 512, 30 * 512), 1500, 15);
  EXPECT_NEAR(pitchOf(out, (60 + 8 + 20) * 512, 50 * 512), 750, 8);
  EXPECT_NEAR(pitchOf(out, (60 + 8 + 80 + 20) * 512, 30 * 512), 2000, 20);
}

TEST(VarispeedKernelTest, ARateChangeIsHeardWithinASlice) {
  // A steady tone (the fixed road, its output cushion full), then one jump:
  // the new pitch sounds one slice and one crossfade after the slice that
  // asked for it, with no click or dip on the way.
  struct Case {
    double tone, from, to;
  };
  for (const Case c : {Case{1000, 1, 2}, Case{1000, 1.5, 0.5}, Case{500, 0.5, 4}}) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    VarispeedKernel kernel;
    const int before = 40;
    const std::vector<float> out =
        throughVarispeed(kernel, c.tone, {{before, c.from, c.from}, {12, c.to, c.to}}, nullptr);
    const size_t change = before * 512;
    // Windows of at least ten waves, so a crossing more or less is within
    // the tolerance.
    EXPECT_NEAR(pitchOf(out, change - 4096, 4096), c.tone * c.from, c.tone * c.from * 0.04);
    EXPECT_NEAR(pitchOf(out, change + 512 + 512, 2048), c.tone * c.to, c.tone * c.to * 0.04);
    expectSmooth(out, change - 4096, c.tone * std::max(c.from, c.to));
  }
}

TEST(VarispeedKernelTest, ASecondChangeSoonAfterTheFirstIsHeardWithinASlice) {
  // A steady tone, a jump, and a second jump a few slices later, while the
  // first one's road still runs: the second pitch sounds one slice and one
  // crossfade after the slice that asked for it, as the first did, with no
  // click or dip across either.
  struct Case {
    double tone, first, second, third;
    int between;  // slices from the first change to the second
  };
  for (const Case c : {Case{1000, 1, 2, 0.75, 3}, Case{1000, 1.5, 0.5, 3, 2},
                       Case{500, 1, 4, 1, 1}, Case{1000, 1, 0.5, 2, 6}}) {
    SCOPED_TRACE(testing::Message() << c.first << " -> " << c.second << " -> " << c.third);
    VarispeedKernel kernel;
    const int before = 40;
    const std::vector<float> out = throughVarispeed(
        kernel, c.tone,
        {{before, c.first, c.first}, {c.between, c.second, c.second}, {16, c.third, c.third}},
        nullptr);
    const size_t second = static_cast<size_t>(before + c.between) * 512;
    EXPECT_NEAR(pitchOf(out, second + 512 + 512, 2048), c.tone * c.third, c.tone * c.third * 0.04);
    EXPECT_NEAR(pitchOf(out, second + 4096, 4096), c.tone * c.third, c.tone * c.third * 0.02);
    expectSmooth(out, before * 512 - 4096,
                 c.tone * std::max({c.first, c.second, c.third}));
  }
}

TEST(VarispeedKernelTest, ARateThatMovesEverySliceTakesOnlyTheInputItPlays) {
  // The rate set anew before every slice, as a parameter moved by hand or
  // by automation: the variable road plays on, and the input the unit asks
  // for follows what it plays. It asked for a cushion too many each slice,
  // which libsoxr queued, so memory grew without end while the rate moved
  // (a megabyte every few seconds).
  VarispeedKernel kernel;
  constexpr uint32_t frames = 512;
  std::vector<float> in, out(frames), heard;
  uint64_t next = 0;
  double played = 0;  // input frames the output stood for
  double mostAhead = 0;
  for (int s = 0; s < 600; ++s) {
    const double r = 0.5 + 1.5 * ((s * 37) % 100) / 100.0;
    const uint32_t n = kernel.inputFramesFor(frames, r);
    in.resize(n);
    for (uint32_t i = 0; i < n; ++i, ++next)
      in[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 500 * double(next) / rate));
    const float* inPlane = in.data();
    float* outPlane = out.data();
    kernel.process(&inPlane, n, &outPlane, 1, frames, r);
    played += frames * r;
    mostAhead = std::max(mostAhead, static_cast<double>(next) - played);
    if (s >= 590) heard.insert(heard.end(), out.begin(), out.end());
  }
  EXPECT_TRUE(kernel.variableRoadInUse());
  // The slice and the cushion at the fastest rate, and the filter's reach.
  EXPECT_LT(mostAhead, 20000);
  // Still a full tone, never a gap.
  for (size_t at = 0; at + 256 <= heard.size(); at += 256) {
    const std::vector<float> window(heard.begin() + static_cast<std::ptrdiff_t>(at),
                                    heard.begin() + static_cast<std::ptrdiff_t>(at + 256));
    EXPECT_NEAR(rmsOf(window), 0.5 / std::sqrt(2.0), 0.03) << "at frame " << at;
  }
}

TEST(VarispeedKernelTest, ARateThatJumpsTenfoldLeavesNoGap) {
  // The rate swung about tenfold every slice (the variable road throughout),
  // or every few slices (the fixed road settles in between and the variable
  // road takes over again at each jump), in slices of 1,024 frames and more:
  // once the tone has started, no run of silence inside it.
  struct Case {
    uint32_t frames;
    double low, high;
    int hold;  // slices at each rate
  };
  for (const Case c : {Case{1024, 0.36, 3.6, 1}, Case{2048, 0.3, 3.5, 1}, Case{4096, 0.4, 4, 1},
                       Case{4096, 0.3, 3.7, 3}}) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames, " << c.low << " <-> " << c.high
                                    << " every " << c.hold << " slices");
    VarispeedKernel kernel;
    std::vector<float> in, out(c.frames), heard;
    uint64_t next = 0;
    for (int s = 0; s < 60; ++s) {
      const double r = (s / c.hold) % 2 == 0 ? c.low : c.high;
      const uint32_t n = kernel.inputFramesFor(c.frames, r);
      in.resize(n);
      for (uint32_t i = 0; i < n; ++i, ++next)
        in[i] =
            static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 300 * double(next) / rate));
      const float* inPlane = in.data();
      float* outPlane = out.data();
      kernel.process(&inPlane, n, &outPlane, 1, c.frames, r);
      heard.insert(heard.end(), out.begin(), out.end());
    }
    size_t start = 0;
    while (start < heard.size() && std::fabs(heard[start]) < 0.1f) ++start;
    ASSERT_LT(start, size_t{c.frames});
    // The slowest tone (75 Hz) stays near zero for a few frames at each
    // crossing; a gap is far longer.
    size_t longest = 0, run = 0, where = 0;
    for (size_t i = start; i < heard.size(); ++i) {
      run = std::fabs(heard[i]) < 0.01f ? run + 1 : 0;
      if (run > longest) {
        longest = run;
        where = i + 1 - run;
      }
    }
    EXPECT_LT(longest, 32u) << "silent from frame " << where << " (slice " << where / c.frames
                            << ")";
  }
}

// How far behind the input taken the listener stands when a time-pitch
// kernel is bypassed after `slices` slices whose rate swings between 0.5
// and 2: each input frame's value is its place in the input, so the copy
// bypass plays says which input it took over at.
double timePitchBypassLagAfter(int slices) {
  TimePitchKernel kernel;
  constexpr uint32_t frames = 128;
  std::vector<float> in, out(frames);
  uint64_t taken = 0;
  const auto slice = [&](double r, bool bypass) {
    const uint32_t n = kernel.inputFramesFor(frames, r, bypass);
    in.resize(n);
    for (uint32_t i = 0; i < n; ++i) in[i] = static_cast<float>(taken + i);
    const float* inputs[] = {in.data()};
    float* outputs[] = {out.data()};
    kernel.process(inputs, n, outputs, 1, frames, rate, r, 1, bypass);
    taken += n;
  };
  for (int i = 0; i < slices; ++i) slice(i % 2 == 0 ? 2 : 0.5, false);
  const auto takenBefore = static_cast<double>(taken);
  // Past the crossfade into the copy.
  constexpr int copied = 8;
  for (int i = 0; i < copied; ++i) slice(1, true);
  const double heard = double{out[0]} - (copied - 1) * frames;
  return takenBefore - heard;
}

TEST(TimePitchKernelTest, ARateThatKeepsMovingLeavesBypassNearTheListener) {
  // The listener's place drifted further behind with every change, so the
  // history kept for bypass grew for as long as the rate moved and bypass
  // played seconds again. However long the rate moves, it stays within
  // what the stretcher holds.
  const double shortRun = timePitchBypassLagAfter(4500);
  const double longRun = timePitchBypassLagAfter(9000);
  EXPECT_GT(shortRun, 0);
  EXPECT_LT(longRun, shortRun + 0.25 * rate);
  EXPECT_LT(longRun, 2 * rate);
}

// `slices` slices of 512 frames of a stereo tone (its phase counted from the
// kernel's stream start) through `kernel` at `rate` and `pitch`; the blocks
// of 16 KiB or more the kernel took meanwhile go to `large` (sanitized
// builds).
std::vector<float> throughTimePitch(TimePitchKernel& kernel, int slices, double r, double pitch,
                                    size_t* large = nullptr) {
  constexpr uint32_t frames = 512;
  std::vector<float> left, right, outLeft(frames), outRight(frames), heard;
  left.reserve(65536);
  right.reserve(65536);
  heard.reserve(size_t{2} * frames * static_cast<size_t>(slices));
  uint64_t next = 0;
  testsupport::LargeAllocations counted(16 * 1024);
  for (int s = 0; s < slices; ++s) {
    const uint32_t n = kernel.inputFramesFor(frames, r);
    left.resize(n);
    right.resize(n);
    for (uint32_t i = 0; i < n; ++i, ++next) {
      left[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * double(next) / rate));
      right[i] = 0.5f * left[i];
    }
    const float* in[] = {left.data(), right.data()};
    float* out[] = {outLeft.data(), outRight.data()};
    kernel.process(in, n, out, 2, frames, rate, r, pitch);
    heard.insert(heard.end(), outLeft.begin(), outLeft.end());
    heard.insert(heard.end(), outRight.begin(), outRight.end());
  }
  if (large) *large = counted.taken();
  return heard;
}

TEST(TimePitchKernelTest, AResetUnitSoundsAsANewOneAndTakesNoNewBuffers) {
  // The stretcher and buffers are kept across a reset (an offline render
  // resets its units every time it starts): what follows sounds exactly as
  // it would from a unit made new, and a warmed unit takes no large block
  // for it. Rebuilt, each reset took and freed megabytes.
  TimePitchKernel fresh;
  const std::vector<float> expected = throughTimePitch(fresh, 40, 0.8, 0.9);
  TimePitchKernel used;
  throughTimePitch(used, 60, 1.7, 1.4);
  used.reset();
  throughTimePitch(used, 60, 0.6, 0.8);
  used.reset();
  size_t taken = 0;
  const std::vector<float> heard = throughTimePitch(used, 40, 0.8, 0.9, &taken);
  ASSERT_EQ(heard.size(), expected.size());
  double worst = 0;
  for (size_t i = 0; i < heard.size(); ++i)
    worst = std::max(worst, std::fabs(double{heard[i]} - double{expected[i]}));
  EXPECT_LT(worst, 1e-6);
  EXPECT_GT(peak(heard, heard.size() / 2), 0.3);
  if (testsupport::LargeAllocations::available()) {
    EXPECT_EQ(taken, 0u);
  }
}

}  // namespace
}  // namespace platform::audio
