#include "platform/audio/engine/SegmentStream.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/audio/files/AVAudioFile.h"

namespace platform::audio {

namespace {

// About 0.75 s at 44.1 kHz ahead of the render thread; read in quarters.
constexpr size_t ringFrames = 32768;
constexpr uint32_t readFrames = 8192;

}  // namespace

std::shared_ptr<SegmentStream> SegmentStream::open(const std::string& url, int64_t firstFrame,
                                                   int64_t frames, bool offline) {
  std::shared_ptr<SegmentStream> stream(new SegmentStream());
  try {
    stream->file_ = AVAudioFile::forReading(url);
  } catch (const AudioError&) {
    return nullptr;
  }
  const auto format = stream->file_->processingFormat();
  const int64_t length = stream->file_->length();
  const int64_t first = std::clamp<int64_t>(firstFrame, 0, length);
  stream->next_ = first;
  stream->total_ = std::max<int64_t>(0, std::min(frames, length - first));
  stream->end_ = first + stream->total_;
  stream->sampleRate_ = format->sampleRate();
  stream->channels_ = format->channelCount();
  stream->capacity_ = static_cast<size_t>(std::min<int64_t>(ringFrames, stream->total_ + 1));
  stream->planes_.resize(stream->channels_);
  stream->file_->setFramePosition(first);
  if (offline) {
    stream->readByRenderer_.store(true, std::memory_order_relaxed);
  } else {
    stream->fill();
  }
  return stream;
}

SegmentStream::~SegmentStream() = default;

bool SegmentStream::fill() {
  if (readAll_.load(std::memory_order_acquire)) return false;
  if (readByRenderer_.load(std::memory_order_relaxed)) return true;
  std::lock_guard lock(producer_);
  return fillRing();
}

uint32_t SegmentStream::readFile(float* const* planes, uint32_t count) {
  const auto want = static_cast<uint32_t>(std::min<int64_t>(count, end_ - next_));
  if (want == 0) return 0;
  AVAudioFrameCount got = 0;
  if (file_->readPlanes(planes, want, got)) return 0;
  next_ += got;
  return got;
}

bool SegmentStream::fillRing() {
  // Made by the first fill: an offline render reads straight into its
  // slices and may never need one. The render side reads the ring only
  // after a fill has published frames (written_, release).
  if (ring_.empty()) {
    for (uint32_t c = 0; c < channels_; ++c) ring_.emplace_back(new float[capacity_]);
  }
  for (;;) {
    const uint64_t written = written_.load(std::memory_order_relaxed);
    const size_t room = capacity_ - static_cast<size_t>(written - taken_.load(std::memory_order_acquire));
    const int64_t left = end_ - next_;
    if (left <= 0) {
      readAll_.store(true, std::memory_order_release);
      return false;
    }
    // A whole block or the rest of the segment at once: a read of less costs
    // as many calls and, for the render thread, a wake per slice.
    if (static_cast<int64_t>(room) < std::min<int64_t>(left, readFrames)) return true;
    const auto want = static_cast<uint32_t>(std::min<int64_t>({left, int64_t{readFrames},
                                                               static_cast<int64_t>(room)}));
    // Straight into the ring, in at most two runs (it wraps once).
    const auto at = static_cast<size_t>(written % capacity_);
    const auto firstRun = static_cast<uint32_t>(std::min<size_t>(want, capacity_ - at));
    for (uint32_t c = 0; c < channels_; ++c) planes_[c] = ring_[c].get() + at;
    uint32_t got = readFile(planes_.data(), firstRun);
    if (got == firstRun && want > firstRun) {
      for (uint32_t c = 0; c < channels_; ++c) planes_[c] = ring_[c].get();
      got += readFile(planes_.data(), want - firstRun);
    }
    written_.store(written + got, std::memory_order_release);
    if (got < want) {
      // The file ended early or failed: the rest of the segment is dropped.
      readAll_.store(true, std::memory_order_release);
      return false;
    }
  }
}

uint32_t SegmentStream::take(AudioChannels& into, uint32_t offset, uint32_t count) {
  // A real-time pass: the reader feeds the ring again.
  if (readByRenderer_.load(std::memory_order_relaxed))
    readByRenderer_.store(false, std::memory_order_relaxed);
  return takeRing(into, offset, count);
}

uint32_t SegmentStream::takeRing(AudioChannels& into, uint32_t offset, uint32_t count) {
  const uint64_t taken = taken_.load(std::memory_order_relaxed);
  const uint64_t available = written_.load(std::memory_order_acquire) - taken;
  const auto n = static_cast<uint32_t>(std::min<uint64_t>(available, count));
  if (n == 0) return 0;  // maybe no ring yet
  const auto at = static_cast<size_t>(taken % capacity_);
  const size_t firstRun = std::min<size_t>(n, capacity_ - at);
  for (uint32_t c = 0; c < channels_ && c < into.size(); ++c) {
    const float* ring = ring_[c].get();
    std::copy_n(ring + at, firstRun, into[c].data() + offset);
    std::copy(ring, ring + (n - firstRun), into[c].data() + offset + firstRun);
  }
  taken_.store(taken + n, std::memory_order_release);
  return n;
}

uint32_t SegmentStream::takeOffline(AudioChannels& into, uint32_t offset, uint32_t count) {
  readByRenderer_.store(true, std::memory_order_relaxed);
  uint32_t got = takeRing(into, offset, count);
  if (got == count) return got;
  std::lock_guard lock(producer_);
  // What the reader put in the ring before it stood aside (up to the end of
  // the segment, maybe) comes first; then the ring is empty and stays so
  // while the lock is held.
  got += takeRing(into, offset + got, count - got);
  if (into.size() < channels_) return got;
  while (got < count && !readAll_.load(std::memory_order_relaxed)) {
    for (uint32_t c = 0; c < channels_; ++c) planes_[c] = into[c].data() + offset + got;
    const uint32_t n = readFile(planes_.data(), count - got);
    if (n == 0 || next_ >= end_) readAll_.store(true, std::memory_order_release);
    got += n;
  }
  return got;
}

bool SegmentStream::wantsFill() const {
  if (readAll_.load(std::memory_order_acquire)) return false;
  const uint64_t held =
      written_.load(std::memory_order_acquire) - taken_.load(std::memory_order_relaxed);
  // Half the ring: a wake costs a switch of threads, worth a few blocks.
  return capacity_ - held >= std::max<size_t>(readFrames, capacity_ / 2);
}

bool SegmentStream::finished() const {
  return readAll_.load(std::memory_order_acquire) &&
         taken_.load(std::memory_order_acquire) == written_.load(std::memory_order_acquire);
}

SegmentReader::~SegmentReader() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SegmentReader::add(const std::shared_ptr<SegmentStream>& stream) {
  {
    std::lock_guard lock(mutex_);
    streams_.push_back(stream);
    // A stream an offline render reads itself needs no thread until a
    // real-time pass may take from it (startIfHolding).
    if (!stream->readByRenderer()) startLocked();
  }
  wake_.notify_all();
}

void SegmentReader::startIfHolding() {
  {
    std::lock_guard lock(mutex_);
    if (streams_.empty()) return;
    startLocked();
  }
  wake_.notify_all();
}

void SegmentReader::startLocked() {
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void SegmentReader::wake() { wake_.notify_all(); }

void SegmentReader::run() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    std::vector<std::shared_ptr<SegmentStream>> live;
    std::erase_if(streams_, [&](const std::weak_ptr<SegmentStream>& weak) {
      auto stream = weak.lock();
      if (!stream) return true;
      live.push_back(std::move(stream));
      return false;
    });
    lock.unlock();
    std::vector<const SegmentStream*> done;
    for (const auto& stream : live)
      if (!stream->fill()) done.push_back(stream.get());
    // Streams an offline render reads itself need no polling.
    const bool feeding = std::any_of(live.begin(), live.end(), [&](const auto& stream) {
      return !stream->readByRenderer() &&
             std::find(done.begin(), done.end(), stream.get()) == done.end();
    });
    lock.lock();
    std::erase_if(streams_, [&](const std::weak_ptr<SegmentStream>& weak) {
      auto stream = weak.lock();
      return !stream || std::find(done.begin(), done.end(), stream.get()) != done.end();
    });
    live.clear();
    // A wake from the render thread may be missed; the timeout covers it.
    wake_.wait_for(lock, std::chrono::milliseconds(feeding ? 2 : 50));
  }
}

}  // namespace platform::audio
