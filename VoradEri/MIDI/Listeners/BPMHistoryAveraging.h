#pragma once
// The mean and sample standard deviation of the latest tempo values. Plain
// arithmetic on its own fields; not for use from two threads at once.

#include <vector>

namespace VoradEri {

struct BPMHistoryAveraging {
  struct Results {
    double avg = 0;
    double std = 0;
    bool operator==(const Results&) const = default;
  };

  std::vector<double> bpmHistory;  // oldest first
  int countLimit = 0;              // the history keeps at most countLimit + 1 values
  Results results;                 // (0, 0) before the first value

  // Drops the oldest values beyond `countLimit`, appends `value` and updates
  // `results`. A negative limit keeps only the newest value.
  void record(double value);
};

}  // namespace VoradEri
