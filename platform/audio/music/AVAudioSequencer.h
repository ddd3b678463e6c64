#pragma once
// Stand-in for AVAudioSequencer: the tracks of one MIDI sequence, loaded from
// the bytes of a Standard MIDI File, and a play position that runs on the
// process clock (platform::dispatch) while the sequencer plays.
//
// Loading reads the header, every "MTrk" chunk and every event; chunks of
// other types are skipped. A file whose header is missing or damaged, whose
// chunks run past its end, or whose events cannot be read is refused with
// kAudioFileInvalidFileError and leaves the loaded sequence as it was. The
// first track of a format-1 file is the tempo track, apart from `tracks`; its
// first set-tempo event (else 120 BPM) sets the pace of the play position.
// Loading stops playback and puts the position at 0.
//
// Used on one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/audio/format/AudioError.h"
#include "platform/audio/music/AVMusicTrack.h"

namespace platform::audio {

class AVAudioSequencer {
 public:
  // The engine is kept; the sequencer plays only while it runs.
  explicit AVAudioSequencer(std::shared_ptr<AVAudioEngine> engine);
  virtual ~AVAudioSequencer() = default;
  AVAudioSequencer(const AVAudioSequencer&) = delete;
  AVAudioSequencer& operator=(const AVAudioSequencer&) = delete;

  // loadFromURL:options:error: of a "file://" URL or a plain path, read
  // through the FileManager stand-in: kAudioFileFileNotFoundError when
  // nothing is there, kAudioFileInvalidFileError for anything but a regular
  // file and for a file (or, below, data) larger than
  // kMusicSequenceFileSizeLimit, the bound of the other sequence loaders.
  std::optional<AudioError> loadFromURL(const std::string& url, uint32_t options = 0);
  // loadFromData:options:error:.
  std::optional<AudioError> loadFromData(const std::vector<uint8_t>& data, uint32_t options = 0);

  std::vector<std::shared_ptr<AVMusicTrack>> tracks() const { return tracks_; }
  std::shared_ptr<AVMusicTrack> tempoTrack() const { return tempoTrack_; }
  // Beats per minute the position runs at (from the tempo track).
  double playbackTempo() const { return tempo_; }

  double currentPositionInBeats() const;
  void setCurrentPositionInBeats(double beats);

  // startAndReturnError:. Refused with kAudioUnitErr_Uninitialized while the
  // engine is not running.
  std::optional<AudioError> start();
  void stop();
  bool isPlaying() const { return playingSince_.has_value(); }

  const std::shared_ptr<AVAudioEngine>& engine() const { return engine_; }

 private:
  std::shared_ptr<AVAudioEngine> engine_;
  std::vector<std::shared_ptr<AVMusicTrack>> tracks_;
  std::shared_ptr<AVMusicTrack> tempoTrack_;
  double tempo_ = 120;
  double positionAtStart_ = 0;
  std::optional<double> playingSince_;  // monotonic seconds
};

}  // namespace platform::audio
