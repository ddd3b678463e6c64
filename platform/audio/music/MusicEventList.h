#pragma once
// The events of one track, kept in columns: a file at the loaders' bound
// holds tens of millions of events of two to eight bytes, and an event as
// one struct (a double time, an id, a type and its bytes) took 24 bytes
// each. Here an event of a loaded file costs 9: its time as a tick count of
// the file's division (4), its type (1) and a word (4) that holds a record
// of four bytes (every channel message) or the place of longer bytes in a
// pool beside the columns. Times that are no whole tick below 2^32 (an
// event added at any beat) turn the list's times into doubles, once.
// Events carry ids and ranks only once an iterator has stood on the list
// (an event keeps its id when it moves, and takes a new rank; only
// iterators read them).
//
// Inside of the music sequencing stand-in, guarded by its lock.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/audio/music/EventBytes.h"
#include "platform/audio/music/MusicEvents.h"

namespace platform::audio {

// The bytes of an event as read from a list: valid until the list changes.
class EventData {
 public:
  EventData() = default;
  EventData(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const uint8_t* begin() const { return data_; }
  const uint8_t* end() const { return data_ + size_; }
  uint8_t operator[](size_t i) const { return data_[i]; }
  std::vector<uint8_t> toVector() const { return {begin(), end()}; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// One event of a list, as read.
struct MusicEvent {
  MusicTimeStamp time = 0;
  MusicEventType type = kMusicEventType_NULL;
  EventData data;  // the record, as MusicEvents.h lays it out
  // The time the event ends: a note's end, the time stamp for the others.
  MusicTimeStamp end() const;
};

class MusicEventList {
 public:
  MusicEventList() = default;
  MusicEventList(const MusicEventList& other);
  MusicEventList& operator=(const MusicEventList& other);
  MusicEventList(MusicEventList&&) noexcept = default;
  MusicEventList& operator=(MusicEventList&&) noexcept = default;
  ~MusicEventList() = default;

  size_t size() const { return kinds_.size(); }
  bool empty() const { return kinds_.empty(); }
  MusicTimeStamp time(size_t i) const {
    return division_ > 0 ? static_cast<double>(ticks_[i]) / division_ : times_[i];
  }
  MusicEventType type(size_t i) const { return kinds_[i] & kTypeBits; }
  EventData data(size_t i) const {
    if ((kinds_[i] & kInWord) != 0) return {reinterpret_cast<const uint8_t*>(&words_[i]), 4};
    const EventBytes& bytes = pool_.at(words_[i]);
    return {bytes.data(), bytes.size()};
  }
  MusicEvent operator[](size_t i) const { return {time(i), type(i), data(i)}; }

  class const_iterator {
   public:
    const_iterator(const MusicEventList* list, size_t index) : list_(list), index_(index) {}
    MusicEvent operator*() const { return (*list_)[index_]; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator!=(const const_iterator& other) const { return index_ != other.index_; }

   private:
    const MusicEventList* list_;
    size_t index_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  // The first event at or after `time`, and the first after it.
  size_t firstAtOrAfter(MusicTimeStamp time) const;
  size_t firstAfter(MusicTimeStamp time) const;

  // Ids and ranks: once given, every event has both. An id is the event's
  // own, kept wherever an edit moves it. A rank orders the events of one
  // time as they stand: an event that comes to a time (added, copied or
  // moved there) takes a larger rank than any before, so (time, rank)
  // orders the whole list, and says where an event that is gone stood.
  bool hasIds() const { return idsGiven_; }
  uint64_t id(size_t i) const { return ids_[i]; }
  uint64_t rank(size_t i) const { return ranks_[i]; }
  void giveIds();

  // An empty list keeps times as tick counts at `ticksPerBeat` from here on.
  void countTicks(double ticksPerBeat);
  void reserve(size_t count);
  // Hands the kernel advice on the large columns (see HugePages.h).
  void adviseHugePages() const;

  // Appending keeps the order to the caller. `beat` is `ticks` at the
  // division counted in (for a count past what the column holds).
  void pushTicks(uint64_t ticks, MusicTimeStamp beat, MusicEventType type, const uint8_t* data,
                 size_t size);
  void push(MusicTimeStamp time, MusicEventType type, const uint8_t* data, size_t size);
  // How an event of another list comes to this one: where it stood (its
  // id and rank kept), moved (its id kept, a new rank) or as a copy (a new
  // id and rank). Kept only where both lists have ids.
  enum class Arrival { kept, moved, copied };
  // Event `i` of `from` (another list) at `time`.
  void push(const MusicEventList& from, size_t i, MusicTimeStamp time, Arrival arrival);
  void insert(size_t at, MusicTimeStamp time, MusicEventType type, const uint8_t* data,
              size_t size);
  void erase(size_t at);
  // Removes the events `remove(event)` holds for.
  template <typename Predicate>
  void eraseIf(Predicate remove) {
    size_t kept = 0;
    for (size_t i = 0; i < size(); ++i) {
      if (remove((*this)[i])) {
        release(i);
        continue;
      }
      if (kept != i) moveWithin(i, kept);
      ++kept;
    }
    truncate(kept);
  }
  // The events `keep(event)` holds for, with their ids.
  template <typename Predicate>
  MusicEventList filtered(Predicate keep) const {
    MusicEventList out;
    out.startLike(*this);
    for (size_t i = 0; i < size(); ++i) {
      if (keep((*this)[i])) out.push(*this, i, time(i), Arrival::kept);
    }
    return out;
  }
  void setTime(size_t i, MusicTimeStamp time);
  // Moves every event from `first` on to `newTime(its time)`, which must
  // keep them in order, after the events before `first`. Events that the
  // shift folds onto one time keep their order there.
  template <typename NewTime>
  void shiftFrom(size_t first, NewTime newTime) {
    for (size_t i = first; i < size(); ++i) setTime(i, newTime(time(i)));
    rankRunsInOrder(first);
  }
  // Moves event `i` to `time`, after the events of that time, keeping its
  // bytes and id; answers its new index.
  size_t moveTo(size_t i, MusicTimeStamp time);
  void setData(size_t i, MusicEventType type, const uint8_t* data, size_t size);
  // Sorts by time, events of one time kept in their order.
  void sortByTime();

  // An empty list that keeps times and ids as `other` does.
  void startLike(const MusicEventList& other);

 private:
  static constexpr uint8_t kTypeBits = 0x7F;
  static constexpr uint8_t kInWord = 0x80;  // the bytes are the word's four

  // Applies `reorder` to each column that holds one entry per event, so
  // that a change of order leaves none behind.
  template <typename Reorder>
  void reorderColumns(Reorder reorder) {
    if (division_ > 0) {
      reorder(ticks_);
    } else {
      reorder(times_);
    }
    reorder(kinds_);
    reorder(words_);
    if (idsGiven_) {
      reorder(ids_);
      reorder(ranks_);
    }
  }

  // Bytes of more or fewer than four, in blocks that never move: the pool
  // grows without copying what it holds. Blocks double from 256 entries to
  // a million (9 MiB, in huge pages where the kernel gives them: faulting a
  // pool of notes in 4 KiB at a time cost more than reading the file), and
  // an entry is made only when it is taken, so a block's untouched end
  // stays address space. A removed event leaves a hole until the holes are
  // many (then the pool is packed again).
  class Pool {
   public:
    Pool() = default;
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    Pool(Pool&& other) noexcept;
    Pool& operator=(Pool&& other) noexcept;
    ~Pool() { clear(); }
    uint32_t add(EventBytes bytes);
    const EventBytes& at(uint32_t i) const { return slot(i); }
    EventBytes& at(uint32_t i) { return slot(i); }
    void release(uint32_t i) {
      at(i) = EventBytes();
      ++holes_;
    }
    size_t size() const { return size_; }
    size_t holes() const { return holes_; }

   private:
    static constexpr size_t kFirstBlock = 256;
    static constexpr int kLargestShift = 12;  // the largest block: kFirstBlock << 12
    // Entries in the blocks that double, before those of the largest size.
    static constexpr size_t kGrowing = kFirstBlock * ((size_t{1} << (kLargestShift + 1)) - 1);
    struct Free {
      void operator()(EventBytes* block) const { ::operator delete(block); }
    };
    static size_t blockSize(size_t block) {
      return kFirstBlock << std::min<size_t>(block, kLargestShift);
    }
    EventBytes& slot(size_t i) const {
      if (i < kGrowing) {
        const size_t block = static_cast<size_t>(std::bit_width(i / kFirstBlock + 1)) - 1;
        return blocks_[block].get()[i - kFirstBlock * ((size_t{1} << block) - 1)];
      }
      const size_t past = i - kGrowing;
      const size_t largest = kFirstBlock << kLargestShift;
      return blocks_[kLargestShift + 1 + past / largest].get()[past % largest];
    }
    void clear();

    std::vector<std::unique_ptr<EventBytes, Free>> blocks_;  // entries [0, size_) made
    size_t capacity_ = 0;
    size_t size_ = 0;
    size_t holes_ = 0;
  };

  std::optional<uint32_t> tickOf(MusicTimeStamp time) const;
  void toDoubles();
  void pushTime(MusicTimeStamp time);
  void pushData(MusicEventType type, const uint8_t* data, size_t size);
  void store(size_t i, MusicEventType type, const uint8_t* data, size_t size);
  void release(size_t i);
  void moveWithin(size_t from, size_t to);
  void truncate(size_t count);
  void packPoolIfSparse();
  // Events from `first` on that stand on their predecessor's time with a
  // rank no larger than its take new ranks.
  void rankRunsInOrder(size_t first);
  void pushIdAndRank(uint64_t id, uint64_t rank);

  double division_ = 0;  // ticks per beat while times are tick counts, else 0
  std::vector<uint32_t> ticks_;
  std::vector<double> times_;
  std::vector<uint8_t> kinds_;  // the type, and kInWord
  std::vector<uint32_t> words_;  // four bytes, or their place in the pool
  Pool pool_;
  bool idsGiven_ = false;
  std::vector<uint64_t> ids_;
  std::vector<uint64_t> ranks_;
};

}  // namespace platform::audio
