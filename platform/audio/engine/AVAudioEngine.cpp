#include "platform/audio/engine/AVAudioEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "platform/audio/engine/AVAudioMixerNode.h"

namespace platform::audio {

namespace {

constexpr uint32_t realtimeSliceFrames = 512;

bool usable(const std::shared_ptr<const AVAudioFormat>& format) {
  return format && format->sampleRate() > 0 && std::isfinite(format->sampleRate()) &&
         format->channelCount() > 0;
}

}  // namespace

AVAudioEngine::AVAudioEngine()
    : outputNode_(AVAudioOutputNode::make()), inputNode_(AVAudioInputNode::make()) {
  for (const std::shared_ptr<AVAudioNode>& node :
       {std::static_pointer_cast<AVAudioNode>(outputNode_),
        std::static_pointer_cast<AVAudioNode>(inputNode_)}) {
    node->engine_.store(this);
    attached_.push_back(node);
  }
}

AVAudioEngine::~AVAudioEngine() {
  stopRenderThread();
  std::lock_guard lock(mutex_);
  for (const auto& node : attached_) node->engine_.store(nullptr);
}

bool AVAudioEngine::attachNode(const std::shared_ptr<AVAudioNode>& node) {
  if (!node) return false;
  std::lock_guard lock(mutex_);
  AVAudioEngine* expected = nullptr;
  if (!node->engine_.compare_exchange_strong(expected, this)) return expected == this;
  attached_.push_back(node);
  return true;
}

void AVAudioEngine::detachNode(const std::shared_ptr<AVAudioNode>& node) {
  if (!node || node == outputNode_ || node == inputNode_) return;
  std::lock_guard lock(mutex_);
  if (node->engine() != this) return;
  std::erase_if(connections_,
                [&](const Connection& c) { return c.source == node || c.target == node; });
  std::erase(attached_, node);
  node->engine_.store(nullptr);
}

std::vector<std::shared_ptr<AVAudioNode>> AVAudioEngine::attachedNodes() const {
  std::lock_guard lock(mutex_);
  return attached_;
}

bool AVAudioEngine::isAttachedLocked(const AVAudioNode* node) const {
  return node != nullptr && node->engine() == this;
}

bool AVAudioEngine::reachesLocked(const AVAudioNode* from, const AVAudioNode* to) const {
  std::vector<const AVAudioNode*> pending{from};
  std::set<const AVAudioNode*> seen;
  while (!pending.empty()) {
    const AVAudioNode* node = pending.back();
    pending.pop_back();
    if (node == to) return true;
    if (!seen.insert(node).second) continue;
    for (const auto& c : connections_) {
      if (c.source.get() == node) pending.push_back(c.target.get());
    }
  }
  return false;
}

bool AVAudioEngine::canConnectLocked(const AVAudioNode& source, const AVAudioNode& target,
                                     AVAudioNodeBus toBus) const {
  if (!isAttachedLocked(&source) || !isAttachedLocked(&target) || &source == &target) return false;
  const bool mixer = dynamic_cast<const AVAudioMixerNode*>(&target) != nullptr;
  const uint32_t inputs = mixer ? AVAudioMixerNode::maximumInputBusses : target.numberOfInputs();
  if (toBus >= inputs) return false;
  // A connection back into the source's own feed would make a pass loop.
  return !reachesLocked(&target, &source);
}

std::shared_ptr<const AVAudioFormat> AVAudioEngine::chooseFormat(
    const std::shared_ptr<AVAudioNode>& source, std::shared_ptr<const AVAudioFormat> format) const {
  if (format) return format;
  if (source.get() == inputNode_.get()) return inputNode_->inputFormat(0);
  return source->naturalFormat();
}

bool AVAudioEngine::connect(const std::shared_ptr<AVAudioNode>& source,
                            const std::shared_ptr<AVAudioNode>& target,
                            std::shared_ptr<const AVAudioFormat> format) {
  if (!source || !target) return false;
  AVAudioNodeBus toBus = 0;
  if (auto* mixer = dynamic_cast<AVAudioMixerNode*>(target.get())) {
    toBus = mixer->nextAvailableInputBus();
  }
  return connect(source, target, 0, toBus, std::move(format));
}

bool AVAudioEngine::connect(const std::shared_ptr<AVAudioNode>& source,
                            const std::shared_ptr<AVAudioNode>& target, AVAudioNodeBus fromBus,
                            AVAudioNodeBus toBus, std::shared_ptr<const AVAudioFormat> format) {
  if (!source || !target) return false;
  format = chooseFormat(source, std::move(format));
  {
    std::lock_guard lock(mutex_);
    if (!usable(format) || fromBus >= source->numberOfOutputs() ||
        !canConnectLocked(*source, *target, toBus)) {
      return false;
    }
    std::erase_if(connections_, [&](const Connection& c) {
      return (c.source == source && c.sourceBus == fromBus) ||
             (c.target == target && c.targetBus == toBus);
    });
    connections_.push_back({source, fromBus, target, toBus, format});
  }
  auto& busses = target->auAudioUnit()->inputBusses();
  if (toBus >= busses.count() && busses.isCountChangeable()) busses.setBusCount(toBus + 1);
  return true;
}

bool AVAudioEngine::connect(const std::shared_ptr<AVAudioNode>& source,
                            const std::vector<AVAudioConnectionPoint>& points,
                            AVAudioNodeBus fromBus, std::shared_ptr<const AVAudioFormat> format) {
  if (!source) return false;
  format = chooseFormat(source, std::move(format));
  {
    std::lock_guard lock(mutex_);
    if (!usable(format) || fromBus >= source->numberOfOutputs()) return false;
    // Checked against the graph without the source bus's present outputs,
    // which this call replaces.
    auto kept = connections_;
    std::erase_if(connections_, [&](const Connection& c) {
      return c.source == source && c.sourceBus == fromBus;
    });
    for (const auto& point : points) {
      if (!point.node || !canConnectLocked(*source, *point.node, point.bus)) {
        connections_ = std::move(kept);
        return false;
      }
    }
    for (const auto& point : points) {
      std::erase_if(connections_, [&](const Connection& c) {
        return c.target == point.node && c.targetBus == point.bus;
      });
      connections_.push_back({source, fromBus, point.node, point.bus, format});
    }
  }
  for (const auto& point : points) {
    auto& busses = point.node->auAudioUnit()->inputBusses();
    if (point.bus >= busses.count() && busses.isCountChangeable())
      busses.setBusCount(point.bus + 1);
  }
  return true;
}

void AVAudioEngine::disconnectNodeInput(const AVAudioNode& node) {
  std::lock_guard lock(mutex_);
  std::erase_if(connections_, [&](const Connection& c) { return c.target.get() == &node; });
}

void AVAudioEngine::disconnectNodeInput(const AVAudioNode& node, AVAudioNodeBus bus) {
  std::lock_guard lock(mutex_);
  std::erase_if(connections_,
                [&](const Connection& c) { return c.target.get() == &node && c.targetBus == bus; });
}

void AVAudioEngine::disconnectNodeOutput(const AVAudioNode& node) {
  std::lock_guard lock(mutex_);
  std::erase_if(connections_, [&](const Connection& c) { return c.source.get() == &node; });
}

void AVAudioEngine::disconnectNodeOutput(const AVAudioNode& node, AVAudioNodeBus bus) {
  std::lock_guard lock(mutex_);
  std::erase_if(connections_,
                [&](const Connection& c) { return c.source.get() == &node && c.sourceBus == bus; });
}

std::optional<AVAudioConnectionPoint> AVAudioEngine::inputConnectionPoint(
    const AVAudioNode& node, AVAudioNodeBus bus) const {
  std::lock_guard lock(mutex_);
  for (const auto& c : connections_) {
    if (c.target.get() == &node && c.targetBus == bus) {
      return AVAudioConnectionPoint{c.source, c.sourceBus};
    }
  }
  return std::nullopt;
}

std::vector<AVAudioConnectionPoint> AVAudioEngine::outputConnectionPoints(
    const AVAudioNode& node, AVAudioNodeBus bus) const {
  std::lock_guard lock(mutex_);
  std::vector<AVAudioConnectionPoint> points;
  for (const auto& c : connections_) {
    if (c.source.get() == &node && c.sourceBus == bus) points.push_back({c.target, c.targetBus});
  }
  return points;
}

std::vector<AVAudioEngine::Connection> AVAudioEngine::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::shared_ptr<const AVAudioFormat> AVAudioEngine::formatOfOutput(const AVAudioNode* node,
                                                                   AVAudioNodeBus bus) const {
  std::lock_guard lock(mutex_);
  for (const auto& c : connections_) {
    if (c.source.get() == node && c.sourceBus == bus) return c.format;
  }
  return nullptr;
}

std::shared_ptr<const AVAudioFormat> AVAudioEngine::formatOfInput(const AVAudioNode* node,
                                                                  AVAudioNodeBus bus) const {
  std::lock_guard lock(mutex_);
  for (const auto& c : connections_) {
    if (c.target.get() == node && c.targetBus == bus) return c.format;
  }
  return nullptr;
}

std::optional<AudioError> AVAudioEngine::start() {
  {
    std::lock_guard lock(mutex_);
    if (startFailure_) {
      const OSStatus status = *startFailure_;
      startFailure_.reset();
      return AudioError::fromStatus(status);
    }
  }
  startCount_.fetch_add(1);
  if (running_.exchange(true)) return std::nullopt;
  if (!manual_.load()) startRenderThread();
  return std::nullopt;
}

void AVAudioEngine::stop() {
  running_.store(false);
  stopRenderThread();
}

void AVAudioEngine::pause() {
  stop();
}

void AVAudioEngine::reset() {
  for (const auto& node : attachedNodes()) {
    node->auAudioUnit()->reset();
    node->inputLead_.store(0);
  }
  sampleTime_.store(0);
}

std::optional<AudioError> AVAudioEngine::enableManualRenderingMode(
    AVAudioEngineManualRenderingMode mode, std::shared_ptr<const AVAudioFormat> format,
    uint32_t maximumFrameCount) {
  if (running_.load())
    return AudioError::fromStatus(kAVAudioEngineManualRenderingError_Initialized);
  if (!usable(format) || maximumFrameCount == 0) return AudioError::fromStatus(kAudio_ParamError);
  std::lock_guard lock(mutex_);
  manualMode_ = mode;
  manualFormat_ = std::move(format);
  manualMaximumFrames_ = maximumFrameCount;
  manual_.store(true);
  return std::nullopt;
}

void AVAudioEngine::disableManualRenderingMode() {
  stop();
  manual_.store(false);
}

AVAudioEngineManualRenderingMode AVAudioEngine::manualRenderingMode() const {
  std::lock_guard lock(mutex_);
  return manualMode_;
}

std::shared_ptr<const AVAudioFormat> AVAudioEngine::manualRenderingFormat() const {
  {
    std::lock_guard lock(mutex_);
    if (manual_.load() && manualFormat_) return manualFormat_;
  }
  return outputNode_->outputFormat(0);
}

uint32_t AVAudioEngine::manualRenderingMaximumFrameCount() const {
  std::lock_guard lock(mutex_);
  return manual_.load() ? manualMaximumFrames_ : 0;
}

void AVAudioEngine::setStartFailure(std::optional<OSStatus> status) {
  std::lock_guard lock(mutex_);
  startFailure_ = status;
}

void AVAudioEngine::queueRenderStatuses(std::vector<AVAudioEngineManualRenderingStatus> statuses) {
  std::lock_guard lock(mutex_);
  queuedStatuses_.insert(queuedStatuses_.end(), statuses.begin(), statuses.end());
}

AVAudioEngineManualRenderingStatus AVAudioEngine::renderOffline(uint32_t frames,
                                                                AVAudioPCMBuffer& buffer,
                                                                std::optional<AudioError>& error) {
  using Status = AVAudioEngineManualRenderingStatus;
  error.reset();
  uint32_t maximum = 0;
  uint32_t passChannels = 0;
  {
    std::lock_guard lock(mutex_);
    if (!queuedStatuses_.empty()) {
      const Status status = queuedStatuses_.front();
      queuedStatuses_.pop_front();
      if (status == Status::error) error = AudioError::fromStatus(kAudio_ParamError);
      return status;
    }
    maximum = manualMaximumFrames_;
    passChannels = manualFormat_ ? manualFormat_->channelCount() : 0;
  }
  auto fail = [&](OSStatus status) {
    error = AudioError::fromStatus(status);
    return Status::error;
  };
  if (!manual_.load()) return fail(kAVAudioEngineManualRenderingError_InvalidMode);
  if (!running_.load()) return fail(kAVAudioEngineManualRenderingError_NotRunning);
  if (frames > maximum || frames > buffer.frameCapacity() || buffer.floatChannelData() == nullptr) {
    return fail(kAudio_ParamError);
  }
  if (rendering_.exchange(true)) return Status::cannotDoInCurrentContext;
  const AudioChannels pass = renderPass(frames, passChannels);
  rendering_.store(false);
  const uint32_t channels = buffer.format()->channelCount();
  const AudioChannels fitted = fitChannels(pass, channels, frames);
  for (uint32_t c = 0; c < channels; ++c) {
    for (uint32_t i = 0; i < frames; ++i) {
      if (buffer.format()->isInterleaved()) {
        buffer.floatChannelData()[0][i * channels + c] = fitted[c][i];
      } else {
        buffer.floatChannelData()[c][i] = fitted[c][i];
      }
    }
  }
  buffer.setFrameLength(frames);
  sampleTime_.fetch_add(frames);
  return Status::success;
}

struct AVAudioEngine::Pass {
  std::vector<Connection> graph;
  // Each node renders once per pass; a deque's entries stay where they are as
  // it grows, so inputs can point at them.
  std::deque<std::pair<const AVAudioNode*, AudioChannels>> rendered;
  std::vector<const AVAudioNode*> path;
};

AudioChannels AVAudioEngine::renderPass(uint32_t frames, uint32_t channels) {
  Pass pass;
  pass.graph = connections();
  const int64_t time = sampleTime_.load();
  const AudioChannels* out = pull(pass, outputNode_.get(), channels, frames, time);
  // A tapped input runs with the engine even when nothing is connected to it.
  const bool inputRendered =
      std::any_of(pass.rendered.begin(), pass.rendered.end(),
                  [&](const auto& entry) { return entry.first == inputNode_.get(); });
  if (inputNode_->hasTapOnBus(0) && !inputRendered) {
    const auto format = inputNode_->outputFormat(0);
    pull(pass, inputNode_.get(), usable(format) ? format->channelCount() : 2, frames, time);
  }
  return out ? *out : silentChannels(channels, frames);
}

const AudioChannels* AVAudioEngine::pull(Pass& pass, AVAudioNode* node, uint32_t channels,
                                         uint32_t frames, int64_t time) {
  for (const auto& [done, samples] : pass.rendered) {
    if (done == node) return &samples;
  }
  // The graph refuses cycles; this guards a pass against one all the same.
  if (std::find(pass.path.begin(), pass.path.end(), node) != pass.path.end()) return nullptr;
  pass.path.push_back(node);
  // A node that changes the pace (varispeed, time-pitch) asks its inputs for
  // what it needs, on their own timeline.
  const uint32_t inputFrames = node->inputFramesFor(frames);
  const int64_t inputTime = time + node->inputLead_.load(std::memory_order_relaxed);
  std::vector<const AudioChannels*> inputs;
  for (const auto& c : pass.graph) {
    if (c.target.get() != node) continue;
    if (inputs.size() <= c.targetBus) inputs.resize(c.targetBus + 1, nullptr);
    inputs[c.targetBus] =
        pull(pass, c.source.get(), c.format ? c.format->channelCount() : 2, inputFrames, inputTime);
  }
  AudioChannels out = silentChannels(channels, frames);
  node->render(inputs, out, frames, time);
  if (inputFrames != frames) {
    node->inputLead_.fetch_add(static_cast<int64_t>(inputFrames) - frames,
                               std::memory_order_relaxed);
  }
  pass.path.pop_back();
  pass.rendered.emplace_back(node, std::move(out));
  return &pass.rendered.back().second;
}

void AVAudioEngine::startRenderThread() {
  std::lock_guard lock(threadMutex_);
  if (renderThread_.joinable()) return;
  renderThreadStop_.store(false);
  renderThread_ = std::thread([this] {
    while (!renderThreadStop_.load()) {
      auto format = outputNode_->outputFormat(0);
      const double rate = usable(format) ? format->sampleRate() : 44100.0;
      const uint32_t channels = usable(format) ? format->channelCount() : 2;
      if (!rendering_.exchange(true)) {
        renderPass(realtimeSliceFrames, channels);
        rendering_.store(false);
        sampleTime_.fetch_add(realtimeSliceFrames);
      }
      std::this_thread::sleep_for(std::chrono::duration<double>(realtimeSliceFrames / rate));
    }
  });
}

void AVAudioEngine::stopRenderThread() {
  std::lock_guard lock(threadMutex_);
  renderThreadStop_.store(true);
  if (renderThread_.joinable()) {
    if (renderThread_.get_id() == std::this_thread::get_id()) {
      renderThread_.detach();  // stopped from its own pass: it ends after this slice
    } else {
      renderThread_.join();
    }
  }
}

}  // namespace platform::audio
