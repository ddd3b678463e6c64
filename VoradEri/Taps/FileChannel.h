#pragma once
// One channel a MultiChannelInputNodeTap records: the base of its file name
// and the device input channel (from 0) that feeds it.

#include <cstdint>
#include <string>

namespace VoradEri {

struct FileChannel {
  std::string name;
  int32_t channel = 0;
  bool operator==(const FileChannel&) const = default;
};

}  // namespace VoradEri
