/*
 * Each new tempo value first trims the history, then joins it, and the results are worked out
 * afresh from all that is kept.
 */
#include "VoradEri/MIDI/Listeners/BPMHistoryAveraging.h"

#include <algorithm>

#include "VoradEri/MIDI/Listeners/BPMHistoryStatistics.h"

namespace VoradEri {

void BPMHistoryAveraging::record(double value) {
  const size_t limit = static_cast<size_t>(std::max(countLimit, 0));
  // Trimming comes before the append, hence the one extra value: with a limit of 2 and three
  // values held, the oldest goes and the new one makes three again.
  if (bpmHistory.size() > limit) bpmHistory.erase(bpmHistory.begin(), bpmHistory.end() - limit);
  bpmHistory.push_back(value);
  const auto stats = meanAndDeviation(bpmHistory.data(), bpmHistory.size());
  results = {stats.mean, stats.std};
}

}  // namespace VoradEri
