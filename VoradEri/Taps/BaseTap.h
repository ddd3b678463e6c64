#pragma once
// The common base of the analysis taps (AmplitudeTap, RawDataTap, FFTTap):
// it installs a platform tap on one output bus of a node's platform node,
// takes every tapped buffer off the platform's tap thread to the main queue
// and there hands it to `analyzeBuffer` under the tap's own lock, and only
// while the tap is started.
//
// Taps live in `std::shared_ptr`s (made by `make`): the installed platform
// tap block and every buffer on its way to the main queue hold the tap, so a
// tap whose platform tap is installed lives at least until that tap is
// removed. The tap holds its node; destroying a tap removes nothing.
//
// The lock is re-entrant: a handler (which runs on the main queue with the
// lock held) may read its tap, stop it or start it again without deadlock.
// Buffers still on their way to the main queue when the tap stops are
// dropped, unless the tap was started again before they arrive.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "VoradEri/Nodes/Node.h"
#include "platform/audio/format/AVAudioPCMBuffer.h"
#include "platform/audio/format/AVAudioTime.h"

namespace VoradEri {

class BaseTap : public std::enable_shared_from_this<BaseTap> {
 public:
  using Buffer = std::shared_ptr<platform::audio::AVAudioPCMBuffer>;
  using Time = std::shared_ptr<const platform::audio::AVAudioTime>;

  // A tap on bus 0 of `input`, not started; installs nothing. The analysis
  // does nothing: the subclasses have makers of their own.
  static std::shared_ptr<BaseTap> make(std::shared_ptr<Node> input, uint32_t bufferSize);
  virtual ~BaseTap() = default;
  BaseTap(const BaseTap&) = delete;
  BaseTap& operator=(const BaseTap&) = delete;

  // Frames asked of the platform per buffer, and the frame length every
  // buffer is given before it is analysed.
  virtual uint32_t bufferSize() const { return bufferSize_; }
  // Any thread.
  virtual bool isStarted() const { return isStarted_.load(); }

  virtual int64_t bus() const;
  // A started tap is stopped (clearing a subclass's results), moved and
  // started again, also when the bus does not change.
  virtual void setBus(int64_t bus);
  virtual std::shared_ptr<Node> input() const;
  // The same node object changes nothing; another one moves a started tap
  // to that node (stop, replace, start).
  virtual void setInput(std::shared_ptr<Node> input);

  // Installs the platform tap on `bus` when the node is attached to an
  // engine (otherwise logs and stays started without a platform tap) and
  // marks the tap started. A started tap is left as it is.
  virtual void start();
  // Removes the platform tap on `bus` and marks the tap stopped; subclasses
  // then clear their results.
  virtual void stop();
  virtual void stopIfStarted();
  // Removes the platform tap on `bus` (logs when the node has no engine).
  virtual void removeTap();

  // The platform tap block's entry, on the tap thread: gives the buffer the
  // frame length `bufferSize` (at most its capacity) and posts it, with the
  // tap and the time, to the main queue.
  virtual void forwardTapBuffer(Buffer buffer, Time time);

 protected:
  BaseTap(std::shared_ptr<Node> input, uint32_t bufferSize);

  // The per-buffer analysis: on the main queue, with the lock held, only
  // while started. The base's does nothing.
  virtual void analyzeBuffer(const platform::audio::AVAudioPCMBuffer& buffer,
                             const platform::audio::AVAudioTime& time);

  // Guards the started state, the node, the bus and the subclasses' results.
  std::recursive_mutex& lock() const { return lock_; }

 private:
  void analyzeIfStarted(const Buffer& buffer, const Time& time);

  const uint32_t bufferSize_;
  std::atomic<bool> isStarted_{false};
  int64_t bus_ = 0;
  std::shared_ptr<Node> input_;
  mutable std::recursive_mutex lock_;
};

// The first float sample of `channel` in `buffer` and the distance between
// its frames, for interleaved and deinterleaved buffers alike; nullptr when
// the buffer holds no float samples or no such channel.
struct ChannelSamples {
  const float* first = nullptr;
  std::ptrdiff_t stride = 1;
};
ChannelSamples channelSamples(const platform::audio::AVAudioPCMBuffer& buffer, uint32_t channel);

}  // namespace VoradEri
