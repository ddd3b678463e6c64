#include "platform/audio/music/MusicEventIterator.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/audio/music/MusicModel.h"

namespace platform::audio {

class OpaqueMusicEventIterator {
 public:
  MusicTrack track;
  bool disposed = false;
  size_t index = 0;
  // Where the iterator stands, to find its place again after a change of the
  // track: the event's time, id (0 when past the end) and rank.
  MusicTimeStamp time = 0;
  uint64_t id = 0;
  uint64_t rank = 0;
  uint64_t generation = 0;

  const MusicEventList& events() const { return track->events(); }

  void remember() {
    generation = track->generation;
    if (index < events().size()) {
      time = events().time(index);
      id = events().id(index);
      rank = events().rank(index);
    } else {
      id = 0;
    }
  }

  // Finds the place again after someone else changed the track: its event
  // by identity wherever it now stands, else the place where it was.
  void resync() {
    if (generation == track->generation) return;
    const auto& list = events();
    if (id == 0) {
      index = list.size();
    } else if (generation < track->sharedSince) {
      // The track took another's events whole: none is the one it stood on,
      // and every one came after it, as copies made one by one would.
      index = list.firstAtOrAfter(time);
    } else if (const auto found = find()) {
      index = *found;
    } else {
      index = place();
    }
    remember();
  }

  // The event with its id: where it stood, where its time puts it, or, when
  // an edit moved it (or a shift folded its time into a neighbour's),
  // wherever it went.
  std::optional<size_t> find() const {
    const auto& list = events();
    if (index < list.size() && list.id(index) == id) return index;
    const size_t at = place();
    if (at < list.size() && list.id(at) == id) return at;
    for (size_t i = 0; i < list.size(); ++i) {
      if (list.id(i) == id) return i;
    }
    return std::nullopt;
  }

  // The first event at or after its remembered (time, rank): where its
  // event stood, even once it is gone and others came to its time after it.
  size_t place() const {
    const auto& list = events();
    size_t low = 0, high = list.size();
    while (low < high) {
      const size_t mid = low + (high - low) / 2;
      const double at = list.time(mid);
      if (at != time ? at < time : list.rank(mid) < rank) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    return low;
  }
};

namespace {

using Guard = std::lock_guard<std::mutex>;

// Runs `body` on a live iterator of a live track, in step with the track.
template <typename Body>
OSStatus withIterator(const MusicEventIterator& iterator, Body body) {
  Guard lock(music::lock());
  if (!iterator || iterator->disposed) return kAudio_ParamError;
  if (!music::live(iterator->track)) {
    iterator->index = 0;
    return body(*iterator, true);
  }
  iterator->resync();
  const OSStatus status = body(*iterator, false);
  iterator->remember();
  return status;
}

}  // namespace

OSStatus NewMusicEventIterator(MusicTrack track, MusicEventIterator* outIterator) {
  if (const OSStatus failure = music::injected("NewMusicEventIterator"); failure != noErr)
    return failure;
  if (outIterator == nullptr) return kAudio_ParamError;
  Guard lock(music::lock());
  if (!music::live(track)) return kAudio_ParamError;
  auto iterator = std::make_shared<OpaqueMusicEventIterator>();
  track->giveEventIds();
  iterator->track = std::move(track);
  iterator->remember();
  *outIterator = std::move(iterator);
  return noErr;
}

OSStatus DisposeMusicEventIterator(MusicEventIterator iterator) {
  Guard lock(music::lock());
  if (!iterator || iterator->disposed) return kAudio_ParamError;
  iterator->disposed = true;
  iterator->track.reset();
  return noErr;
}

OSStatus MusicEventIteratorSeek(MusicEventIterator iterator, MusicTimeStamp time) {
  if (std::isnan(time)) return kAudio_ParamError;
  return withIterator(iterator, [&](OpaqueMusicEventIterator& it, bool gone) {
    if (gone) return noErr;
    it.index = it.events().firstAtOrAfter(time);
    return noErr;
  });
}

OSStatus MusicEventIteratorNextEvent(MusicEventIterator iterator) {
  return withIterator(iterator, [&](OpaqueMusicEventIterator& it, bool gone) {
    if (gone || it.index >= it.events().size()) return kAudioToolboxErr_EndOfTrack;
    ++it.index;
    return noErr;
  });
}

OSStatus MusicEventIteratorPreviousEvent(MusicEventIterator iterator) {
  return withIterator(iterator, [&](OpaqueMusicEventIterator& it, bool gone) {
    if (gone || it.index == 0) return kAudioToolboxErr_StartOfTrack;
    --it.index;
    return noErr;
  });
}

OSStatus MusicEventIteratorHasCurrentEvent(MusicEventIterator iterator, bool* outHasCurEvent) {
  if (outHasCurEvent == nullptr) return kAudio_ParamError;
  return withIterator(iterator, [&](OpaqueMusicEventIterator& it, bool gone) {
    *outHasCurEvent = !gone && it.index < it.events().size();
    return noErr;
  });
}

OSStatus MusicEventIteratorHasNextEvent(MusicEventIterator iterator, bool* outHasNextEvent) {
  if (outHasNextEvent == nullptr) return kAudio_ParamError;
  return withIterator(iterator, [&](OpaqueMusicEventIterator& it, bool gone) {
    *outHasNextEvent = !gone && it.index + 1 < it.events().size();
    return noErr;
  });
}

OSStatus MusicEventIteratorHasPreviousEvent(MusicEventIterator iterator, bool* outHasPrevEvent) {
  if (outHasPrevEvent == nullptr) return kAudio_ParamError;
  return withIterator(iterator, [&](OpaqueMusicEventIterator& it, bool gone) {
    *outHasPrevEvent = !gone && it.index > 0 && !it.events().empty();
    return noErr;
  });
}

OSStatus MusicEventIteratorGetEventInfo(MusicEventIterator iterator, MusicTimeStamp* outTimeStamp,
                                        MusicEventType* outEventType,
                                        std::shared_ptr<const void>* outEventData,
                                        uint32_t* outEventDataSize) {
  return withIterator(iterator, [&](OpaqueMusicEventIterator& it, bool gone) {
    if (gone || it.index >= it.events().size()) return kAudioToolboxErr_EndOfTrack;
    const MusicEvent e = it.events()[it.index];
    if (outTimeStamp) *outTimeStamp = e.time;
    if (outEventType) *outEventType = e.type;
    if (outEventData) {
      // A copy of the caller's own: it stays readable whatever becomes of the event.
      if (e.data.empty()) {
        *outEventData = nullptr;
      } else {
        auto copy = std::make_shared<std::vector<uint8_t>>(e.data.toVector());
        *outEventData = std::shared_ptr<const void>(copy, copy->data());
      }
    }
    if (outEventDataSize) *outEventDataSize = static_cast<uint32_t>(e.data.size());
    return noErr;
  });
}

OSStatus MusicEventIteratorSetEventInfo(MusicEventIterator iterator, MusicEventType type,
                                        const std::vector<uint8_t>& data) {
  if (!MusicEventDataIsValid(type, data)) return kAudio_ParamError;
  return withIterator(iterator, [&](OpaqueMusicEventIterator& it, bool gone) {
    if (gone || it.index >= it.events().size()) return kAudioToolboxErr_EndOfTrack;
    if (type == kMusicEventType_ExtendedTempo && !it.track->isTempoTrack) {
      return kAudioToolboxErr_InvalidEventType;
    }
    auto& list = it.track->editEvents();
    list.setData(it.index, type, data.data(), data.size());
    it.track->length = std::max(it.track->length, list[it.index].end());
    return noErr;
  });
}

OSStatus MusicEventIteratorSetEventTime(MusicEventIterator iterator, MusicTimeStamp time) {
  if (!music::validPosition(time)) return kAudio_ParamError;
  return withIterator(iterator, [&](OpaqueMusicEventIterator& it, bool gone) {
    if (gone || it.index >= it.events().size()) return kAudioToolboxErr_EndOfTrack;
    auto& list = it.track->editEvents();
    // The event keeps its identity: other iterators on it follow it.
    it.index = list.moveTo(it.index, time);
    it.track->length = std::max(it.track->length, list[it.index].end());
    music::touched(*it.track);
    return noErr;
  });
}

OSStatus MusicEventIteratorDeleteEvent(MusicEventIterator iterator) {
  return withIterator(iterator, [&](OpaqueMusicEventIterator& it, bool gone) {
    if (gone || it.index >= it.events().size()) return kAudioToolboxErr_EndOfTrack;
    it.track->editEvents().erase(it.index);
    music::touched(*it.track);
    return noErr;
  });
}

}  // namespace platform::audio
