#include "VoradEri/Sequencing/AppleSequencer/MusicTrackManager.h"

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/Sequencing/AppleSequencer/AppleSequencer.h"
#include "platform/audio/music/MusicEventIterator.h"
#include "platform/audio/music/MusicSequence.h"
#include "platform/audio/music/MusicTrack.h"
#include "platform/log/Fatal.h"

namespace VoradEri {

using namespace platform::audio;

MusicTrackManager::MusicTrackManager(const std::string& name)
    : name_(name), sequencer_(std::make_shared<AppleSequencer>()) {
  const auto sequence = sequencer()->sequence();
  if (!sequence) platform::fatalError("");
  MusicSequenceNewTrack(sequence, &internalMusicTrack_);
  MusicSequenceNewTrack(sequence, &initMusicTrack_);
  if (internalMusicTrack()) setTrackPointer(internalMusicTrack());
  if (initMusicTrack()) setInitTrackPointer(initMusicTrack());
  if (internalMusicTrack()) nameTrack("init(name:)");
}

MusicTrackManager::MusicTrackManager(MusicTrack musicTrack, const std::string& name)
    : internalMusicTrack_(musicTrack),
      name_(name),
      sequencer_(std::make_shared<AppleSequencer>()),
      trackPointer_(musicTrack) {
  nameTrack("init(musicTrack:name:)");
  initSequence();
}

MusicTrackManager::MusicTrackManager(MusicTrack musicTrack,
                                     std::shared_ptr<AppleSequencer> sequencer)
    : internalMusicTrack_(musicTrack), sequencer_(std::move(sequencer)), trackPointer_(musicTrack) {
  initSequence();
}

void MusicTrackManager::nameTrack(const char* function) {
  const std::string text = name();
  const MIDIMetaEvent event{0x03, std::vector<uint8_t>(text.begin(), text.end())};
  if (MusicTrackNewMetaEvent(internalMusicTrack(), 0.0, event) != noErr) {
    Log(OSLog::general(), OSLogType::info, LogSite(function), "Unable to name Track");
  }
}

void MusicTrackManager::initSequence() {
  const auto sequence = sequencer() ? sequencer()->sequence() : nullptr;
  if (!sequence) {
    Log(OSLog::general(), OSLogType::info, "initSequence()", "Sequence is nil");
    return;
  }
  MusicTrack track;
  MusicSequenceNewTrack(sequence, &track);
  setInitMusicTrack(track);
  if (initMusicTrack() && internalMusicTrack()) {
    setInitTrackPointer(initMusicTrack());
    MusicTrackMerge(internalMusicTrack(), 0.0, length(), initMusicTrack(), 0.0);
  }
}

namespace {

double trackLength(const MusicTrack& track) {
  double length = 0;
  if (track) MusicTrackGetProperty(track, kSequenceTrackProperty_TrackLength, &length);
  return length;
}

}  // namespace

double MusicTrackManager::length() const {
  return trackLength(internalMusicTrack());
}

double MusicTrackManager::initLength() const {
  return trackLength(initMusicTrack());
}

bool MusicTrackManager::isEmpty() const {
  const auto track = internalMusicTrack();
  if (!track) {
    Log(OSLog::general(), OSLogType::info, "isEmpty", "internalMusicTrack does not exist");
    return true;
  }
  MusicEventIterator iterator;
  if (NewMusicEventIterator(track, &iterator) != noErr || !iterator) {
    Log(OSLog::general(), OSLogType::info, "isEmpty", "Unable to create iterator in isEmpty");
    return true;
  }
  bool hasCurrentEvent = false;
  MusicEventIteratorHasCurrentEvent(iterator, &hasCurrentEvent);
  DisposeMusicEventIterator(iterator);
  return !hasCurrentEvent;
}

}  // namespace VoradEri
