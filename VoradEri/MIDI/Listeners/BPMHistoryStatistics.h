#pragma once
// Recent tempo measurements with their host-clock times: means and sample
// deviations over windows of 3, 6, ... 384 values, and a least-squares line of
// tempo over time from which a recent tempo is predicted. Plain arithmetic on
// its own fields; not for use from two threads at once.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace VoradEri {

struct BPMHistoryStatistics {
  struct Stats {
    double mean = 0;
    double std = 0;
    bool operator==(const Stats&) const = default;
  };
  struct Line {
    double slope = 0;
    double ct = 0;  // tempo = slope × time + ct
  };

  // The regression's means come from window 5 - 1 (48 values), the
  // prediction starts at window 5 (96 values).
  static constexpr int regressionCountIndex = 5;
  static constexpr std::array<int, 8> historyCounts = {3, 6, 12, 24, 48, 96, 192, 384};
  std::vector<double> bpmHistory;           // oldest first
  std::vector<uint64_t> actualTimeHistory;  // host-clock ticks
  std::vector<double> timeHistory;          // the same times as double
  std::vector<Stats> bpmStats;              // one per window the history exceeds
  std::vector<Stats> timeStats;
  std::optional<Line> lineFn;  // once 49 values are held

  // Keeps at most 385 values, updates both stats lists and, from 49 values
  // on, the line. All times equal give no line (its slope would be undefined).
  void record(double bpm, uint64_t time);
  // A time `fraction` of the way from the time 96 places before the newest
  // (or the oldest) to the newest; 0 without times. A point outside the
  // representable range is clamped to it.
  uint64_t timeAt(float fraction) const;
};

// The mean of `values` and their sample standard deviation (0 for one value).
// `values` must not be empty.
BPMHistoryStatistics::Stats meanAndDeviation(const double* values, size_t count);

}  // namespace VoradEri
