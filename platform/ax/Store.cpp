/*
 * Builds, changes and reads the simulated element trees on behalf of their owner. The class holds
 * no data of its own: its members work on the one detail::state() under that state's mutex, where
 * resolve turns a handle into its live node or null, so a stale handle ends in false or an empty
 * answer. A process has to be added before elements can be created below it. Notifications are
 * collected while the lock is held and signalled after its release, and nodes taken out of the
 * tree are likewise destroyed outside the lock.
 */
#include "platform/ax/Store.h"

#include <algorithm>

#include "platform/ax/StoreState.h"

namespace platform::ax {

using detail::AttributeSlot;
using detail::Node;
using detail::state;

namespace {

void insertAt(std::vector<uint64_t>& children, uint64_t id, std::optional<size_t> index) {
  // No index means last, and an index past the end is clamped to last: index 7 among 2 children
  // inserts at 2.
  size_t at = std::min(index.value_or(children.size()), children.size());
  children.insert(children.begin() + static_cast<std::ptrdiff_t>(at), id);
}

// Runs `change` on the live node under the lock; false when it is not alive.
template <typename F>
bool withNode(const Element& element, F&& change) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  Node* node = s.resolve(element);
  if (!node) return false;
  // Runs with the lock held, so `change` should touch only the node it is given; calling a Store
  // member from it would try to take the same lock again.
  change(*node);
  return true;
}

AttributeSlot& slotFor(Node& node, const std::string& name) {
  // Finds the attribute or adds it at the end, without a value and not settable. State::lookup
  // looks at these slots first, so even an empty one hides a structural attribute of the same
  // name.
  if (auto* slot = node.findAttribute(name)) return *slot;
  node.attributes.push_back({name, std::nullopt, false, {}});
  return node.attributes.back();
}

}  // namespace

const char* callName(Call call) {
  // Indexed by the enum value, so the order must match Call exactly: performAction is 11 and
  // names[11] is "performAction". A new call needs its entry at the same position in both.
  static const char* const names[] = {
      "copyAttributeNames",
      "copyAttributeValue",
      "copyAttributeValues",
      "getAttributeValueCount",
      "isAttributeSettable",
      "setAttributeValue",
      "copyMultipleAttributeValues",
      "copyParameterizedAttributeNames",
      "copyParameterizedAttributeValue",
      "copyActionNames",
      "copyActionDescription",
      "performAction",
      "getPid",
      "copyElementAtPosition",
      "setMessagingTimeout",
      "observerCreate",
      "observerAddNotification",
      "observerRemoveNotification",
  };
  return names[static_cast<size_t>(call)];
}

Store& Store::shared() {
  static Store store;
  return store;
}

Element Store::addProcess(int32_t pid) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  Element app = Element::application(pid);
  // Registering a pid twice leaves the existing tree alone. The handle is the same either way,
  // since an application handle is made from the pid only and resolve finds the node through
  // `processes`.
  if (!s.processes.count(pid)) {
    uint64_t id = s.nextId++;
    s.processes[pid] = id;
    s.addNode(id, app, 0, "AXApplication");
  }
  return app;
}

void Store::removeProcess(int32_t pid) {
  auto& s = state();
  // Declared outside the locked scope so that the nodes, and the handlers they own, are destroyed
  // after the lock is released.
  std::vector<Node> gone;
  {
    std::lock_guard lock(s.mutex);
    auto it = s.processes.find(pid);
    if (it == s.processes.end()) return;
    std::vector<uint64_t> ids;
    // The ids must be gathered while the nodes still exist, because the walk follows their child
    // lists. Unlike destroyElement, this posts no "AXUIElementDestroyed".
    s.collectSubtree(it->second, ids);
    s.processes.erase(it);
    s.responseDelays.erase(pid);
    gone = s.eraseNodes(ids);
  }
}

bool Store::hasProcess(int32_t pid) const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.processes.count(pid) > 0;
}

Element Store::createElement(const Element& parent, const std::string& role,
                             std::optional<size_t> index) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  Node* p = s.resolve(parent);
  // The system-wide element resolves like a live node but cannot have children.
  if (!p || parent.isSystemWide()) return {};
  uint64_t id = s.nextId++;
  Element handle(Element::Kind::node, parent.pid(), id);
  uint64_t parentId = p->id;
  // Added with parent 0 and linked by hand, because addNode would append the child to its parent's
  // list, whereas insertAt honours `index`.
  s.addNode(id, handle, 0, role).parent = parentId;
  insertAt(s.nodes.at(parentId).children, id, index);
  return handle;
}

Element Store::createElement(const Element& parent, const std::string& role,
                             const std::vector<std::pair<std::string, Value>>& attributes) {
  Element element = createElement(parent, role);
  // If the parent was not alive, `element` is null, withNode does nothing and the null handle is
  // returned. An "AXRole" among the attributes replaces the value that `role` gave.
  withNode(element, [&](Node& node) {
    for (const auto& [name, value] : attributes) slotFor(node, name).value = value;
  });
  return element;
}

bool Store::destroyElement(const Element& element) {
  auto& s = state();
  std::vector<detail::Delivery> deliveries;
  std::vector<Node> gone;
  {
    std::lock_guard lock(s.mutex);
    Node* node = s.resolve(element);
    // An application goes only through removeProcess, which also clears its entry in `processes`;
    // the system-wide node stays until reset.
    if (!node || element.isApplication() || element.isSystemWide()) return false;
    // Only the top of the subtree needs unlinking, as the parents of the nodes below it are erased
    // with them.
    s.detachFromParent(*node);
    std::vector<uint64_t> ids;
    s.collectSubtree(node->id, ids);
    gone = s.eraseNodes(ids);
    for (const Node& dead : gone) {
      // Works after the nodes are erased because registrations are compared with the handle, not
      // with a live node. Since collectSubtree lists a node before its children, the destroyed
      // element is announced before its descendants.
      auto more = s.deliveriesFor(dead.handle, "AXUIElementDestroyed", std::nullopt);
      deliveries.insert(deliveries.end(), more.begin(), more.end());
    }
  }
  // Needs the lock released: letting go of an observer's last reference here runs ~Observer, which
  // takes the lock itself.
  detail::dispatchDeliveries(std::move(deliveries));
  return true;
}

bool Store::moveElement(const Element& element, const Element& newParent,
                        std::optional<size_t> index) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  Node* node = s.resolve(element);
  Node* parent = s.resolve(newParent);
  // The pid is part of a handle, so a move to another process would leave every handle in the
  // subtree naming the wrong one.
  if (!node || !parent || element.isApplication() || element.isSystemWide() ||
      newParent.isSystemWide() || element.pid() != newParent.pid()) {
    return false;
  }
  // A node may not move below itself.
  for (uint64_t up = parent->id; up != 0; up = s.nodes.at(up).parent) {
    if (up == node->id) return false;
  }
  s.detachFromParent(*node);
  node->parent = parent->id;
  // The index counts the list after the node was taken out: with children a, b, c, moving a to
  // index 1 of the same parent gives b, a, c.
  insertAt(parent->children, node->id, index);
  return true;
}

void Store::removeChildren(const Element& element) {
  // A copy of the list is needed, since each destroyElement takes the lock itself and shortens the
  // real one.
  std::vector<Element> children = this->children(element);
  for (const Element& child : children) destroyElement(child);
}

bool Store::isAlive(const Element& element) const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.resolve(element) != nullptr;
}

std::vector<Element> Store::children(const Element& element) const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  std::vector<Element> out;
  if (const Node* node = s.resolve(element)) {
    for (uint64_t child : node->children) out.push_back(s.handleOf(child));
  }
  return out;
}

Element Store::parent(const Element& element) const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const Node* node = s.resolve(element);
  // An application node has parent 0, for which handleOf answers the null handle.
  return node ? s.handleOf(node->parent) : Element();
}

bool Store::setAttribute(const Element& element, const std::string& name, Value value) {
  return withNode(element, [&](Node& node) { slotFor(node, name).value = std::move(value); });
}

bool Store::setAttribute(const Element& element, const std::string& name, Value value,
                         bool settable) {
  return withNode(element, [&](Node& node) {
    auto& slot = slotFor(node, name);
    slot.value = std::move(value);
    slot.settable = settable;
  });
}

bool Store::setNoValue(const Element& element, const std::string& name) {
  // Clears the value but keeps the slot, with its settable flag and write handler.
  return withNode(element, [&](Node& node) { slotFor(node, name).value.reset(); });
}

bool Store::removeAttribute(const Element& element, const std::string& name) {
  return withNode(element, [&](Node& node) {
    // If the name is a structural one, the value derived from the tree shows through again.
    std::erase_if(node.attributes, [&](const AttributeSlot& s) { return s.name == name; });
  });
}

bool Store::setSettable(const Element& element, const std::string& name, bool settable) {
  return withNode(element, [&](Node& node) { slotFor(node, name).settable = settable; });
}

bool Store::setWriteHandler(const Element& element, const std::string& name, WriteHandler handler) {
  return withNode(element, [&](Node& node) {
    auto& slot = slotFor(node, name);
    slot.settable = true;
    slot.onWrite = std::move(handler);
  });
}

std::optional<Value> Store::attribute(const Element& element, const std::string& name) const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const Node* node = s.resolve(element);
  if (!node) return std::nullopt;
  // Goes through lookup, not the slots alone, so values derived from the tree are found too.
  return s.lookup(*node, name).value;
}

std::optional<std::string> Store::textAttribute(const Element& element,
                                                const std::string& name) const {
  auto value = attribute(element, name);
  // A value that is not text counts as missing; nothing is converted.
  if (!value || !value->asText()) return std::nullopt;
  return *value->asText();
}

bool Store::setParameterizedAttribute(const Element& element, const std::string& name,
                                      ParameterizedHandler handler) {
  return withNode(element, [&](Node& node) {
    // Replaces the handler in place, so the attribute keeps its position among the names.
    if (auto* slot = node.findParameterized(name)) {
      slot->handler = std::move(handler);
    } else {
      node.parameterized.push_back({name, std::move(handler)});
    }
  });
}

bool Store::removeParameterizedAttribute(const Element& element, const std::string& name) {
  return withNode(element, [&](Node& node) {
    std::erase_if(node.parameterized, [&](const auto& s) { return s.name == name; });
  });
}

bool Store::addAction(const Element& element, const std::string& name,
                      const std::string& description, ActionHandler handler) {
  return withNode(element, [&](Node& node) {
    if (auto* slot = node.findAction(name)) {
      slot->description = description;
      slot->handler = std::move(handler);
    } else {
      node.actions.push_back({name, description, std::move(handler)});
    }
  });
}

bool Store::removeAction(const Element& element, const std::string& name) {
  return withNode(element, [&](Node& node) {
    std::erase_if(node.actions, [&](const auto& s) { return s.name == name; });
  });
}

bool Store::setFrame(const Element& element, const Rect& frame) {
  return withNode(element, [&](Node& node) { node.frame = frame; });
}

bool Store::clearFrame(const Element& element) {
  return withNode(element, [&](Node& node) { node.frame.reset(); });
}

std::optional<Rect> Store::frame(const Element& element) const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const Node* node = s.resolve(element);
  return node ? node->frame : std::nullopt;
}

bool Store::orderFront(const Element& element, ScreenLayer layer) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const Node* node = s.resolve(element);
  if (!node || element.isSystemWide()) return false;
  uint64_t id = node->id;
  // Drops the old entry first, so an element is on screen at most once and can change layer: with
  // B behind A, ordering B front gives B, A.
  std::erase_if(s.screen, [id](const detail::OnScreen& e) { return e.node == id; });
  s.screen.insert(s.screen.begin(), {id, layer});
  return true;
}

void Store::orderOut(const Element& element) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (const Node* node = s.resolve(element)) {
    uint64_t id = node->id;
    std::erase_if(s.screen, [id](const detail::OnScreen& e) { return e.node == id; });
  }
}

std::vector<Element> Store::onScreen() const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  std::vector<Element> out;
  // `screen` keeps both layers in one list, newest first, so a pass per layer yields all menus and
  // then all windows, each front to back.
  for (ScreenLayer layer : {ScreenLayer::menu, ScreenLayer::window}) {
    for (const auto& entry : s.screen) {
      if (entry.layer == layer) out.push_back(s.handleOf(entry.node));
    }
  }
  return out;
}

void Store::postNotification(const Element& element, const std::string& name,
                             std::optional<Dictionary> info) {
  std::vector<detail::Delivery> deliveries;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // The element is not resolved, so a notification for one already destroyed still reaches its
    // subscribers.
    deliveries = s.deliveriesFor(element, name, info);
  }
  detail::dispatchDeliveries(std::move(deliveries));
}

void Store::setProcessTrusted(bool trusted) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.trusted = trusted;
}

int Store::trustPromptCount() const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.trustPrompts;
}

std::optional<float> Store::messagingTimeout(const Element& element) const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const Node* node = s.resolve(element);
  return node ? node->messagingTimeout : std::nullopt;
}

uint64_t Store::injectFailure(Call call, AXErrorCode code, Element element, std::string name,
                              int times) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  uint64_t id = s.nextFailureId++;
  // Rules are tried in the order they were added and the first match answers, so an earlier broad
  // rule hides a later narrow one.
  s.failures.push_back({id, call, code, element, std::move(name), times});
  return id;
}

void Store::removeFailure(uint64_t id) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  std::erase_if(s.failures, [id](const detail::FailureRule& r) { return r.id == id; });
}

void Store::clearFailures() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.failures.clear();
}

std::vector<CallRecord> Store::calls() const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.calls;
}

void Store::limitMultipleAttributeValues(std::optional<size_t> maxEntries) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.multipleValuesLimit = maxEntries;
}

void Store::clearCalls() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.calls.clear();
}

void Store::setResponseDelay(int32_t pid, double seconds) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Zero or a negative delay removes the entry, so only positive delays are stored.
  if (seconds > 0) {
    s.responseDelays[pid] = seconds;
  } else {
    s.responseDelays.erase(pid);
  }
}

void Store::reset() {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  // Handlers captured by the tree may own objects whose destructors call back
  // in: destroy them once the lock is released.
  auto nodes = std::move(s.nodes);
  // Also adds a fresh system-wide node, so that handle resolves again as soon as the lock is free.
  s.clear();
  lock.unlock();
  nodes.clear();
}

}  // namespace platform::ax
