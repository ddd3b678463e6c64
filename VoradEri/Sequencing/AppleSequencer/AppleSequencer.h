#pragma once
// The library's MIDI sequencer over one platform music sequence and one
// music player bound to it, with a MusicTrackManager for each ordinary track
// it manages (never the tempo track).
//
// Positions and lengths are beats; spans handed in or out are Durations.
// Failures are logged (category general, info level) and give an empty or
// default result or leave things as they were; only the two host-time
// conversions throw. A missing sequence, player or track makes an operation
// a no-op or a default. Every operation is virtual and the operations read
// the sequence, tracks, loop flag, length, tempo, play state and position
// through one another, so an override changes every operation built on it.
//
// Used from one thread at a time; the platform player plays on threads of
// its own. The sequencer owns its sequence and player and, when it goes,
// disposes the player (without stopping it first, which the player does by
// itself), the platform tracks of its managers, and the sequence.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VoradEri/MIDI/MIDITypes.h"
#include "VoradEri/Sequencing/Duration.h"
#include "VoradEri/Sequencing/TimeSignature.h"
#include "platform/audio/music/MusicHandles.h"

namespace VoradEri {

class MusicTrackManager;

class AppleSequencer {
 public:
  using MusicSequence = platform::audio::MusicSequence;
  using MusicPlayer = platform::audio::MusicPlayer;
  using Tracks = std::vector<std::shared_ptr<MusicTrackManager>>;

  // A sequencer with a new sequence (holding only its tempo track) and a new
  // player bound to it.
  AppleSequencer();
  // A new sequencer on which loadMIDIFile(filename), loadMIDIFile(fromURL:)
  // or loadMIDIFile(fromData:) has run.
  static std::shared_ptr<AppleSequencer> withFilename(const std::string& filename);
  static std::shared_ptr<AppleSequencer> fromURL(const std::string& url);
  static std::shared_ptr<AppleSequencer> fromData(const MIDIBytes& data);
  virtual ~AppleSequencer();
  AppleSequencer(const AppleSequencer&) = delete;
  AppleSequencer& operator=(const AppleSequencer&) = delete;

  // --- fields ---------------------------------------------------------------
  virtual MusicSequence sequence() const { return sequence_; }
  virtual void setSequence(MusicSequence sequence) { sequence_ = std::move(sequence); }
  // The same sequence, untyped, for platform calls that take any object.
  virtual std::shared_ptr<void> sequencePointer() const { return sequencePointer_; }
  virtual void setSequencePointer(std::shared_ptr<void> pointer) {
    sequencePointer_ = std::move(pointer);
  }
  virtual const Tracks& tracks() const { return tracks_; }
  virtual void setTracks(Tracks tracks) { tracks_ = std::move(tracks); }
  virtual Tracks& modifyTracks() { return tracks_; }
  virtual bool loopEnabled() const { return loopEnabled_; }
  // Changes no track.
  void setLoopEnabled(bool enabled) { loopEnabled_ = enabled; }
  MusicPlayer musicPlayer() const { return musicPlayer_; }

  // --- transport and rate -------------------------------------------------
  virtual void preroll();
  virtual void play();
  virtual void stop();
  virtual void rewind();
  virtual void setTime(double beats);
  virtual bool isPlaying() const;
  // A factor above 0; others are refused by the player.
  virtual void setRate(double rate);
  virtual double rate() const;
  // The player's position (at the library's sample rate and 60 BPM).
  virtual Duration currentPosition() const;
  // The position modulo the length (not a number for a length of 0).
  virtual Duration currentRelativePosition() const;

  // --- tempo ------------------------------------------------------------------
  // Replaces the tempo map by one tempo (clamped to 10...280) at beat 0.
  virtual void setTempo(double bpm);
  // Adds one tempo (clamped to 10...280) at the position.
  virtual void addTempoEventAt(double tempo, const Duration& position);
  // The tempo in force at the play position; 120 before any tempo event,
  // 0 without a sequence.
  virtual double tempo() const;
  // (position, tempo) of every tempo event, in order.
  virtual std::vector<std::pair<double, double>> allTempoEvents() const;
  // The tempo in force at a position; 120 before the first tempo event.
  virtual double getTempo(double at) const;

  // --- length, looping, output ----------------------------------------------
  // The longest managed track, at the library's sample rate and this tempo.
  virtual Duration length() const;
  virtual void setLength(const Duration& length);
  // A count outside the signed 32-bit range or negative is refused per track.
  // When a track refuses the loop (a duration shorter than the platform
  // takes, or not a position), that is logged and `loopEnabled` then says
  // whether the tracks still loop as before, rather than turning true.
  virtual void setLoopInfo(const Duration& duration, int64_t loopCount);
  virtual void enableLooping();
  virtual void enableLooping(const Duration& loopLength);
  virtual void disableLooping();
  virtual void toggleLoop();
  virtual void setGlobalMIDIOutput(MIDIEndpointRef midiEndpoint);
  virtual Duration previousQuantizedPosition(double quantizationInBeats) const;
  virtual Duration nextQuantizedPosition(double quantizationInBeats) const;
  virtual Duration nearestQuantizedPosition(double quantizationInBeats) const;

  // --- time signatures --------------------------------------------------------
  virtual std::vector<std::pair<double, TimeSignature>> allTimeSignatureEvents() const;
  virtual TimeSignature getTimeSignature(double at) const;
  virtual void addTimeSignatureEvent(double at, const TimeSignature& timeSignature,
                                     uint8_t ticksPerMetronomeClick = 24,
                                     uint8_t thirtySecondNotesPerQuarter = 8,
                                     bool clearExistingEvents = true);

  // --- tracks -------------------------------------------------------------------
  // Ordinary tracks of the platform sequence (not the number of managers).
  virtual int trackCount() const;
  virtual void initTracks();
  virtual void removeTracks();
  virtual std::shared_ptr<MusicTrackManager> newTrack(const std::string& name = "Unnamed");
  virtual void deleteTrack(int trackIndex);
  virtual void clearRange(const Duration& start, const Duration& duration);
  virtual void addMusicTrackNoteData(const AppleSequencer& from, bool useExistingSequencerLength);
  virtual void addMIDIFileTracks(const std::string& filename, bool useExistingSequencerLength);
  virtual void addMIDIFileTracksFromURL(const std::string& url, bool useExistingSequencerLength);

  // --- MIDI files, resolution, debugging ------------------------------------
  // The main bundle's resource "<filename>.mid".
  virtual void loadMIDIFile(const std::string& filename);
  virtual void loadMIDIFileFromURL(const std::string& url);
  virtual void loadMIDIFileFromData(const MIDIBytes& data);
  // The sequence as a Standard MIDI File at 480 ticks per quarter note;
  // empty bytes without a sequence, none when the export fails.
  virtual std::optional<MIDIBytes> genData() const;
  virtual uint32_t timeResolution() const;
  virtual void debug() const;

  // --- time conversion ----------------------------------------------------------
  virtual Duration duration(double seconds) const;
  virtual double seconds(const Duration& duration) const;
  // Throw MusicPlayerTimeConversionError.
  virtual uint64_t hostTime(double forBeats) const;
  virtual double beats(uint64_t forHostTime) const;

 private:
  // Deletes the tempo track's extended tempo events, or its time-signature
  // meta events, wherever they lie.
  void deleteTempoTrackEvents(bool tempoEvents, bool timeSignatures) const;
  platform::audio::MusicTrack tempoTrack() const;

  MusicSequence sequence_;
  std::shared_ptr<void> sequencePointer_;
  Tracks tracks_;
  MusicPlayer musicPlayer_;
  bool loopEnabled_ = false;
};

}  // namespace VoradEri
