#include <gtest/gtest.h>

#include <cmath>

#include "VoradEri/MIDI/Listeners/BPMHistoryAveraging.h"
#include "VoradEri/MIDI/Listeners/BPMHistoryStatistics.h"

using namespace VoradEri;

TEST(BPMHistoryAveraging, KeepsOneMoreThanItsLimitAndTheirSampleDeviation) {
  BPMHistoryAveraging averaging{{}, 3, {}};
  EXPECT_EQ(averaging.results, (BPMHistoryAveraging::Results{0, 0}));
  averaging.record(120);
  EXPECT_EQ(averaging.results, (BPMHistoryAveraging::Results{120, 0}));
  for (double v : {100.0, 102.0, 104.0, 106.0}) averaging.record(v);
  EXPECT_EQ(averaging.bpmHistory, (std::vector<double>{100, 102, 104, 106}));
  EXPECT_DOUBLE_EQ(averaging.results.avg, 103);
  EXPECT_DOUBLE_EQ(averaging.results.std, std::sqrt(20.0 / 3));

  BPMHistoryAveraging negative{{1, 2, 3}, -4, {}};
  negative.record(9);
  EXPECT_EQ(negative.bpmHistory, std::vector<double>{9});
}

TEST(BPMHistoryStatistics, WindowsGrowWithTheHistoryAndTheLineComesAt49) {
  BPMHistoryStatistics stats;
  for (int i = 0; i < 3; ++i) stats.record(100 + i, 1000 * (i + 1));
  EXPECT_TRUE(stats.bpmStats.empty()) << "3 values do not exceed the window of 3";
  stats.record(110, 4000);
  ASSERT_EQ(stats.bpmStats.size(), 1u);
  EXPECT_DOUBLE_EQ(stats.bpmStats[0].mean, (101 + 102 + 110) / 3.0);
  EXPECT_DOUBLE_EQ(stats.timeStats[0].mean, 3000);
  EXPECT_DOUBLE_EQ(stats.timeStats[0].std, 1000);

  BPMHistoryStatistics line;
  // tempo = 0.01 × time + 50: the least-squares line is that line.
  for (int i = 1; i <= 48; ++i) line.record(0.01 * i * 100 + 50, uint64_t(i) * 100);
  EXPECT_EQ(line.bpmStats.size(), 4u);
  EXPECT_FALSE(line.lineFn);
  line.record(0.01 * 4900 + 50, 4900);
  EXPECT_EQ(line.bpmStats.size(), 5u);
  ASSERT_TRUE(line.lineFn);
  EXPECT_NEAR(line.lineFn->slope, 0.01, 1e-12);
  EXPECT_NEAR(line.lineFn->ct, 50, 1e-9);

  for (int i = 50; i <= 400; ++i) line.record(120, uint64_t(i) * 100);
  EXPECT_EQ(line.bpmHistory.size(), 385u);
  EXPECT_EQ(line.timeHistory.size(), 385u);
  EXPECT_EQ(line.actualTimeHistory.size(), 385u);
  EXPECT_EQ(line.actualTimeHistory.front(), 1600u);
  EXPECT_EQ(line.bpmStats.size(), 8u);
  EXPECT_EQ(line.timeStats.size(), 8u);

  BPMHistoryStatistics sameTime;
  for (int i = 0; i < 60; ++i) sameTime.record(100 + i, 5000);
  EXPECT_FALSE(sameTime.lineFn) << "no line through equal times";
}

TEST(BPMHistoryStatistics, TimeAtAFractionOfTheRecentSpan) {
  BPMHistoryStatistics stats;
  EXPECT_EQ(stats.timeAt(0.8f), 0u);
  stats.record(100, 1000);
  EXPECT_EQ(stats.timeAt(0.8f), 1000u);
  stats.record(100, 2000);
  EXPECT_EQ(stats.timeAt(0.8f), 1800u);

  BPMHistoryStatistics long_;
  for (int i = 0; i < 200; ++i) long_.record(100, uint64_t(i) * 10);
  // From index 104 (time 1040) to 1990.
  EXPECT_EQ(long_.timeAt(0.5f), 1515u);
  EXPECT_EQ(long_.timeAt(-5.0f), 0u) << "before tick 0";
  EXPECT_EQ(long_.timeAt(1e30f), UINT64_MAX);
}
