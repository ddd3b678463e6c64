/*
 * Keeps tempo and time histories in step, position by position, and derives window statistics and
 * a fitted line from them on every recording. The window lists are rebuilt first, because the line
 * takes its means from them. Predicting a time reads only the time history.
 */
#include "VoradEri/MIDI/Listeners/BPMHistoryStatistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace VoradEri {

// Divides by count - 1 for the sample deviation: 118, 120 and 122 have mean 120 and squares
// summing to 8, so the deviation is the root of 8 / 2, which is 2.
BPMHistoryStatistics::Stats meanAndDeviation(const double* values, size_t count) {
  double sum = 0;
  for (size_t i = 0; i < count; ++i) sum += values[i];
  const double mean = sum / static_cast<double>(count);
  if (count < 2) return {mean, 0};
  double squares = 0;
  for (size_t i = 0; i < count; ++i) squares += (values[i] - mean) * (values[i] - mean);
  return {mean, std::sqrt(squares / static_cast<double>(count - 1))};
}

namespace {

// Removes at most one value, which is enough because each recording adds just one. It runs before
// the append, so a history settles at `most` + 1 values.
template <typename T>
void dropOldestBeyond(std::vector<T>& history, size_t most) {
  if (history.size() > most) history.erase(history.begin());
}

// A window counts only once the history is longer than it, so 7 values fill the windows of 3 and 6
// and give two entries. As the counts rise, entry i belongs to counts[i], which record relies on
// when it indexes the result.
std::vector<BPMHistoryStatistics::Stats> windowStats(const std::vector<double>& history,
                                                     const std::array<int, 8>& counts) {
  std::vector<BPMHistoryStatistics::Stats> stats;
  for (int c : counts) {
    const auto window = static_cast<size_t>(c);
    if (history.size() <= window) continue;
    stats.push_back(meanAndDeviation(history.data() + history.size() - window, window));
  }
  return stats;
}

}  // namespace

void BPMHistoryStatistics::record(double bpm, uint64_t time) {
  const auto most =
      static_cast<size_t>(*std::max_element(historyCounts.begin(), historyCounts.end()));
  if (most >= 2) {
    dropOldestBeyond(bpmHistory, most);
    dropOldestBeyond(timeHistory, most);
    dropOldestBeyond(actualTimeHistory, most);
  }
  bpmHistory.push_back(bpm);
  // A double holds whole ticks exactly up to 2^53 and rounds beyond that; actualTimeHistory keeps
  // the exact number.
  timeHistory.push_back(static_cast<double>(time));
  actualTimeHistory.push_back(time);
  bpmStats = windowStats(bpmHistory, historyCounts);
  timeStats = windowStats(timeHistory, historyCounts);

  const auto index = static_cast<size_t>(regressionCountIndex);
  // Entry 4, the window of 48, exists from 49 values on. Until then lineFn is left as it is.
  if (timeStats.size() < index || bpmStats.size() < index) return;
  const double xm = timeStats[index - 1].mean;
  const double ym = bpmStats[index - 1].mean;
  double sxy = 0;
  double sxx = 0;
  for (size_t i = 0; i < timeHistory.size(); ++i) {
    sxy += (timeHistory[i] - xm) * (bpmHistory[i] - ym);
    sxx += (timeHistory[i] - xm) * (timeHistory[i] - xm);
  }
  // Times that are all equal have no line through them.
  if (sxx == 0) return;
  const double slope = sxy / sxx;
  // The constant term makes the line pass through the point of the two means (xm, ym).
  lineFn = Line{slope, ym - xm * slope};
}

uint64_t BPMHistoryStatistics::timeAt(float fraction) const {
  const size_t n = timeHistory.size();
  if (n == 0) return 0;
  if (n == 1) return static_cast<uint64_t>(timeHistory[0]);
  // With 100 times held and a window of 96, the start is index 4; with 96 or fewer it is the
  // oldest time. Fraction 0 gives that start and fraction 1 the newest time.
  const auto k = static_cast<size_t>(historyCounts[static_cast<size_t>(regressionCountIndex)]);
  const size_t s = n > k ? n - k : 0;
  const double a = timeHistory[s];
  const double z = timeHistory.back();
  const double x = static_cast<double>(fraction) * (z - a) + a;
  // Only a fraction outside 0...1 can leave the range of host-clock ticks.
  if (!(x > 0)) return 0;
  if (x >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(x);
}

}  // namespace VoradEri
