/*
 * Routes reads, writes, ramps and gestures for one parameter definition to the platform parameter
 * it is bound to. Binding comes first: it stores the node and looks up the parameter by the
 * definition's address, and until then reads fall back to the definition while writes have no
 * effect. Accessors copy a field under the mutex and release it, and the other methods go through
 * those accessors and call the platform with the lock free. The mutex is not recursive, so calling
 * an accessor while holding it would deadlock.
 */
#include "VoradEri/Nodes/NodeParameter.h"

#include <cmath>
#include <limits>
#include <utility>

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/Internals/Settings/Settings.h"
#include "VoradEri/Nodes/Node.h"
#include "VoradEri/Nodes/ParameterBase.h"
#include "platform/audio/engine/AVAudioUnit.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Fatal.h"

namespace VoradEri {

using platform::audio::AUParameter;
using platform::audio::AUParameterAutomationEventType;
using platform::audio::AVAudioNode;

namespace {

// The upper bound is applied last, so it wins if the bounds are reversed: value 5 with min 10 and
// max 0 gives 0. Infinities land on a bound, but a NaN fails both comparisons and comes out
// unchanged, which is why callers reject it first.
AUValue clamp(AUValue value, AUValue min, AUValue max) {
  const AUValue low = value <= min ? min : value;
  return max < low ? max : low;
}

}  // namespace

NodeParameter::NodeParameter(NodeParameterDef def) : def_(std::move(def)) {}

std::shared_ptr<AVAudioNode> NodeParameter::avAudioNode() const {
  std::lock_guard lock(mutex_);
  return avAudioNode_;
}

void NodeParameter::setAvAudioNode(std::shared_ptr<AVAudioNode> node) {
  std::lock_guard lock(mutex_);
  avAudioNode_ = std::move(node);
}

std::shared_ptr<AUParameter> NodeParameter::parameter() const {
  std::lock_guard lock(mutex_);
  return parameter_;
}

void NodeParameter::setParameter(std::shared_ptr<AUParameter> parameter) {
  std::lock_guard lock(mutex_);
  parameter_ = std::move(parameter);
}

NodeParameterDef NodeParameter::def() const {
  std::lock_guard lock(mutex_);
  return def_;
}

void NodeParameter::setDef(NodeParameterDef def) {
  std::lock_guard lock(mutex_);
  def_ = std::move(def);
}

// Takes one copy of the binding and uses it for both the test and the read, so a rebind on another
// thread cannot make the pointer null in between.
AUValue NodeParameter::value() const {
  auto bound = parameter();
  return bound ? bound->value() : def().defaultValue;
}

void NodeParameter::setValue(AUValue value) {
  auto bound = parameter();
  if (!bound) {
    Log(OSLog::general(), OSLogType::error, "value",
        "🛑 Error: parameter is not bound:", def().identifier);
    return;
  }
  // Has to precede the clamp, which would let a NaN through to the unit.
  if (std::isnan(value)) {
    Log(OSLog::general(), OSLogType::error, "value", "🛑 Error: not a number refused for",
        def().identifier);
    return;
  }
  const auto address = def().address;
  // The cast yields null for a node that is not an audio unit, or for no node at all; then only
  // the parameter object below is written.
  if (auto unit = std::dynamic_pointer_cast<platform::audio::AVAudioUnit>(avAudioNode())) {
    // An address beyond 32 bits would name another parameter of the unit.
    if (address <= std::numeric_limits<uint32_t>::max()) {
      platform::audio::AudioUnitSetParameter(*unit->audioUnit(), static_cast<uint32_t>(address),
                                             platform::audio::kAudioUnitScope_Global, 0,
                                             clamp(value, bound->minValue(), bound->maxValue()), 0);
    }
  }
  bound->setValue(clamp(value, bound->minValue(), bound->maxValue()));
}

AUValue NodeParameter::minValue() const {
  auto bound = parameter();
  return bound ? bound->minValue() : def().range.lowerBound;
}

AUValue NodeParameter::maxValue() const {
  auto bound = parameter();
  return bound ? bound->maxValue() : def().range.upperBound;
}

std::optional<int> NodeParameter::renderObserverToken() const {
  std::lock_guard lock(mutex_);
  return renderObserverToken_;
}

void NodeParameter::setRenderObserverToken(std::optional<int> token) {
  std::lock_guard lock(mutex_);
  renderObserverToken_ = token;
}

void NodeParameter::ramp(AUValue target, float duration, float delay) {
  // In single precision, as the delay was given: 4096 frames' worth of delay
  // is 4096 frames, where a double product truncates to 4095.
  const auto rate = static_cast<float>(Settings::sampleRate());
  // At a rate of 44100, a delay of 0.05 s gives 2205 frames and a duration of 0.5 s gives 22050.
  const float delayFrames = rate * delay;
  const float rampFrames = rate * duration;
  auto bound = parameter();
  // The negated comparisons also catch NaN, since NaN >= 0 is false; a plain "< 0" test would let
  // it pass.
  if (!bound || std::isnan(target) || !(delayFrames >= 0) || !(rampFrames >= 0)) {
    Log(OSLog::general(), OSLogType::error, "ramp(to:duration:delay:)",
        "🛑 Error: ramp needs a bound parameter, a target and a delay and duration of 0 or more");
    return;
  }
  // Capped before the cast, because converting a float beyond the range of uint32_t is undefined.
  // 4097 serves as the "too long" mark: 4410 frames become 4097, then 4096 with a warning, while
  // 4096.5 truncates to 4096 without one.
  uint32_t delaySamples = delayFrames >= 4097 ? 4097 : static_cast<uint32_t>(delayFrames);
  if (delaySamples >= 4097) {
    Log(OSLog::general(), OSLogType::info, "ramp(to:duration:delay:)",
        "Warning: delay longer than 4096, setting to to 4096");
    delaySamples = 4096;
  }
  if ((bound->flags() & platform::audio::kAudioUnitParameterFlag_CanRamp) == 0) {
    Log(OSLog::general(), OSLogType::error, "ramp(to:duration:delay:)",
        "Error: can't ramp parameter " + bound->displayName());
    return;
  }
  auto node = avAudioNode();
  // A parameter bound without a node has no unit to schedule on, so the ramp ends here without a
  // log.
  if (!node) return;
  auto schedule = node->auAudioUnit()->scheduleParameterBlock();
  const double maximum = std::numeric_limits<uint32_t>::max();
  // Compared in double because a float cannot hold 4294967295: it would round up to 4294967296,
  // which no longer fits the cast.
  const auto length = static_cast<uint32_t>(std::min<double>(rampFrames, maximum));
  schedule(platform::audio::AUEventSampleTimeImmediate + delaySamples, length, bound->address(),
           clamp(target, bound->minValue(), bound->maxValue()));
}

std::optional<platform::audio::AUParameterObserverToken> NodeParameter::parameterObserverToken()
    const {
  std::lock_guard lock(mutex_);
  return parameterObserverToken_;
}

// Registers the new observer before removing the old one, so there is no gap in which events go
// unheard. When unbound, the observer is dropped and nothing is stored.
void NodeParameter::addAutomationObserver(
    std::function<void(const platform::audio::AUParameterAutomationEvent&)> observer) {
  auto bound = parameter();
  if (!bound) return;
  // Held by shared pointer so that blocks already queued keep the function alive after the
  // observer has been removed; such blocks still run.
  auto callback = std::make_shared<decltype(observer)>(std::move(observer));
  const auto token = bound->tokenByAddingParameterAutomationObserver(
      [callback](const std::vector<platform::audio::AUParameterAutomationEvent>& events) {
        for (const auto& event : events) {
          // The event is captured by copy, since the block runs later, when the vector passed by
          // reference may be gone.
          platform::dispatch::mainQueue()->async([callback, event] { (*callback)(event); });
        }
      });
  std::optional<platform::audio::AUParameterObserverToken> replaced;
  {
    // The lock covers only the token swap, not the platform calls on either side of it.
    std::lock_guard lock(mutex_);
    replaced = std::exchange(parameterObserverToken_, token);
  }
  // The observer it replaces stops hearing the parameter.
  if (replaced) bound->removeParameterObserver(*replaced);
}

void NodeParameter::removeAutomationObserver() {
  auto token = parameterObserverToken();
  auto bound = parameter();
  if (token && bound) bound->removeParameterObserver(*token);
}

void NodeParameter::bind(std::shared_ptr<AVAudioNode> node) {
  setAvAudioNode(node);
  auto tree = node ? node->auAudioUnit()->parameterTree() : nullptr;
  // A null node ends here too, as it yields no tree.
  if (!tree) platform::fatalError("No parameter tree.");
  setParameter(tree->parameterWithAddress(def().address));
}

void NodeParameter::bind(std::shared_ptr<AVAudioNode> node,
                         std::shared_ptr<AUParameter> parameter) {
  setAvAudioNode(std::move(node));
  setParameter(std::move(parameter));
}

void NodeParameter::beginTouch(std::optional<AUValue> value) {
  touch(value, AUParameterAutomationEventType::touch);
}

void NodeParameter::endTouch(std::optional<AUValue> value) {
  touch(value, AUParameterAutomationEventType::release);
}

void NodeParameter::touch(std::optional<AUValue> value, AUParameterAutomationEventType type) {
  auto bound = parameter();
  if (!bound) return;
  // Passes no originator and a host time of 0. The gesture goes to the parameter object alone,
  // without the direct AudioUnitSetParameter call that setValue makes.
  bound->setValue(value.value_or(bound->value()), nullptr, 0, type);
}

// Nodes without wrappers skip the loop, so a unit lacking a parameter tree is fatal only for a
// node that lists parameters.
void bindParameters(const std::shared_ptr<AVAudioNode>& avAudioNode, Node& node) {
  for (auto* wrapper : node.parameterWrappers()) wrapper->nodeParameter()->bind(avAudioNode);
}

}  // namespace VoradEri
