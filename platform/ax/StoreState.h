#pragma once
// Internal to the accessibility stand-in: the state behind Store and the
// client calls. Not for use outside platform/ax.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ax/Observer.h"
#include "platform/ax/Store.h"

namespace platform::ax {

// Lets the store make observers and hand them notifications.
struct ObserverAccess {
  static ObserverRef make(uint64_t id, int32_t pid, ObserverCallback callback,
                          ObserverInfoCallback infoCallback);
  static void deliver(Observer& observer, const Element& element, const std::string& name,
                      const std::optional<Dictionary>& info, void* refcon) {
    observer.deliver(element, name, info, refcon);
  }
};

namespace detail {

struct AttributeSlot {
  std::string name;
  std::optional<Value> value;  // none: the attribute has no value
  bool settable = false;
  WriteHandler onWrite;
};

struct ParameterizedSlot {
  std::string name;
  ParameterizedHandler handler;
};

struct ActionSlot {
  std::string name;
  std::string description;
  ActionHandler handler;
};

struct Node {
  uint64_t id = 0;
  Element handle;
  uint64_t parent = 0;  // node id; 0 for none
  std::vector<uint64_t> children;
  std::vector<AttributeSlot> attributes;
  std::vector<ParameterizedSlot> parameterized;
  std::vector<ActionSlot> actions;
  std::optional<Rect> frame;
  std::optional<float> messagingTimeout;

  AttributeSlot* findAttribute(const std::string& name);
  ParameterizedSlot* findParameterized(const std::string& name);
  ActionSlot* findAction(const std::string& name);
};

// A client's subscription.
struct Registration {
  uint64_t observerId;
  std::weak_ptr<Observer> observer;
  Element element;
  std::string name;
  void* refcon;
};

struct FailureRule {
  uint64_t id;
  Call call;
  AXErrorCode code;
  Element element;
  std::string name;
  int remaining;  // -1: forever
};

// What an attribute lookup found: missing, present without a value, or a value.
struct Lookup {
  bool supported = false;
  std::optional<Value> value;
};

struct OnScreen {
  uint64_t node;
  ScreenLayer layer;
};

// One pending notification for one observer, delivered outside the lock.
struct Delivery {
  std::weak_ptr<Observer> observer;
  Element element;
  std::string name;
  std::optional<Dictionary> info;
  void* refcon;
};

struct State {
  mutable std::mutex mutex;
  std::unordered_map<uint64_t, Node> nodes;
  std::map<int32_t, uint64_t> processes;  // pid -> application node
  uint64_t systemWideNode = 0;
  uint64_t nextId = 1;
  std::vector<OnScreen> screen;  // front to back within each layer
  std::vector<Registration> registrations;
  std::vector<FailureRule> failures;
  uint64_t nextFailureId = 1;
  uint64_t nextObserverId = 1;
  std::vector<CallRecord> calls;
  bool trusted = true;
  int trustPrompts = 0;
  std::optional<size_t> multipleValuesLimit;
  std::map<int32_t, double> responseDelays;  // pid -> seconds per client call

  State();
  void clear();

  Node* resolve(const Element& element);
  const Node* resolve(const Element& element) const;
  Node& addNode(uint64_t id, Element handle, uint64_t parent, const std::string& role);
  void collectSubtree(uint64_t id, std::vector<uint64_t>& out) const;
  // Erases nodes (and their on-screen entries) and answers them, so that the
  // handlers they hold are destroyed after the lock is released.
  std::vector<Node> eraseNodes(const std::vector<uint64_t>& ids);
  void detachFromParent(Node& node);

  Lookup lookup(const Node& node, const std::string& name) const;
  std::vector<std::string> attributeNames(const Node& node) const;
  Element handleOf(uint64_t id) const;

  // The code of an injected failure matching the call, if any (one use is
  // spent). With `namedOnly`, only rules that name `name` match.
  std::optional<AXErrorCode> takeFailure(Call call, const Element& element, const std::string& name,
                                         bool namedOnly = false);
  AXErrorCode record(Call call, const Element& element, std::string name, AXErrorCode result);

  std::optional<Element> hitTest(const Element& scope, double x, double y) const;
  std::vector<Delivery> deliveriesFor(const Element& element, const std::string& name,
                                      const std::optional<Dictionary>& info) const;
};

State& state();

// Hands each delivery to its observer's run-loop source. Call without the lock.
void dispatchDeliveries(std::vector<Delivery> deliveries);

}  // namespace detail
}  // namespace platform::ax
