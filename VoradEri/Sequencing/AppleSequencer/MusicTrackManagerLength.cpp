// Length change, looping, routing, merging, duplication and reset.
#include <cmath>
#include <cstdint>
#include <limits>

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/Internals/Settings/Settings.h"
#include "VoradEri/Sequencing/AppleSequencer/MusicTrackManager.h"
#include "platform/audio/music/MusicEventIterator.h"
#include "platform/audio/music/MusicSequence.h"
#include "platform/audio/music/MusicTrack.h"

namespace VoradEri {

using namespace platform::audio;

namespace {

void writeLength(const MusicTrack& track, double length) {
  MusicTrackSetProperty(track, kSequenceTrackProperty_TrackLength, length);
}

// A temporary sequence and track that go on every way out.
struct TemporaryTrack {
  MusicSequence sequence;
  MusicTrack track;
  ~TemporaryTrack() {
    if (sequence && track) MusicSequenceDisposeTrack(sequence, track);
    if (sequence) DisposeMusicSequence(sequence);
  }
};

}  // namespace

// Shortens every note that sounds past `end` to end there; a note that
// starts at `end` (the copy keeps the end of its range) would be left with
// no length at all, and goes.
void MusicTrackManager::shortenNotesPast(const MusicTrack& track, double end) {
  const bool walked = walk(track, [end](const MusicEventIterator& iterator, MusicTimeStamp time,
                                        MusicEventType type, const void* data, uint32_t size,
                                        bool& advance) {
    if (type != kMusicEventType_MIDINoteMessage) return true;
    if (data == nullptr || size < sizeof(MIDINoteMessage)) {
      Log(OSLog::general(), OSLogType::info, "setLength(_:)", "Problem with raw midi note message");
      return false;
    }
    const auto note = MusicEventRecord<MIDINoteMessage>(data);
    if (time >= end) {
      if (MusicEventIteratorDeleteEvent(iterator) == noErr) advance = false;
      return true;
    }
    if (time + static_cast<double>(note.duration) > end) {
      const MIDINoteMessage shortened{note.channel, note.note, note.velocity, 0,
                                      static_cast<float>(end - time)};
      MusicEventIteratorSetEventInfo(iterator, kMusicEventType_MIDINoteMessage,
                                     MusicEventBytes(shortened));
    }
    return true;
  });
  if (!walked) {
    Log(OSLog::general(), OSLogType::info, "setLength(_:)",
        "Unable to create iterator in setLength");
  }
}

void MusicTrackManager::setLength(const Duration& duration) {
  const double end = duration.beats;
  if (!(end >= 0) || std::isinf(end)) {
    // The copy-out and copy-back below would lose every event.
    Log(OSLog::general(), OSLogType::info, "setLength(_:)", "Invalid length", end);
    return;
  }
  TemporaryTrack temporary;
  if (NewMusicSequence(&temporary.sequence) != noErr || !temporary.sequence) {
    Log(OSLog::general(), OSLogType::info, "setLength(_:)",
        "Unable to create temp sequence in setLength");
    return;
  }
  MusicSequenceNewTrack(temporary.sequence, &temporary.track);
  const auto track = internalMusicTrack();
  if (!temporary.track || !track) {
    Log(OSLog::general(), OSLogType::info, "setLength(_:)", "internalMusicTrack does not exist");
    return;
  }
  writeLength(track, end);
  if (!isNotEmpty()) return;
  MusicTrackCopyInsert(track, 0.0, end, temporary.track, 0.0);
  clearMetaEvents();
  // Everything goes, also events beyond the length (a shorter length written
  // before keeps them): the track is cut at the new end.
  if (internalMusicTrack() && isNotEmpty()) {
    MusicTrackClear(track, 0.0, std::numeric_limits<double>::max());
  }
  writeLength(track, end);
  MusicTrackCopyInsert(temporary.track, 0.0, end, track, 0.0);
  shortenNotesPast(track, end);
  // Copying the notes back stretched the length to where they ended before
  // they were shortened.
  writeLength(track, end);
}

void MusicTrackManager::setLengthSoft(double length) {
  if (const auto track = internalMusicTrack()) writeLength(track, length);
}

OSStatus MusicTrackManager::setLoopInfo(double duration, int64_t loopCount) {
  const auto track = internalMusicTrack();
  if (!track) return noErr;
  if (loopCount < 0 || loopCount > std::numeric_limits<int32_t>::max()) {
    Log(OSLog::general(), OSLogType::info, "setLoopInfo(duration:loopCount:)",
        "Loop count out of range", loopCount);
    return kAudio_ParamError;
  }
  return MusicTrackSetProperty(track, kSequenceTrackProperty_LoopInfo,
                               MusicTrackLoopInfo{duration, static_cast<int32_t>(loopCount)});
}

void MusicTrackManager::setDestinationNode(uint32_t node) {
  if (const auto track = internalMusicTrack()) MusicTrackSetDestNode(track, node);
}

void MusicTrackManager::setDestinationMIDIEndpoint(MIDIEndpointRef endpoint) {
  if (const auto track = internalMusicTrack()) MusicTrackSetDestMIDIEndpoint(track, endpoint);
}

void MusicTrackManager::copyAndMergeTo(MusicTrackManager& musicTrack) {
  const auto source = internalMusicTrack();
  const auto destination = musicTrack.internalMusicTrack();
  if (!source || !destination) {
    Log(OSLog::general(), OSLogType::info, "copyAndMergeTo(musicTrack:)",
        "internalMusicTrack does not exist");
    return;
  }
  MusicTrackMerge(source, 0.0, length(), destination, 0.0);
}

std::shared_ptr<MusicTrackManager> MusicTrackManager::duplicate() {
  auto copy = std::make_shared<MusicTrackManager>("Unnamed");
  const auto source = internalMusicTrack();
  const auto destination = copy->internalMusicTrack();
  if (!source || !destination) return nullptr;
  MusicTrackMerge(source, 0.0, length(), destination, 0.0);
  return copy;
}

void MusicTrackManager::resetToInit() {
  clearMetaEvents();
  if (internalMusicTrack() && isNotEmpty()) {
    MusicTrackClear(internalMusicTrack(), 0.0, std::numeric_limits<double>::max());
  }
  if (internalMusicTrack() && initMusicTrack()) {
    setLength(Duration(initLength(), Settings::sampleRate()));
    MusicTrackMerge(initMusicTrack(), 0.0, length(), internalMusicTrack(), 0.0);
  }
}

}  // namespace VoradEri
