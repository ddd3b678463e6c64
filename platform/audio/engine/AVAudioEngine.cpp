#include "platform/audio/engine/AVAudioEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "platform/audio/engine/AVAudioMixerNode.h"
#include "platform/audio/format/Prefault.h"
#include "platform/audio/hardware/ALSADevices.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/log/Log.h"

namespace platform::audio {

namespace {

constexpr uint32_t realtimeSliceFrames = 512;

// Whether this thread is in a pass: it must not wait for passes to end.
thread_local bool inPass = false;

bool usable(const std::shared_ptr<const AVAudioFormat>& format) {
  return format && format->sampleRate() > 0 && std::isfinite(format->sampleRate()) &&
         format->channelCount() > 0;
}

const platform::log::Logger& engineLog() {
  static const platform::log::Logger logger("com.apple.coreaudio", "avae");
  return logger;
}

}  // namespace

platform::foundation::NotificationCenter& audioEngineNotificationCenter() {
  static platform::foundation::NotificationCenter center;
  return center;
}

std::string AVAudioEngine::notificationObject() const {
  return fmt::format("{}", static_cast<const void*>(this));
}

AVAudioEngine::AVAudioEngine()
    : outputNode_(AVAudioOutputNode::make()), inputNode_(AVAudioInputNode::make()) {
  for (const std::shared_ptr<AVAudioNode>& node :
       {std::static_pointer_cast<AVAudioNode>(outputNode_),
        std::static_pointer_cast<AVAudioNode>(inputNode_)}) {
    node->engine_.store(this);
    attached_.push_back(node);
  }
  outputNode_->setDeviceChangeHandler(
      [this](AudioDeviceID device) { return outputDeviceChanging(device); });
  inputNode_->setDeviceChangeHandler(
      [this](AudioDeviceID device) { return inputDeviceChanging(device); });
  publishFreshPlan();
}

AVAudioEngine::~AVAudioEngine() {
  outputNode_->setDeviceChangeHandler(nullptr);
  inputNode_->setDeviceChangeHandler(nullptr);
  stopRenderThread();
  {
    std::unique_lock lock(failureMutex_);
    failureIdle_.wait(lock, [&] { return failuresPending_ == 0; });
  }
  {
    std::lock_guard lock(mutex_);
    for (const auto& node : attached_) {
      node->engine_.store(nullptr);
      node->auAudioUnit()->setRendering(false);
    }
  }
  std::lock_guard lock(planMutex_);
  plan_.store(nullptr);
  retiredPlans_.clear();
  currentPlan_.reset();
}

bool AVAudioEngine::attachNode(const std::shared_ptr<AVAudioNode>& node) {
  if (!node) return false;
  std::lock_guard lock(mutex_);
  AVAudioEngine* expected = nullptr;
  if (!node->engine_.compare_exchange_strong(expected, this)) return expected == this;
  attached_.push_back(node);
  node->auAudioUnit()->setRendering(running_.load());
  return true;
}

void AVAudioEngine::tellUnitsTheyRender() {
  // Under the graph's lock, so that a node attached meanwhile ends up with
  // the state the engine last took.
  std::lock_guard lock(mutex_);
  const bool running = running_.load();
  for (const auto& node : attached_) node->auAudioUnit()->setRendering(running);
}

void AVAudioEngine::detachNode(const std::shared_ptr<AVAudioNode>& node) {
  if (!node || node == outputNode_ || node == inputNode_) return;
  std::unique_lock lock(mutex_);
  if (node->engine() != this) return;
  std::erase_if(connections_,
                [&](const Connection& c) { return c.source == node || c.target == node; });
  std::erase(attached_, node);
  node->engine_.store(nullptr);
  node->auAudioUnit()->setRendering(false);
  lock.unlock();
  graphChanged();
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
  if (source.get() != inputNode_.get()) return format ? format : source->naturalFormat();
  const auto device = inputNode_->inputFormat(0);
  if (!format) return device;
  // The input's samples come at the device's rate: a connection at another
  // rate would play them at the wrong pitch, so it is refused.
  if (usable(device) && usable(format) && format->sampleRate() != device->sampleRate()) {
    engineLog().error(fmt::format(
        "The input node cannot be connected at {} Hz: its device runs at {} Hz",
        format->sampleRate(), device->sampleRate()));
    return nullptr;
  }
  return format;
}

bool AVAudioEngine::connect(const std::shared_ptr<AVAudioNode>& source,
                            const std::shared_ptr<AVAudioNode>& target,
                            std::shared_ptr<const AVAudioFormat> format) {
  if (!source || !target) return false;
  // A mixer's next free bus is found under the lock that connects it: two
  // threads connecting at once get a bus each.
  const bool nextFree = dynamic_cast<AVAudioMixerNode*>(target.get()) != nullptr;
  return connect(source, target, 0, 0, std::move(format), nextFree);
}

bool AVAudioEngine::connect(const std::shared_ptr<AVAudioNode>& source,
                            const std::shared_ptr<AVAudioNode>& target, AVAudioNodeBus fromBus,
                            AVAudioNodeBus toBus, std::shared_ptr<const AVAudioFormat> format) {
  return connect(source, target, fromBus, toBus, std::move(format), false);
}

bool AVAudioEngine::connect(const std::shared_ptr<AVAudioNode>& source,
                            const std::shared_ptr<AVAudioNode>& target, AVAudioNodeBus fromBus,
                            AVAudioNodeBus toBus, std::shared_ptr<const AVAudioFormat> format,
                            bool nextFreeBus) {
  if (!source || !target) return false;
  format = chooseFormat(source, std::move(format));
  {
    std::lock_guard lock(mutex_);
    if (nextFreeBus && isAttachedLocked(target.get())) {
      auto taken = [&](AVAudioNodeBus bus) {
        return std::any_of(connections_.begin(), connections_.end(), [&](const Connection& c) {
          return c.target == target && c.targetBus == bus;
        });
      };
      while (taken(toBus)) ++toBus;
    }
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
  graphChanged();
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
  graphChanged();
  return true;
}

void AVAudioEngine::disconnectNodeInput(const AVAudioNode& node) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(connections_, [&](const Connection& c) { return c.target.get() == &node; });
  }
  graphChanged();
}

void AVAudioEngine::disconnectNodeInput(const AVAudioNode& node, AVAudioNodeBus bus) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(connections_, [&](const Connection& c) {
      return c.target.get() == &node && c.targetBus == bus;
    });
  }
  graphChanged();
}

void AVAudioEngine::disconnectNodeOutput(const AVAudioNode& node) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(connections_, [&](const Connection& c) { return c.source.get() == &node; });
  }
  graphChanged();
}

void AVAudioEngine::disconnectNodeOutput(const AVAudioNode& node, AVAudioNodeBus bus) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(connections_, [&](const Connection& c) {
      return c.source.get() == &node && c.sourceBus == bus;
    });
  }
  graphChanged();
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
  if (!running_.load() && !manual_.load() && inputInUse())
    inputNode_->followDevice(inputNode_->currentDevice());
  if (running_.exchange(true)) return std::nullopt;
  // Sized now that it runs, as are the plans of later edits; the units set
  // up before the first period rather than in it.
  publishFreshPlan();
  prepareUnits();
  if (!manual_.load()) {
    if (auto error = startRenderThread()) {
      running_.store(false);
      return error;
    }
  }
  tellUnitsTheyRender();
  return std::nullopt;
}

void AVAudioEngine::prepare() {
  if (running_.load()) return;
  // A sized plan, as start would publish.
  const uint64_t generation = planGeneration_.fetch_add(1) + 1;
  auto plan = buildPlan(true);
  plan->generation = generation;
  publishPlan(std::move(plan));
  prepareUnits();
}

void AVAudioEngine::prepareUnits() {
  // Held as a pass holds it: no pass runs meanwhile, so the units' render
  // state is touched by one thread at a time.
  if (rendering_.exchange(true)) return;
  const uint32_t largest = largestSlice();
  {
    std::lock_guard lock(planMutex_);
    if (currentPlan_) {
      for (const RenderPlan::Step& step : currentPlan_->steps) {
        const double rate = usable(step.format) ? step.format->sampleRate() : currentPlan_->engineRate;
        if (step.node && rate > 0) step.node->prepareToRender(std::max(1u, step.channels), largest, rate);
      }
    }
  }
  rendering_.store(false);
}

uint32_t AVAudioEngine::largestSlice() const {
  std::lock_guard lock(mutex_);
  return std::max<uint32_t>(4096, manualMaximumFrames_);
}

void AVAudioEngine::stop() {
  running_.store(false);
  tellUnitsTheyRender();
  stopRenderThread();
  std::lock_guard lock(planMutex_);
  reclaimPlans(true);
}

void AVAudioEngine::pause() {
  stop();
}

void AVAudioEngine::reset() {
  for (const auto& node : attachedNodes()) {
    node->reset();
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
  {
    std::lock_guard lock(mutex_);
    manualMode_ = mode;
    manualFormat_ = std::move(format);
    manualMaximumFrames_ = maximumFrameCount;
    manual_.store(true);
  }
  graphChanged();
  return std::nullopt;
}

void AVAudioEngine::disableManualRenderingMode() {
  stop();
  manual_.store(false);
  graphChanged();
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
  const uint32_t channels = buffer.format()->channelCount();
  const AudioChannels& pass = renderPass(frames, passChannels);
  // The pass's own channels when they already fit the buffer (the usual
  // case): fitting would allocate and copy them once more every pass.
  const bool fits = pass.size() == channels &&
                    std::all_of(pass.begin(), pass.end(),
                                [&](const std::vector<float>& c) { return c.size() >= frames; });
  AudioChannels refitted;
  if (!fits) refitted = fitChannels(pass, channels, frames);
  const AudioChannels& fitted = fits ? pass : refitted;
  // The layout and the planes looked up once, not per sample.
  float* const* planes = buffer.floatChannelData();
  const bool interleaved = buffer.format()->isInterleaved();
  for (uint32_t c = 0; c < channels; ++c) {
    if (interleaved) {
      float* to = planes[0] + c;
      for (uint32_t i = 0; i < frames; ++i) to[static_cast<size_t>(i) * channels] = fitted[c][i];
    } else {
      std::copy_n(fitted[c].begin(), frames, planes[c]);
    }
  }
  // Held until the copy is made: the pass's channels are the next pass's.
  rendering_.store(false);
  buffer.setFrameLength(frames);
  sampleTime_.fetch_add(frames);
  return Status::success;
}

std::unique_ptr<RenderPlan> AVAudioEngine::buildPlan(bool sized) const {
  auto plan = std::make_unique<RenderPlan>();
  const std::vector<Connection> graph = connections();
  {
    std::lock_guard lock(mutex_);
    const bool manual = manual_.load();
    plan->offline = manual && manualMode_ == AVAudioEngineManualRenderingMode::offline;
    const auto rateFormat = manual && manualFormat_ ? manualFormat_ : nullptr;
    if (usable(rateFormat)) plan->engineRate = rateFormat->sampleRate();
  }
  if (plan->engineRate == 0) {
    if (const auto format = outputNode_->outputFormat(0); usable(format))
      plan->engineRate = format->sampleRate();
  }
  std::vector<const AVAudioNode*> path;
  std::vector<bool> done;
  // The walk a pass makes, laid out once: first reach, inputs, render order.
  auto visit = [&](auto& self, const std::shared_ptr<AVAudioNode>& node, uint32_t channels,
                   int parent) -> int {
    for (size_t i = 0; i < plan->steps.size(); ++i)
      if (plan->steps[i].node == node) return done[i] ? static_cast<int>(i) : -1;
    // The graph refuses cycles; this guards a pass against one all the same.
    if (std::find(path.begin(), path.end(), node.get()) != path.end()) return -1;
    const int index = static_cast<int>(plan->steps.size());
    plan->steps.emplace_back();
    done.push_back(false);
    plan->steps[index].node = node;
    plan->steps[index].format = node->outputFormat(0);
    plan->steps[index].channels = channels;
    plan->steps[index].parent = parent;
    path.push_back(node.get());
    for (const auto& c : graph) {
      if (c.target != node) continue;
      const int input = self(self, c.source, c.format ? c.format->channelCount() : 2, index);
      auto& inputs = plan->steps[index].inputs;
      if (inputs.size() <= c.targetBus) inputs.resize(c.targetBus + 1, -1);
      inputs[c.targetBus] = input;
    }
    path.pop_back();
    done[index] = true;
    plan->renderOrder.push_back(index);
    return index;
  };
  const auto outputFormat = outputNode_->outputFormat(0);
  visit(visit, outputNode_, usable(outputFormat) ? outputFormat->channelCount() : 2, -1);
  const auto reached = std::find_if(plan->steps.begin(), plan->steps.end(),
                                    [&](const auto& step) { return step.node == inputNode_; });
  if (reached == plan->steps.end()) {
    const auto format = inputNode_->outputFormat(0);
    plan->tappedInput = visit(visit, inputNode_, usable(format) ? format->channelCount() : 2, -1);
    plan->inputStep = plan->tappedInput;
  } else {
    plan->inputStep = static_cast<int>(reached - plan->steps.begin());
  }
  // Room for the largest slice a pass is likely to ask for, so that steady
  // passes never grow a buffer.
  const uint32_t largest = largestSlice();
  const uint32_t reserve = sized ? largest : 0;
  // An input at its device's rate feeding nodes at the engine's: converted
  // on the connection.
  if (plan->tappedInput < 0 && plan->inputStep >= 0 && plan->engineRate > 0) {
    const auto& input = plan->steps[plan->inputStep];
    const double rate = usable(input.format) ? input.format->sampleRate() : 0;
    if (rate > 0 && rate != plan->engineRate) {
      const uint32_t channels = std::max(1u, input.channels);
      std::lock_guard lock(mutex_);
      if (!inputBridge_ || !inputBridge_->bridges(rate, plan->engineRate, channels))
        inputBridge_ = RateBridge::make(rate, plan->engineRate, channels, largest);
      plan->inputBridge = inputBridge_;
      plan->bridgedInput.assign(channels, {});
      for (auto& channel : plan->bridgedInput) channel.reserve(reserve);
    }
  }
  for (auto& step : plan->steps) {
    step.inputSamples.assign(step.inputs.size(), nullptr);
    step.output.assign(std::max(1u, step.channels), {});
    for (auto& channel : step.output) channel.reserve(reserve);
  }
  return plan;
}

void AVAudioEngine::publishFreshPlan() {
  const uint64_t generation = planGeneration_.fetch_add(1) + 1;
  // Read after the stamp: a build stamped after `start` raised the flag
  // sizes its plan, and one stamped before is older than start's own.
  auto plan = buildPlan(running_.load());
  plan->generation = generation;
  publishPlan(std::move(plan));
}

void AVAudioEngine::publishPlan(std::unique_ptr<RenderPlan> plan) {
  std::lock_guard lock(planMutex_);
  if (currentPlan_ && plan->generation < currentPlan_->generation) return;
  plan_.store(plan.get());
  if (currentPlan_) retiredPlans_.push_back(std::move(currentPlan_));
  currentPlan_ = std::move(plan);
  // A retired plan going unfreed while passes run back to back is bounded.
  reclaimPlans(retiredPlans_.size() > 4);
}

void AVAudioEngine::reclaimPlans(bool wait) {
  if (retiredPlans_.empty()) return;
  // A pass reads `plan_` after raising `rendering_`: once it is seen down
  // after the swap, no pass holds a retired plan. The wait is bounded: a
  // caller the pass itself waits for (a tap's block, say) must not hang.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (rendering_.load()) {
    if (!wait || inPass || std::chrono::steady_clock::now() > giveUp) return;
    std::this_thread::yield();
  }
  retiredPlans_.clear();
}

void AVAudioEngine::graphChanged() {
  // Edits from two threads may build their plans in either order: each
  // build is stamped when it starts, after its edit, and a plan older than
  // the one published is dropped, so the last plan standing saw every edit.
  publishFreshPlan();
  // A running engine on an ALSA input captures an input put to use now, in
  // the device's format.
  if (!running_.load() || manual_.load() || !inputInUse()) return;
  {
    std::lock_guard lock(threadMutex_);
    if (!running_.load() || deviceIO_.isCapturing()) return;
  }
  // Outside the lock: a format that changes comes back here.
  inputNode_->followDevice(inputNode_->currentDevice());
  std::lock_guard lock(threadMutex_);
  if (running_.load() && !deviceIO_.isCapturing()) startInputLocked();
}

const AudioChannels& AVAudioEngine::renderPass(uint32_t frames, uint32_t channels) {
  RenderPlan& plan = *plan_.load();
  inPass = true;
  const int64_t time = sampleTime_.load();
  // Frames and times flow down from the step that first pulls each node: a
  // node changing the pace asks its inputs for what it needs, on their own
  // timeline.
  for (size_t index = 0; index < plan.steps.size(); ++index) {
    RenderPlan::Step& step = plan.steps[index];
    const bool ownRate = static_cast<int>(index) == plan.inputStep &&
                         (static_cast<int>(index) == plan.tappedInput || plan.inputBridge);
    const double rate = ownRate && step.format ? step.format->sampleRate() : 0;
    if (rate > 0 && plan.engineRate > 0 && rate != plan.engineRate) {
      // The input runs at its device's rate: a 48 kHz input under a 44.1 kHz
      // engine gives 48000 frames a second, on a timeline of its own, for
      // its tap and for the conversion on its connection.
      const uint32_t engineFrames = step.parent < 0 ? frames : plan.steps[step.parent].inputFrames;
      const double wanted = engineFrames * rate / plan.engineRate + inputCarry_;
      step.frames = static_cast<uint32_t>(wanted);
      inputCarry_ = wanted - step.frames;
      step.time = inputTime_;
      inputTime_ += step.frames;
      plan.bridgedFrames = engineFrames;
    } else if (step.parent < 0) {
      step.frames = frames;
      step.time = time;
    } else {
      step.frames = plan.steps[step.parent].inputFrames;
      step.time = plan.steps[step.parent].inputTime;
    }
    step.inputFrames = step.node->inputFramesFor(step.frames);
    step.inputTime = step.time + step.node->inputLead_.load(std::memory_order_relaxed);
  }
  const bool inputTapped =
      plan.tappedInput >= 0 && plan.steps[plan.tappedInput].node->tapCount_.load() > 0;
  for (const int index : plan.renderOrder) {
    if (index == plan.tappedInput && !inputTapped) continue;
    RenderPlan::Step& step = plan.steps[index];
    for (size_t bus = 0; bus < step.inputs.size(); ++bus) {
      const int from = step.inputs[bus];
      step.inputSamples[bus] = from < 0 ? nullptr
                               : from == plan.inputStep && plan.inputBridge
                                   ? &plan.bridgedInput
                                   : &plan.steps[from].output;
    }
    const uint32_t stepChannels = index == 0 ? channels : step.channels;
    if (step.output.size() != stepChannels) step.output.resize(stepChannels);
    AVAudioNode& node = *step.node;
    // A slice longer than any before (a node changing the pace may ask for
    // several times the pass's frames) gets its pages in one call.
    for (auto& channel : step.output) reservePrefaulted(channel, step.frames);
    if (node.writesWholeSlice()) {
      for (auto& channel : step.output) channel.resize(step.frames);
    } else {
      for (auto& channel : step.output) channel.assign(step.frames, 0.0f);
    }
    node.pass_ = {&step.format, plan.engineRate, plan.offline};
    node.render(step.inputSamples, step.output, step.frames, step.time);
    node.pass_ = {};
    if (index == plan.inputStep && plan.inputBridge) {
      for (auto& channel : plan.bridgedInput) channel.assign(plan.bridgedFrames, 0.0f);
      plan.inputBridge->convert(step.output, step.frames, plan.bridgedInput, plan.bridgedFrames);
    }
    if (step.inputFrames != step.frames) {
      node.inputLead_.fetch_add(static_cast<int64_t>(step.inputFrames) - step.frames,
                                std::memory_order_relaxed);
    }
  }
  inPass = false;
  return plan.steps[0].output;
}

std::optional<AudioError> AVAudioEngine::startRenderThread() {
  std::optional<AudioError> error;
  {
    std::lock_guard lock(threadMutex_);
    error = startRenderThreadLocked(outputNode_->currentDevice());
  }
  endReleasedStreams();
  return error;
}

std::optional<AudioError> AVAudioEngine::startRenderThreadLocked(AudioDeviceID device) {
  if (renderThread_.joinable() || deviceIO_.isRunning()) return std::nullopt;
  inputNode_->setLive(AVAudioEngineDeviceIO::drives(inputNode_->currentDevice()));
  if (auto error = startInputLocked()) return error;
  if (AVAudioEngineDeviceIO::drives(device)) {
    auto error = deviceIO_.start(
        device, *outputNode_,
        [this](float* out, uint32_t frames, uint32_t channels) {
          renderDevicePeriod(out, frames, channels);
        },
        failureHandler(device));
    if (error) deviceIO_.stopInput();
    return error;
  }
  renderThreadStop_.store(false);
  renderThread_ = std::thread([this] { paceSimulatedDevice(); });
  return std::nullopt;
}

void AVAudioEngine::paceSimulatedDevice() {
  // Each slice is due at an absolute time on the monotonic clock, so the
  // time a pass takes and a late wake-up are made up by the next slices,
  // as a device's clock would have it. Behind by more than a device's
  // buffer, the slices beyond it are given up (counted and logged), as a
  // device underruns, rather than rendered in a burst that never ends.
  using Clock = std::chrono::steady_clock;
  constexpr auto mostBehind = std::chrono::milliseconds(250);
  constexpr auto logEvery = std::chrono::seconds(1);
  Clock::time_point due = Clock::now();
  Clock::time_point lastLogged = due - logEvery;
  uint64_t unlogged = 0;
  const auto logGivenUp = [&unlogged] {
    engineLog().error(
        fmt::format("The simulated output device fell behind: {} slices ({} frames) were given up",
                    unlogged, unlogged * realtimeSliceFrames));
    unlogged = 0;
  };
  while (!renderThreadStop_.load()) {
    auto format = outputNode_->outputFormat(0);
    const double rate = usable(format) ? format->sampleRate() : 44100.0;
    const uint32_t channels = usable(format) ? format->channelCount() : 2;
    if (!rendering_.exchange(true)) {
      renderPass(realtimeSliceFrames, channels);
      rendering_.store(false);
      sampleTime_.fetch_add(realtimeSliceFrames);
    }
    const auto slice = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(realtimeSliceFrames / rate));
    due += slice;
    const Clock::time_point now = Clock::now();
    if (now - due > mostBehind) {
      const auto skipped = static_cast<uint64_t>((now - due - mostBehind) / slice) + 1;
      due += skipped * slice;
      simulatedSlicesDropped_.fetch_add(skipped);
      unlogged += skipped;
    }
    if (unlogged > 0 && now - lastLogged >= logEvery) {
      logGivenUp();
      lastLogged = now;
    }
    std::this_thread::sleep_until(due);
  }
  if (unlogged > 0) logGivenUp();
}

void AVAudioEngine::renderDevicePeriod(float* out, uint32_t frames, uint32_t channels) {
  if (rendering_.exchange(true)) {  // an offline pass holds the graph
    std::fill(out, out + size_t{frames} * channels, 0.0f);
    return;
  }
  const AudioChannels& pass = renderPass(frames, channels);
  for (uint32_t c = 0; c < channels && c < pass.size(); ++c) {
    for (uint32_t i = 0; i < frames && i < pass[c].size(); ++i)
      out[size_t{i} * channels + c] = pass[c][i];
  }
  rendering_.store(false);
  sampleTime_.fetch_add(frames);
}

void AVAudioEngine::stopRenderThread() {
  {
    std::lock_guard lock(threadMutex_);
    stopRenderThreadLocked();
  }
  endReleasedStreams();
  // A stop returns once the devices another call let go of (a failure
  // being handled) have ended too; one from a pass may be on the thread of
  // such a device.
  if (inPass) return;
  std::unique_lock lock(endingMutex_);
  endingIdle_.wait(lock, [&] { return streamsEnding_ == 0; });
}

void AVAudioEngine::endReleasedStreams() {
  std::vector<std::unique_ptr<ALSAStream>> ending;
  {
    std::lock_guard lock(threadMutex_);
    ending = deviceIO_.takeReleased();
    if (ending.empty()) return;
    std::lock_guard counting(endingMutex_);
    streamsEnding_ += static_cast<int>(ending.size());
  }
  const auto count = static_cast<int>(ending.size());
  ending.clear();  // each waits for its thread and its close, within their bounds
  std::lock_guard lock(endingMutex_);
  streamsEnding_ -= count;
  endingIdle_.notify_all();
}

OSStatus AVAudioEngine::outputDeviceChanging(AudioDeviceID device) {
  return changingDevice(&AVAudioEngine::outputDeviceChangingLocked, device);
}

OSStatus AVAudioEngine::changingDevice(OSStatus (AVAudioEngine::*locked)(AudioDeviceID),
                                       AudioDeviceID device) {
  OSStatus status = noErr;
  {
    std::lock_guard lock(threadMutex_);
    status = (this->*locked)(device);
  }
  endReleasedStreams();  // the device left, if any
  return status;
}

OSStatus AVAudioEngine::outputDeviceChangingLocked(AudioDeviceID device) {
  if (!running_.load() || manual_.load()) return noErr;
  if (!AVAudioEngineDeviceIO::drives(device)) {
    // A simulated device always opens.
    stopRenderThreadLocked();
    if (auto error = startRenderThreadLocked(device)) {
      running_.store(false);
      return error->code;
    }
    return noErr;
  }
  // The new PCM opens while the old device plays on: a device refused
  // leaves it untouched.
  auto error = deviceIO_.start(
      device, *outputNode_,
      [this](float* out, uint32_t frames, uint32_t channels) {
        renderDevicePeriod(out, frames, channels);
      },
      failureHandler(device),
      [this] {
        // The simulated device's thread, if it played: it ends here.
        renderThreadStop_.store(true);
        if (!renderThread_.joinable()) return;
        if (renderThread_.get_id() == std::this_thread::get_id()) {
          renderThread_.detach();
        } else {
          renderThread_.join();
        }
      });
  if (error) {
    if (!deviceIO_.isRunning() && !renderThread_.joinable()) {
      // The old device was closed for the new one (busy) and the new one
      // failed after all: back to the old one.
      if (auto again = startRenderThreadLocked(outputNode_->currentDevice())) {
        engineLog().error(fmt::format(
            "The engine could not go back to its output device after a refused change: {}",
            again->localizedDescription));
        stopRenderThreadLocked();
        running_.store(false);
      }
    }
    return error->code;
  }
  return noErr;
}

ALSAStream::FailureHandler AVAudioEngine::failureHandler(AudioDeviceID device) {
  return [this, name = ALSADevices::pcmName(device).value_or("?")](const std::string& reason) {
    deviceFailed(name, reason);
  };
}

void AVAudioEngine::deviceFailed(const std::string& device, const std::string& reason) {
  {
    std::lock_guard lock(failureMutex_);
    ++failuresPending_;
  }
  // The stop joins the device's thread, this one: another thread does it.
  std::thread([this, device, reason] {
    handleDeviceFailure(device, reason);
    std::lock_guard lock(failureMutex_);
    --failuresPending_;
    failureIdle_.notify_all();
  }).detach();
}

void AVAudioEngine::handleDeviceFailure(const std::string& device, const std::string& reason) {
  bool stopped = false;
  {
    std::lock_guard lock(threadMutex_);
    // The engine may have stopped or moved since; only a failed stream it
    // still runs stops it.
    if (deviceIO_.outputFailed() || deviceIO_.inputFailed()) {
      running_.store(false);
      stopRenderThreadLocked();
      stopped = true;
    }
  }
  // Said before the device is closed, which may take a while.
  if (!stopped) {
    engineLog().error(fmt::format(
        "The audio device \"{}\" failed: {}; the engine had already left it", device, reason));
    return;
  }
  engineLog().error(fmt::format("The audio device \"{}\" failed: {}; the engine stopped",
                                device, reason));
  audioEngineNotificationCenter().post(
      {AVAudioEngineConfigurationChangeNotification, {{"engine", notificationObject()}}});
  endReleasedStreams();
  std::lock_guard lock(planMutex_);
  reclaimPlans(true);
}

bool AVAudioEngine::inputInUse() const {
  return !outputConnectionPoints(*inputNode_, 0).empty() || inputNode_->hasTapOnBus(0);
}

OSStatus AVAudioEngine::inputDeviceChanging(AudioDeviceID device) {
  return changingDevice(&AVAudioEngine::inputDeviceChangingLocked, device);
}

OSStatus AVAudioEngine::inputDeviceChangingLocked(AudioDeviceID device) {
  if (!running_.load() || manual_.load()) return noErr;
  if (!AVAudioEngineDeviceIO::drives(device)) {
    deviceIO_.stopInput();
    inputNode_->setLive(false);
    return noErr;
  }
  // The new capture opens while the old one runs on: a device refused
  // leaves it untouched.
  const bool wasCapturing = deviceIO_.isCapturing();
  auto error = startInputLocked(device);
  if (!error) {
    inputNode_->setLive(true);
    return noErr;
  }
  // Closed for a busy device that then failed: back to the old one.
  if (wasCapturing && !deviceIO_.isCapturing()) startInputLocked(inputNode_->currentDevice());
  return error->code;
}

std::optional<AudioError> AVAudioEngine::startInputLocked(std::optional<AudioDeviceID> chosen) {
  // The input device is opened only for an input node in use: connected or
  // tapped.
  const AudioDeviceID device = chosen.value_or(inputNode_->currentDevice());
  if (!inputInUse() || !AVAudioEngineDeviceIO::drives(device)) return std::nullopt;
  // A device moved to opens in its own format, which the node takes once
  // the move is done.
  std::shared_ptr<const AVAudioFormat> format;
  if (chosen && *chosen != inputNode_->currentDevice()) format = inputNode_->deviceFormat(device);
  if (!format) format = inputNode_->inputFormat(0);
  uint32_t period = realtimeSliceFrames;
  if (auto unit = outputNode_->audioUnit()) {
    uint32_t size = sizeof period;
    AudioUnitGetProperty(*unit, kAudioDevicePropertyBufferFrameSize, kAudioUnitScope_Global, 0,
                         &period, &size);
  }
  return deviceIO_.startInput(device, *inputNode_, *format, period, failureHandler(device));
}

void AVAudioEngine::stopRenderThreadLocked() {
  deviceIO_.stop();
  deviceIO_.stopInput();
  inputNode_->setLive(false);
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
