#pragma once
// Samples handed out as plain arrays: one array per channel, in channel order,
// each holding that channel's samples in frame order.

#include <vector>

namespace VoradEri {

using FloatChannelData = std::vector<std::vector<float>>;

}  // namespace VoradEri
