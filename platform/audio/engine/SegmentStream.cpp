#include "platform/audio/engine/SegmentStream.h"

#include <algorithm>
#include <chrono>

#include "platform/audio/files/AVAudioFile.h"

namespace platform::audio {

namespace {

// About 0.75 s at 44.1 kHz ahead of the render thread; read in quarters.
constexpr size_t ringFrames = 32768;
constexpr uint32_t readFrames = 8192;

}  // namespace

std::shared_ptr<SegmentStream> SegmentStream::open(const std::string& url, int64_t firstFrame,
                                                   int64_t frames) {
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
  stream->ring_.assign(stream->channels_, std::vector<float>(stream->capacity_, 0.0f));
  stream->scratch_ = AVAudioPCMBuffer::make(format, readFrames);
  if (!stream->scratch_) stream->readAll_.store(true);
  stream->file_->setFramePosition(first);
  stream->fill();
  return stream;
}

SegmentStream::~SegmentStream() = default;

bool SegmentStream::fill() {
  if (readAll_.load(std::memory_order_acquire)) return false;
  const bool more = fillRing();
  // Taking the lock orders the notify after a waiter's check of the ring.
  { std::lock_guard lock(arrivalMutex_); }
  arrived_.notify_all();
  return more;
}

bool SegmentStream::fillRing() {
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
    if (file_->read(*scratch_, want) || scratch_->frameLength() == 0) {
      readAll_.store(true, std::memory_order_release);
      return false;
    }
    const uint32_t got = scratch_->frameLength();
    const bool interleaved = scratch_->format()->isInterleaved();
    float* const* data = scratch_->floatChannelData();
    // In at most two runs (the ring wraps once), with no division per sample.
    const auto at = static_cast<size_t>(written % capacity_);
    const size_t firstRun = std::min<size_t>(got, capacity_ - at);
    for (uint32_t c = 0; c < channels_; ++c) {
      float* ring = ring_[c].data();
      if (interleaved) {
        const float* from = data[0] + c;
        for (size_t i = 0; i < firstRun; ++i) ring[at + i] = from[i * channels_];
        for (size_t i = firstRun; i < got; ++i) ring[i - firstRun] = from[i * channels_];
      } else {
        std::copy_n(data[c], firstRun, ring + at);
        std::copy(data[c] + firstRun, data[c] + got, ring);
      }
    }
    next_ += got;
    written_.store(written + got, std::memory_order_release);
  }
}

uint32_t SegmentStream::take(AudioChannels& into, uint32_t offset, uint32_t count) {
  const uint64_t taken = taken_.load(std::memory_order_relaxed);
  const uint64_t available = written_.load(std::memory_order_acquire) - taken;
  const auto n = static_cast<uint32_t>(std::min<uint64_t>(available, count));
  const auto at = static_cast<size_t>(taken % capacity_);
  const size_t firstRun = std::min<size_t>(n, capacity_ - at);
  for (uint32_t c = 0; c < channels_ && c < into.size(); ++c) {
    const float* ring = ring_[c].data();
    std::copy_n(ring + at, firstRun, into[c].data() + offset);
    std::copy(ring, ring + (n - firstRun), into[c].data() + offset + firstRun);
  }
  taken_.store(taken + n, std::memory_order_release);
  return n;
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

bool SegmentStream::waitForData() const {
  const uint64_t taken = taken_.load(std::memory_order_acquire);
  std::unique_lock lock(arrivalMutex_);
  return arrived_.wait_for(lock, std::chrono::seconds(2), [&] {
    return written_.load(std::memory_order_acquire) != taken || readAll_.load();
  });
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
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_all();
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
    lock.lock();
    std::erase_if(streams_, [&](const std::weak_ptr<SegmentStream>& weak) {
      auto stream = weak.lock();
      return !stream || std::find(done.begin(), done.end(), stream.get()) != done.end();
    });
    live.clear();
    // A wake from the render thread may be missed; the timeout covers it.
    wake_.wait_for(lock, std::chrono::milliseconds(streams_.empty() ? 50 : 2));
  }
}

}  // namespace platform::audio
