#pragma once
// Helpers for the sequencer suites: what a platform track holds, read back
// through an iterator, and the library's log lines.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VoradEri/Sequencing/AppleSequencer/MusicTrackManager.h"
#include "platform/audio/music/MusicEventIterator.h"
#include "platform/audio/music/MusicEvents.h"
#include "platform/audio/music/MusicTrack.h"
#include "tests/VoradEri/MIDITestSupport.h"

namespace seqtest {

using namespace platform::audio;

struct Event {
  double time = 0;
  MusicEventType type = 0;
  std::vector<uint8_t> data;
};

inline std::vector<Event> eventsOf(const MusicTrack& track) {
  std::vector<Event> events;
  VoradEri::MusicTrackManager::iterateMusicTrack(
      track, [&](const MusicEventIterator&, MusicTimeStamp time, MusicEventType type,
                 const void* data, uint32_t size, bool&) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        events.push_back({time, type, std::vector<uint8_t>(bytes, bytes + size)});
      });
  return events;
}

inline std::vector<MIDINoteMessage> notesOf(const MusicTrack& track) {
  std::vector<MIDINoteMessage> notes;
  for (const auto& e : eventsOf(track)) {
    if (e.type == kMusicEventType_MIDINoteMessage) {
      notes.push_back(MusicEventRecord<MIDINoteMessage>(e.data.data()));
    }
  }
  return notes;
}

inline std::vector<MIDIChannelMessage> channelMessagesOf(const MusicTrack& track) {
  std::vector<MIDIChannelMessage> messages;
  for (const auto& e : eventsOf(track)) {
    if (e.type == kMusicEventType_MIDIChannelMessage) {
      messages.push_back(MusicEventRecord<MIDIChannelMessage>(e.data.data()));
    }
  }
  return messages;
}

inline std::vector<MusicEventType> typesOf(const MusicTrack& track) {
  std::vector<MusicEventType> types;
  for (const auto& e : eventsOf(track)) types.push_back(e.type);
  return types;
}

inline std::vector<double> timesOf(const MusicTrack& track) {
  std::vector<double> times;
  for (const auto& e : eventsOf(track)) times.push_back(e.time);
  return times;
}

}  // namespace seqtest
