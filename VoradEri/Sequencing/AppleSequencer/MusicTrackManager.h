#pragma once
// The library's handle on one track of a platform music sequence: it writes,
// clears, reads and walks the track's events, changes its length, loops and
// routes it, and keeps an init copy of the track (in the sequence of its own
// sequencer) to reset it to.
//
// Positions and lengths are beats; where a Duration is taken only its beats
// count. Failures are logged (category general, info level, the operation's
// name as function name) and leave the track as it was; nothing throws.
//
// A manager never disposes a track or a sequence: the tracks belong to their
// sequences, and the sequencer it holds (`sequencer()`) disposes what it owns
// when it goes. A track disposed by its sequence leaves the manager with an
// inert handle: operations on it do nothing. A manager, its tracks and its
// sequencer are used from one thread at a time; the platform player reads
// the tracks on its own thread safely.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VoradEri/MIDI/MIDIFile/MIDINoteData.h"
#include "VoradEri/MIDI/MIDITypes.h"
#include "VoradEri/Sequencing/AppleSequencer/AppleMIDIEvent.h"
#include "VoradEri/Sequencing/AppleSequencer/MIDIProgramChangeEvent.h"
#include "VoradEri/Sequencing/Duration.h"
#include "platform/audio/format/AudioStatus.h"
#include "platform/audio/music/MusicHandles.h"

namespace VoradEri {

class AppleSequencer;

class MusicTrackManager {
 public:
  using MusicTrack = platform::audio::MusicTrack;
  using MusicEventIterator = platform::audio::MusicEventIterator;
  using MusicEventType = platform::audio::MusicEventType;
  using MusicTimeStamp = platform::audio::MusicTimeStamp;
  using OSStatus = platform::audio::OSStatus;
  // Called once per event of a walk with the iterator standing on it, its
  // time, type, data (readable during the call) and data size. A handler
  // that deletes the current event through the iterator sets `advance` to
  // false so the walk does not step past the following one.
  using MIDIEventHandler =
      std::function<void(const MusicEventIterator& iterator, MusicTimeStamp time,
                         MusicEventType type, const void* data, uint32_t dataSize, bool& advance)>;

  // A new track (and an empty init track) in a sequencer of its own, named
  // by a track-name meta event at beat 0. Stops the program when that
  // sequencer has no sequence.
  explicit MusicTrackManager(const std::string& name = "Unnamed");
  // Wraps an existing track, names it and copies it into a new init track
  // in a sequencer of its own.
  MusicTrackManager(MusicTrack musicTrack, const std::string& name);
  // Wraps an existing track without naming it; the init copy goes into the
  // given sequencer's sequence. The manager holds that sequencer: a
  // sequencer that holds this manager in turn is never freed.
  MusicTrackManager(MusicTrack musicTrack, std::shared_ptr<AppleSequencer> sequencer);
  virtual ~MusicTrackManager() = default;
  MusicTrackManager(const MusicTrackManager&) = delete;
  MusicTrackManager& operator=(const MusicTrackManager&) = delete;

  // --- fields ---------------------------------------------------------------
  virtual MusicTrack internalMusicTrack() const { return internalMusicTrack_; }
  virtual void setInternalMusicTrack(MusicTrack track) { internalMusicTrack_ = std::move(track); }
  virtual MusicTrack initMusicTrack() const { return initMusicTrack_; }
  virtual void setInitMusicTrack(MusicTrack track) { initMusicTrack_ = std::move(track); }
  virtual std::string name() const { return name_; }
  virtual void setName(std::string name) { name_ = std::move(name); }
  virtual std::shared_ptr<AppleSequencer> sequencer() const { return sequencer_; }
  virtual void setSequencer(std::shared_ptr<AppleSequencer> sequencer) {
    sequencer_ = std::move(sequencer);
  }
  // The same handles as the two tracks, set together with them.
  virtual MusicTrack trackPointer() const { return trackPointer_; }
  virtual void setTrackPointer(MusicTrack track) { trackPointer_ = std::move(track); }
  virtual MusicTrack initTrackPointer() const { return initTrackPointer_; }
  virtual void setInitTrackPointer(MusicTrack track) { initTrackPointer_ = std::move(track); }

  // --- length and emptiness ---------------------------------------------------
  // Whether the track holds no event of any type (true without a track).
  virtual bool isEmpty() const;
  virtual bool isNotEmpty() const { return !isEmpty(); }
  // The track's and the init track's length in beats; 0 without the track.
  virtual double length() const;
  virtual double initLength() const;

  // Makes a new init track in the sequencer's sequence and copies the track
  // into it; an older init track stays in its sequence.
  virtual void initSequence();

  // --- length, looping, routing, merging ----------------------------------
  // Cuts the track at the duration's beats L: events of [0, L] are kept
  // (meta events only if within that range), notes sounding past L are
  // shortened to end at L, and the length becomes L. A negative or
  // undefined L is refused.
  virtual void setLength(const Duration& duration);
  // Writes the length property alone.
  virtual void setLengthSoft(double length);
  // Loop duration in beats and count (0: without end); a count outside the
  // signed 32-bit range or a negative one is refused (kAudio_ParamError).
  // Answers the platform's status (noErr without a track).
  virtual OSStatus setLoopInfo(double duration, int64_t loopCount);
  virtual void setDestinationNode(uint32_t node);
  virtual void setDestinationMIDIEndpoint(MIDIEndpointRef endpoint);
  // Adds this track's events of [0, length] to the other manager's track.
  virtual void copyAndMergeTo(MusicTrackManager& musicTrack);
  // A new manager named "Unnamed" (in a sequencer of its own) with a copy of
  // this track's events; none without a track.
  virtual std::shared_ptr<MusicTrackManager> duplicate();
  // Brings the track back to the init track's events and length.
  virtual void resetToInit();

  // --- writing events -----------------------------------------------------------
  // The channel is written unchanged into the note; channel messages use its
  // low four bits.
  virtual void add(MIDINoteNumber noteNumber, MIDIVelocity velocity, const Duration& position,
                   const Duration& duration, MIDIChannel channel = 0);
  virtual void add(const MIDINoteData& midiNoteData);
  // Clears [0, length], then writes the notes in order.
  virtual void replaceMIDINoteData(const std::vector<MIDINoteData>& with);
  virtual void addController(MIDIByte controller, MIDIByte value, const Duration& position,
                             MIDIChannel channel = 0);
  virtual void addAftertouch(MIDINoteNumber noteNumber, MIDIByte pressure, const Duration& position,
                             MIDIChannel channel = 0);
  virtual void addChannelAftertouch(MIDIByte pressure, const Duration& position,
                                    MIDIChannel channel = 0);
  // Raw data, written as given (no F0 or F7 is required or added).
  virtual void addSysEx(const MIDIBytes& data, const Duration& position);
  // A 14-bit value (bits above 13 are ignored); 8192 is the centre.
  virtual void addPitchBend(MIDIWord value, const Duration& position, MIDIChannel channel = 0);
  virtual void resetPitchBend(const Duration& position, MIDIChannel channel = 0);

  // --- clearing, reading notes, walking -------------------------------------
  virtual void clear();
  virtual void clearMetaEvents();
  virtual void clearSysExEvents();
  // Deletes every event of `type`; `caller` names the operation in the log.
  virtual void clearHelper(MusicEventType type, const std::string& caller);
  // Deletes the notes of that number on every channel.
  virtual void clearNote(MIDINoteNumber note);
  // Removes the events of [start, start + duration]; no note is shortened.
  virtual void clearRange(const Duration& start, const Duration& duration);
  // The track's notes in event order.
  virtual std::vector<MIDINoteData> getMIDINoteData() const;
  // Walks `track` from its first event to its end.
  static void iterateMusicTrack(const MusicTrack& track, const MIDIEventHandler& midiEventHandler);

  // --- raw events ---------------------------------------------------------------
  // Every event (of `type`, when given) that has data, in track order; none
  // without a track.
  std::optional<std::vector<AppleMIDIEvent>> getRawEventData(
      std::optional<MusicEventType> type = std::nullopt) const;
  std::optional<std::vector<AppleMIDIEvent>> eventData() const { return getRawEventData(); }
  std::optional<std::vector<AppleMIDIEvent>> noteData() const;
  std::vector<MIDIProgramChangeEvent> programChangeEvents() const;
  // Logs one line per event.
  void debug() const;

 private:
  // Walks `track` like iterateMusicTrack, as long as `handler` answers true;
  // false when no iterator could be made.
  using StoppableHandler =
      std::function<bool(const MusicEventIterator& iterator, MusicTimeStamp time,
                         MusicEventType type, const void* data, uint32_t dataSize, bool& advance)>;
  static bool walk(const MusicTrack& track, const StoppableHandler& handler);
  static void shortenNotesPast(const MusicTrack& track, double end);
  // Writes the track-name meta event; `function` names the initialiser.
  void nameTrack(const char* function);
  // The deletion walk: deletes each event for which `matches` holds.
  void deleteEvents(const std::function<bool(MusicEventType, const void*, uint32_t)>& matches,
                    const std::string& iteratorFailure, const char* function);

  MusicTrack internalMusicTrack_;
  MusicTrack initMusicTrack_;
  std::string name_ = "Unnamed";
  std::shared_ptr<AppleSequencer> sequencer_;
  MusicTrack trackPointer_;
  MusicTrack initTrackPointer_;
};

}  // namespace VoradEri
