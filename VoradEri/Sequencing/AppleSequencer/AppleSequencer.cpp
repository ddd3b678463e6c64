#include "VoradEri/Sequencing/AppleSequencer/AppleSequencer.h"

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/Sequencing/AppleSequencer/MusicTrackManager.h"
#include "platform/audio/music/MusicPlayer.h"
#include "platform/audio/music/MusicSequence.h"

namespace VoradEri {

using namespace platform::audio;

AppleSequencer::AppleSequencer() {
  NewMusicSequence(&sequence_);
  if (sequence_) sequencePointer_ = sequence_;
  NewMusicPlayer(&musicPlayer_);
  if (musicPlayer_) MusicPlayerSetSequence(musicPlayer_, sequence_);
}

std::shared_ptr<AppleSequencer> AppleSequencer::withFilename(const std::string& filename) {
  auto sequencer = std::make_shared<AppleSequencer>();
  sequencer->loadMIDIFile(filename);
  return sequencer;
}

std::shared_ptr<AppleSequencer> AppleSequencer::fromURL(const std::string& url) {
  auto sequencer = std::make_shared<AppleSequencer>();
  sequencer->loadMIDIFileFromURL(url);
  return sequencer;
}

std::shared_ptr<AppleSequencer> AppleSequencer::fromData(const MIDIBytes& data) {
  auto sequencer = std::make_shared<AppleSequencer>();
  sequencer->loadMIDIFileFromData(data);
  return sequencer;
}

AppleSequencer::~AppleSequencer() {
  Log(OSLog::general(), OSLogType::info, "deinit", "deinit:");
  // Disposing the player stops it, so it no longer holds the sequence.
  if (musicPlayer_) DisposeMusicPlayer(musicPlayer_);
  if (sequence_) {
    for (const auto& manager : tracks_) {
      if (const auto track = manager->internalMusicTrack())
        MusicSequenceDisposeTrack(sequence_, track);
    }
    DisposeMusicSequence(sequence_);
  }
}

}  // namespace VoradEri
