#pragma once
// A track's events of one kind (MIDIFileTrack's views), read from the track's
// bytes while they are iterated: only the current event is kept, so walking a
// track takes the same memory whatever its length, and the current event's
// storage is reused from one step to the next. Converts to a std::vector for
// a caller that wants the whole list at once.
//
// Every begin() reads the track again from its start. An iterator is a
// single-pass input iterator whose current event is replaced when it
// advances: copy an event to keep it. The sequence and its iterators share
// the track's bytes, so they stay valid when the track they came from is
// gone. One iterator is for one thread at a time.

#include <cstddef>
#include <iterator>
#include <optional>
#include <vector>

#include "VoradEri/MIDI/MIDIFile/MIDIFileChunkEventReader.h"
#include "VoradEri/MIDI/MIDIFile/MIDIFileTrackChunk.h"

namespace VoradEri {

// `Step` moves a reader on to the next event of the kind and puts it in
// `event`, reusing what `event` holds; false at the end of the track.
template <typename Event,
          bool (*Step)(MIDIFileChunkEventReader& reader, std::optional<Event>& event)>
class MIDIFileEventSequence {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Event;
    using difference_type = std::ptrdiff_t;
    using pointer = const Event*;
    using reference = const Event&;

    // The end of every sequence.
    iterator() = default;

    const Event& operator*() const { return *current_; }
    const Event* operator->() const { return &*current_; }
    iterator& operator++() {
      atEnd_ = !Step(reader_, current_);
      return *this;
    }
    void operator++(int) { ++*this; }
    // Only the end can be told apart: two iterators that are not at the end
    // compare equal, as input iterators may.
    friend bool operator==(const iterator& a, const iterator& b) { return a.atEnd_ == b.atEnd_; }

   private:
    friend class MIDIFileEventSequence;
    explicit iterator(const MIDIFileTrackChunk& chunk) : reader_(chunk), atEnd_(false) { ++*this; }

    MIDIFileChunkEventReader reader_;
    std::optional<Event> current_;
    bool atEnd_ = true;
  };
  using const_iterator = iterator;
  using value_type = Event;

  explicit MIDIFileEventSequence(MIDIFileTrackChunk chunk) : chunk_(std::move(chunk)) {}

  iterator begin() const { return iterator(chunk_); }
  iterator end() const { return iterator(); }
  // Reads up to the first event.
  bool empty() const { return begin() == end(); }

  std::vector<Event> toVector() const {
    std::vector<Event> events;
    for (const Event& event : *this) events.push_back(event);
    return events;
  }
  operator std::vector<Event>() const { return toVector(); }  // NOLINT: the list, as a value

 private:
  MIDIFileTrackChunk chunk_;
};

}  // namespace VoradEri
