#include "platform/audio/music/MusicEventList.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <new>
#include <stdexcept>
#include <utility>

#include "platform/audio/format/HugePages.h"
#include "platform/audio/music/MusicModel.h"

namespace platform::audio {

MusicTimeStamp MusicEvent::end() const {
  if (type == kMusicEventType_MIDINoteMessage && data.size() >= sizeof(MIDINoteMessage)) {
    const float duration = MusicEventRecord<MIDINoteMessage>(data.data()).duration;
    if (duration > 0) return time + duration;
  }
  return time;
}

MusicEventList::Pool::Pool(Pool&& other) noexcept
    : blocks_(std::move(other.blocks_)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)),
      holes_(std::exchange(other.holes_, 0)) {}

MusicEventList::Pool& MusicEventList::Pool::operator=(Pool&& other) noexcept {
  if (this != &other) {
    clear();
    blocks_ = std::move(other.blocks_);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
    holes_ = std::exchange(other.holes_, 0);
  }
  return *this;
}

void MusicEventList::Pool::clear() {
  for (size_t i = 0; i < size_; ++i) slot(i).~EventBytes();
  blocks_.clear();
  capacity_ = size_ = holes_ = 0;
}

uint32_t MusicEventList::Pool::add(EventBytes bytes) {
  if (size_ == std::numeric_limits<uint32_t>::max()) throw std::length_error("event pool");
  if (size_ == capacity_) {
    const size_t count = blockSize(blocks_.size());
    auto* block = static_cast<EventBytes*>(::operator new(count * sizeof(EventBytes)));
    blocks_.emplace_back(block);
    capacity_ += count;
    audio::adviseHugePages(block, count * sizeof(EventBytes));
  }
  const auto at = static_cast<uint32_t>(size_);
  new (&slot(at)) EventBytes(std::move(bytes));
  ++size_;
  return at;
}

MusicEventList::MusicEventList(const MusicEventList& other)
    : division_(other.division_),
      ticks_(other.ticks_),
      times_(other.times_),
      kinds_(other.kinds_),
      words_(other.words_),
      idsGiven_(other.idsGiven_),
      ids_(other.ids_),
      ranks_(other.ranks_) {
  // The copy's pool holds only what its events use.
  for (size_t i = 0; i < size(); ++i) {
    if ((kinds_[i] & kInWord) == 0) words_[i] = pool_.add(other.pool_.at(other.words_[i]));
  }
}

MusicEventList& MusicEventList::operator=(const MusicEventList& other) {
  if (this != &other) *this = MusicEventList(other);
  return *this;
}

size_t MusicEventList::firstAtOrAfter(MusicTimeStamp t) const {
  size_t low = 0, high = size();
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (time(mid) < t) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

size_t MusicEventList::firstAfter(MusicTimeStamp t) const {
  size_t low = 0, high = size();
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (!(t < time(mid))) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

void MusicEventList::giveIds() {
  if (idsGiven_) return;
  ids_.resize(size());
  std::iota(ids_.begin(), ids_.end(), music::nextEventIds(size()));
  ranks_ = ids_;  // in list order, as the events stand
  idsGiven_ = true;
}

void MusicEventList::countTicks(double ticksPerBeat) {
  if (!empty() || !(ticksPerBeat > 0)) return;
  division_ = ticksPerBeat;
  times_ = {};
}

void MusicEventList::reserve(size_t count) {
  if (division_ > 0) {
    ticks_.reserve(count);
  } else {
    times_.reserve(count);
  }
  kinds_.reserve(count);
  words_.reserve(count);
  if (idsGiven_) {
    ids_.reserve(count);
    ranks_.reserve(count);
  }
}

void MusicEventList::adviseHugePages() const {
  audio::adviseHugePages(ticks_.data(), ticks_.capacity() * sizeof(uint32_t));
  audio::adviseHugePages(times_.data(), times_.capacity() * sizeof(double));
  audio::adviseHugePages(kinds_.data(), kinds_.capacity());
  audio::adviseHugePages(words_.data(), words_.capacity() * sizeof(uint32_t));
}

std::optional<uint32_t> MusicEventList::tickOf(MusicTimeStamp t) const {
  if (std::signbit(t)) return std::nullopt;  // -0 would come back as 0
  const double ticks = std::nearbyint(t * division_);
  if (!(ticks <= double{std::numeric_limits<uint32_t>::max()}) || ticks / division_ != t)
    return std::nullopt;
  return static_cast<uint32_t>(ticks);
}

void MusicEventList::toDoubles() {
  times_.reserve(std::max(ticks_.capacity(), size()));
  for (const uint32_t ticks : ticks_) times_.push_back(static_cast<double>(ticks) / division_);
  ticks_ = {};
  division_ = 0;
}

void MusicEventList::pushTime(MusicTimeStamp t) {
  if (division_ > 0) {
    if (const auto ticks = tickOf(t)) {
      ticks_.push_back(*ticks);
      return;
    }
    toDoubles();
  }
  times_.push_back(t);
}

void MusicEventList::store(size_t i, MusicEventType type, const uint8_t* data, size_t size) {
  const bool wasPooled = (kinds_[i] & kInWord) == 0;
  if (size == 4) {
    if (wasPooled) pool_.release(words_[i]);
    std::memcpy(&words_[i], data, 4);
    kinds_[i] = static_cast<uint8_t>((type & kTypeBits) | kInWord);
    return;
  }
  if (wasPooled) {
    pool_.at(words_[i]) = EventBytes(data, size);
  } else {
    words_[i] = pool_.add(EventBytes(data, size));
  }
  kinds_[i] = static_cast<uint8_t>(type & kTypeBits);
}

void MusicEventList::pushData(MusicEventType type, const uint8_t* data, size_t size) {
  kinds_.push_back(kInWord);
  words_.push_back(0);
  store(kinds_.size() - 1, type, data, size);
}

void MusicEventList::pushTicks(uint64_t ticks, MusicTimeStamp beat, MusicEventType type,
                               const uint8_t* data, size_t size) {
  if (division_ > 0 && ticks <= std::numeric_limits<uint32_t>::max()) {
    ticks_.push_back(static_cast<uint32_t>(ticks));
  } else {
    pushTime(beat);
  }
  pushData(type, data, size);
  if (idsGiven_) {
    const uint64_t fresh = music::nextEventId();
    pushIdAndRank(fresh, fresh);
  }
}

void MusicEventList::push(MusicTimeStamp t, MusicEventType type, const uint8_t* data,
                          size_t size) {
  pushTime(t);
  pushData(type, data, size);
  if (idsGiven_) {
    const uint64_t fresh = music::nextEventId();
    pushIdAndRank(fresh, fresh);
  }
}

void MusicEventList::pushIdAndRank(uint64_t id, uint64_t rank) {
  ids_.push_back(id);
  ranks_.push_back(rank);
}

void MusicEventList::push(const MusicEventList& from, size_t i, MusicTimeStamp t,
                          Arrival arrival) {
  const EventData data = from.data(i);
  if (division_ > 0 && from.division_ == division_ && t == from.time(i)) {
    ticks_.push_back(from.ticks_[i]);  // (a copy of the same count: no conversion)
  } else {
    pushTime(t);
  }
  pushData(from.type(i), data.data(), data.size());
  if (!idsGiven_) return;
  if (!from.idsGiven_) arrival = Arrival::copied;
  const uint64_t fresh = arrival == Arrival::kept ? 0 : music::nextEventId();
  pushIdAndRank(arrival == Arrival::copied ? fresh : from.ids_[i],
                arrival == Arrival::kept ? from.ranks_[i] : fresh);
}

void MusicEventList::insert(size_t at, MusicTimeStamp t, MusicEventType type, const uint8_t* data,
                            size_t size) {
  const auto offset = static_cast<ptrdiff_t>(at);
  std::optional<uint32_t> ticks;
  if (division_ > 0 && !(ticks = tickOf(t))) toDoubles();
  if (division_ > 0) {
    ticks_.insert(ticks_.begin() + offset, *ticks);
  } else {
    times_.insert(times_.begin() + offset, t);
  }
  kinds_.insert(kinds_.begin() + offset, kInWord);
  words_.insert(words_.begin() + offset, 0);
  store(at, type, data, size);
  if (idsGiven_) {
    const uint64_t fresh = music::nextEventId();
    ids_.insert(ids_.begin() + offset, fresh);
    ranks_.insert(ranks_.begin() + offset, fresh);
  }
}

void MusicEventList::release(size_t i) {
  if ((kinds_[i] & kInWord) == 0) pool_.release(words_[i]);
}

void MusicEventList::erase(size_t at) {
  const auto offset = static_cast<ptrdiff_t>(at);
  release(at);
  if (division_ > 0) {
    ticks_.erase(ticks_.begin() + offset);
  } else {
    times_.erase(times_.begin() + offset);
  }
  kinds_.erase(kinds_.begin() + offset);
  words_.erase(words_.begin() + offset);
  if (idsGiven_) {
    ids_.erase(ids_.begin() + offset);
    ranks_.erase(ranks_.begin() + offset);
  }
  packPoolIfSparse();
}

void MusicEventList::moveWithin(size_t from, size_t to) {
  if (division_ > 0) {
    ticks_[to] = ticks_[from];
  } else {
    times_[to] = times_[from];
  }
  kinds_[to] = kinds_[from];
  words_[to] = words_[from];
  if (idsGiven_) {
    ids_[to] = ids_[from];
    ranks_[to] = ranks_[from];
  }
}

void MusicEventList::truncate(size_t count) {
  if (division_ > 0) {
    ticks_.resize(count);
  } else {
    times_.resize(count);
  }
  kinds_.resize(count);
  words_.resize(count);
  if (idsGiven_) {
    ids_.resize(count);
    ranks_.resize(count);
  }
  packPoolIfSparse();
}

void MusicEventList::packPoolIfSparse() {
  // Packing walks every event: it waits for as many holes as there are
  // pooled bytes, so that it costs each removal a constant share.
  if (pool_.holes() < 4096 || pool_.holes() * 2 < pool_.size()) return;
  Pool packed;
  for (size_t i = 0; i < size(); ++i) {
    if ((kinds_[i] & kInWord) == 0) words_[i] = packed.add(std::move(pool_.at(words_[i])));
  }
  pool_ = std::move(packed);
}

void MusicEventList::setTime(size_t i, MusicTimeStamp t) {
  if (division_ > 0) {
    if (const auto ticks = tickOf(t)) {
      ticks_[i] = *ticks;
      return;
    }
    toDoubles();
  }
  times_[i] = t;
}

size_t MusicEventList::moveTo(size_t i, MusicTimeStamp t) {
  // Found while the event still stands at its old time: past it when it
  // moves later, so its own leaving takes one off.
  size_t to = firstAfter(t);
  if (to > i) --to;
  const auto rotate = [&](auto& column) {
    const auto at = [&](size_t k) { return column.begin() + static_cast<ptrdiff_t>(k); };
    if (to > i) {
      std::rotate(at(i), at(i + 1), at(to + 1));
    } else if (to < i) {
      std::rotate(at(to), at(i), at(i + 1));
    }
  };
  reorderColumns(rotate);
  setTime(to, t);
  // Last of the events of its time, as it came there last.
  if (idsGiven_) ranks_[to] = music::nextEventId();
  return to;
}

void MusicEventList::setData(size_t i, MusicEventType type, const uint8_t* data, size_t size) {
  store(i, type, data, size);
}

void MusicEventList::sortByTime() {
  bool sorted = true;
  if (division_ > 0) {
    for (size_t i = 1; i < size() && sorted; ++i) sorted = ticks_[i] >= ticks_[i - 1];
  } else {
    for (size_t i = 1; i < size() && sorted; ++i) sorted = !(times_[i] < times_[i - 1]);
  }
  if (sorted) return;
  std::vector<size_t> order(size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return time(a) < time(b); });
  const auto gather = [&](auto& column) {
    auto sortedColumn = column;
    for (size_t i = 0; i < order.size(); ++i) sortedColumn[i] = column[order[i]];
    column = std::move(sortedColumn);
  };
  reorderColumns(gather);
  rankRunsInOrder(0);
}

void MusicEventList::rankRunsInOrder(size_t first) {
  if (!idsGiven_) return;
  for (size_t i = std::max<size_t>(first, 1); i < size(); ++i) {
    if (time(i) == time(i - 1) && ranks_[i] <= ranks_[i - 1]) ranks_[i] = music::nextEventId();
  }
}

void MusicEventList::startLike(const MusicEventList& other) {
  *this = MusicEventList();
  division_ = other.division_;
  idsGiven_ = other.idsGiven_;
}

}  // namespace platform::audio
