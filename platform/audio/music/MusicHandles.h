#pragma once
// Handles of the music sequencing stand-in. Each is a shared reference to an
// object of the model; a disposed object stays a valid, inert handle (every
// call on it answers an error), so a stale handle can never reach freed
// memory.

#include <memory>

namespace platform::audio {

class OpaqueMusicSequence;
class OpaqueMusicTrack;
class OpaqueMusicEventIterator;
class OpaqueMusicPlayer;

using MusicSequence = std::shared_ptr<OpaqueMusicSequence>;
using MusicTrack = std::shared_ptr<OpaqueMusicTrack>;
using MusicEventIterator = std::shared_ptr<OpaqueMusicEventIterator>;
using MusicPlayer = std::shared_ptr<OpaqueMusicPlayer>;

}  // namespace platform::audio
