#pragma once
// A file segment on its way to a player node: a reader thread fills a ring
// from a file object of the stream's own, the render thread only copies out
// of the ring (single producer, single consumer, no lock between them).
// `SegmentReader` is that thread, one per player node, topping up every
// stream it was given until each has been read to its end or dropped; it
// starts with the first stream it has to feed.
// Rendered offline, the render thread may wait for the disk: it reads the
// file itself, straight into the slice, and the reader leaves the stream be
// until a real-time pass takes from the ring again.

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
  // caller's thread (not when it will be rendered `offline`). nullptr when
  // the file cannot be opened. The segment is cut to the file's frames.
  static std::shared_ptr<SegmentStream> open(const std::string& url, int64_t firstFrame,
                                             int64_t frames, bool offline = false);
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
  // Render side, offline only: `count` frames (fewer only at the segment's
  // end or when reading fails, which drops the rest), what the ring holds
  // first, then read from the file on this thread.
  uint32_t takeOffline(AudioChannels& into, uint32_t offset, uint32_t count);
  // Whether the render thread reads the file itself (the reader need not).
  bool readByRenderer() const { return readByRenderer_.load(std::memory_order_relaxed); }
  // Render side: room enough for the reader to fill half the ring, in whole
  // blocks (waking it for less would switch threads every slice).
  bool wantsFill() const;
  // Everything read has been taken and nothing more will come.
  bool finished() const;

 private:
  SegmentStream() = default;
  bool fillRing();
  uint32_t takeRing(AudioChannels& into, uint32_t offset, uint32_t count);
  // Reads up to `count` frames at next_ into `planes`; 0 at the end or on
  // failure (then nothing more is read).
  uint32_t readFile(float* const* planes, uint32_t count);

  // The file and next_ belong to whichever side holds producer_: the reader,
  // or an offline render thread.
  std::mutex producer_;
  std::shared_ptr<AVAudioFile> file_;
  double sampleRate_ = 0;
  uint32_t channels_ = 0;
  int64_t next_ = 0;   // next file frame to read
  int64_t end_ = 0;    // file frame after the segment
  int64_t total_ = 0;
  size_t capacity_ = 0;
  // Made by the first fill (producer side), left uninitialised: a page is
  // touched only once the reader writes it.
  std::vector<std::unique_ptr<float[]>> ring_;
  std::vector<float*> planes_;  // producer side
  std::atomic<bool> readByRenderer_{false};
  std::atomic<uint64_t> written_{0};
  std::atomic<uint64_t> taken_{0};
  std::atomic<bool> readAll_{false};
};

class SegmentReader {
 public:
  SegmentReader() = default;
  ~SegmentReader();
  SegmentReader(const SegmentReader&) = delete;
  SegmentReader& operator=(const SegmentReader&) = delete;

  // Keeps `stream` topped up while anyone else holds it.
  void add(const std::shared_ptr<SegmentStream>& stream);
  // Starts the thread if a stream waits for it (one an offline render was
  // reading, which a real-time pass may take from next): called off the
  // render thread, before real-time passes may run.
  void startIfHolding();
  // The render thread took frames: there is room to fill.
  void wake();

 private:
  void run();
  void startLocked();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::weak_ptr<SegmentStream>> streams_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace platform::audio
