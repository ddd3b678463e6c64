#pragma once
// The notes of one track of a MIDI file, for displays: note-ons paired with
// their note-offs (or note-ons of velocity 0), with the lowest and highest
// note and the span between them. Every value is computed afresh from the
// stored track on each call.
//
// Times are the events' beat positions divided once more by the file's ticks
// per beat. Only the channel of the track's first note-on (and of its first
// note-off) is paired; a note still sounding when the track ends is left out.

#include <memory>
#include <optional>
#include <vector>

#include "VoradEri/MIDI/MIDIFile/MIDIFile.h"
#include "VoradEri/MIDI/MIDIFile/MIDINoteDuration.h"

namespace VoradEri {

class MIDIFileTrackNoteMap {
 public:
  // Selects track `trackNumber` of the file's tracks, clamped to the first or
  // last; a file without tracks logs "No Tracks in the MIDI File" and maps
  // nothing.
  MIDIFileTrackNoteMap(MIDIFile midiFile, int trackNumber);
  virtual ~MIDIFileTrackNoteMap() = default;

  const std::optional<MIDIFileTrack>& midiTrack() const { return midiTrack_; }
  const std::optional<MIDIFile>& midiFile() const { return midiFile_; }
  const std::optional<int>& trackNumber() const { return trackNumber_; }

  // 0 for both (and a span of 1) while fewer than two notes are mapped.
  virtual int lowestNote() const;
  virtual int highestNote() const;
  virtual int noteSpan() const;
  // When the track ends: its end-of-track event, or else the end of its last
  // note; 0 when it has neither.
  virtual double endOfTrack() const;
  // The notes in the order in which they end.
  virtual std::vector<std::shared_ptr<MIDINoteDuration>> noteList() const;

 private:
  double timeOf(std::optional<double> positionInBeats) const;

  std::optional<MIDIFileTrack> midiTrack_;
  std::optional<MIDIFile> midiFile_;
  std::optional<int> trackNumber_;
};

}  // namespace VoradEri
