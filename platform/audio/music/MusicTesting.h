#pragma once
// Test hooks of the music sequencing stand-in: make its calls fail.

#include <string_view>

#include "platform/audio/format/AudioStatus.h"

namespace platform::audio::testing {

// The next `times` calls of `function` (e.g. "NewMusicEventIterator") fail
// with `status` and change nothing; a negative `times` fails every call until
// clearMusicFailures(). Calls that can fail so: NewMusicSequence,
// MusicSequenceNewTrack, NewMusicEventIterator, MusicTrackNewMetaEvent,
// MusicTrackNewMIDIRawDataEvent, MusicSequenceFileCreateData,
// MusicPlayerGetHostTimeForBeats, MusicPlayerGetBeatsForHostTime.
void injectMusicFailure(std::string_view function, OSStatus status, int times = 1);
void clearMusicFailures();

}  // namespace platform::audio::testing
