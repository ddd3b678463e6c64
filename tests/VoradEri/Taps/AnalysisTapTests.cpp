#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <numbers>

#include "VoradEri/Internals/Engine/AudioEngine.h"
#include "VoradEri/Taps/AmplitudeTap.h"
#include "VoradEri/Taps/FFTTap.h"
#include "VoradEri/Taps/RawDataTap.h"
#include "platform/accelerate/vDSPFFT.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "tests/VoradEri/AudioBufferTestSupport.h"
#include "tests/VoradEri/NodeTestSupport.h"
#include "tests/VoradEri/Taps/TapTestSupport.h"

using namespace VoradEri;
using platform::audio::AVAudioTime;
using platform::dispatch::drainMainQueue;
using platform::log::LogCapture;

namespace {

auto timeZero() {
  return std::make_shared<const AVAudioTime>(int64_t{0}, 44100.0);
}

// Hands `channels` to the tap as the platform would and runs the main queue.
void deliver(BaseTap& tap, const audiotest::Channels& channels, uint32_t capacity = 0) {
  tap.forwardTapBuffer(audiotest::makeBuffer(channels, 44100, capacity), timeZero());
  drainMainQueue();
}

std::shared_ptr<Node> detachedNode() {
  return std::make_shared<VoradEri::testing::TestEffect>();
}

}  // namespace

TEST(BaseTapTests, StartsOnceMovesWithItsNodeAndStopsAnywhere) {
  AudioEngine engine;
  auto first = std::make_shared<taptest::SineNode>(440, 0.5f);
  auto second = std::make_shared<taptest::SineNode>(440, 0.5f);
  auto mixer = std::make_shared<Mixer>(std::vector<std::shared_ptr<Node>>{first, second});
  engine.setOutput(mixer);
  auto tap = BaseTap::make(first, 512);

  LogCapture capture;
  tap->start();
  tap->start();
  EXPECT_TRUE(tap->isStarted());
  EXPECT_TRUE(first->source->hasTapOnBus(0));
  EXPECT_TRUE(capture.entries().empty());

  tap->setInput(first);  // the same node: nothing moves
  EXPECT_TRUE(first->source->hasTapOnBus(0));
  tap->setInput(second);
  EXPECT_FALSE(first->source->hasTapOnBus(0));
  EXPECT_TRUE(second->source->hasTapOnBus(0));
  EXPECT_TRUE(tap->isStarted());

  tap->setBus(0);  // the same bus still reinstalls
  EXPECT_TRUE(second->source->hasTapOnBus(0));
  tap->stop();
  EXPECT_FALSE(tap->isStarted());
  EXPECT_FALSE(second->source->hasTapOnBus(0));
  tap->stopIfStarted();
  EXPECT_TRUE(capture.entries().empty());
}

TEST(BaseTapTests, ANodeWithoutAnEngineIsLoggedAndTheTapStillCountsAsStarted) {
  auto tap = BaseTap::make(detachedNode(), 512);
  LogCapture capture;
  tap->start();
  EXPECT_TRUE(tap->isStarted());
  const auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(entries[0].message.find("removeTap()"), std::string::npos);
  EXPECT_NE(entries[1].message.find("start()"), std::string::npos);
  EXPECT_NE(entries[1].message.find("The tapped node isn't attached to the engine"),
            std::string::npos);
}

TEST(BaseTapTests, BuffersQueuedBeforeAStopAreDroppedUnlessStartedAgain) {
  std::vector<float> reported;
  auto tap = AmplitudeTap::make(detachedNode(), 4, StereoMode::left, AnalysisMode::peak,
                                [&](float value) { reported.push_back(value); });
  tap->start();
  auto buffer = [](float value) { return audiotest::makeBuffer({std::vector<float>(4, value)}); };
  tap->forwardTapBuffer(buffer(0.1f), timeZero());
  tap->stop();
  drainMainQueue();
  EXPECT_TRUE(reported.empty());

  tap->forwardTapBuffer(buffer(0.2f), timeZero());
  tap->stop();
  tap->start();
  drainMainQueue();
  EXPECT_EQ(reported, (std::vector<float>{0.2f}));
}

TEST(BaseTapTests, AHandlerMayStopItsOwnTap) {
  int calls = 0;
  std::shared_ptr<AmplitudeTap> tap;
  tap = AmplitudeTap::make(detachedNode(), 4, StereoMode::center, AnalysisMode::rms, [&](float) {
    ++calls;
    EXPECT_GT(tap->amplitude(), 0);
    tap->stop();
  });
  tap->start();
  deliver(*tap, {std::vector<float>(4, 1)});
  deliver(*tap, {std::vector<float>(4, 1)});
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(tap->isStarted());
  EXPECT_EQ(tap->amplitude(), 0);
  tap.reset();
}

TEST(BaseTapTests, EveryBufferIsAnalysedAsBufferSizeFramesWithinItsCapacity) {
  std::vector<std::vector<float>> handed;
  auto tap = RawDataTap::make(detachedNode(), 4,
                              [&](const std::vector<float>& data) { handed.push_back(data); });
  tap->start();
  deliver(*tap, {{1, 2, 3, 4, 5, 6}});       // more frames than asked for
  deliver(*tap, {{7, 8}}, 4);                 // fewer, in a buffer of 4
  deliver(*tap, {{9, 10}});                   // fewer, in a buffer of 2
  ASSERT_EQ(handed.size(), 3u);
  // Read from capacity − length: the last 4 of 6 frames.
  EXPECT_EQ(handed[0], (std::vector<float>{3, 4, 5, 6}));
  EXPECT_EQ(handed[1], (std::vector<float>{7, 8, 0, 0}));
  EXPECT_EQ(handed[2], (std::vector<float>{9, 10, 0, 0}));

  tap->stop();
  EXPECT_EQ(tap->data(), (std::vector<float>{0, 0, 0, 0}));

  auto empty = RawDataTap::make(detachedNode(), 0, [&](const std::vector<float>& data) {
    handed.push_back(data);
  });
  empty->start();
  deliver(*empty, {{1, 2}});
  EXPECT_TRUE(handed.back().empty());
}

TEST(AmplitudeTapTests, ReportsTheChosenChannelValue) {
  const std::vector<float> left{0.5f, -0.5f, 0.5f, -0.5f};
  const std::vector<float> right{-0.2f, -0.4f, -0.2f, -0.4f};
  struct Case {
    StereoMode stereo;
    AnalysisMode analysis;
    float expected;
  };
  const float rightRms = std::sqrt((0.04f + 0.16f) / 2);
  const Case cases[] = {
      {StereoMode::left, AnalysisMode::rms, 0.5f},
      {StereoMode::right, AnalysisMode::rms, rightRms},
      {StereoMode::center, AnalysisMode::rms, (0.5f + rightRms) * 0.5f},
      {StereoMode::left, AnalysisMode::peak, 0.5f},
      {StereoMode::right, AnalysisMode::peak, -0.2f},  // the largest value, not magnitude
  };
  for (const auto& c : cases) {
    float reported = -99;
    auto tap = AmplitudeTap::make(detachedNode(), 4, c.stereo, c.analysis,
                                  [&](float value) { reported = value; });
    tap->start();
    deliver(*tap, {left, right});
    EXPECT_FLOAT_EQ(reported, c.expected);
  }
}

TEST(AmplitudeTapTests, MonoKeepsTheSecondValueAndStopClearsBoth) {
  float reported = 0;
  auto tap = AmplitudeTap::make(detachedNode(), 4, StereoMode::center, AnalysisMode::peak,
                                [&](float value) { reported = value; });
  tap->start();
  deliver(*tap, {std::vector<float>(4, 0.25f), std::vector<float>(4, 0.75f)});
  deliver(*tap, {std::vector<float>(4, 0.5f)});
  EXPECT_FLOAT_EQ(tap->leftAmplitude(), 0.5f);
  EXPECT_FLOAT_EQ(tap->rightAmplitude(), 0.75f);
  EXPECT_FLOAT_EQ(reported, 0.625f);

  // Channels beyond the second are not measured (and nothing breaks).
  auto four = platform::audio::AVAudioPCMBuffer::make(
      platform::audio::AVAudioFormat::withStreamDescription(
          {44100, platform::audio::kAudioFormatLinearPCM, 1 | 8 | 32, 4, 1, 4, 4, 32, 0}),
      4);
  for (uint32_t c = 0; c < 4; ++c) std::fill_n(four->floatChannelData()[c], 4, 0.1f * (c + 1));
  four->setFrameLength(4);
  tap->forwardTapBuffer(four, timeZero());
  drainMainQueue();
  EXPECT_FLOAT_EQ(tap->rightAmplitude(), 0.2f);

  tap->stop();
  EXPECT_EQ(tap->amplitude(), 0);
  EXPECT_EQ(tap->leftAmplitude(), 0);
  EXPECT_EQ(tap->rightAmplitude(), 0);
}

TEST(AnalysisTapTests, BuffersWithoutFloatSamplesChangeNothing) {
  int calls = 0;
  auto amplitude = AmplitudeTap::make(detachedNode(), 4, StereoMode::left, AnalysisMode::rms,
                                      [&](float) { ++calls; });
  auto fft = FFTTap::make(detachedNode(), 4, std::nullopt,
                          [&](const std::vector<float>&) { ++calls; });
  auto int16 = platform::audio::AVAudioPCMBuffer::make(
      platform::audio::AVAudioFormat::withCommonFormat(
          platform::audio::AVAudioCommonFormat::pcmFormatInt16, 44100, 1, false),
      4);
  for (BaseTap* tap : {static_cast<BaseTap*>(amplitude.get()), static_cast<BaseTap*>(fft.get())}) {
    tap->start();
    tap->forwardTapBuffer(int16, timeZero());
  }
  drainMainQueue();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(fft->fftData(), std::vector<float>(4, 0));
}

TEST(AnalysisTapTests, AnEngineRenderReachesTheHandlerOnTheMainQueue) {
  AudioEngine engine;
  auto sine = std::make_shared<taptest::SineNode>(441, 0.5f);
  engine.setOutput(sine);
  std::vector<float> levels;
  std::vector<std::vector<float>> spectra;
  auto amplitude = AmplitudeTap::make(sine, 1024, StereoMode::center, AnalysisMode::rms,
                                      [&](float value) { levels.push_back(value); });
  auto fft = FFTTap::make(sine, 1024, std::nullopt, [&](const std::vector<float>& spectrum) {
    spectra.push_back(spectrum);
  });
  engine.startTest(1.0);
  amplitude->start();
  engine.render(0.2);
  ASSERT_TRUE(platform::dispatch::runMainUntil([&] { return levels.size() >= 8; }, 60));
  for (float level : levels) EXPECT_NEAR(level, 0.5 / std::sqrt(2.0), 0.01);
  amplitude->stop();
  drainMainQueue();

  fft->start();
  engine.render(0.1);
  ASSERT_TRUE(platform::dispatch::runMainUntil([&] { return spectra.size() >= 2; }, 60));
  fft->stop();
  // 441 Hz in 1024 frames at 44100 Hz is bin 10.24.
  const auto& spectrum = spectra.front();  // a whole slice; the last may be shorter
  ASSERT_EQ(spectrum.size(), 512u);
  const auto peak = std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin();
  EXPECT_EQ(peak, 10);
  EXPECT_EQ(spectrum[peak], 1.0f);
}

TEST(FFTTapTests, SizesFollowTheBufferThePaddingAndTheBinCount) {
  struct Case {
    uint32_t bufferSize;
    std::optional<FFTValidBinCount> bins;
    uint32_t padding;
    size_t initial;
    size_t values;
  };
  const Case cases[] = {
      {1024, std::nullopt, 0, 1024, 512},
      {1500, std::nullopt, 0, 1500, 1024},
      {1024, std::nullopt, 1, 1024, 1024},
      {4096, FFTValidBinCount::fiveHundredAndTwelve, 0, 512, 512},
      {256, FFTValidBinCount::fiveHundredAndTwelve, 0, 512, 128},
      {1, std::nullopt, 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bufferSize);
    auto tap = FFTTap::make(detachedNode(), c.bufferSize, c.bins);
    tap->setZeroPaddingFactor(c.padding);
    EXPECT_EQ(tap->fftData().size(), c.initial);
    tap->start();
    deliver(*tap, {taptest::sine(c.bufferSize, 1000, 0.5f)});
    EXPECT_EQ(tap->fftData().size(), c.values);
    tap->stop();
    EXPECT_EQ(tap->fftData(), std::vector<float>(c.values, 0));
  }
}

TEST(FFTTapTests, PeaksLandInTheirBinAndNormalisationKeepsSilenceAtZero) {
  // Bin 32 of a 1024-point FFT at 44100 Hz.
  const double frequency = 32 * 44100.0 / 1024;
  auto tap = FFTTap::make(detachedNode(), 1024);
  tap->start();
  deliver(*tap, {taptest::sine(1024, frequency, 0.5f)});
  auto spectrum = tap->fftData();
  EXPECT_EQ(std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin(), 32);
  EXPECT_EQ(*std::max_element(spectrum.begin(), spectrum.end()), 1.0f);

  tap->setIsNormalized(false);
  deliver(*tap, {taptest::sine(1024, frequency, 0.5f)});
  spectrum = tap->fftData();
  // The normalised Hann window keeps a mean square of 1: a sine of amplitude
  // A at bin k gives (2 × A × sqrt(2/3) × n/4 × 2 ÷ (n/2))² = (A × sqrt(2/3) × 2)².
  EXPECT_NEAR(spectrum[32], std::pow(0.5 * std::sqrt(2.0 / 3.0) * 2, 2), 1e-3);

  tap->setIsNormalized(true);
  deliver(*tap, {std::vector<float>(1024, 0)});
  spectrum = tap->fftData();
  EXPECT_TRUE(std::all_of(spectrum.begin(), spectrum.end(), [](float v) { return v == 0; }));
}

TEST(FFTTapTests, ValidBinCountsComeFromTheirExactRawValues) {
  EXPECT_EQ(fftValidBinCountFromRawValue(8192.0),
            FFTValidBinCount::eightThousandOneHundredAndNintyTwo);
  EXPECT_EQ(fftValidBinCountFromRawValue(2.0), FFTValidBinCount::two);
  for (double refused : {3.0, 16384.0, 1.0, 0.0, 512.5})
    EXPECT_EQ(fftValidBinCountFromRawValue(refused), std::nullopt) << refused;
  const FFTTap::FFTSetupForBinCount setup(FFTValidBinCount::eightThousandOneHundredAndNintyTwo);
  EXPECT_EQ(setup.log2n, 13u);
  EXPECT_EQ(setup.binCount, 8192);
}

namespace {

// The tap's spectrum worked out in double precision: the normalised Hann
// window, a plain radix-2 transform of the real samples, twice the DFT scaled
// by 1/half, squared, the 0 Hz term and the term at half the rate sharing bin
// 0 as the packed transform leaves them, normalised to the largest.
std::vector<double> referenceSpectrum(const std::vector<float>& samples) {
  using Complex = std::complex<double>;
  const std::size_t n = samples.size(), half = n / 2;
  std::vector<Complex> x(n);
  for (std::size_t i = 0; i < n; ++i)
    x[i] = double{samples[i]} * std::sqrt(2.0 / 3.0) *
           (1 - std::cos(2 * std::numbers::pi * double(i) / double(n)));
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; (j & bit) != 0; bit >>= 1) j ^= bit;
    j |= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (std::size_t length = 2; length <= n; length <<= 1) {
    const Complex step = std::polar(1.0, -2 * std::numbers::pi / double(length));
    for (std::size_t start = 0; start < n; start += length) {
      Complex w = 1;
      for (std::size_t k = 0; k < length / 2; ++k, w *= step) {
        const Complex even = x[start + k], odd = x[start + k + length / 2] * w;
        x[start + k] = even + odd;
        x[start + k + length / 2] = even - odd;
      }
    }
  }
  std::vector<double> spectrum(half);
  for (std::size_t k = 0; k < half; ++k) {
    const Complex term =
        k == 0 ? Complex(x[0].real(), x[half].real()) : x[k];
    spectrum[k] = std::norm(2.0 * term / double(half));
  }
  const double largest = *std::max_element(spectrum.begin(), spectrum.end());
  for (auto& value : spectrum) value /= largest;
  return spectrum;
}

}  // namespace

TEST(FFTTapTests, SpectraAgreeWithADoublePrecisionTransformAtEverySize) {
  for (uint32_t n = 512; n <= 8192; n *= 2) {
    SCOPED_TRACE(n);
    std::vector<float> samples(n);
    for (uint32_t i = 0; i < n; ++i)
      samples[i] = static_cast<float>(0.6 * std::sin(0.05 * i) + 0.3 * std::cos(0.71 * i) +
                                      0.01 * ((i * 7919) % 13));
    const auto expected = referenceSpectrum(samples);
    // At once (a size's first plan) and once the measured plan is in use.
    for (bool measured : {false, true}) {
      SCOPED_TRACE(measured ? "measured" : "first");
      if (measured) platform::accelerate::waitForMeasuredFFTPlan(std::countr_zero(n));
      const auto spectrum = FFTTap::spectrum(samples.data(), 1, n, true, 0, std::nullopt);
      ASSERT_TRUE(spectrum);
      ASSERT_EQ(spectrum->size(), expected.size());
      // Within 1e-5 of the peak, bin by bin.
      for (std::size_t k = 0; k < expected.size(); ++k)
        ASSERT_NEAR((*spectrum)[k], expected[k], 1e-5) << k;
    }
  }
}

TEST(FFTTapTests, SpectraAreBitForBitThoseOfTheSplitFormRoad) {
  // The same numbers as windowing into a buffer, splitting it, transforming
  // and taking magnitudes step by step, on the plan the size keeps (not
  // normalised: scaled by 1/half² alone).
  using namespace platform::accelerate;
  for (uint32_t n : {8u, 512u, 4096u}) {
    for (std::ptrdiff_t stride : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << n << " frames, stride " << stride);
      std::vector<float> samples(n * static_cast<std::size_t>(stride));
      for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(std::sin(0.05 * double(i)) + 0.3 * std::cos(1.3 * double(i)));
      const auto log2n = static_cast<vDSP_Length>(std::countr_zero(n));
      const std::size_t half = n / 2;
      FFTTap::spectrum(samples.data(), stride, n, true, 0, std::nullopt);
      waitForMeasuredFFTPlan(log2n);

      std::vector<float> window(n), windowed(n), re(half), im(half), expected(half);
      vDSP_hann_window(window.data(), n, vDSP_HANN_NORM);
      vDSP_vmul(samples.data(), stride, window.data(), 1, windowed.data(), 1, n);
      DSPSplitComplex split{re.data(), im.data()};
      vDSP_ctoz(windowed.data(), 2, &split, 1, half);
      FFTSetup setup = vDSP_create_fftsetup(log2n, kFFTRadix2);
      vDSP_fft_zrip(setup, &split, 1, log2n, kFFTDirection_Forward);
      vDSP_destroy_fftsetup(setup);
      vDSP_zvmags(&split, 1, expected.data(), 1, half);
      const float binScale = 1.0f / static_cast<float>(half);
      for (auto& value : expected) value *= binScale * binScale;

      const auto spectrum = FFTTap::spectrum(samples.data(), stride, n, false, 0, std::nullopt);
      ASSERT_TRUE(spectrum);
      ASSERT_EQ(spectrum->size(), half);
      for (std::size_t k = 0; k < half; ++k) ASSERT_EQ((*spectrum)[k], expected[k]) << k;
    }
  }
}
