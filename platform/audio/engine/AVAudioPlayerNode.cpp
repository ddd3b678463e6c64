#include "platform/audio/engine/AVAudioPlayerNode.h"

#include <algorithm>
#include <cmath>

#include "platform/audio/format/HostTime.h"
#include "platform/dispatch/Queue.h"

namespace platform::audio {

namespace {

dispatch::Queue& queueOf(const std::shared_ptr<void>& queue) {
  return *std::static_pointer_cast<dispatch::Queue>(queue);
}

// Sample `frame` of channel `channel` of a float buffer, whatever its layout.
float sampleOf(const AVAudioPCMBuffer& buffer, uint32_t channel, uint32_t frame) {
  float* const* planes = buffer.floatChannelData();
  if (buffer.format()->isInterleaved())
    return planes[0][static_cast<size_t>(frame) * buffer.stride() + channel];
  return planes[channel][frame];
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
  volume_.store(std::isnan(volume) || volume < 0 ? 0.0f : volume);
}

void AVAudioPlayerNode::play() {
  std::lock_guard lock(mutex_);
  playing_ = true;
  hasTimeline_ = true;
}

void AVAudioPlayerNode::pause() {
  std::lock_guard lock(mutex_);
  playing_ = false;
  lastSliceStart_.reset();
}

void AVAudioPlayerNode::stop() {
  std::vector<Completion> dropped;
  {
    std::lock_guard lock(mutex_);
    for (auto& item : items_) dropped.emplace_back(item.handler, item.callbackType);
    items_.clear();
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
  if (buffer && buffer->floatChannelData() != nullptr) {
    item.frames = buffer->frameLength();
    item.buffer = std::move(buffer);
  }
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
  if (file) {
    try {
      item.reader = AVAudioFile::forReading(file->url());
    } catch (const AudioError&) {
      item.reader = nullptr;  // plays nothing, still completes
    }
  }
  if (item.reader) {
    const AVAudioFramePosition length = item.reader->length();
    const AVAudioFramePosition first = std::clamp<AVAudioFramePosition>(startingFrame, 0, length);
    item.firstFrame = first;
    item.frames =
        static_cast<AVAudioFrameCount>(std::min<AVAudioFramePosition>(frameCount, length - first));
  }
  item.callbackType = callbackType;
  if (completionHandler)
    item.handler =
        std::make_shared<AVAudioPlayerNodeCompletionHandler>(std::move(completionHandler));
  enqueue(std::move(item), std::move(when), false, std::move(record));
}

void AVAudioPlayerNode::enqueue(Item item, std::shared_ptr<const AVAudioTime> when, bool interrupts,
                                Scheduled record) {
  if (when && when->isSampleTimeValid()) {
    item.start = when->sampleTime();
  } else if (when && when->isHostTimeValid()) {
    item.startHost = when->hostTime();
  }
  std::vector<Completion> dropped;
  {
    std::lock_guard lock(mutex_);
    if (interrupts) {
      for (auto& old : items_) dropped.emplace_back(old.handler, old.callbackType);
      items_.clear();
    }
    items_.push_back(std::move(item));
    scheduled_.push_back(std::move(record));
  }
  complete(std::move(dropped));
}

void AVAudioPlayerNode::prepareWithFrameCount(AVAudioFrameCount frameCount) {
  std::lock_guard lock(mutex_);
  prepared_.push_back(frameCount);
}

std::shared_ptr<const AVAudioTime> AVAudioPlayerNode::playerTimeForNodeTime(
    const AVAudioTime& nodeTime) const {
  if (!nodeTime.isSampleTimeValid()) return nullptr;
  const auto last = lastRenderTime();
  const double rate = outputFormat(0) ? outputFormat(0)->sampleRate() : 44100.0;
  std::lock_guard lock(mutex_);
  if (!hasTimeline_) return nullptr;
  int64_t time = playerTime_;
  if (lastSliceStart_ && last)
    time = *lastSliceStart_ + (nodeTime.sampleTime() - last->sampleTime());
  return std::make_shared<const AVAudioTime>(time, rate);
}

void AVAudioPlayerNode::complete(std::vector<Completion> completions) const {
  for (auto& completion : completions) {
    if (!completion.first) continue;
    queueOf(completionQueue_).async(
        [handler = completion.first, type = completion.second] { (*handler)(type); });
  }
}

void AVAudioPlayerNode::copyFrames(Item& item, AudioChannels& output, uint32_t at,
                                   uint32_t count) const {
  const auto channels = static_cast<uint32_t>(output.size());
  AudioChannels chunk;
  if (item.buffer) {
    const auto& buffer = *item.buffer;
    const uint32_t sourceChannels = buffer.format()->channelCount();
    chunk.assign(sourceChannels, std::vector<float>(count, 0.0f));
    for (uint32_t c = 0; c < sourceChannels; ++c)
      for (uint32_t i = 0; i < count; ++i) chunk[c][i] = sampleOf(buffer, c, item.played + i);
  } else if (item.reader) {
    auto buffer = AVAudioPCMBuffer::make(item.reader->processingFormat(), count);
    item.reader->setFramePosition(item.firstFrame + item.played);
    const uint32_t sourceChannels = item.reader->processingFormat()->channelCount();
    chunk.assign(sourceChannels, std::vector<float>(count, 0.0f));
    if (buffer && !item.reader->read(*buffer, count)) {
      for (uint32_t c = 0; c < sourceChannels; ++c)
        for (uint32_t i = 0; i < buffer->frameLength(); ++i) chunk[c][i] = sampleOf(*buffer, c, i);
    }
  } else {
    return;
  }
  const AudioChannels fitted = fitChannels(chunk, channels, count);
  const float gain = volume();
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t i = 0; i < count; ++i) output[c][at + i] = fitted[c][i] * gain;
}

void AVAudioPlayerNode::process(const std::vector<const AudioChannels*>&, AudioChannels& output,
                                uint32_t frames) {
  for (auto& channel : output) std::fill(channel.begin(), channel.end(), 0.0f);
  std::vector<Completion> finished;
  const double rate = outputFormat(0) ? outputFormat(0)->sampleRate() : 44100.0;
  {
    std::lock_guard lock(mutex_);
    if (!playing_) {
      lastSliceStart_.reset();
      return;
    }
    const uint64_t now = machAbsoluteTime();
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
      if (item.start && *item.start > position) {
        const int64_t wait = *item.start - position;
        if (wait >= frames - at) break;
        at += static_cast<uint32_t>(wait);
        item.start.reset();
        continue;
      }
      item.start.reset();
      const uint32_t count = std::min(frames - at, item.frames - item.played);
      copyFrames(item, output, at, count);
      item.played += count;
      at += count;
      if (item.played < item.frames) continue;
      if (item.loops) {
        item.played = 0;
        continue;
      }
      finished.emplace_back(item.handler, item.callbackType);
      items_.pop_front();
    }
    playerTime_ += frames;
  }
  complete(std::move(finished));
}

std::vector<AVAudioPlayerNode::Scheduled> AVAudioPlayerNode::scheduled() const {
  std::lock_guard lock(mutex_);
  return scheduled_;
}

size_t AVAudioPlayerNode::pendingCount() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

std::vector<AVAudioFrameCount> AVAudioPlayerNode::preparedFrameCounts() const {
  std::lock_guard lock(mutex_);
  return prepared_;
}

void AVAudioPlayerNode::waitForCompletions() const {
  queueOf(completionQueue_).sync([] {});
}

}  // namespace platform::audio
