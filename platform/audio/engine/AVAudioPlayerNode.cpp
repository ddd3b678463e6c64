/*
 * Turns a queue of scheduled buffers and file segments into the samples of each render slice. The
 * schedule calls wrap their source in an Item that enqueue() appends; process() works on the front
 * item, and renderItem() picks a direct copy, a channel fit or a rate conversion, all fed by
 * readSource(). One mutex covers the queue, the player clock and the scratch storage, so control
 * calls and render passes exclude each other. Handlers are collected under that lock and passed to
 * the serial queue by complete() after it is released.
 */
#include "platform/audio/engine/AVAudioPlayerNode.h"

#include <algorithm>
#include <cmath>

#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/audio/format/HostTime.h"
#include "platform/dispatch/Queue.h"

namespace platform::audio {

namespace {

// The pointer made by the cast dies on return; the reference stays valid because the caller's
// shared_ptr still owns the queue.
dispatch::Queue& queueOf(const std::shared_ptr<void>& queue) {
  return *std::static_pointer_cast<dispatch::Queue>(queue);
}

// Sample `frame` of channel `channel` of a float buffer, whatever its layout.
float sampleOf(const AVAudioPCMBuffer& buffer, uint32_t channel, uint32_t frame) {
  float* const* planes = buffer.floatChannelData();
  // Interleaved samples all lie in plane 0: with a stride of 2, frame 3 of channel 1 is at index
  // 7.
  if (buffer.format()->isInterleaved())
    return planes[0][static_cast<size_t>(frame) * buffer.stride() + channel];
  return planes[channel][frame];
}

// Adds nothing, writes: frames [from, from + count) of `source` (its own
// channel count) into `output` at `at`, fitted to the output's channels as
// the graph fits a connection, times `gain`.
void writeFitted(const AudioChannels& source, size_t from, AudioChannels& output, uint32_t at,
                 uint32_t count, float gain) {
  if (source.empty()) return;
  const size_t channels = output.size();
  // With one channel on either side, a mono source goes to every output at full gain, while
  // several channels into one are averaged: four at gain 1 are summed and scaled by 0.25.
  if (source.size() == 1 || channels == 1) {
    const float scale = gain / static_cast<float>(channels == 1 ? source.size() : 1);
    for (uint32_t i = 0; i < count; ++i) {
      float sum = 0;
      if (source.size() == 1 || channels != 1) {
        sum = source[0][from + i];
      } else {
        for (const auto& channel : source) sum += channel[from + i];
      }
      for (size_t c = 0; c < channels; ++c) output[c][at + i] = sum * scale;
    }
    return;
  }
  // Neither side is mono here, so channels pair up by index and source channels beyond the
  // output's are dropped.
  for (size_t c = 0; c < channels; ++c) {
    if (c >= source.size()) {
      // Channels the source lacks are silent.
      std::fill_n(output[c].data() + at, count, 0.0f);
      continue;
    }
    for (uint32_t i = 0; i < count; ++i) output[c][at + i] = source[c][from + i] * gain;
  }
}

// The record deques are shared between threads, so callers hold mutex_.
template <typename T>
void keepRecent(std::deque<T>& records, T record) {
  records.push_back(std::move(record));
  while (records.size() > AVAudioPlayerNode::recordLimit) records.pop_front();
}

// Whether `engine` renders in manual offline mode (its render thread may
// wait for the disk).
bool rendersOffline(const AVAudioEngine* engine) {
  return engine && engine->isInManualRenderingMode() &&
         engine->manualRenderingMode() == AVAudioEngineManualRenderingMode::offline;
}

}  // namespace

AVAudioPlayerNode::AVAudioPlayerNode()
    : AVAudioNode(std::make_shared<AUAudioUnit>(0, false, 0, false)),
      completionQueue_(dispatch::makeSerialQueue("AVAudioPlayerNode completion")) {}

AVAudioPlayerNode::~AVAudioPlayerNode() = default;

std::shared_ptr<AVAudioPlayerNode> AVAudioPlayerNode::make() {
  return std::shared_ptr<AVAudioPlayerNode>(new AVAudioPlayerNode());
}

void AVAudioPlayerNode::setVolume(float volume) {
  // NaN compares false with everything, so the `< 0` test alone would let it through.
  volume_.store(std::isnan(volume) || volume < 0 ? 0.0f : volume);
}

void AVAudioPlayerNode::play() {
  std::lock_guard lock(mutex_);
  playing_ = true;
  // Only stop() clears this, so a paused player still reports the time it holds.
  hasTimeline_ = true;
}

void AVAudioPlayerNode::pause() {
  std::lock_guard lock(mutex_);
  playing_ = false;
  // Without a last slice, playerTimeForNodeTime() answers with the held playerTime_ instead of
  // counting on from the node's last render.
  lastSliceStart_.reset();
}

void AVAudioPlayerNode::stop() {
  std::vector<Completion> dropped;
  // Declared outside the lock's scope, so the dropped buffers and streams are freed after the
  // unlock and a render pass does not wait for it.
  std::deque<Item> gone;
  {
    std::lock_guard lock(mutex_);
    for (auto& item : items_) dropped.emplace_back(item.handler, item.callbackType);
    gone.swap(items_);
    playing_ = false;
    hasTimeline_ = false;
    playerTime_ = 0;
    lastSliceStart_.reset();
  }
  complete(std::move(dropped));
}

bool AVAudioPlayerNode::isPlaying() const {
  std::lock_guard lock(mutex_);
  return playing_;
}

void AVAudioPlayerNode::scheduleBuffer(std::shared_ptr<AVAudioPCMBuffer> buffer,
                                       std::shared_ptr<const AVAudioTime> when,
                                       AVAudioPlayerNodeBufferOptions options,
                                       AVAudioPlayerNodeCompletionCallbackType callbackType,
                                       AVAudioPlayerNodeCompletionHandler completionHandler) {
  Scheduled record;
  record.isBuffer = true;
  record.buffer = buffer;
  record.frameCount = buffer ? buffer->frameLength() : 0;
  record.when = when;
  record.options = options;
  record.callbackType = callbackType;

  Item item;
  // An unusable buffer leaves an item with no channels and no frames. renderItem() gives 0 for it
  // and finished() holds at once, so its handler still runs when its turn comes.
  if (buffer && buffer->floatChannelData() != nullptr && buffer->format()->channelCount() > 0) {
    item.frames = buffer->frameLength();
    item.sourceRate = buffer->format()->sampleRate();
    item.sourceChannels = buffer->format()->channelCount();
    item.buffer = std::move(buffer);
  }
  // An empty buffer must not loop: readSource() would rewind it forever without gaining a frame.
  item.loops = (options & AVAudioPlayerNodeBufferLoops) != 0 && item.frames > 0;
  item.callbackType = callbackType;
  if (completionHandler)
    item.handler =
        std::make_shared<AVAudioPlayerNodeCompletionHandler>(std::move(completionHandler));
  enqueue(std::move(item), std::move(when), (options & AVAudioPlayerNodeBufferInterrupts) != 0,
          std::move(record));
}

void AVAudioPlayerNode::scheduleSegment(const std::shared_ptr<AVAudioFile>& file,
                                        AVAudioFramePosition startingFrame,
                                        AVAudioFrameCount frameCount,
                                        std::shared_ptr<const AVAudioTime> when,
                                        AVAudioPlayerNodeCompletionCallbackType callbackType,
                                        AVAudioPlayerNodeCompletionHandler completionHandler) {
  Scheduled record;
  record.url = file ? file->url() : "";
  record.startingFrame = startingFrame;
  record.frameCount = frameCount;
  record.when = when;
  record.callbackType = callbackType;

  Item item;
  // Scheduled while the engine renders offline: the render thread reads it.
  const bool offline = rendersOffline(engine());
  // Without a stream the item has no channels, so it keeps its place in the queue and ends when a
  // render pass reaches it.
  if (file) item.stream = SegmentStream::open(file->url(), startingFrame, frameCount, offline);
  if (item.stream) {
    item.sourceRate = item.stream->sampleRate();
    item.sourceChannels = item.stream->channelCount();
    reader_.add(item.stream);
  }
  item.callbackType = callbackType;
  if (completionHandler)
    item.handler =
        std::make_shared<AVAudioPlayerNodeCompletionHandler>(std::move(completionHandler));
  enqueue(std::move(item), std::move(when), false, std::move(record));
}

void AVAudioPlayerNode::prepareToRender(uint32_t, uint32_t, double) {
  if (!rendersOffline(engine())) reader_.startIfHolding();
}

void AVAudioPlayerNode::enqueue(Item item, std::shared_ptr<const AVAudioTime> when, bool interrupts,
                                Scheduled record) {
  // When both times are valid, the sample time wins and the host time is ignored.
  if (when && when->isSampleTimeValid()) {
    item.start = when->sampleTime();
  } else if (when && when->isHostTimeValid()) {
    item.startHost = when->hostTime();
  }
  std::vector<Completion> dropped;
  std::deque<Item> gone;
  {
    std::lock_guard lock(mutex_);
    // Old items leave and the new one enters under one lock, so no render pass finds a gap between
    // them. Unlike stop(), this leaves the player clock running.
    if (interrupts) {
      for (auto& old : items_) dropped.emplace_back(old.handler, old.callbackType);
      gone.swap(items_);
    }
    items_.push_back(std::move(item));
    keepRecent(scheduled_, std::move(record));
  }
  complete(std::move(dropped));
}

void AVAudioPlayerNode::prepareWithFrameCount(AVAudioFrameCount frameCount) {
  std::lock_guard lock(mutex_);
  keepRecent(prepared_, frameCount);
}

double AVAudioPlayerNode::renderRate() const {
  if (AVAudioEngine* engine = this->engine()) {
    if (const auto format = engine->manualRenderingFormat();
        format && format->sampleRate() > 0 && std::isfinite(format->sampleRate()))
      return format->sampleRate();
  }
  const auto format = outputFormat(0);
  return format && format->sampleRate() > 0 ? format->sampleRate() : 44100.0;
}

std::shared_ptr<const AVAudioTime> AVAudioPlayerNode::playerTimeForNodeTime(
    const AVAudioTime& nodeTime) const {
  if (!nodeTime.isSampleTimeValid()) return nullptr;
  // Both values are fetched before mutex_ is taken, so the calls into the engine do not run under
  // a lock that the render pass needs too.
  const auto last = lastRenderTime();
  const double rate = renderRate();
  std::lock_guard lock(mutex_);
  if (!hasTimeline_) return nullptr;
  int64_t time = playerTime_;
  // Offsets from the last render carry over to the player clock: if that slice began at player
  // time 1000 and node time 5000, node time 5200 gives 1200.
  if (lastSliceStart_ && last)
    time = *lastSliceStart_ + (nodeTime.sampleTime() - last->sampleTime());
  return std::make_shared<const AVAudioTime>(time, rate);
}

void AVAudioPlayerNode::complete(std::vector<Completion> completions) const {
  for (auto& completion : completions) {
    if (!completion.first) continue;
    // The block shares ownership of the handler, since the item it came from may be gone before
    // the queue gets to it.
    queueOf(completionQueue_).async(
        [handler = completion.first, type = completion.second] { (*handler)(type); });
  }
}

AudioChannels& AVAudioPlayerNode::scratchFor(uint32_t channels, uint32_t count) {
  // The storage grows but never shrinks, so repeated passes of the same size allocate nothing.
  if (scratch_.size() < channels) scratch_.resize(channels);
  for (uint32_t c = 0; c < channels; ++c)
    if (scratch_[c].size() < count) scratch_[c].resize(count);
  return scratch_;
}

uint32_t AVAudioPlayerNode::readSource(Item& item, AudioChannels& into, uint32_t at,
                                       uint32_t count, bool offline) {
  if (item.stream) {
    // Offline rendering is not paced by a clock: the file is read right away.
    if (offline) return item.stream->takeOffline(into, at, count);
    const uint32_t got = item.stream->take(into, at, count);
    // Also when the ring ran dry (a stream handed back by an offline
    // render): the reader polls idle streams only now and then.
    if (item.stream->wantsFill()) reader_.wake();
    return got;
  }
  if (!item.buffer) return 0;
  uint32_t got = 0;
  // A looping buffer can wrap several times in one call: 100 frames long and asked for 250, it
  // gives 100, 100 and 50, and `played` ends at 50.
  while (got < count) {
    if (item.played >= item.frames) {
      if (!item.loops) break;
      item.played = 0;
    }
    const uint32_t n = std::min(count - got, item.frames - item.played);
    const AVAudioPCMBuffer& buffer = *item.buffer;
    for (uint32_t c = 0; c < item.sourceChannels; ++c)
      for (uint32_t i = 0; i < n; ++i)
        into[c][at + got + i] = sampleOf(buffer, c, item.played + i);
    item.played += n;
    got += n;
  }
  return got;
}

bool AVAudioPlayerNode::sourceEnded(const Item& item) const {
  if (item.stream) return item.stream->finished();
  return !item.loops && item.played >= item.frames;
}

// With a converter, the end of the source is not the end of the item: the converter must also be
// drained and its output played, or the tail would be cut off and the handler would run early.
bool AVAudioPlayerNode::finished(const Item& item) const {
  if (!sourceEnded(item)) return false;
  return !item.resampler || (item.drained && item.pendingAt >= item.pending[0].size());
}

uint32_t AVAudioPlayerNode::renderItem(Item& item, AudioChannels& output, uint32_t at,
                                       uint32_t count, double rate, bool offline) {
  const float gain = volume();
  // Leaving here also guarantees that pending[0] exists in the conversion path below.
  if (item.sourceChannels == 0) return 0;
  // A source rate that is zero, negative or NaN is treated as the render rate.
  if (item.sourceRate == rate || !(item.sourceRate > 0)) {
    if (item.sourceChannels == output.size()) {
      // Channels that fit go straight into the slice, scaled where they lie.
      const uint32_t got = readSource(item, output, at, count, offline);
      if (gain != 1.0f)
        for (auto& channel : output)
          for (uint32_t i = at; i < at + got; ++i) channel[i] *= gain;
      return got;
    }
    const uint32_t got = readSource(item, scratchFor(item.sourceChannels, count), 0, count, offline);
    writeFitted(scratch_, 0, output, at, got, gain);
    return got;
  }
  if (!item.resampler || item.resamplerRate != rate) {
    // A converter made for another render rate is dropped with what it held.
    item.resampler = PlanarResampler::make(item.sourceRate, rate, item.sourceChannels);
    item.resamplerRate = rate;
    item.pending.assign(item.sourceChannels, {});
    item.pendingAt = 0;
    item.drained = false;
    if (!item.resampler) {
      // A rate libsoxr refuses is not played at a wrong speed: the item ends.
      item.buffer.reset();
      item.stream.reset();
      // With no stream, no frames and no loop, sourceEnded() holds, and with no converter
      // finished() does too, so process() completes the item and goes on to the next in the same
      // pass.
      item.frames = 0;
      item.loops = false;
      return 0;
    }
  }
  // Converts until `count` unplayed frames are waiting. It stops short when the source has ended
  // and the converter is drained, when the stream has nothing ready, or when conversion fails.
  while (item.pending[0].size() - item.pendingAt < count) {
    if (sourceEnded(item)) {
      if (item.drained) break;
      // Null input flushes what the converter still holds into `pending`. `drained` makes this
      // happen once and lets the next turn leave the loop if that was not enough.
      item.resampler->process(nullptr, 0, item.pending);
      item.drained = true;
      continue;
    }
    const size_t missing = count - (item.pending[0].size() - item.pendingAt);
    // Output frames still missing are turned into source frames: 512 missing at a ratio of 2 asks
    // for 256 + 8 = 264. The cap bounds the scratch storage; a larger need takes further turns of
    // the loop.
    const auto want = static_cast<uint32_t>(
        std::min<double>(8192, std::ceil(static_cast<double>(missing) / item.resampler->ratio()) + 8));
    const uint32_t got = readSource(item, scratchFor(item.sourceChannels, want), 0, want, offline);
    if (got == 0) break;  // the stream ran dry; what is missing comes later
    // The pointers are taken afresh each turn, because scratchFor() may have moved the channel
    // storage.
    planes_.resize(item.sourceChannels);
    for (uint32_t c = 0; c < item.sourceChannels; ++c) planes_[c] = scratch_[c].data();
    if (!item.resampler->process(planes_.data(), got, item.pending)) break;
  }
  const auto n = static_cast<uint32_t>(
      std::min<size_t>(count, item.pending[0].size() - item.pendingAt));
  writeFitted(item.pending, item.pendingAt, output, at, n, gain);
  item.pendingAt += n;
  // Played frames stay in front of pendingAt until enough have gathered, which spares moving the
  // remaining samples on every pass.
  if (item.pendingAt >= 16384) {
    for (auto& channel : item.pending)
      channel.erase(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(item.pendingAt));
    item.pendingAt = 0;
  }
  return n;
}

void AVAudioPlayerNode::process(const std::vector<const AudioChannels*>&, AudioChannels& output,
                                uint32_t frames) {
  // The slice comes as it was left (writesWholeSlice): what no item covers
  // is silenced here, up to each write, and nothing is written twice.
  uint32_t written = 0;
  // Frames before `written` are final, whether silenced here or filled by an item. An `end` at or
  // before it does nothing, so rendered samples are not wiped.
  auto silenceUntil = [&](uint32_t end) {
    if (end <= written) return;
    for (auto& channel : output) std::fill_n(channel.data() + written, end - written, 0.0f);
    written = end;
  };
  std::vector<Completion> finishedItems;
  std::vector<Item> gone;
  // What the engine's pass says, without taking the engine's lock.
  const auto format = renderFormat();
  const double rate = engineRenderRate() > 0 ? engineRenderRate()
                      : format && format->sampleRate() > 0 ? format->sampleRate()
                                                            : 44100.0;
  const bool offline = renderingOffline();
  {
    std::lock_guard lock(mutex_);
    if (!playing_) {
      // The player clock stands still in this branch, so start frames still ahead are put off by
      // the length of the pause.
      lastSliceStart_.reset();
      silenceUntil(frames);
      return;
    }
    const uint64_t now = machAbsoluteTime();
    // Every queued item is fixed now, not just the front one. At 48000 Hz with playerTime_ 1000, a
    // host time 10 ms ahead becomes frame 1480; one already past becomes frame 1000. After that
    // the item follows the player clock, not the host clock.
    for (auto& item : items_) {
      if (!item.startHost) continue;
      const double ahead =
          *item.startHost > now ? AVAudioTime::secondsForHostTime(*item.startHost - now) : 0.0;
      item.start = playerTime_ + static_cast<int64_t>(std::llround(ahead * rate));
      item.startHost.reset();
    }
    lastSliceStart_ = playerTime_;
    uint32_t at = 0;
    while (at < frames && !items_.empty()) {
      Item& item = items_.front();
      const int64_t position = playerTime_ + at;
      // In a 512-frame slice at player time 1000, a start of 1100 moves `at` to 100 and the item
      // plays from there. A start of 1512 lies beyond the slice, so the loop ends and the start is
      // kept for a later pass.
      if (item.start && *item.start > position) {
        const int64_t wait = *item.start - position;
        if (wait >= frames - at) break;
        at += static_cast<uint32_t>(wait);
        item.start.reset();
        continue;
      }
      // A start already passed is dropped: the item plays late from its first frame, with nothing
      // skipped.
      item.start.reset();
      const uint32_t want = frames - at;
      silenceUntil(at);
      const uint32_t n = renderItem(item, output, at, want, rate, offline);
      at += n;
      written = at;
      // Tested before the short count below, so an item that ends inside the slice hands over
      // without a gap: if it gives 200 of 512 frames, the next one begins at frame 200.
      if (finished(item)) {
        finishedItems.emplace_back(item.handler, item.callbackType);
        // The handler was copied above, before this move empties the item. `gone` outlives the
        // lock, so the source is not freed while it is held.
        gone.push_back(std::move(item));
        items_.pop_front();
        continue;
      }
      if (n < want) break;  // its stream ran dry: the rest of the slice stays silent
    }
    silenceUntil(frames);
    // The clock advances by the whole slice, silent stretches included, so waiting for a start or
    // for a stream uses up player time as well.
    playerTime_ += frames;
  }
  complete(std::move(finishedItems));
}

std::vector<AVAudioPlayerNode::Scheduled> AVAudioPlayerNode::scheduled() const {
  std::lock_guard lock(mutex_);
  return {scheduled_.begin(), scheduled_.end()};
}

size_t AVAudioPlayerNode::pendingCount() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

std::vector<AVAudioFrameCount> AVAudioPlayerNode::preparedFrameCounts() const {
  std::lock_guard lock(mutex_);
  return {prepared_.begin(), prepared_.end()};
}

void AVAudioPlayerNode::waitForCompletions() const {
  // On a serial queue an empty synchronous block returns only after the blocks queued before it
  // have run. Called from a handler, it would wait for itself.
  queueOf(completionQueue_).sync([] {});
}

}  // namespace platform::audio
