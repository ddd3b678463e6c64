#pragma once
// What a stand-in records for tests (calls made, events scheduled) keeps only
// a recent window: once a record is full its oldest half goes, so a unit
// driven for hours holds a bounded amount while a test still reads
// everything it did.

#include <cstddef>
#include <utility>
#include <vector>

namespace platform::audio {

inline constexpr size_t recentRecordLimit = 4096;

template <typename T>
void recordRecent(std::vector<T>& record, T entry) {
  if (record.size() >= recentRecordLimit) {
    record.erase(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(recentRecordLimit / 2));
  }
  record.push_back(std::move(entry));
}

}  // namespace platform::audio
