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
  track.setEvents({});
  music::touched(track);
}

// The data [begin, end) after FF, type and the length quantity of a meta
// event's bytes (or F0/F7 and the length of system exclusive).
std::pair<const uint8_t*, const uint8_t*> metaData(const uint8_t* bytes, size_t size,
                                                   size_t start) {
  size_t at = start;
  while (at < size && (bytes[at] & 0x80) != 0) ++at;
  return at < size ? std::pair{bytes + at + 1, bytes + size} : std::pair{bytes + size, bytes + size};
}

const platform::log::Logger& fileLog() {
  static const platform::log::Logger logger("com.apple.audiotoolbox", "MusicSequenceFile");
  return logger;
}

struct LoadedTrack {
  MusicEventList events;  // as read: in time order but for the tempo track's
  double length = 0;
};

// The notes of a track still waiting for their note off, per channel and
// key, earliest first: a note off finds its note at once however many notes
// stand open. One table serves every track of a file; each track leaves it
// empty.
class OpenNotes {
 public:
  struct Note {
    uint32_t index;  // of the note's event in the track, which holds its beat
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

// Turns the file's tracks into events as the reader hands them out, each
// built once in its place. Tempo-map meta events go to the tempo track: all
// metas of a format-1 file's first track (the conductor), tempo and time
// signature events of any track. A note off closes the earliest open note of
// its key and channel; a note never closed ends at the track's end.
class Loader : public StandardMIDIFile::Visitor {
 public:
  int format = 0;
  double ticksPerQuarterNote = 480;
  LoadedTrack tempo;
  std::vector<LoadedTrack> tracks;

  void header(int fileFormat, double ticks) override {
    format = fileFormat;
    ticksPerQuarterNote = ticks;
    tempo.events.countTicks(ticks);
  }
  void beginTrack(size_t events) override {
    conductor_ = format == 1 && index_ == 0;
    ++index_;
    // Every event of the track becomes at most one (a note off none). The
    // room to spare is only address space until used: naming the track or
    // adding a few events after the load does not move them all.
    track_.events.countTicks(ticksPerQuarterNote);
    track_.events.reserve(conductor_ ? 0 : events + events / 16 + 16);
    track_.events.adviseHugePages();
  }
  // The beat of the first event past the latest beat an event may stand
  // at, when one is met: the file is refused, and nothing more is read into
  // the tracks.
  std::optional<double> pastTheLatestBeat;

  void event(uint64_t ticks, double beat, const uint8_t* b, size_t size) override {
    if (size == 0 || pastTheLatestBeat) return;
    if (beat > music::kLatestBeat && !endsSomething(b, size)) {
      pastTheLatestBeat = beat;
      return;
    }
    if (b[0] == 0xFF && size >= 2) {
      const uint8_t type = b[1];
      if (type == 0x2F) return;
      const auto [begin, end] = metaData(b, size, 2);
      if (type == 0x51) {
        if (end - begin < 3) return;
        const uint32_t micros = (uint32_t{begin[0]} << 16) | (uint32_t{begin[1]} << 8) | begin[2];
        if (micros == 0) return;
        add(tempo, ticks, beat, kMusicEventType_ExtendedTempo,
            MusicEventBytes(ExtendedTempoEvent{60'000'000.0 / micros}));
        return;
      }
      auto& target = conductor_ || type == 0x58 ? tempo : track_;
      add(target, ticks, beat, kMusicEventType_Meta,
          MIDIMetaEventBytes({type, std::vector<uint8_t>(begin, end)}));
    } else if (b[0] == 0xF0 || b[0] == 0xF7) {
      const auto [begin, end] = metaData(b, size, 1);
      std::vector<uint8_t> data;
      data.reserve(static_cast<size_t>(end - begin) + 1);
      if (b[0] == 0xF0) data.push_back(0xF0);
      data.insert(data.end(), begin, end);
      add(track_, ticks, beat, kMusicEventType_MIDIRawData, MIDIRawDataBytes(data));
    } else if (b[0] >= 0x80 && b[0] <= 0xEF) {
      const int kind = b[0] >> 4;
      const uint8_t channel = b[0] & 0x0F;
      const uint8_t d1 = size > 1 ? b[1] : 0;
      const uint8_t d2 = size > 2 ? b[2] : 0;
      if (kind == 0x9 && d2 > 0) {
        // Its record is written when the note's end is known.
        open_.open(channel, d1, {static_cast<uint32_t>(track_.events.size()), d2});
        add(track_, ticks, beat, kMusicEventType_MIDINoteMessage, MIDINoteMessage{});
      } else if (kind == 0x8 || kind == 0x9) {
        const auto on = open_.close(channel, d1);
        if (!on) return;  // an off without an on
        setNote(on->index, MIDINoteMessage{channel, d1, on->velocity,
                                           static_cast<uint8_t>(kind == 0x8 ? d2 : 0),
                                           static_cast<float>(beat - track_.events.time(on->index))});
      } else {
        add(track_, ticks, beat, kMusicEventType_MIDIChannelMessage,
            MIDIChannelMessage{b[0], d1, d2, 0});
      }
    }
  }
  void endTrack(double length) override {
    track_.length = length;
    open_.drain([&](uint8_t channel, uint8_t key, const OpenNotes::Note& on) {
      setNote(on.index, MIDINoteMessage{channel, key, on.velocity, 0,
                                         static_cast<float>(std::max(0.0, length - track_.events.time(on.index)))});
    });
    // A conductor track becomes an ordinary one only when it holds more than meta events.
    if (!conductor_ || !track_.events.empty()) tracks.push_back(std::move(track_));
    track_ = {};
  }

 private:
  // An end of track or a note off: they become no event of their own.
  static bool endsSomething(const uint8_t* b, size_t size) {
    if (b[0] == 0xFF) return size >= 2 && b[1] == 0x2F;
    const int kind = b[0] >> 4;
    return kind == 0x8 || (kind == 0x9 && (size < 3 || b[2] == 0));
  }
  static void add(LoadedTrack& to, uint64_t ticks, double beat, MusicEventType type,
                  const std::vector<uint8_t>& data) {
    to.events.pushTicks(ticks, beat, type, data.data(), data.size());
  }
  template <typename T>
  static void add(LoadedTrack& to, uint64_t ticks, double beat, MusicEventType type,
                  const T& record) {
    to.events.pushTicks(ticks, beat, type, reinterpret_cast<const uint8_t*>(&record), sizeof(T));
  }
  void setNote(size_t index, const MIDINoteMessage& note) {
    track_.events.setData(index, kMusicEventType_MIDINoteMessage,
                          reinterpret_cast<const uint8_t*>(&note), sizeof note);
  }

  size_t index_ = 0;
  bool conductor_ = false;
  LoadedTrack track_;
  OpenNotes open_;
};

// Puts loaded events into a track of the model as they are: in time order
// (events of one time in the order they were read).
void place(OpaqueMusicTrack& track, LoadedTrack& loaded) {
  auto& events = loaded.events;
  events.sortByTime();
  double length = std::max(track.length, loaded.length);
  // In time order the last event starts last; only a note ends later.
  if (!events.empty()) length = std::max(length, events.time(events.size() - 1));
  for (size_t i = 0; i < events.size(); ++i) {
    if (events.type(i) == kMusicEventType_MIDINoteMessage) length = std::max(length, events[i].end());
  }
  track.setEvents(std::move(events));
  track.length = length;
  music::touched(track);
}

OSStatus load(const MusicSequence& sequence, const Bytes& bytes, MusicSequenceFileTypeID type) {
  if (type != kMusicSequenceFile_MIDIType && type != kMusicSequenceFile_AnyType) {
    return kAudioToolboxErr_InvalidSequenceType;
  }
  if (bytes.size() > kMusicSequenceFileSizeLimit) return kAudioFileInvalidFileError;
  Loader file;
  if (!StandardMIDIFile::read(bytes, file)) return kAudioFileInvalidFileError;
  if (file.pastTheLatestBeat) {
    // Refused whole rather than cut or clamped: a sequence holds either the
    // file as it is or what it held before.
    fileLog().error(fmt::format(
        "MIDI file refused: an event at beat {} lies past the latest beat an event may stand at ({})",
        *file.pastTheLatestBeat, music::kLatestBeat));
    return kAudioFileInvalidFileError;
  }
  std::lock_guard lock(music::lock());
  if (!music::live(sequence)) return kAudio_ParamError;
  for (auto& track : sequence->tracks) disposeTrack(*track);
  sequence->tracks.clear();
  sequence->tempoTrack->setEvents({});
  sequence->tempoTrack->length = 0;
  sequence->timeResolution = static_cast<uint32_t>(std::lround(file.ticksPerQuarterNote));
  place(*sequence->tempoTrack, file.tempo);
  for (auto& loaded : file.tracks) {
    auto track = makeTrack(sequence, false);
    place(*track, loaded);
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
  for (const auto e : track.events()) {
    if (e.data.empty()) continue;
    const EventData d = e.data;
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
             std::to_string(sequence->tempoTrack->events().size()) + " events";
      for (size_t i = 0; i < sequence->tracks.size(); ++i) {
        const auto& track = *sequence->tracks[i];
        text += "\n  track " + std::to_string(i) + ": " + std::to_string(track.events().size()) +
                " events, length " + std::to_string(track.length);
      }
    }
  }
  log::print(text);
}

}  // namespace platform::audio
