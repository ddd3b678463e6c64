// Clearing, reading notes and walking a track.
#include <limits>

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/Internals/Settings/Settings.h"
#include "VoradEri/Sequencing/AppleSequencer/MusicTrackManager.h"
#include "platform/audio/music/MusicEventIterator.h"
#include "platform/audio/music/MusicTrack.h"

namespace VoradEri {

using namespace platform::audio;

namespace {

void logNoTrack(const char* function) {
  Log(OSLog::general(), OSLogType::info, LogSite(function), "internalMusicTrack does not exist");
}

}  // namespace

void MusicTrackManager::deleteEvents(
    const std::function<bool(MusicEventType, const void*, uint32_t)>& matches,
    const std::string& iteratorFailure, const char* function) {
  const auto track = internalMusicTrack();
  if (!track) {
    logNoTrack(function);
    return;
  }
  const bool walked =
      walk(track, [&](const MusicEventIterator& iterator, MusicTimeStamp, MusicEventType type,
                      const void* data, uint32_t size, bool& advance) {
        if (matches(type, data, size)) {
          // The iterator then stands on the following event already.
          MusicEventIteratorDeleteEvent(iterator);
          advance = false;
        }
        return true;
      });
  if (!walked) Log(OSLog::general(), OSLogType::info, LogSite(function), iteratorFailure);
}

void MusicTrackManager::clearHelper(MusicEventType type, const std::string& caller) {
  deleteEvents(
      [type](MusicEventType eventType, const void*, uint32_t) { return eventType == type; },
      "Unable to create iterator in " + caller, "clearHelper(_:from:)");
}

void MusicTrackManager::clearMetaEvents() {
  clearHelper(kMusicEventType_Meta, "clearMetaEvents");
}

void MusicTrackManager::clearSysExEvents() {
  clearHelper(kMusicEventType_MIDIRawData, "clearSysExEvents");
}

void MusicTrackManager::clear() {
  clearHelper(kMusicEventType_Meta, "clearMetaEvents");
  // To the very end rather than to the length: a length written shorter
  // than the events would leave some behind.
  if (internalMusicTrack() && isNotEmpty()) {
    MusicTrackClear(internalMusicTrack(), 0.0, std::numeric_limits<double>::max());
  }
}

void MusicTrackManager::clearNote(MIDINoteNumber note) {
  deleteEvents(
      [note](MusicEventType type, const void* data, uint32_t size) {
        return type == kMusicEventType_MIDINoteMessage && data != nullptr &&
               size >= sizeof(MIDINoteMessage) &&
               MusicEventRecord<MIDINoteMessage>(data).note == note;
      },
      "Unable to create iterator in clearNote", "clearNote(_:)");
}

void MusicTrackManager::clearRange(const Duration& start, const Duration& duration) {
  const auto track = internalMusicTrack();
  if (!track) {
    logNoTrack("clearRange(start:duration:)");
    return;
  }
  if (!isNotEmpty()) return;
  MusicTrackClear(track, start.beats, start.beats + duration.beats);
}

bool MusicTrackManager::walk(const MusicTrack& track, const StoppableHandler& handler) {
  MusicEventIterator iterator;
  if (NewMusicEventIterator(track, &iterator) != noErr || !iterator) return false;
  bool hasCurrentEvent = false;
  MusicEventIteratorHasCurrentEvent(iterator, &hasCurrentEvent);
  while (hasCurrentEvent) {
    MusicTimeStamp time = 0;
    MusicEventType type = 0;
    // Held for the handler's call, so its data stays readable even when the
    // handler deletes the event.
    std::shared_ptr<const void> data;
    uint32_t size = 0;
    MusicEventIteratorGetEventInfo(iterator, &time, &type, &data, &size);
    bool advance = true;
    if (!handler(iterator, time, type, data.get(), size, advance)) break;
    if (advance) MusicEventIteratorNextEvent(iterator);
    MusicEventIteratorHasCurrentEvent(iterator, &hasCurrentEvent);
  }
  DisposeMusicEventIterator(iterator);
  return true;
}

void MusicTrackManager::iterateMusicTrack(const MusicTrack& track,
                                          const MIDIEventHandler& midiEventHandler) {
  const bool walked =
      walk(track, [&](const MusicEventIterator& iterator, MusicTimeStamp time, MusicEventType type,
                      const void* data, uint32_t size, bool& advance) {
        midiEventHandler(iterator, time, type, data, size, advance);
        return true;
      });
  if (!walked) {
    Log(OSLog::general(), OSLogType::info, "iterateMusicTrack(_:midiEventHandler:)",
        "Unable to create iterator");
  }
}

std::vector<MIDINoteData> MusicTrackManager::getMIDINoteData() const {
  std::vector<MIDINoteData> notes;
  const auto track = internalMusicTrack();
  if (!track) {
    logNoTrack("getMIDINoteData()");
    return notes;
  }
  iterateMusicTrack(track, [&](const MusicEventIterator&, MusicTimeStamp time, MusicEventType type,
                               const void* data, uint32_t size, bool&) {
    if (type != kMusicEventType_MIDINoteMessage) return;
    if (data == nullptr || size < sizeof(MIDINoteMessage)) {
      Log(OSLog::general(), OSLogType::info, "getMIDINoteData()",
          "Problem with raw midi note message");
      return;
    }
    const auto note = MusicEventRecord<MIDINoteMessage>(data);
    const double sampleRate = Settings::sampleRate();
    notes.push_back({note.note, note.velocity, note.channel,
                     Duration(static_cast<double>(note.duration), sampleRate, 60.0),
                     Duration(time, sampleRate, 60.0)});
  });
  return notes;
}

}  // namespace VoradEri
