#pragma once
// Stand-in for AVAudioConnectionPoint: one end of a connection, a node and
// one of its buses. Holds the node strongly, as the platform's point does.

#include <cstdint>
#include <memory>

namespace platform::audio {

class AVAudioNode;
using AVAudioNodeBus = uint32_t;

struct AVAudioConnectionPoint {
  std::shared_ptr<AVAudioNode> node;
  AVAudioNodeBus bus = 0;
  // Same node object and bus.
  bool operator==(const AVAudioConnectionPoint&) const = default;
};

}  // namespace platform::audio
