/*
 * Holds the element trees and the rules for reading them: resolving handles, deriving structural
 * attributes, hit testing, matching failure rules and choosing who hears a notification. Nodes
 * refer to each other by id through `nodes`, so a node must leave its parent's child list and
 * `screen` when it is erased. The State members take no lock themselves; callers hold the mutex
 * around them. dispatchDeliveries is the exception, called after the lock is released with what
 * deliveriesFor collected under it.
 */
#include "platform/ax/StoreState.h"

#include <algorithm>

namespace platform::ax::detail {

namespace {

template <typename Slot>
Slot* findByName(std::vector<Slot>& slots, const std::string& name) {
  // The pointer leads into the vector, so it holds only until a slot is added or removed.
  auto it = std::find_if(slots.begin(), slots.end(), [&](const Slot& s) { return s.name == name; });
  return it == slots.end() ? nullptr : &*it;
}

// The order in which attributeNames appends the derived names.
const char* const kStructural[] = {"AXParent",   "AXChildren", "AXWindows",
                                   "AXPosition", "AXSize",     "AXFrame"};

}  // namespace

AttributeSlot* Node::findAttribute(const std::string& name) {
  return findByName(attributes, name);
}
ParameterizedSlot* Node::findParameterized(const std::string& name) {
  return findByName(parameterized, name);
}
ActionSlot* Node::findAction(const std::string& name) {
  return findByName(actions, name);
}

State& state() {
  static State* s = new State();  // never destroyed: observers may outlive static teardown
  return *s;
}

State::State() {
  clear();
}

void State::clear() {
  nodes.clear();
  processes.clear();
  screen.clear();
  registrations.clear();
  failures.clear();
  calls.clear();
  trusted = true;
  trustPrompts = 0;
  multipleValuesLimit.reset();
  responseDelays.clear();
  // nextId is not set back, so a node handle kept from before the clear cannot match a node made
  // later.
  systemWideNode = nextId++;
  addNode(systemWideNode, Element::systemWide(), 0, "AXSystemWide");
}

Node& State::addNode(uint64_t id, Element handle, uint64_t parent, const std::string& role) {
  Node& node = nodes[id];
  node.id = id;
  node.handle = handle;
  node.parent = parent;
  // Goes in first, so "AXRole" leads the attribute names until the owner removes it.
  node.attributes.push_back({"AXRole", Value::text(role), false, {}});
  if (parent != 0) nodes[parent].children.push_back(id);
  return node;
}

Node* State::resolve(const Element& element) {
  return const_cast<Node*>(static_cast<const State*>(this)->resolve(element));
}

const Node* State::resolve(const Element& element) const {
  uint64_t id = 0;
  // System-wide and application handles carry id 0, so their node is found through systemWideNode
  // or the pid. A null handle leaves id 0, which no node uses.
  if (element.isSystemWide()) {
    id = systemWideNode;
  } else if (element.isApplication()) {
    auto it = processes.find(element.pid());
    if (it == processes.end()) return nullptr;
    id = it->second;
  } else if (!element.isNull()) {
    id = element.id();
  }
  auto it = nodes.find(id);
  // Comparing the whole handle also checks kind and pid, so a matching id alone is not enough.
  if (it == nodes.end() || !(it->second.handle == element)) return nullptr;
  return &it->second;
}

Element State::handleOf(uint64_t id) const {
  auto it = nodes.find(id);
  return it == nodes.end() ? Element() : it->second.handle;
}

void State::collectSubtree(uint64_t id, std::vector<uint64_t>& out) const {
  auto it = nodes.find(id);
  if (it == nodes.end()) return;
  // Parents come before their children, an order destroyElement's notifications rely on.
  out.push_back(id);
  for (uint64_t child : it->second.children) collectSubtree(child, out);
}

void State::detachFromParent(Node& node) {
  auto it = nodes.find(node.parent);
  // For an application node the parent is 0 and nothing is found, so only the reset below takes
  // effect.
  if (it != nodes.end()) std::erase(it->second.children, node.id);
  node.parent = 0;
}

std::vector<Node> State::eraseNodes(const std::vector<uint64_t>& ids) {
  std::vector<Node> gone;
  for (uint64_t id : ids) {
    auto it = nodes.find(id);
    if (it == nodes.end()) continue;
    // Moved out rather than destroyed, so the caller can let the handlers die after releasing the
    // lock.
    gone.push_back(std::move(it->second));
    nodes.erase(it);
    // hitTest looks up each screen entry with nodes.at, which would throw for an entry whose node
    // is gone.
    std::erase_if(screen, [id](const OnScreen& s) { return s.node == id; });
  }
  return gone;
}

Lookup State::lookup(const Node& node, const std::string& name) const {
  for (const auto& slot : node.attributes) {
    // The owner's slot wins even when it is empty: the attribute is then supported but has no
    // value.
    if (slot.name == name) return {true, slot.value};
  }
  if (name == "AXChildren") {
    Array items;
    for (uint64_t child : node.children) items.push_back(Value::element(handleOf(child)));
    return {true, Value::array(std::move(items))};
  }
  if (name == "AXParent" && node.parent != 0) {
    return {true, Value::element(handleOf(node.parent))};
  }
  if (name == "AXWindows" && node.handle.isApplication()) {
    Array windows;
    for (uint64_t child : node.children) {
      const Node& c = nodes.at(child);
      for (const auto& slot : c.attributes) {
        // Judged by the current "AXRole" value, so a child whose role the owner changes joins or
        // leaves the windows.
        if (slot.name == "AXRole" && slot.value && slot.value->asText() &&
            *slot.value->asText() == "AXWindow") {
          windows.push_back(Value::element(c.handle));
        }
      }
    }
    return {true, Value::array(std::move(windows))};
  }
  if (node.frame) {
    const Rect& f = *node.frame;
    // A frame at 10, 20 measuring 300 by 40 gives position 10, 20 and size 300 by 40.
    if (name == "AXPosition") return {true, Value::point(f.x, f.y)};
    if (name == "AXSize") return {true, Value::size(f.width, f.height)};
    if (name == "AXFrame") return {true, Value::rect(f.x, f.y, f.width, f.height)};
  }
  return {};
}

std::vector<std::string> State::attributeNames(const Node& node) const {
  std::vector<std::string> names;
  for (const auto& slot : node.attributes) names.push_back(slot.name);
  for (const char* name : kStructural) {
    // A structural name the owner has set is already listed, and is skipped here so that it
    // appears once.
    if (std::find(names.begin(), names.end(), name) == names.end() &&
        lookup(node, name).supported) {
      names.push_back(name);
    }
  }
  return names;
}

std::optional<AXErrorCode> State::takeFailure(Call call, const Element& element,
                                              const std::string& name, bool namedOnly) {
  for (auto it = failures.begin(); it != failures.end(); ++it) {
    if (it->call != call) continue;
    if (!it->element.isNull() && !(it->element == element)) continue;
    // With namedOnly the rule must carry exactly this name, and a rule without a name is passed
    // over. Otherwise a rule without a name fits any name, and one with a name must still match.
    if (namedOnly ? it->name != name || name.empty() : !it->name.empty() && it->name != name) {
      continue;
    }
    AXErrorCode code = it->code;
    // A rule for 2 calls goes to 1, then to 0 and is erased; -1 is never counted down. The code
    // was copied beforehand because erasing invalidates `it`.
    if (it->remaining > 0 && --it->remaining == 0) failures.erase(it);
    return code;
  }
  return std::nullopt;
}

AXErrorCode State::record(Call call, const Element& element, std::string name, AXErrorCode result) {
  // A client that polls for a long time (a held key, a benchmark) must not
  // grow the log without bound: the oldest half goes once it is full.
  constexpr size_t kCallLogLimit = 50000;
  if (calls.size() >= kCallLogLimit) {
    // Dropping half at once means the remaining entries are shifted only once per 25,000 calls,
    // not on each call.
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(kCallLogLimit / 2));
  }
  calls.push_back({call, element, std::move(name), result});
  // Handed back so a caller can log and return in one step.
  return result;
}

namespace {

// The deepest element under the point within `id`, which holds the point or
// has no frame. Later children are drawn over earlier ones, so they are
// looked at first.
std::optional<uint64_t> deepest(const State& s, uint64_t id, double x, double y) {
  const Node& node = s.nodes.at(id);
  for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
    const Node& child = s.nodes.at(*it);
    // A frame that misses the point rules out the whole subtree, even descendants that stick out
    // of it.
    if (child.frame && !child.frame->contains(x, y)) continue;
    if (auto found = deepest(s, *it, x, y)) return found;
  }
  // An element without a frame is never the hit itself. Answering none lets the caller go on to
  // what lies behind it.
  if (node.frame) return id;
  return std::nullopt;
}

}  // namespace

std::optional<Element> State::hitTest(const Element& scope, double x, double y) const {
  for (ScreenLayer layer : {ScreenLayer::menu, ScreenLayer::window}) {
    for (const OnScreen& entry : screen) {
      if (entry.layer != layer) continue;
      const Node& root = nodes.at(entry.node);
      // A scope other than the system-wide element narrows the search by process only, not to the
      // subtree below it.
      if (!scope.isSystemWide() && root.handle.pid() != scope.pid()) continue;
      if (root.frame && !root.frame->contains(x, y)) continue;
      if (auto found = deepest(*this, entry.node, x, y)) return handleOf(*found);
    }
  }
  return std::nullopt;
}

std::vector<Delivery> State::deliveriesFor(const Element& element, const std::string& name,
                                           const std::optional<Dictionary>& info) const {
  std::vector<Delivery> out;
  for (const auto& r : registrations) {
    if (r.name != name) continue;
    bool matches =
        r.element == element ||
        (r.element.isApplication() && r.element.pid() == element.pid() && !element.isSystemWide());
    if (matches) out.push_back({r.observer, element, name, info, r.refcon});
  }
  return out;
}

void dispatchDeliveries(std::vector<Delivery> deliveries) {
  for (auto& d : deliveries) {
    auto observer = d.observer.lock();
    if (!observer) continue;
    // The queued work holds the observer weakly, so it cannot keep it alive; if the observer is
    // gone when the run loop gets there, nothing is called.
    std::weak_ptr<Observer> weak = observer;
    observer->runLoopSource()->signal(
        [weak, element = d.element, name = d.name, info = d.info, refcon = d.refcon] {
          if (auto o = weak.lock()) ObserverAccess::deliver(*o, element, name, info, refcon);
        });
  }
}

}  // namespace platform::ax::detail
