#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../support/TemporaryFolder.h"
#include "AudioBufferTestSupport.h"
#include "VoradEri/Internals/Table/HarmonicLimit.h"
#include "VoradEri/Internals/Table/Table.h"
#include "VoradEri/Internals/Table/TableLists.h"
#include "platform/log/Log.h"

using namespace VoradEri;
using Kind = TableType::Kind;
using platform::log::LogCapture;

namespace {

void expectSamples(const Table& table, const std::vector<float>& expected) {
  ASSERT_EQ(table.count(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(table[i], expected[i], 1e-6) << i;
}

}  // namespace

TEST(Table, ShapesOfFourAndFiveSamples) {
  struct Case {
    TableType type;
    size_t count;
    std::vector<float> samples;
  };
  const std::vector<Case> cases{
      {Kind::sine, 4, {0, 1, 0, -1}},
      {Kind::triangle, 4, {-1, 0, 1, 0}},
      {Kind::square, 5, {-1, -1, 1, 1, 1}},
      {Kind::sawtooth, 4, {-1, -0.5f, 0, 0.5f}},
      {Kind::reverseSawtooth, 4, {1, 0.5f, 0, -0.5f}},
      {Kind::positiveSine, 4, {0.5f, 1, 0.5f, 0}},
      {Kind::positiveTriangle, 4, {0, 0.5f, 1, 0.5f}},
      {Kind::positiveSquare, 4, {0, 0, 1, 1}},
      {Kind::positiveSawtooth, 4, {0, 0.25f, 0.5f, 0.75f}},
      {Kind::positiveReverseSawtooth, 4, {1, 0.75f, 0.5f, 0.25f}},
      {Kind::zero, 3, {0, 0, 0}},
      {Kind::custom, 3, {0, 0, 0}},
      {TableType::harmonic({}), 4, {0, 1, 0, -1}},
      {TableType::harmonic({0.5f}), 4, {0, 1, 0, -1}},  // the octave is 0 at these samples
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type.kind));
    Table table(c.type, 0, c.count);
    expectSamples(table, c.samples);
    EXPECT_EQ(table.type(), c.type);
    EXPECT_EQ(Table(c.type, 0, 0).count(), 0u);
  }
}

TEST(Table, PhaseShiftsTheCycleAndIsClampedAfterwards) {
  Table shifted(Kind::sine, 0.25f, 4);
  EXPECT_NEAR(shifted[0], 1, 1e-6);
  EXPECT_EQ(Table(Kind::sine, 0.5f, 4096).phaseOffset(), 2048);

  Table table(Kind::zero, 1.5f, 4);
  EXPECT_EQ(table.phase(), 1.5f);  // initialisers keep it as given
  table.setPhase(1.5f);
  EXPECT_EQ(table.phase(), 1.0f);
  table.setPhase(-0.2f);
  EXPECT_EQ(table.phase(), 0.0f);
  table.setPhase(NAN);
  EXPECT_EQ(table.phase(), 0.0f);
  EXPECT_EQ(Table(Kind::sine, INFINITY, 4).phaseOffset(), 0);
}

TEST(Table, BehavesAsAListOfSamples) {
  Table table(std::vector<float>{1, 2, 3, 4}, 0);
  EXPECT_EQ(table.type(), Kind::custom);
  table.replaceSubrange(0, 1, {7, 8, 9});
  EXPECT_EQ(table.content(), (std::vector<float>{7, 8, 9, 2, 3, 4}));
  table.swapAt(0, 5);
  EXPECT_EQ(table[0], 4.0f);
  EXPECT_EQ(table.subrange(1, 3), (std::vector<float>{8, 9}));
  EXPECT_THROW(table[6], std::out_of_range);
  EXPECT_THROW(table.subrange(2, 9), std::out_of_range);
}

TEST(Table, LoadsTheFirstChannelOfAFile) {
  testsupport::TemporaryFolder folder;
  const std::string path = (folder.path() / "cycle.wav").string();
  audiotest::writeFile(path, {audiotest::ramp(1000), audiotest::ramp(1000, 50)}, 44100, 0);
  auto fromURL = Table::fromURL(path);
  ASSERT_TRUE(fromURL);
  EXPECT_EQ(fromURL->count(), 1000u);
  EXPECT_EQ(fromURL->type(), Kind::sine);
  EXPECT_EQ(fromURL->content(), audiotest::ramp(1000));

  auto file = platform::audio::AVAudioFile::forReading(path);
  auto fromFile = Table::fromFile(*file);
  ASSERT_TRUE(fromFile);
  EXPECT_EQ(fromFile->content(), audiotest::ramp(1000));
  EXPECT_EQ(Table::fromURL((folder.path() / "missing.wav").string()), nullptr);
}

TEST(TableSynthesis, AdditiveShapes) {
  Table table(Kind::zero, 0.3f, 4);
  table.sawtooth(1, true);
  EXPECT_EQ(table.phase(), 0.0f);
  expectSamples(table, {0, 1, 0, -1});

  Table one(Kind::zero, 0, 64);
  Table two(Kind::zero, 0, 64);
  one.square(1);
  two.square(2);
  EXPECT_EQ(one.content(), two.content());

  Table kept(Kind::zero, 0, 4);
  kept.sawtooth(1);
  kept.triangle(1, false);  // adds onto the sawtooth
  expectSamples(kept, {0, 2, 0, -2});

  Table pulse(Kind::zero, 0, 8);
  pulse.pulse(32, 0.5f);
  // High for the first half: the cosine peak is shifted to the middle of it.
  EXPECT_NEAR(pulse[2], 1, 0.1);
  EXPECT_NEAR(pulse[6], -1, 0.1);
  Table empty(Kind::zero, 0, 0);
  empty.pulse(4, 0.5f);  // no cycle: nothing to divide
  EXPECT_EQ(empty.count(), 0u);
}

TEST(TableSynthesis, MeasureNormaliseReverseInvertCompare) {
  Table table(std::vector<float>{0.5f, -0.25f}, 0);
  EXPECT_EQ(table.extremes(), std::make_tuple(-0.25f, 0.5f, 0.5f));
  LogCapture capture;
  table.normalize();
  EXPECT_EQ(table.content(), (std::vector<float>{1, -0.5f}));
  EXPECT_TRUE(capture.contains("absMax = 0.5: NOW NORMALIZED"));
  Table empty(std::vector<float>{}, 0);
  empty.normalize();
  EXPECT_TRUE(capture.contains("absMax = -1.0: NOT NORMALIZED"));
  EXPECT_EQ(empty.extremes(), std::make_tuple(999999.0f, -999999.0f, -1.0f));
  EXPECT_TRUE(std::isnan(empty.distance(table)));

  Table list(std::vector<float>{1, 2, 3}, 0);
  list.reverse();
  EXPECT_EQ(list.content(), (std::vector<float>{3, 2, 1}));
  list.invert();
  EXPECT_EQ(list.content(), (std::vector<float>{-3, -2, -1}));
  Table zeros(std::vector<float>{0, 0, 0, 0}, 0);
  Table twos(std::vector<float>{2, 2, 2, 2}, 0);
  EXPECT_FLOAT_EQ(zeros.distance(twos), 1.0f);  // sqrt(16) / 4
  EXPECT_TRUE(std::isnan(twos.distance(list)));
}

TEST(TableSynthesis, HarmonicLimits) {
  EXPECT_EQ(harmonicLimits(11025, 1), (std::vector<HarmonicLimit>{{22050, 1}}));
  EXPECT_EQ(harmonicLimits(7000, 1), (std::vector<HarmonicLimit>{{22050.0 / 3, 3}, {22050, 1}}));
  EXPECT_TRUE(harmonicLimits(22050, 1).empty());
  EXPECT_TRUE(harmonicLimits(100, 0).empty());  // would never reach the ceiling
  EXPECT_TRUE(harmonicLimits(0, 100.0, 200.0).empty());
  EXPECT_EQ(harmonicLimits(1, 7000.0, 9000.0), (std::vector<HarmonicLimit>{{22050.0 / 3, 3}}));
  EXPECT_EQ(harmonicLimits(3, 7000.0, 14000.0),
            (std::vector<HarmonicLimit>{{22050.0 / 3, 3}, {22050.0 / 2, 2}, {22050, 1}}));
  // From 11025 Hz up every entry merges into one: a tiny step ends there
  // rather than walk the billions of steps to the ceiling.
  for (const auto& [start, step] :
       std::vector<std::pair<double, double>>{{11025, 1e-9}, {16000, 1e-12}, {22049, 1e-15}})
    EXPECT_EQ(harmonicLimits(start, step), (std::vector<HarmonicLimit>{{22050, 1}})) << start;
}

TEST(TableSynthesis, HarmonicLimitsOfTinyStepsAndFundamentalsStayBounded) {
  LogCapture capture;
  // A millionth of an octave from 100 Hz would be millions of entries.
  const auto fine = harmonicLimits(100, 1e-6);
  EXPECT_EQ(fine.size(), maximumHarmonicLimits);
  EXPECT_EQ(fine.front(), (HarmonicLimit{22050.0 / 220, 220}));
  EXPECT_TRUE(capture.contains("gives more than 10000 limits"));
  // A step too small to move the frequency at all ends after one entry.
  EXPECT_EQ(harmonicLimits(100, 1e-20).size(), 1u);
  EXPECT_TRUE(capture.contains("no longer raises the frequency"));
  // A millihertz fundamental carries 22,049,999 harmonics, found at once.
  EXPECT_EQ(harmonicLimits(1, 0.001, 0.001), (std::vector<HarmonicLimit>{{22050.0 / 22049999, 22049999}}));
  EXPECT_EQ(harmonicLimits(1, 1e-12, 1e-12).front().harmonicCount, std::numeric_limits<int>::max());
}

TEST(TableSynthesis, ListsDownsampledCutAndInterpolated) {
  auto ramp = std::make_shared<Table>(std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7}, 0);
  auto down = downsample({ramp}, 4);
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(down[0]->content(), (std::vector<float>{0.5f, 2.5f, 4.5f}));
  EXPECT_EQ(down[0]->type(), Kind::custom);
  EXPECT_TRUE(downsample({ramp}, 9).empty());
  EXPECT_TRUE(downsample({}, 2).empty());

  auto pieces = tables({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 4);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[1]->content(), (std::vector<float>{4, 5, 6, 7}));
  EXPECT_TRUE(tables({1, 2}, 4).empty());

  auto same = interpolated({ramp}, 256);
  ASSERT_EQ(same.size(), 256u);
  EXPECT_EQ(same[255], ramp);

  auto a = std::make_shared<Table>(std::vector<float>{0, 0}, 0);
  auto b = std::make_shared<Table>(std::vector<float>{3, 3}, 0);
  auto c = std::make_shared<Table>(std::vector<float>{6, 0}, 0);
  auto spread = interpolated({a, b, c}, 5);
  ASSERT_EQ(spread.size(), 5u);
  EXPECT_EQ(spread[0], a);
  EXPECT_FLOAT_EQ((*spread[1])[0], 1.0f);
  EXPECT_FLOAT_EQ((*spread[2])[0], 2.0f);
  EXPECT_EQ(spread[3], b);
  EXPECT_FLOAT_EQ((*spread[4])[0], 4.0f);
  EXPECT_FLOAT_EQ((*spread[4])[1], 2.0f);
}

TEST(TableSynthesis, WavetablesFromARecording) {
  testsupport::TemporaryFolder folder;
  const std::string path = (folder.path() / "voice.wav").string();
  audiotest::writeFile(path, {audiotest::ramp(1000)}, 44100, 0);
  auto list = wavetables(path, 256);
  ASSERT_EQ(list.size(), 256u);
  EXPECT_EQ(list[0]->count(), 256u);
  EXPECT_TRUE(wavetables(path, 2048).empty());
  LogCapture capture;
  EXPECT_TRUE(wavetables((folder.path() / "none.wav").string(), 256).empty());
}
