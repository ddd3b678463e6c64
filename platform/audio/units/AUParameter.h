#pragma once
// Stand-in for AUParameterNode, AUParameter and AUParameterGroup: the
// parameters of an audio unit's parameter tree. A parameter has an address,
// identifier, display name, range, unit and flags; its value is kept in range
// (writes are clamped, a value that is not a number is refused) and is safe to
// read on a render thread while another thread writes it. Automation
// observers are called on the thread that sets the value, with no lock held.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::audio {

using AUValue = float;
using AUParameterAddress = uint64_t;
using AudioUnitParameterUnit = uint32_t;
using AUParameterObserverToken = uint64_t;

enum class AUParameterAutomationEventType : uint32_t { value = 0, touch = 1, release = 2 };

// One event an automation observer receives (32 bytes on the platform).
struct AUParameterAutomationEvent {
  uint64_t hostTime = 0;
  AUParameterAddress address = 0;
  AUValue value = 0;
  AUParameterAutomationEventType eventType = AUParameterAutomationEventType::value;
  bool operator==(const AUParameterAutomationEvent&) const = default;
};

using AUParameterAutomationObserver =
    std::function<void(const std::vector<AUParameterAutomationEvent>& events)>;

// A named entry of a parameter tree: a parameter or a group of them.
class AUParameterNode {
 public:
  AUParameterNode(std::string identifier, std::string displayName)
      : identifier_(std::move(identifier)), displayName_(std::move(displayName)) {}
  virtual ~AUParameterNode() = default;
  const std::string& identifier() const { return identifier_; }
  const std::string& displayName() const { return displayName_; }

 private:
  std::string identifier_;
  std::string displayName_;
};

class AUParameter : public AUParameterNode {
 public:
  // The value starts at `min` (0 when 0 lies in the range).
  AUParameter(std::string identifier, std::string name, AUParameterAddress address, AUValue min,
              AUValue max, AudioUnitParameterUnit unit, std::optional<std::string> unitName,
              uint32_t flags, std::vector<std::string> valueStrings,
              std::vector<uint64_t> dependentParameters);

  AUParameterAddress address() const { return address_; }
  AUValue minValue() const { return min_; }
  AUValue maxValue() const { return max_; }
  AudioUnitParameterUnit unit() const { return unit_; }
  const std::optional<std::string>& unitName() const { return unitName_; }
  uint32_t flags() const { return flags_; }
  const std::vector<std::string>& valueStrings() const { return valueStrings_; }

  AUValue value() const { return value_.load(std::memory_order_relaxed); }
  // Stores the value clamped to the range and tells every observer (event
  // type value). A value that is not a number changes nothing.
  void setValue(AUValue value);
  // setValue:originator:atHostTime:eventType: the same, with the host time
  // and event type the observers receive.
  void setValue(AUValue value, const void* originator, uint64_t hostTime,
                AUParameterAutomationEventType eventType);
  // Stores the value clamped without telling observers (the unit itself,
  // moving a ramp on its render thread).
  void setValueFromRender(AUValue value);

  AUParameterObserverToken tokenByAddingParameterAutomationObserver(
      AUParameterAutomationObserver observer);
  // Unknown tokens are ignored.
  void removeParameterObserver(AUParameterObserverToken token);
  size_t observerCount() const;

 private:
  AUValue clamped(AUValue value) const;

  AUParameterAddress address_;
  AUValue min_;
  AUValue max_;
  AudioUnitParameterUnit unit_;
  std::optional<std::string> unitName_;
  uint32_t flags_;
  std::vector<std::string> valueStrings_;
  std::vector<uint64_t> dependentParameters_;
  std::atomic<AUValue> value_{0};

  mutable std::mutex observersMutex_;
  AUParameterObserverToken nextToken_ = 1;
  std::map<AUParameterObserverToken, std::shared_ptr<AUParameterAutomationObserver>> observers_;
};

// A group of parameters under one identifier.
class AUParameterGroup : public AUParameterNode {
 public:
  AUParameterGroup(std::string identifier, std::string name,
                   std::vector<std::shared_ptr<AUParameterNode>> children)
      : AUParameterNode(std::move(identifier), std::move(name)), children_(std::move(children)) {}
  const std::vector<std::shared_ptr<AUParameterNode>>& children() const { return children_; }

 private:
  std::vector<std::shared_ptr<AUParameterNode>> children_;
};

}  // namespace platform::audio
