#pragma once
// Any platform sequencer seen as an ordered collection of its tracks, so that
// an operation on every track is one loop:
//
//   for (const auto& track : AVAudioSequencerCollection(sequencer)) track->setLoopingEnabled(true);
//
// Each access reads the sequencer's track list afresh; the view must not
// outlive the sequencer.

#include <iterator>
#include <memory>

#include "platform/audio/music/AVAudioSequencer.h"

namespace VoradEri {

class AVAudioSequencerCollection {
 public:
  using Track = std::shared_ptr<platform::audio::AVMusicTrack>;

  explicit AVAudioSequencerCollection(const platform::audio::AVAudioSequencer& sequencer)
      : sequencer_(&sequencer) {}

  int startIndex() const { return 0; }
  int endIndex() const { return static_cast<int>(sequencer_->tracks().size()); }
  int index(int after) const { return after + 1; }
  int count() const { return endIndex() - startIndex(); }
  bool isEmpty() const { return count() == 0; }
  // The track at `index`; nullptr outside startIndex ..< endIndex.
  Track operator[](int index) const;

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Track;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Track;

    Iterator() = default;
    Iterator(const AVAudioSequencerCollection* collection, int index)
        : collection_(collection), index_(index) {}
    Track operator*() const { return (*collection_)[index_]; }
    Iterator& operator++() {
      index_ = collection_->index(index_);
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    const AVAudioSequencerCollection* collection_ = nullptr;
    int index_ = 0;
  };

  Iterator begin() const { return Iterator(this, startIndex()); }
  Iterator end() const { return Iterator(this, endIndex()); }

 private:
  const platform::audio::AVAudioSequencer* sequencer_;
};

// Puts the sequencer's play position back to beat 0.
void rewind(platform::audio::AVAudioSequencer& sequencer);

}  // namespace VoradEri
