#include "platform/audio/music/MusicSequence.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "platform/audio/format/AudioError.h"
#include "platform/audio/music/MusicModel.h"
#include "platform/audio/music/StandardMIDIFile.h"
#include "platform/foundation/FileManager.h"
#include "platform/log/Log.h"

namespace platform::audio {

namespace {

using Bytes = std::vector<uint8_t>;

MusicTrack makeTrack(const MusicSequence& sequence, bool tempo) {
  auto track = std::make_shared<OpaqueMusicTrack>();
  track->sequence = sequence;
  track->isTempoTrack = tempo;
  return track;
}

void disposeTrack(OpaqueMusicTrack& track) {
  track.disposed = true;
  track.events.clear();
  music::touched(track);
}

// The data after FF, type and the length quantity of a meta event's bytes.
Bytes metaData(const Bytes& bytes, size_t start) {
  size_t at = start;
  while (at < bytes.size() && (bytes[at] & 0x80) != 0) ++at;
  return at < bytes.size() ? Bytes(bytes.begin() + static_cast<ptrdiff_t>(at) + 1, bytes.end())
                           : Bytes();
}

struct LoadedTrack {
  struct Event {
    double beat;
    MusicEventType type;
    Bytes data;
  };
  std::vector<Event> events;
  double length = 0;
};

// The notes of a track still waiting for their note off, per channel and
// key, earliest first: a note off finds its note at once however many notes
// stand open. One table serves every track of a file; each track leaves it
// empty.
class OpenNotes {
 public:
  struct Note {
    size_t index;  // of the note's event in the track
    double beat;
    uint8_t velocity;
  };
  void open(uint8_t channel, uint8_t key, Note note) {
    if (queues_.empty()) queues_.resize(16 * 256);
    Queue& queue = queues_[slot(channel, key)];
    if (!std::exchange(queue.listed, true)) used_.push_back(slot(channel, key));
    queue.notes.push_back(note);
  }
  std::optional<Note> close(uint8_t channel, uint8_t key) {
    if (queues_.empty()) return std::nullopt;
    Queue& queue = queues_[slot(channel, key)];
    if (queue.head == queue.notes.size()) return std::nullopt;
    const Note note = queue.notes[queue.head++];
    if (queue.head == queue.notes.size()) {  // all closed: start again at the front
      queue.notes.clear();
      queue.head = 0;
    }
    return note;
  }
  // Hands each note still open to `f(channel, key, note)` and empties the table.
  template <typename F>
  void drain(F&& f) {
    for (const uint16_t at : used_) {
      Queue& queue = queues_[at];
      for (size_t i = queue.head; i < queue.notes.size(); ++i)
        f(static_cast<uint8_t>(at / 256), static_cast<uint8_t>(at % 256), queue.notes[i]);
      queue.notes.clear();
      queue.head = 0;
      queue.listed = false;
    }
    used_.clear();
  }

 private:
  struct Queue {
    std::vector<Note> notes;
    size_t head = 0;  // notes before it are closed
    bool listed = false;  // in `used_`
  };
  static uint16_t slot(uint8_t channel, uint8_t key) {
    return static_cast<uint16_t>((channel & 0x0F) * 256 + key);
  }
  std::vector<Queue> queues_;  // made at the first note
  std::vector<uint16_t> used_;  // the slots that took a note since the last drain
};

// Turns one track of a file into events; tempo-map meta events go to
// `tempo` when `metasToTempo` says so (all metas) or they are tempo or time
// signature events. A note off closes the earliest open note of its key and
// channel; a note never closed ends at the track's end.
void convertTrack(const std::vector<AVMusicEvent>& source, double length, bool allMetasToTempo,
                  OpenNotes& open, LoadedTrack& tempo, LoadedTrack& track) {
  track.length = length;
  for (const auto& event : source) {
    const Bytes& b = event.bytes;
    if (b.empty()) continue;
    if (b[0] == 0xFF && b.size() >= 2) {
      const uint8_t type = b[1];
      if (type == 0x2F) continue;
      const Bytes data = metaData(b, 2);
      if (type == 0x51) {
        if (data.size() < 3) continue;
        const uint32_t micros = (uint32_t{data[0]} << 16) | (uint32_t{data[1]} << 8) | data[2];
        if (micros == 0) continue;
        tempo.events.push_back({event.beat, kMusicEventType_ExtendedTempo,
                                MusicEventBytes(ExtendedTempoEvent{60'000'000.0 / micros})});
        continue;
      }
      auto& target = allMetasToTempo || type == 0x58 ? tempo : track;
      target.events.push_back({event.beat, kMusicEventType_Meta, MIDIMetaEventBytes({type, data})});
    } else if (b[0] == 0xF0 || b[0] == 0xF7) {
      Bytes data = metaData(b, 1);
      if (b[0] == 0xF0) data.insert(data.begin(), 0xF0);
      track.events.push_back({event.beat, kMusicEventType_MIDIRawData, MIDIRawDataBytes(data)});
    } else if (b[0] >= 0x80 && b[0] <= 0xEF) {
      const int kind = b[0] >> 4;
      const uint8_t channel = b[0] & 0x0F;
      const uint8_t d1 = b.size() > 1 ? b[1] : 0;
      const uint8_t d2 = b.size() > 2 ? b[2] : 0;
      if (kind == 0x9 && d2 > 0) {
        open.open(channel, d1, {track.events.size(), event.beat, d2});
        track.events.push_back({event.beat, kMusicEventType_MIDINoteMessage, {}});
      } else if (kind == 0x8 || kind == 0x9) {
        const auto on = open.close(channel, d1);
        if (!on) continue;  // an off without an on
        const MIDINoteMessage note{channel, d1, on->velocity,
                                   static_cast<uint8_t>(kind == 0x8 ? d2 : 0),
                                   static_cast<float>(event.beat - on->beat)};
        track.events[on->index].data = MusicEventBytes(note);
      } else {
        track.events.push_back({event.beat, kMusicEventType_MIDIChannelMessage,
                                MusicEventBytes(MIDIChannelMessage{b[0], d1, d2, 0})});
      }
    }
  }
  open.drain([&](uint8_t channel, uint8_t key, const OpenNotes::Note& on) {
    const MIDINoteMessage note{channel, key, on.velocity, 0,
                               static_cast<float>(std::max(0.0, length - on.beat))};
    track.events[on.index].data = MusicEventBytes(note);
  });
}

OSStatus load(const MusicSequence& sequence, const Bytes& bytes, MusicSequenceFileTypeID type) {
  if (type != kMusicSequenceFile_MIDIType && type != kMusicSequenceFile_AnyType) {
    return kAudioToolboxErr_InvalidSequenceType;
  }
  if (bytes.size() > kMusicSequenceFileSizeLimit) return kAudioFileInvalidFileError;
  const auto file = StandardMIDIFile::read(bytes);
  if (!file) return kAudioFileInvalidFileError;
  LoadedTrack tempo;
  std::vector<LoadedTrack> tracks;
  OpenNotes open;
  for (size_t i = 0; i < file->tracks.size(); ++i) {
    LoadedTrack track;
    const bool conductor = file->format == 1 && i == 0;
    convertTrack(file->tracks[i], file->lengths[i], conductor, open, tempo, track);
    // A conductor track becomes an ordinary one only when it holds more than meta events.
    if (!conductor || !track.events.empty()) tracks.push_back(std::move(track));
  }
  std::lock_guard lock(music::lock());
  if (!music::live(sequence)) return kAudio_ParamError;
  for (auto& track : sequence->tracks) disposeTrack(*track);
  sequence->tracks.clear();
  sequence->tempoTrack->events.clear();
  sequence->tempoTrack->length = 0;
  music::touched(*sequence->tempoTrack);
  sequence->timeResolution = static_cast<uint32_t>(std::lround(file->ticksPerQuarterNote));
  for (auto& e : tempo.events) music::insert(*sequence->tempoTrack, e.beat, e.type, e.data);
  for (auto& loaded : tracks) {
    auto track = makeTrack(sequence, false);
    for (auto& e : loaded.events) music::insert(*track, e.beat, e.type, std::move(e.data));
    track->length = std::max(track->length, loaded.length);
    sequence->tracks.push_back(std::move(track));
  }
  return noErr;
}

// `head`, the data's length as a variable-length quantity, then the data.
Bytes withLength(Bytes head, const Bytes& data) {
  const auto count = static_cast<uint32_t>(std::min<size_t>(data.size(), 0x0FFFFFFF));
  for (int shift = 21; shift > 0; shift -= 7) {
    if (count >> shift) head.push_back(static_cast<uint8_t>(0x80 | ((count >> shift) & 0x7F)));
  }
  head.push_back(count & 0x7F);
  head.insert(head.end(), data.begin(), data.begin() + count);
  return head;
}

const platform::log::Logger& fileLog() {
  static const platform::log::Logger logger("com.apple.audiotoolbox", "MusicSequenceFile");
  return logger;
}

// The last tick a Standard MIDI File holds.
constexpr double kLastFileTick = 4294967295.0;

// One track's events in file form, in the order of the ticks they fall on
// at `ticksPerBeat` (as StandardMIDIFile::write rounds them). Within a tick
// the note offs of notes begun on an earlier tick come first, so that a note
// ending where the next of its key begins does not cut that one short; then
// the other events in track order, where a note that begins and ends on the
// same tick has its off right after its own on (before it, the note would
// never end).
std::vector<AVMusicEvent> exportTrack(const OpaqueMusicTrack& track, double ticksPerBeat) {
  struct Item {
    double tick;
    int rank;  // 0: the off of a note begun earlier; 1: everything else
    double beat;
    Bytes bytes;
  };
  const auto tickOf = [ticksPerBeat](double beat) { return std::round(beat * ticksPerBeat); };
  std::vector<Item> items;
  const auto add = [&](double beat, int rank, Bytes bytes) {
    items.push_back({tickOf(beat), rank, beat, std::move(bytes)});
  };
  for (const auto& e : track.events) {
    if (!e.data) continue;
    const Bytes& d = *e.data;
    switch (e.type) {
      case kMusicEventType_MIDINoteMessage: {
        const auto note = MusicEventRecord<MIDINoteMessage>(d.data());
        if (music::noteOnVelocity(note.velocity) != note.velocity)
          fileLog().info(fmt::format("note {} at beat {} has velocity {}: written as {}",
                                     note.note, e.time, note.velocity,
                                     music::noteOnVelocity(note.velocity)));
        add(e.time, 1, music::noteOnBytes(note));
        // A note beginning past the last tick a file holds is left out
        // (StandardMIDIFile::write refuses its on): so is its off, which
        // would end another note of its key.
        if (!(tickOf(e.time) <= kLastFileTick)) break;
        if (tickOf(e.end()) > tickOf(e.time)) {
          add(e.end(), 0, music::noteOffBytes(note));
        } else {
          add(e.time, 1, music::noteOffBytes(note));
        }
        break;
      }
      case kMusicEventType_MIDIChannelMessage: {
        auto bytes = music::channelMessageBytes(MusicEventRecord<MIDIChannelMessage>(d.data()));
        if (!bytes.empty()) add(e.time, 1, std::move(bytes));
        break;
      }
      case kMusicEventType_MIDIRawData: {
        Bytes data;
        if (!MIDIRawDataFromBytes(d.data(), static_cast<uint32_t>(d.size()), &data)) break;
        const bool sysex = !data.empty() && data[0] == 0xF0;
        if (sysex) data.erase(data.begin());
        add(e.time, 1, withLength({static_cast<uint8_t>(sysex ? 0xF0 : 0xF7)}, data));
        break;
      }
      case kMusicEventType_Meta: {
        MIDIMetaEvent meta;
        if (!MIDIMetaEventFromBytes(d.data(), static_cast<uint32_t>(d.size()), &meta)) break;
        if (meta.metaEventType == 0x2F) break;
        add(e.time, 1, withLength({0xFF, meta.metaEventType}, meta.data));
        break;
      }
      case kMusicEventType_ExtendedTempo: {
        const double bpm = MusicEventRecord<ExtendedTempoEvent>(d.data()).bpm;
        const auto micros =
            static_cast<uint32_t>(std::clamp(std::lround(60'000'000.0 / bpm), 1L, 0xFFFFFFL));
        add(e.time, 1,
            {0xFF, 0x51, 0x03, static_cast<uint8_t>(micros >> 16),
             static_cast<uint8_t>(micros >> 8), static_cast<uint8_t>(micros)});
        break;
      }
      default:
        break;
    }
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return a.tick != b.tick ? a.tick < b.tick : a.rank < b.rank;
  });
  std::vector<AVMusicEvent> events;
  for (auto& item : items) events.push_back({item.beat, std::move(item.bytes)});
  return events;
}

std::string pathOfURL(const std::string& url) {
  const std::string scheme = "file://";
  return url.compare(0, scheme.size(), scheme) == 0 ? url.substr(scheme.size()) : url;
}

}  // namespace

OSStatus NewMusicSequence(MusicSequence* outSequence) {
  if (const OSStatus failure = music::injected("NewMusicSequence"); failure != noErr)
    return failure;
  if (outSequence == nullptr) return kAudio_ParamError;
  auto sequence = std::make_shared<OpaqueMusicSequence>();
  sequence->tempoTrack = makeTrack(sequence, true);
  *outSequence = std::move(sequence);
  return noErr;
}

OSStatus DisposeMusicSequence(MusicSequence sequence) {
  std::lock_guard lock(music::lock());
  if (!music::live(sequence)) return kAudio_ParamError;
  if (sequence->playersPlaying > 0) return kAudioToolboxErr_CannotDoInCurrentContext;
  for (auto& track : sequence->tracks) disposeTrack(*track);
  disposeTrack(*sequence->tempoTrack);
  sequence->tracks.clear();
  sequence->disposed = true;
  return noErr;
}

OSStatus MusicSequenceNewTrack(MusicSequence sequence, MusicTrack* outTrack) {
  if (const OSStatus failure = music::injected("MusicSequenceNewTrack"); failure != noErr)
    return failure;
  if (outTrack == nullptr) return kAudio_ParamError;
  std::lock_guard lock(music::lock());
  if (!music::live(sequence)) return kAudio_ParamError;
  auto track = makeTrack(sequence, false);
  sequence->tracks.push_back(track);
  *outTrack = std::move(track);
  return noErr;
}

OSStatus MusicSequenceDisposeTrack(MusicSequence sequence, MusicTrack track) {
  std::lock_guard lock(music::lock());
  if (!music::live(sequence) || !track) return kAudio_ParamError;
  const auto it = std::find(sequence->tracks.begin(), sequence->tracks.end(), track);
  if (it == sequence->tracks.end()) return kAudioToolboxErr_TrackNotFound;
  disposeTrack(*track);
  sequence->tracks.erase(it);
  return noErr;
}

OSStatus MusicSequenceGetTrackCount(MusicSequence sequence, uint32_t* outNumberOfTracks) {
  std::lock_guard lock(music::lock());
  if (!music::live(sequence) || outNumberOfTracks == nullptr) return kAudio_ParamError;
  *outNumberOfTracks = static_cast<uint32_t>(sequence->tracks.size());
  return noErr;
}

OSStatus MusicSequenceGetIndTrack(MusicSequence sequence, uint32_t trackIndex,
                                  MusicTrack* outTrack) {
  std::lock_guard lock(music::lock());
  if (!music::live(sequence) || outTrack == nullptr) return kAudio_ParamError;
  if (trackIndex >= sequence->tracks.size()) return kAudioToolboxErr_TrackIndexError;
  *outTrack = sequence->tracks[trackIndex];
  return noErr;
}

OSStatus MusicSequenceGetTempoTrack(MusicSequence sequence, MusicTrack* outTrack) {
  std::lock_guard lock(music::lock());
  if (!music::live(sequence) || outTrack == nullptr) return kAudio_ParamError;
  *outTrack = sequence->tempoTrack;
  return noErr;
}

OSStatus MusicSequenceSetMIDIEndpoint(MusicSequence sequence, uint32_t endpoint) {
  std::lock_guard lock(music::lock());
  if (!music::live(sequence)) return kAudio_ParamError;
  for (auto& track : sequence->tracks) {
    track->destinationEndpoint = endpoint;
    track->destinationNode = 0;
  }
  return noErr;
}

OSStatus MusicSequenceGetSecondsForBeats(MusicSequence sequence, MusicTimeStamp beats,
                                         double* outSeconds) {
  std::lock_guard lock(music::lock());
  if (!music::live(sequence) || outSeconds == nullptr || std::isnan(beats)) {
    return kAudio_ParamError;
  }
  *outSeconds = music::secondsForBeats(*sequence, beats);
  return noErr;
}

OSStatus MusicSequenceGetBeatsForSeconds(MusicSequence sequence, double seconds,
                                         MusicTimeStamp* outBeats) {
  std::lock_guard lock(music::lock());
  if (!music::live(sequence) || outBeats == nullptr || std::isnan(seconds)) {
    return kAudio_ParamError;
  }
  *outBeats = music::beatsForSeconds(*sequence, seconds);
  return noErr;
}

OSStatus MusicSequenceFileLoad(MusicSequence sequence, const std::string& url,
                               MusicSequenceFileTypeID fileType, MusicSequenceLoadFlags) {
  const auto contents = foundation::FileManager::defaultManager().contentsOfRegularFile(
      pathOfURL(url), kMusicSequenceFileSizeLimit);
  if (!contents.bytes) {
    return contents.error == foundation::RegularFileError::notFound ? kAudioFileFileNotFoundError
                                                                    : kAudioFileInvalidFileError;
  }
  return load(sequence, Bytes(contents.bytes->begin(), contents.bytes->end()), fileType);
}

OSStatus MusicSequenceFileLoadData(MusicSequence sequence, const std::vector<uint8_t>& data,
                                   MusicSequenceFileTypeID fileType, MusicSequenceLoadFlags) {
  return load(sequence, data, fileType);
}

OSStatus MusicSequenceFileCreateData(MusicSequence sequence, MusicSequenceFileTypeID fileType,
                                     MusicSequenceFileFlags, int16_t resolution,
                                     std::vector<uint8_t>* outData) {
  if (const OSStatus failure = music::injected("MusicSequenceFileCreateData"); failure != noErr)
    return failure;
  if (outData == nullptr || resolution < 0) return kAudio_ParamError;
  if (fileType != kMusicSequenceFile_MIDIType) return kAudioToolboxErr_InvalidSequenceType;
  StandardMIDIFile file;
  file.format = 1;
  file.ticksPerQuarterNote = resolution == 0 ? 480 : resolution;
  {
    std::lock_guard lock(music::lock());
    if (!music::live(sequence)) return kAudio_ParamError;
    file.tracks.push_back(exportTrack(*sequence->tempoTrack, file.ticksPerQuarterNote));
    file.lengths.push_back(sequence->tempoTrack->length);
    for (const auto& track : sequence->tracks) {
      file.tracks.push_back(exportTrack(*track, file.ticksPerQuarterNote));
      file.lengths.push_back(track->length);
    }
  }
  *outData = file.write([](double beat) {
    fileLog().info(fmt::format("event at beat {} lies past the last tick a file holds: left out",
                               beat));
  });
  return noErr;
}

void CAShow(const MusicSequence& sequence) {
  std::string text;
  {
    std::lock_guard lock(music::lock());
    if (!music::live(sequence)) {
      text = "MusicSequence: (disposed)";
    } else {
      text = "MusicSequence: " + std::to_string(sequence->tracks.size()) + " tracks, tempo track " +
             std::to_string(sequence->tempoTrack->events.size()) + " events";
      for (size_t i = 0; i < sequence->tracks.size(); ++i) {
        const auto& track = *sequence->tracks[i];
        text += "\n  track " + std::to_string(i) + ": " + std::to_string(track.events.size()) +
                " events, length " + std::to_string(track.length);
      }
    }
  }
  log::print(text);
}

}  // namespace platform::audio
