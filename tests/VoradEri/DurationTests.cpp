#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "VoradEri/Sequencing/Duration.h"
#include "VoradEri/Sequencing/TimeSignature.h"
#include "platform/log/Log.h"

namespace {

using namespace VoradEri;
using platform::log::LogCapture;

constexpr int64_t maxSamples = std::numeric_limits<int64_t>::max();
const std::string overflowWarning = "Warning: Samples exceeds the maximum number.";

size_t warningCount(const LogCapture& capture) {
  size_t count = 0;
  for (const auto& e : capture.entries())
    count += e.message.find(overflowWarning) != std::string::npos;
  return count;
}

TEST(DurationTest, ConvertsBeatsToSamplesAndSeconds) {
  struct Case {
    double beats, sampleRate, tempo;
    int64_t samples;
    double seconds;
  };
  const Case cases[] = {
      {1, 44100, 60, 44100, 1.0},     {1, 44100, 120, 22050, 0.5},
      {1.5, 48000, 120, 36000, 0.75}, {0.5, 3, 60, 1, 1.0 / 3},  // 1.5 samples truncate to 1
      {-1.5, 2, 60, -3, -1.5},
  };
  for (const auto& c : cases) {
    const Duration d(c.beats, c.sampleRate, c.tempo);
    EXPECT_EQ(d.samples(), c.samples) << c.beats << " beats";
    EXPECT_DOUBLE_EQ(d.seconds(), c.seconds) << c.beats << " beats";
    EXPECT_DOUBLE_EQ(d.minutes(), c.seconds / 60) << c.beats << " beats";
  }
}

TEST(DurationTest, SettingSamplesKeepsRateAndTempo) {
  Duration d(7, 44100, 120);
  d.setSamples(22050);
  EXPECT_EQ(d.beats, 1.0);
  EXPECT_EQ(d.sampleRate, 44100);
  EXPECT_EQ(d.tempo, 120);
}

TEST(DurationTest, BuildsFromSamplesSecondsAndTempo) {
  EXPECT_EQ(Duration::fromSamples(22050, 44100, 120).beats, 1.0);
  EXPECT_EQ(Duration::fromSeconds(2, 3, 90).beats, 3.0);
  EXPECT_EQ(Duration::fromSeconds(2, 3, 90).sampleRate, 3.0);
  const auto d = Duration::atTempo(2, 90);
  EXPECT_EQ(d.tempo, 90);
  EXPECT_EQ(d.sampleRate, 44100);
  EXPECT_EQ(Duration(2).tempo, 60);
}

TEST(DurationTest, HugeOrUndefinedCountsSaturateWithAWarningPerRead) {
  LogCapture capture;
  EXPECT_EQ(Duration(1e30, 44100, 60).samples(), maxSamples);
  EXPECT_EQ(warningCount(capture), 1u);
  EXPECT_EQ(Duration(std::nan(""), 44100, 60).samples(), maxSamples);
  EXPECT_EQ(Duration(1, 44100, 0).samples(), maxSamples);  // division by a zero tempo
  EXPECT_EQ(warningCount(capture), 3u);
  capture.clear();
  const std::string text = Duration(1e30, 44100, 60).description();
  EXPECT_EQ(warningCount(capture), 2u) << "the count and the seconds";
  EXPECT_EQ(text.substr(0, 19), "9223372036854775807");
  // Negative overflow is reported too, instead of an undefined conversion.
  EXPECT_EQ(Duration(-1e30, 44100, 60).samples(), std::numeric_limits<int64_t>::min());
}

TEST(DurationTest, DescribesItself) {
  EXPECT_EQ(Duration(1, 44100, 60).description(),
            "44100 samples at 44100.0 = 1.0 Beats at 60.0 BPM = 1.0s");
  EXPECT_EQ(Duration(0.5, 48000, 120).description(),
            "12000 samples at 48000.0 = 0.5 Beats at 120.0 BPM = 0.25s");
}

TEST(DurationTest, ArithmeticUsesBeatsAndKeepsTheLeftRateAndTempo) {
  const Duration a(5, 100, 90), b(2, 200, 30);
  const Duration sum = a + b;
  EXPECT_EQ(sum.beats, 7);
  EXPECT_EQ(sum.sampleRate, 100);
  EXPECT_EQ(sum.tempo, 90);
  EXPECT_EQ((a - b).beats, 3);
  EXPECT_EQ((a % b).beats, 1);
  EXPECT_EQ((Duration(-5, 1, 60) % b).beats, -1);
  EXPECT_TRUE(std::isnan((a % Duration(0, 1, 60)).beats));
  EXPECT_EQ(ceil(Duration(1.25, 1, 60)).beats, 2);
  EXPECT_EQ(ceil(Duration(-1.25, 1, 60)).beats, -1);
  EXPECT_EQ(ceil(Duration(3, 1, 60)).beats, 3);
  Duration c = a;
  c += b;
  c -= Duration(1, 1, 1);
  EXPECT_EQ(c.beats, 6);
  EXPECT_EQ(c.tempo, 90);
}

TEST(DurationTest, ComparesBeatsAlone) {
  const Duration slow(2, 44100, 60), fast(2, 48000, 120);
  EXPECT_TRUE(slow == fast);
  EXPECT_FALSE(slow < fast);
  EXPECT_FALSE(slow > fast);
  EXPECT_TRUE(Duration(1) < Duration(2));
  EXPECT_TRUE(Duration(2) > Duration(1));
  const Duration nan(std::nan(""));
  EXPECT_FALSE(nan == nan);
  EXPECT_FALSE(nan < slow);
  EXPECT_FALSE(nan > slow);
  EXPECT_TRUE(nan <= slow);
  EXPECT_TRUE(nan >= slow);
}

TEST(TimeSignatureTest, BottomValuesAndDescriptions) {
  EXPECT_FALSE(timeSignatureBottomValueFromRawValue(0));
  EXPECT_FALSE(timeSignatureBottomValueFromRawValue(5));
  EXPECT_EQ(timeSignatureBottomValueFromRawValue(3), TimeSignatureBottomValue::eight);
  EXPECT_EQ(TimeSignature().description(), "4/4");
  EXPECT_EQ(TimeSignature(6, TimeSignatureBottomValue::eight).description(), "6/8");
  EXPECT_EQ(TimeSignature(7, TimeSignatureBottomValue::sixteen).description(), "7/16");
  EXPECT_EQ(TimeSignature(6, TimeSignatureBottomValue::eight).numeratorAndDenominator(),
            std::make_pair(6, 8));
  EXPECT_EQ(TimeSignature(), TimeSignature(4, TimeSignatureBottomValue::four));
  EXPECT_NE(TimeSignature(), TimeSignature(4, TimeSignatureBottomValue::two));
}

}  // namespace
