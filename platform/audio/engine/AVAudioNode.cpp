#include "platform/audio/engine/AVAudioNode.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <semaphore>
#include <thread>
#include <tuple>
#include <typeinfo>
#include <vector>

#include "platform/audio/dsp/PlanarResampler.h"
#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/audio/engine/TapFeed.h"
#include "platform/log/Log.h"

namespace platform::audio {

namespace {

// What a tap's queue holds at least: 0.37 s (as 32 slices of 512 frames at
// 44.1 kHz), whatever the device's period.
constexpr double minimumTapBacklogSeconds = 32 * 512 / 44100.0;
// The deepest backlog a tap may ask for: bounded memory.
constexpr double maximumTapBacklogSeconds = 30;
// While a block stays behind, a line for its drops this often at most.
constexpr auto dropReportInterval = std::chrono::seconds(5);

const platform::log::Logger& tapLog() {
  static const platform::log::Logger logger("com.apple.coreaudio", "avae");
  return logger;
}

// What a tap dropped and what the log has said of it: the delivery
// thread's to report, and the stall watch's while the block holds that
// thread. Apart from the tap, so that the watch never keeps the block (nor
// what it holds) alive.
struct DropRecord {
  explicit DropRecord(std::string tapName) : name(std::move(tapName)) {}

  const std::string name;  // for the log: the node and bus
  std::atomic<uint64_t> dropped{0};
  std::atomic<uint64_t> droppedFrames{0};
  std::atomic<bool> ended{false};  // the removal says what is left

  std::mutex mutex;
  uint64_t reported = 0;  // drops already logged
  uint64_t reportedFrames = 0;
  bool inBurst = false;  // drops met since the block last caught up
  std::chrono::steady_clock::time_point lastReport;

  // A line at the first drop of a run of them, then at most one per
  // interval while the block stays behind, and one for the rest once it
  // has caught up. A block that stalls is said by the stall watch just as
  // soon.
  void report(bool caughtUp) {
    std::lock_guard lock(mutex);
    const uint64_t slices = dropped.load();
    if (slices != reported) {
      const auto now = std::chrono::steady_clock::now();
      if (caughtUp || !inBurst || now - lastReport >= dropReportInterval) {
        const uint64_t frames = droppedFrames.load();
        tapLog().error(fmt::format("{}: {} slices ({} frames) dropped, its block fell behind",
                                   name, slices - reported, frames - reportedFrames));
        reported = slices;
        reportedFrames = frames;
        lastReport = now;
        inBurst = true;
      }
    }
    if (caughtUp) inBurst = false;
  }
  void reportWhileStalled() {
    if (!ended.load()) report(false);
  }
  // What a removal found still queued: counted, and said by the removal's
  // own line rather than again as drops.
  void addLeft(uint64_t slices, uint64_t frames) {
    std::lock_guard lock(mutex);
    dropped.fetch_add(slices);
    droppedFrames.fetch_add(frames);
    reported += slices;
    reportedFrames += frames;
  }
};

// Says the drops of taps whose block has stalled: the delivery thread, held
// in the block, cannot, and the render thread must not. Looks once a second
// while some tap lives; its thread ends with the last tap's removal, which
// waits for it (no thread is left behind).
class StalledTaps {
 public:
  static StalledTaps& shared() {
    static auto* watch = new StalledTaps;  // outlives the taps that static destruction ends
    return *watch;
  }
  void add(const std::shared_ptr<DropRecord>& tap) {
    std::lock_guard lock(mutex_);
    taps_.push_back(tap);
    if (thread_.joinable()) return;
    thread_ = std::thread([this, generation = generation_] { run(generation); });
  }
  // Not from the watch's own thread (it calls nothing that removes a tap).
  void remove(const DropRecord* tap) {
    std::thread ending;
    {
      std::lock_guard lock(mutex_);
      std::erase_if(taps_, [&](const auto& held) {
        const auto alive = held.lock();
        return !alive || alive.get() == tap;
      });
      if (!taps_.empty() || !thread_.joinable()) return;
      ++generation_;  // a tap added meanwhile gets a thread of its own
      ending = std::move(thread_);
    }
    changed_.notify_all();
    ending.join();
  }

 private:
  void run(uint64_t generation) {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait_for(lock, lookInterval, [&] { return generation_ != generation; });
      if (generation_ != generation) return;
      std::vector<std::shared_ptr<DropRecord>> alive;
      for (const auto& tap : taps_)
        if (auto held = tap.lock()) alive.push_back(std::move(held));
      lock.unlock();
      for (const auto& tap : alive) tap->reportWhileStalled();
      alive.clear();
      lock.lock();
    }
  }
  static constexpr auto lookInterval = std::chrono::seconds(1);
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::weak_ptr<DropRecord>> taps_;
  std::thread thread_;
  uint64_t generation_ = 0;
};

}  // namespace

AVAudioNode::AVAudioNode(std::shared_ptr<AUAudioUnit> unit)
    : auAudioUnit_(unit ? std::move(unit) : std::make_shared<AUAudioUnit>()) {}

AVAudioNode::~AVAudioNode() {
  for (auto& [bus, tap] : taps_) endTap(tap.calls);
}

uint32_t AVAudioNode::numberOfInputs() const {
  return auAudioUnit_->inputBusses().count();
}

std::shared_ptr<const AVAudioFormat> AVAudioNode::naturalFormat() const {
  return AVAudioFormat::standardFormat(44100.0, 2);
}

std::shared_ptr<const AVAudioFormat> AVAudioNode::outputFormat(uint32_t bus) const {
  if (auto* e = engine()) {
    if (auto format = e->formatOfOutput(this, bus)) return format;
  }
  return naturalFormat();
}

std::shared_ptr<const AVAudioFormat> AVAudioNode::inputFormat(uint32_t bus) const {
  if (auto* e = engine()) {
    if (auto format = e->formatOfInput(this, bus)) return format;
  }
  return naturalFormat();
}

std::shared_ptr<const AVAudioFormat> AVAudioNode::renderFormat() const {
  return pass_.format != nullptr ? *pass_.format : outputFormat(0);
}

void AVAudioNode::notifyEngine() {
  if (AVAudioEngine* e = engine()) e->graphChanged();
}

std::shared_ptr<const AVAudioTime> AVAudioNode::lastRenderTime() const {
  if (!hasRendered_.load()) return nullptr;
  const double rate = outputFormat(0) ? outputFormat(0)->sampleRate() : 0;
  return std::make_shared<const AVAudioTime>(lastSampleTime_.load(), rate);
}

// One tap: what it asked for, the slices waiting for it, its delivery
// thread, and what the calls of its block share with its removal (whether
// the tap is gone, the thread running the block, if any) and, for a tap
// whose format has another rate than its bus, the running conversion.
struct AVAudioNode::TapCalls {
  // Frames a tap may have waiting; a real-time pass meeting a full feed drops
  // its slice (counted), an offline pass waits for room.
  TapCalls(uint32_t channels, std::shared_ptr<const AVAudioFormat> tapFormat,
           AVAudioNodeTapBlock tapBlock, size_t feedFrames, std::string tapName)
      : drops(std::make_shared<DropRecord>(std::move(tapName))),
        format(std::move(tapFormat)),
        block(std::move(tapBlock)),
        feed(feedFrames, channels) {}

  const std::shared_ptr<DropRecord> drops;
  std::atomic<uint64_t>& dropped = drops->dropped;
  std::atomic<uint64_t>& droppedFrames = drops->droppedFrames;
  const std::string& name = drops->name;

  std::shared_ptr<const AVAudioFormat> format;
  AVAudioNodeTapBlock block;
  TapFeed feed;
  std::counting_semaphore<> wake{0};
  std::atomic<bool> ended{false};
  // Finishing: what the node renders from now on is not queued.
  std::atomic<bool> sealed{false};
  std::thread thread;
  // Its id, set before the tap is published: read without touching
  // `thread`, which a removal joins.
  std::thread::id threadId;

  std::mutex mutex;
  std::condition_variable idle;
  bool removed = false;
  std::optional<std::thread::id> running;
  AudioChannels samples;  // delivery thread only: the slice taken from the feed
  std::unique_ptr<PlanarResampler> converter;  // delivery thread only
  double converterInRate = 0;
  int64_t convertedFrames = 0;
  int64_t convertedBusEnd = 0;  // where the last slice converted ended, at the bus's rate

  static void run(const std::shared_ptr<TapCalls>& self) {
    for (;;) {
      self->wake.acquire();
      if (self->ended.load()) return;
      while (const TapFeed::Slice* slice = self->feed.front()) {
        // Removed: what is left stays queued, for the removal to count.
        if (!self->deliver(*slice)) break;
        self->feed.pop();
        self->reportDrops(false);
      }
      self->reportDrops(true);
    }
  }

  void reportDrops(bool caughtUp) { drops->report(caughtUp); }

  // The slice in the tap's format, to the block; false when the tap was
  // removed before it could be handed over.
  bool deliver(const TapFeed::Slice& slice) {
    const auto& busFormat = slice.busFormat;
    auto tapFormat = format ? format : busFormat;
    if (!tapFormat || tapFormat->channelCount() == 0) return true;
    const uint32_t channels = tapFormat->channelCount();
    uint32_t frames = slice.frames;
    feed.copy(slice, samples);
    AudioChannels fitted = fitChannels(samples, channels, frames);
    int64_t when = slice.sampleTime;
    const double busRate = busFormat ? busFormat->sampleRate() : tapFormat->sampleRate();
    const double rate = tapFormat->sampleRate();
    if (busRate > 0 && rate > 0 && busRate != rate) {
      if (!converter || converterInRate != busRate) {
        converter = PlanarResampler::make(busRate, rate, channels);
        converterInRate = busRate;
        convertedFrames = static_cast<int64_t>(static_cast<double>(slice.sampleTime) * rate / busRate);
      } else if (slice.sampleTime > convertedBusEnd) {
        // Slices dropped before this one: its time jumps as far.
        convertedFrames += std::llround(static_cast<double>(slice.sampleTime - convertedBusEnd) *
                                        rate / busRate);
      }
      convertedBusEnd = slice.sampleTime + slice.frames;
      if (!converter) return true;
      std::vector<const float*> in;
      for (const auto& channel : fitted) in.push_back(channel.data());
      // What comes out: fewer frames at first (the filter's delay), then
      // about the ratio's share of each slice.
      AudioChannels converted(channels);
      if (!converter->process(in.data(), frames, converted)) converted.assign(channels, {});
      fitted = std::move(converted);
      frames = fitted.empty() ? 0 : static_cast<uint32_t>(fitted[0].size());
      when = convertedFrames;
      convertedFrames += frames;
      if (frames == 0) return true;
    }
    auto buffer = AVAudioPCMBuffer::make(tapFormat, std::max<uint32_t>(frames, 1));
    if (!buffer || buffer->floatChannelData() == nullptr) return true;
    for (uint32_t c = 0; c < channels; ++c) {
      if (tapFormat->isInterleaved()) {
        for (uint32_t i = 0; i < frames; ++i)
          buffer->floatChannelData()[0][i * channels + c] = fitted[c][i];
      } else {
        std::copy_n(fitted[c].begin(), frames, buffer->floatChannelData()[c]);
      }
    }
    buffer->setFrameLength(frames);
    auto time = std::make_shared<const AVAudioTime>(when, rate);
    {
      std::lock_guard lock(mutex);
      if (removed) return false;
      running = std::this_thread::get_id();
    }
    block(buffer, time);
    std::lock_guard lock(mutex);
    running.reset();
    idle.notify_all();
    return true;
  }
};

AVAudioNode::TapDrops AVAudioNode::endTap(const std::shared_ptr<TapCalls>& calls) {
  {
    std::unique_lock lock(calls->mutex);
    calls->removed = true;
    calls->idle.wait(lock, [&] {
      return !calls->running || *calls->running == std::this_thread::get_id();
    });
  }
  calls->ended.store(true);
  calls->drops->ended.store(true);
  StalledTaps::shared().remove(calls->drops.get());
  calls->wake.release();
  if (!calls->thread.joinable()) return {};
  TapDrops left;
  if (calls->thread.get_id() == std::this_thread::get_id()) {
    // Removed from its own block: the thread ends once the block returns.
    // The slice in the block's hands was delivered; those behind it never
    // will be (the thread leaves them queued), and are said lost.
    calls->thread.detach();
    calls->reportDrops(true);
    std::tie(left.slices, left.frames) = calls->feed.behindFront();
  } else {
    calls->thread.join();
    // The delivery thread is gone (its state is ours now): what it still
    // held never reaches the block, and is said lost.
    calls->reportDrops(true);
    while (const TapFeed::Slice* slice = calls->feed.front()) {
      ++left.slices;
      left.frames += slice->frames;
      calls->feed.pop();
    }
  }
  if (left.slices > 0) {
    // Not said again as drops: the delivery thread, removed from its own
    // block, still reports once.
    calls->drops->addLeft(left.slices, left.frames);
    tapLog().error(fmt::format("{}: removed with {} slices ({} frames) not yet handed to its block",
                               calls->name, left.slices, left.frames));
  }
  return left;
}

std::shared_ptr<AVAudioNode::TapCalls> AVAudioNode::detachTap(uint32_t bus, const TapCalls* only) {
  std::lock_guard lock(tapsMutex_);
  auto found = taps_.find(bus);
  if (found == taps_.end() || (only != nullptr && found->second.calls.get() != only)) return nullptr;
  auto calls = std::move(found->second.calls);
  taps_.erase(found);
  tapCount_.store(static_cast<uint32_t>(taps_.size()));
  return calls;
}

std::optional<AudioError> AVAudioNode::installTapOnBus(uint32_t bus, uint32_t bufferSize,
                                                       std::shared_ptr<const AVAudioFormat> format,
                                                       AVAudioNodeTapBlock block,
                                                       double backlogSeconds) {
  auto refuse = [](const char* condition) {
    AudioError error = AudioError::fromStatus(kAudio_ParamError);
    error.localizedDescription = std::string("required condition is false: ") + condition;
    return error;
  };
  if (bus >= numberOfOutputs()) return refuse("[_nodeImpl outputBusIsValid:bus]");
  if (!block) return refuse("nullptr != block");
  const auto busFormat = outputFormat(bus);
  {
    std::lock_guard lock(tapsMutex_);
    if (taps_.count(bus) != 0) return refuse("nullptr == Tap()");
    const double rate = busFormat && busFormat->sampleRate() > 0 ? busFormat->sampleRate() : 44100;
    // A duration, so that a device of short periods gets the same cushion.
    const double seconds =
        std::clamp(backlogSeconds, minimumTapBacklogSeconds, maximumTapBacklogSeconds);
    const auto frames = static_cast<size_t>(std::ceil(seconds * rate));
    auto calls = std::make_shared<TapCalls>(busFormat ? std::max(1u, busFormat->channelCount()) : 2,
                                            std::move(format), std::move(block), frames,
                                            fmt::format("tap on bus {} of {}", bus, description()));
    // The thread holds the tap's state, so it may outlive the node.
    calls->thread = std::thread([calls] { TapCalls::run(calls); });
    calls->threadId = calls->thread.get_id();
    StalledTaps::shared().add(calls->drops);
    taps_[bus] = {bufferSize, std::move(calls)};
    tapCount_.store(static_cast<uint32_t>(taps_.size()));
  }
  notifyEngine();  // a tapped input runs with the engine
  return std::nullopt;
}

void AVAudioNode::removeTapOnBus(uint32_t bus) {
  auto calls = detachTap(bus);
  if (!calls) return;
  endTap(calls);
  notifyEngine();
}

AVAudioNode::TapEnd AVAudioNode::finishTapOnBus(uint32_t bus, double seconds) {
  std::shared_ptr<TapCalls> calls;
  {
    std::lock_guard lock(tapsMutex_);
    auto found = taps_.find(bus);
    if (found == taps_.end()) return {};
    calls = found->second.calls;
  }
  calls->sealed.store(true);
  if (calls->threadId != std::this_thread::get_id()) {
    // No lock held: the block may take the node's.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (calls->feed.front() != nullptr && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  TapEnd end;
  if (auto detached = detachTap(bus, calls.get())) {
    end.leftQueued = endTap(detached);
    notifyEngine();
  }
  end.lost = {calls->dropped.load(), calls->droppedFrames.load()};
  return end;
}

AVAudioNode::TapDrops AVAudioNode::tapDrops(uint32_t bus) const {
  std::lock_guard lock(tapsMutex_);
  auto found = taps_.find(bus);
  if (found == taps_.end()) return {};
  return {found->second.calls->dropped.load(), found->second.calls->droppedFrames.load()};
}

bool AVAudioNode::waitForTapToCatchUp(uint32_t bus, double seconds) const {
  std::shared_ptr<TapCalls> calls;
  {
    std::lock_guard lock(tapsMutex_);
    auto found = taps_.find(bus);
    if (found == taps_.end()) return false;
    calls = found->second.calls;
  }
  // A slice leaves the feed only once its block has returned.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (calls->feed.front() != nullptr) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool AVAudioNode::hasTapOnBus(uint32_t bus) const {
  std::lock_guard lock(tapsMutex_);
  return taps_.count(bus) != 0;
}

void AVAudioNode::reset() { auAudioUnit_->reset(); }

std::string AVAudioNode::description() const {
  std::string name = typeid(*this).name();
  // The mangled name of a class in our namespace ends with its own name.
  size_t end = name.size();
  if (end > 0 && name[end - 1] == 'E') --end;
  size_t start = end;
  while (start > 0 && std::isalpha(static_cast<unsigned char>(name[start - 1]))) --start;
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on the sum.
  std::string text = "<";
  text.append(name, start, end - start).append(": ").append(address).append(">");
  return text;
}

void AVAudioNode::process(const std::vector<const AudioChannels*>& inputs, AudioChannels& output,
                          uint32_t frames) {
  if (!inputs.empty() && inputs[0] != nullptr) fitChannelsInto(*inputs[0], output, frames);
}

uint32_t AVAudioNode::inputFramesFor(uint32_t frames) {
  if (honoursBypass() && auAudioUnit_->shouldBypassEffect()) return frames;
  return inputFramesNeeded(frames);
}

void AVAudioNode::render(const std::vector<const AudioChannels*>& inputs, AudioChannels& output,
                         uint32_t frames, int64_t sampleTime) {
  renderSampleTime_ = sampleTime;
  if (honoursBypass() && auAudioUnit_->shouldBypassEffect()) {
    AVAudioNode::process(inputs, output, frames);
  } else {
    process(inputs, output, frames);
  }
  auAudioUnit_->advanceRender(frames);
  lastSampleTime_.store(sampleTime);
  hasRendered_.store(true);
  // Every node here has one output bus; its slice is what bus 0 carries.
  deliverTap(0, output, frames, sampleTime);
}

void AVAudioNode::deliverTap(uint32_t bus, const AudioChannels& output, uint32_t frames,
                             int64_t sampleTime) {
  if (tapCount_.load(std::memory_order_acquire) == 0) return;
  std::shared_ptr<TapCalls> calls;
  {
    std::lock_guard lock(tapsMutex_);
    auto found = taps_.find(bus);
    if (found == taps_.end()) return;
    calls = found->second.calls;
  }
  if (calls->sealed.load(std::memory_order_acquire)) return;  // rendered after the tap's end
  const auto busFormat = bus == 0 ? renderFormat() : outputFormat(bus);
  while (!calls->feed.push(output, frames, sampleTime, busFormat)) {
    // Offline rendering outruns any tap: it waits for room rather than lose
    // slices. A device's pass never waits; the slice is dropped.
    if (!renderingOffline() || calls->ended.load()) {
      calls->droppedFrames.fetch_add(frames, std::memory_order_relaxed);
      calls->dropped.fetch_add(1, std::memory_order_relaxed);
      calls->wake.release();  // the delivery thread reports the drop once it catches up
      return;
    }
    calls->wake.release();
    std::this_thread::yield();
  }
  calls->wake.release();
}

}  // namespace platform::audio
