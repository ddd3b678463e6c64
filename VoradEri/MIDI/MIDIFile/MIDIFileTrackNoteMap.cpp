#include "VoradEri/MIDI/MIDIFile/MIDIFileTrackNoteMap.h"

#include <algorithm>
#include <map>

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/MIDI/MIDIByteUtilities.h"

namespace VoradEri {

MIDIFileTrackNoteMap::MIDIFileTrackNoteMap(MIDIFile midiFile, int trackNumber)
    : midiFile_(std::move(midiFile)) {
  auto tracks = midiFile_->tracks();
  const int count = static_cast<int>(tracks.size());
  if (tracks.empty()) {
    Log(OSLog::general(), OSLogType::info, "init(midiFile:trackNumber:)",
        "No Tracks in the MIDI File");
    trackNumber_ = 0;
    return;
  }
  trackNumber_ = std::clamp(trackNumber, 0, count - 1);
  midiTrack_ = std::move(tracks[static_cast<size_t>(*trackNumber_)]);
}

double MIDIFileTrackNoteMap::timeOf(std::optional<double> positionInBeats) const {
  // A header division of 0 gives no time base, like a missing one, rather
  // than infinite times.
  const int ticksPerBeat = midiFile_->ticksPerBeat().value_or(0);
  return positionInBeats.value_or(1.0) / (ticksPerBeat > 0 ? double(ticksPerBeat) : 1.0);
}

std::vector<std::shared_ptr<MIDINoteDuration>> MIDIFileTrackNoteMap::noteList() const {
  std::vector<std::shared_ptr<MIDINoteDuration>> notes;
  if (!midiTrack_) return notes;
  MIDIByte noteOnStatus = 0;
  MIDIByte noteOffStatus = 0;
  std::map<int, double> started;  // note number to its start time
  const auto close = [&](int note, double time) {
    auto it = started.find(note);
    if (it == started.end()) return;
    notes.push_back(std::make_shared<MIDINoteDuration>(it->second, time, note));
    started.erase(it);
  };
  for (const auto& event : midiTrack_->channelEvents()) {
    const MIDIByte s = event.data[0];
    if (noteOnStatus == 0 && highNibble(s) == 0x9) noteOnStatus = s;
    if (noteOffStatus == 0 && highNibble(s) == 0x8) noteOffStatus = s;
    // A message cut off by the end of the track has no note number to pair.
    if (event.data.size() < 2 || (s != noteOnStatus && s != noteOffStatus)) continue;
    const int note = event.data[1];
    const double time = timeOf(event.positionInBeats);
    if (s == noteOnStatus && (event.data.size() < 3 || event.data[2] != 0)) {
      started[note] = time;
    } else {
      close(note, time);
    }
  }
  return notes;
}

namespace {

// The smallest and largest note number; (0, 0) for fewer than two notes.
std::pair<int, int> noteRangeOf(const std::vector<std::shared_ptr<MIDINoteDuration>>& notes) {
  if (notes.size() < 2) return {0, 0};
  const auto [low, high] = std::minmax_element(
      notes.begin(), notes.end(),
      [](const auto& a, const auto& b) { return a->noteNumber < b->noteNumber; });
  return {(*low)->noteNumber, (*high)->noteNumber};
}

}  // namespace

int MIDIFileTrackNoteMap::lowestNote() const {
  return noteRangeOf(noteList()).first;
}

int MIDIFileTrackNoteMap::highestNote() const {
  return noteRangeOf(noteList()).second;
}

int MIDIFileTrackNoteMap::noteSpan() const {
  return highestNote() - lowestNote() + 1;
}

double MIDIFileTrackNoteMap::endOfTrack() const {
  if (!midiTrack_) return 0;
  for (const auto& meta : midiTrack_->metaEvents()) {
    if (meta.type() == MIDICustomMetaEventType::endOfTrack) {
      return timeOf(meta.positionInBeats.value_or(0));
    }
  }
  const auto notes = noteList();
  return notes.empty() ? 0 : notes.back()->noteEndTime;
}

}  // namespace VoradEri
