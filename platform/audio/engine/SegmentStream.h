#pragma once
// A file segment on its way to a player node: a reader thread fills a ring
// from a file object of the stream's own, the render thread only copies out
// of the ring (single producer, single consumer, no lock between them).
// `SegmentReader` is that thread, one per player node, topping up every
// stream it was given until each has been read to its end or dropped.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/format/AVAudioPCMBuffer.h"
#include "platform/audio/format/AudioChannels.h"

namespace platform::audio {

class AVAudioFile;

class SegmentStream {
 public:
  // Opens `url` again for reading and fills the first part of the ring on the
  // caller's thread. nullptr when the file cannot be opened. The segment is
  // cut to the file's frames.
  static std::shared_ptr<SegmentStream> open(const std::string& url, int64_t firstFrame,
                                             int64_t frames);
  ~SegmentStream();

  double sampleRate() const { return sampleRate_; }
  uint32_t channelCount() const { return channels_; }
  // Frames of the segment (as cut to the file).
  int64_t frames() const { return total_; }

  // Reader side: reads what fits into the ring; false once the whole segment
  // was read (or reading failed: the rest of the segment is dropped).
  bool fill();
  // Render side: copies up to `count` frames into `into` at `offset`
  // (`into` holds at least `channelCount()` channels); the frames copied.
  uint32_t take(AudioChannels& into, uint32_t offset, uint32_t count);
  // Render side: room enough for the reader to fill half the ring, in whole
  // blocks (waking it for less would switch threads every slice).
  bool wantsFill() const;
  // Everything read has been taken and nothing more will come.
  bool finished() const;
  // Render side, offline only: waits (at most about 2 s) until frames
  // arrive or the stream is read to its end; false when neither came.
  bool waitForData() const;

 private:
  SegmentStream() = default;
  bool fillRing();

  std::shared_ptr<AVAudioFile> file_;
  std::shared_ptr<AVAudioPCMBuffer> scratch_;  // the reader's, allocated once
  double sampleRate_ = 0;
  uint32_t channels_ = 0;
  int64_t next_ = 0;   // next file frame to read
  int64_t end_ = 0;    // file frame after the segment
  int64_t total_ = 0;
  size_t capacity_ = 0;
  AudioChannels ring_;
  std::atomic<uint64_t> written_{0};
  std::atomic<uint64_t> taken_{0};
  std::atomic<bool> readAll_{false};
  // Wakes an offline render thread in waitForData as soon as a block lands,
  // rather than at its next poll (a poll per block was most of a fast run).
  mutable std::mutex arrivalMutex_;
  mutable std::condition_variable arrived_;
};

class SegmentReader {
 public:
  SegmentReader() = default;
  ~SegmentReader();
  SegmentReader(const SegmentReader&) = delete;
  SegmentReader& operator=(const SegmentReader&) = delete;

  // Keeps `stream` topped up while anyone else holds it.
  void add(const std::shared_ptr<SegmentStream>& stream);
  // The render thread took frames: there is room to fill.
  void wake();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::weak_ptr<SegmentStream>> streams_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace platform::audio
