#include "platform/audio/format/AVAudioPCMBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/audio/format/Prefault.h"

namespace platform::audio {

namespace {

constexpr uint64_t hugePage = uint64_t{2} << 20;
// Smaller buffers get ordinary pages: a huge page would mostly hold air.
constexpr uint64_t hugeStorageFrom = 4 * hugePage;
// Buffers of a file's length, or a good part of it (a loaded file, its
// reversal, a render's result), are mapped on their own too, so that
// freeing one gives its pages back at once. From the C library's heap such
// a block, once freed, stays in its arenas (whose threshold for mapping
// blocks apart rises to the largest block freed), where the next buffers,
// of other sizes, fragment it: a long session of loads, reversals and
// renders held tens of megabytes free there. Smaller ones, a slice or a
// tap's, come and go from the heap cheaply.
constexpr uint64_t mappedStorageFrom = 256 * 1024;

// `bytes` of zeros in fresh pages of their own. nullptr when the memory
// cannot be mapped.
uint8_t* mapStorage(uint64_t bytes, size_t& mapped) {
  static const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  mapped = static_cast<size_t>((bytes + page - 1) & ~(page - 1));
  void* map = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return map == MAP_FAILED ? nullptr : static_cast<uint8_t*>(map);
}

// `bytes` of zeros at a huge-page boundary, in whole huge pages, with the
// advice that the kernel back them with huge pages (it may not: then they
// are ordinary fresh pages). nullptr when the memory cannot be mapped.
uint8_t* mapHugeStorage(uint64_t bytes, size_t& mapped) {
  mapped = static_cast<size_t>((bytes + hugePage - 1) & ~(hugePage - 1));
  const size_t span = mapped + static_cast<size_t>(hugePage);
  void* map = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(map);
  const uintptr_t aligned = (start + hugePage - 1) & ~(hugePage - 1);
  // The stretches before and after the aligned pages go back at once.
  if (aligned > start) ::munmap(map, aligned - start);
  if (aligned + mapped < start + span)
    ::munmap(reinterpret_cast<void*>(aligned + mapped), start + span - aligned - mapped);
  ::madvise(reinterpret_cast<void*>(aligned), mapped, MADV_HUGEPAGE);
  return reinterpret_cast<uint8_t*>(aligned);
}

}  // namespace

std::shared_ptr<AVAudioPCMBuffer> AVAudioPCMBuffer::make(
    std::shared_ptr<const AVAudioFormat> format, AVAudioFrameCount frameCapacity) {
  if (!format || frameCapacity == 0) return nullptr;
  const auto& stream = format->streamDescription();
  if (!stream.isLinearPCM() || stream.mBytesPerFrame == 0 || stream.mChannelsPerFrame == 0)
    return nullptr;
  const bool interleaved = format->isInterleaved();
  const uint64_t planeCount = interleaved ? 1 : stream.mChannelsPerFrame;
  // 64-bit arithmetic: 2^32 frames of many channels overflow 32 bits.
  const uint64_t planeBytes = uint64_t{frameCapacity} * stream.mBytesPerFrame;
  if (planeBytes > maximumByteSize || planeBytes * planeCount > maximumByteSize) return nullptr;

  std::shared_ptr<AVAudioPCMBuffer> buffer(new AVAudioPCMBuffer);
  const uint64_t bytes = planeBytes * planeCount;
  if (bytes >= mappedStorageFrom) {
    size_t mapped = 0;
    uint8_t* storage =
        bytes >= hugeStorageFrom ? mapHugeStorage(bytes, mapped) : mapStorage(bytes, mapped);
    buffer->storage_ = std::unique_ptr<uint8_t, FreeStorage>(storage, FreeStorage{mapped});
  } else {
    buffer->storage_.reset(static_cast<uint8_t*>(std::calloc(bytes, 1)));
  }
  if (!buffer->storage_) return nullptr;
  const auto kind = format->commonFormat();
  for (uint64_t p = 0; p < planeCount; ++p) {
    uint8_t* plane = buffer->storage_.get() + p * planeBytes;
    buffer->planes_.push_back(plane);
    if (kind == AVAudioCommonFormat::pcmFormatFloat32)
      buffer->floatPlanes_.push_back(reinterpret_cast<float*>(plane));
    if (kind == AVAudioCommonFormat::pcmFormatInt16)
      buffer->int16Planes_.push_back(reinterpret_cast<int16_t*>(plane));
    if (kind == AVAudioCommonFormat::pcmFormatInt32)
      buffer->int32Planes_.push_back(reinterpret_cast<int32_t*>(plane));
  }
  buffer->format_ = std::move(format);
  buffer->frameCapacity_ = frameCapacity;
  buffer->stride_ = interleaved ? stream.mChannelsPerFrame : 1;
  return buffer;
}

void AVAudioPCMBuffer::FreeStorage::operator()(uint8_t* bytes) const {
  if (mapped)
    ::munmap(bytes, mapped);
  else
    std::free(bytes);
}

void AVAudioPCMBuffer::prepareFrames(AVAudioFrameCount first, AVAudioFrameCount count) const {
  const uint64_t bytesPerFrame = format_->streamDescription().mBytesPerFrame;
  const uint64_t end = std::min<uint64_t>(uint64_t{first} + count, frameCapacity_);
  if (first >= end) return;
  const uint64_t bytes = (end - first) * bytesPerFrame;
  for (uint8_t* plane : planes_)
    prefaultForWriting(plane + first * bytesPerFrame, static_cast<size_t>(bytes));
}

bool AVAudioPCMBuffer::setFrameLength(AVAudioFrameCount length) {
  if (length > frameCapacity_) return false;
  frameLength_ = length;
  return true;
}

float* const* AVAudioPCMBuffer::floatChannelData() const {
  return floatPlanes_.empty() ? nullptr : floatPlanes_.data();
}

int16_t* const* AVAudioPCMBuffer::int16ChannelData() const {
  return int16Planes_.empty() ? nullptr : int16Planes_.data();
}

int32_t* const* AVAudioPCMBuffer::int32ChannelData() const {
  return int32Planes_.empty() ? nullptr : int32Planes_.data();
}

}  // namespace platform::audio
