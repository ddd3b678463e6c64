// Time signatures, tracks, MIDI files, resolution, debugging and time conversion.
#include <cmath>

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/Internals/Settings/Settings.h"
#include "VoradEri/Sequencing/AppleSequencer/AppleSequencer.h"
#include "VoradEri/Sequencing/AppleSequencer/MusicPlayerTimeConversionError.h"
#include "VoradEri/Sequencing/AppleSequencer/MusicTrackManager.h"
#include "platform/audio/music/MusicEventIterator.h"
#include "platform/audio/music/MusicPlayer.h"
#include "platform/audio/music/MusicSequence.h"
#include "platform/audio/music/MusicTrack.h"
#include "platform/foundation/Bundle.h"

namespace VoradEri {

using namespace platform::audio;

std::vector<std::pair<double, TimeSignature>> AppleSequencer::allTimeSignatureEvents() const {
  std::vector<std::pair<double, TimeSignature>> events;
  const auto track = tempoTrack();
  if (!track) {
    Log(OSLog::general(), OSLogType::info, "allTimeSignatureEvents", "Couldn't get tempo track");
    return events;
  }
  MusicTrackManager::iterateMusicTrack(track, [&](const MusicEventIterator&, MusicTimeStamp time,
                                                  MusicEventType type, const void* data,
                                                  uint32_t size, bool&) {
    MIDIMetaEvent meta;
    if (type != kMusicEventType_Meta || !MIDIMetaEventFromBytes(data, size, &meta) ||
        meta.metaEventType != 0x58) {
      return;
    }
    const auto bottom =
        meta.data.size() >= 2 ? timeSignatureBottomValueFromRawValue(meta.data[1]) : std::nullopt;
    if (!bottom) {
      Log(OSLog::general(), OSLogType::info, "allTimeSignatureEvents",
          "Inavlid time signature bottom value");
      return;
    }
    events.emplace_back(time, TimeSignature(meta.data[0], *bottom));
  });
  return events;
}

TimeSignature AppleSequencer::getTimeSignature(double at) const {
  const auto events = allTimeSignatureEvents();
  if (events.empty() || !(at >= events.front().first)) return TimeSignature();
  size_t index = 0;
  while (index + 1 < events.size() && events[index + 1].first <= at) ++index;
  return events[index].second;
}

void AppleSequencer::addTimeSignatureEvent(double at, const TimeSignature& timeSignature,
                                           uint8_t ticksPerMetronomeClick,
                                           uint8_t thirtySecondNotesPerQuarter,
                                           bool clearExistingEvents) {
  const char* function =
      "addTimeSignatureEvent(at:timeSignature:ticksPerMetronomeClick:thirtySecondNotesPerQuarter:"
      "clearExistingEvents:)";
  const auto track = tempoTrack();
  if (!track) {
    Log(OSLog::general(), OSLogType::info, LogSite(function), "Couldn't get tempo track");
    return;
  }
  if (clearExistingEvents) deleteTempoTrackEvents(false, true);
  const MIDIMetaEvent event{0x58,
                            {timeSignature.topValue, rawValue(timeSignature.bottomValue),
                             ticksPerMetronomeClick, thirtySecondNotesPerQuarter}};
  if (MusicTrackNewMetaEvent(track, at, event) != noErr) {
    Log(OSLog::general(), OSLogType::info, LogSite(function), "Unable to set time signature");
  }
}

int AppleSequencer::trackCount() const {
  uint32_t count = 0;
  if (const auto s = sequence()) MusicSequenceGetTrackCount(s, &count);
  return static_cast<int>(count);
}

void AppleSequencer::initTracks() {
  if (const auto s = sequence()) {
    uint32_t count = 0;
    MusicSequenceGetTrackCount(s, &count);
    for (uint32_t i = 0; i < count; ++i) {
      MusicTrack track;
      MusicSequenceGetIndTrack(s, i, &track);
      if (track) {
        modifyTracks().push_back(std::make_shared<MusicTrackManager>(track, "InitializedTrack"));
      }
    }
  }
  if (loopEnabled()) setLoopInfo(length(), 0);
}

void AppleSequencer::removeTracks() {
  if (const auto s = sequence()) {
    if (const auto track = tempoTrack()) {
      MusicTrackClear(track, 0, length().beats);
      deleteTempoTrackEvents(true, true);
    }
    for (const auto& manager : tracks()) {
      if (const auto track = manager->internalMusicTrack()) MusicSequenceDisposeTrack(s, track);
    }
  }
  modifyTracks().clear();
}

std::shared_ptr<MusicTrackManager> AppleSequencer::newTrack(const std::string& name) {
  const auto s = sequence();
  if (!s) return nullptr;
  MusicTrack track;
  MusicSequenceNewTrack(s, &track);
  if (!track) return nullptr;
  auto manager = std::make_shared<MusicTrackManager>(track, name);
  modifyTracks().push_back(manager);
  return manager;
}

void AppleSequencer::deleteTrack(int trackIndex) {
  if (isPlaying()) {
    Log(OSLog::general(), OSLogType::info, "deleteTrack(trackIndex:)",
        "Can't delete sequencer track during playback");
    return;
  }
  const auto& list = tracks();
  if (trackIndex < 0 || static_cast<size_t>(trackIndex) >= list.size() ||
      !list[static_cast<size_t>(trackIndex)]->internalMusicTrack()) {
    Log(OSLog::general(), OSLogType::info, "deleteTrack(trackIndex:)", "Can't get track for index");
    return;
  }
  const auto s = sequence();
  if (!s) {
    Log(OSLog::general(), OSLogType::info, "deleteTrack(trackIndex:)", "Can't get sequence");
    return;
  }
  MusicSequenceDisposeTrack(s, list[static_cast<size_t>(trackIndex)]->internalMusicTrack());
  modifyTracks().erase(modifyTracks().begin() + trackIndex);
}

void AppleSequencer::clearRange(const Duration& start, const Duration& duration) {
  for (const auto& track : tracks()) track->clearRange(start, duration);
}

void AppleSequencer::addMusicTrackNoteData(const AppleSequencer& from,
                                           bool useExistingSequencerLength) {
  if (isPlaying()) {
    Log(OSLog::general(), OSLogType::info,
        "addMusicTrackNoteData(from:useExistingSequencerLength:)",
        "Can't add tracks during playback");
    return;
  }
  const Duration oldLength = length();
  // A copy of the list: `from` may be this very sequencer.
  const Tracks sources = from.tracks();
  for (const auto& source : sources) {
    const auto notes = source->getMIDINoteData();
    if (notes.empty()) continue;
    const auto s = sequence();
    if (!s) continue;
    MusicTrack track;
    MusicSequenceNewTrack(s, &track);
    if (!track) continue;
    auto manager = std::make_shared<MusicTrackManager>(track, "Unnamed");
    modifyTracks().push_back(manager);
    for (const auto& note : notes) {
      manager->add(note.noteNumber, note.velocity, note.position, note.duration, note.channel);
    }
    if (useExistingSequencerLength) manager->setLength(oldLength);
  }
  if (loopEnabled()) setLoopInfo(length(), 0);
}

void AppleSequencer::addMIDIFileTracks(const std::string& filename,
                                       bool useExistingSequencerLength) {
  AppleSequencer temporary;
  temporary.loadMIDIFile(filename);
  addMusicTrackNoteData(temporary, useExistingSequencerLength);
}

void AppleSequencer::addMIDIFileTracksFromURL(const std::string& url,
                                              bool useExistingSequencerLength) {
  AppleSequencer temporary;
  temporary.loadMIDIFileFromURL(url);
  addMusicTrackNoteData(temporary, useExistingSequencerLength);
}

void AppleSequencer::loadMIDIFile(const std::string& filename) {
  const auto path = platform::foundation::Bundle::main()->pathForResource(filename, "mid");
  if (!path) {
    Log(OSLog::general(), OSLogType::info, "loadMIDIFile(_:)", "No midi file found");
    return;
  }
  loadMIDIFileFromURL("file://" + *path);
}

void AppleSequencer::loadMIDIFileFromURL(const std::string& url) {
  removeTracks();
  if (const auto s = sequence()) {
    const OSStatus status = MusicSequenceFileLoad(s, url, kMusicSequenceFile_MIDIType, 0);
    if (status != noErr) {
      Log(OSLog::general(), OSLogType::info, "loadMIDIFile(fromURL:)",
          "error reading midi file url: " + url + ", read status: " + std::to_string(status));
    }
  }
  initTracks();
}

void AppleSequencer::loadMIDIFileFromData(const MIDIBytes& data) {
  removeTracks();
  if (const auto s = sequence()) {
    const OSStatus status = MusicSequenceFileLoadData(s, data, kMusicSequenceFile_MIDIType, 0);
    if (status != noErr) {
      Log(OSLog::general(), OSLogType::info, "loadMIDIFile(fromData:)",
          "error reading midi data, read status: " + std::to_string(status));
    }
  }
  initTracks();
}

std::optional<MIDIBytes> AppleSequencer::genData() const {
  const auto s = sequence();
  if (!s) return MIDIBytes();
  MIDIBytes data;
  if (MusicSequenceFileCreateData(s, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile,
                                  480, &data) != noErr) {
    Log(OSLog::general(), OSLogType::info, "genData()", "error creating MusicSequence Data");
    return std::nullopt;
  }
  return data;
}

uint32_t AppleSequencer::timeResolution() const {
  if (!sequence()) {
    Log(OSLog::general(), OSLogType::info, "timeResolution",
        "Couldn't get sequence for time resolution");
    return 0;
  }
  const auto track = tempoTrack();
  if (!track) {
    Log(OSLog::general(), OSLogType::info, "timeResolution", "No tempo track for time resolution");
    return 0;
  }
  uint32_t resolution = 0;
  MusicTrackGetProperty(track, kSequenceTrackProperty_TimeResolution, &resolution);
  return resolution;
}

void AppleSequencer::debug() const {
  if (const auto pointer = sequencePointer()) {
    CAShow(std::static_pointer_cast<OpaqueMusicSequence>(pointer));
  }
}

Duration AppleSequencer::duration(double seconds) const {
  const double sampleRate = Settings::sampleRate();
  double beats = 0;
  if (const auto s = sequence()) MusicSequenceGetBeatsForSeconds(s, std::fabs(seconds), &beats);
  return Duration(seconds > 0 ? beats : -beats, sampleRate, 60.0);
}

double AppleSequencer::seconds(const Duration& duration) const {
  double result = 0;
  if (const auto s = sequence()) {
    MusicSequenceGetSecondsForBeats(s, std::fabs(duration.beats), &result);
  }
  return duration.beats > 0 ? result : -result;
}

uint64_t AppleSequencer::hostTime(double forBeats) const {
  const auto player = musicPlayer();
  if (!player || !isPlaying()) throw MusicPlayerTimeConversionError::musicPlayerIsNotPlaying();
  uint64_t host = 0;
  const OSStatus status = MusicPlayerGetHostTimeForBeats(player, forBeats, &host);
  if (status != noErr) throw MusicPlayerTimeConversionError::osStatus(status);
  return host;
}

double AppleSequencer::beats(uint64_t forHostTime) const {
  const auto player = musicPlayer();
  if (!player || !isPlaying()) throw MusicPlayerTimeConversionError::musicPlayerIsNotPlaying();
  MusicTimeStamp beats = 0;
  const OSStatus status = MusicPlayerGetBeatsForHostTime(player, forHostTime, &beats);
  if (status != noErr) throw MusicPlayerTimeConversionError::osStatus(status);
  return beats;
}

}  // namespace VoradEri
