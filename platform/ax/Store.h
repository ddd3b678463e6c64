#pragma once
// The owner's face of the accessibility stand-in: the process-wide store of
// every process's element tree. A simulated application builds its interface
// here (elements with roles, attributes, actions and frames), reacts to what
// clients do through handlers (a press, a write, a parameterized read), and
// posts notifications; clients see it only through Accessibility.h.
//
// Tests use the same object to inject result codes into client calls and to
// read the log of the calls made (the latest ones: once 50,000 are logged,
// the oldest 25,000 are dropped).
//
// Thread safety: every member is safe from any thread. Handlers are called
// without any lock of the store held, on the thread of the client call that
// triggered them, so a handler may call back into the store (change the tree,
// set values, post notifications); an owner whose model is touched from
// several client threads guards it itself.
//
// Structural attributes come from the tree unless the owner sets an
// attribute of the same name: "AXChildren" (every element), "AXParent"
// (elements with a parent; a top-level element's parent is its application
// element), "AXWindows" (application elements: their children whose role is
// "AXWindow") and "AXPosition", "AXSize", "AXFrame" (elements with a frame).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ax/Element.h"
#include "platform/ax/Error.h"
#include "platform/ax/Value.h"

namespace platform::ax {

// Runs when a client performs the action; answers the call's result code.
using ActionHandler = std::function<AXErrorCode(const Element& element)>;
// Runs when a client writes a settable attribute; answers the call's result
// code. The store keeps whatever the handler leaves: a handler that accepts
// the value as written stores it with Store::setAttribute (or changes
// other state and the attribute to what it makes of the value).
using WriteHandler = std::function<AXErrorCode(const Element& element, const std::string& attribute,
                                               const Value& value)>;
// Answers a parameterized attribute for a parameter; fills `result` on success.
using ParameterizedHandler =
    std::function<AXErrorCode(const Element& element, const Value& parameter, Value& result)>;

// Where an on-screen element is stacked for hit testing: open menus lie
// above every window.
enum class ScreenLayer { window, menu };

// The client calls, for failure injection and the call log.
enum class Call {
  copyAttributeNames,
  copyAttributeValue,
  copyAttributeValues,
  getAttributeValueCount,
  isAttributeSettable,
  setAttributeValue,
  copyMultipleAttributeValues,
  copyParameterizedAttributeNames,
  copyParameterizedAttributeValue,
  copyActionNames,
  copyActionDescription,
  performAction,
  getPid,
  copyElementAtPosition,
  setMessagingTimeout,
  observerCreate,
  observerAddNotification,
  observerRemoveNotification,
};

const char* callName(Call call);

// One client call as it was made and answered.
struct CallRecord {
  Call call;
  Element element;   // null for observerCreate
  std::string name;  // attribute, action or notification; names joined by ","
                     // for copyMultipleAttributeValues; "x,y" for a position
  AXErrorCode result;
  bool operator==(const CallRecord&) const = default;
};

class Store {
 public:
  // The one store of the process.
  static Store& shared();

  // --- Processes ---
  // Registers the process's element tree and answers its application element
  // (role "AXApplication"); answers the existing one when already registered.
  Element addProcess(int32_t pid);
  // The process ended: all its elements become invalid.
  void removeProcess(int32_t pid);
  bool hasProcess(int32_t pid) const;

  // --- Building and changing the tree ---
  // A new element with the given role as the child of `parent` (at `index`
  // among its children, or last). The null element when `parent` is not alive.
  Element createElement(const Element& parent, const std::string& role,
                        std::optional<size_t> index = std::nullopt);
  // The same with attributes set at once (not settable).
  Element createElement(const Element& parent, const std::string& role,
                        const std::vector<std::pair<std::string, Value>>& attributes);
  // Destroys the element and everything below it and posts
  // "AXUIElementDestroyed" for each. False when it was not alive.
  bool destroyElement(const Element& element);
  // Moves an element under another parent of the same process.
  bool moveElement(const Element& element, const Element& newParent,
                   std::optional<size_t> index = std::nullopt);
  // Removes all children (and their subtrees) of the element.
  void removeChildren(const Element& element);
  bool isAlive(const Element& element) const;
  std::vector<Element> children(const Element& element) const;
  // The parent (the application element for a top-level element), or null.
  Element parent(const Element& element) const;

  // --- Attributes ---
  // Sets (or adds, at the end of the element's attribute names) a value;
  // the settable flag and write handler of an existing attribute are kept.
  bool setAttribute(const Element& element, const std::string& name, Value value);
  bool setAttribute(const Element& element, const std::string& name, Value value, bool settable);
  // The attribute exists but has no value (clients get kAXErrorNoValue).
  bool setNoValue(const Element& element, const std::string& name);
  bool removeAttribute(const Element& element, const std::string& name);
  bool setSettable(const Element& element, const std::string& name, bool settable);
  // Makes the attribute settable (adding it without a value if needed) and
  // routes client writes to `handler`.
  bool setWriteHandler(const Element& element, const std::string& name, WriteHandler handler);
  // What a client would read, structural attributes included; none when the
  // attribute is missing or has no value.
  std::optional<Value> attribute(const Element& element, const std::string& name) const;
  std::optional<std::string> textAttribute(const Element& element, const std::string& name) const;

  bool setParameterizedAttribute(const Element& element, const std::string& name,
                                 ParameterizedHandler handler);
  bool removeParameterizedAttribute(const Element& element, const std::string& name);

  // --- Actions ---
  // Adds or replaces an action; without a handler performing it just succeeds.
  bool addAction(const Element& element, const std::string& name, const std::string& description,
                 ActionHandler handler = {});
  bool removeAction(const Element& element, const std::string& name);

  // --- Screen geometry and hit testing ---
  bool setFrame(const Element& element, const Rect& frame);
  bool clearFrame(const Element& element);
  std::optional<Rect> frame(const Element& element) const;
  // Puts an element (a window, a menu, a menu bar) on screen, in front of
  // everything else of its layer. Hit tests look only below on-screen
  // elements; an element without a frame is a transparent container.
  bool orderFront(const Element& element, ScreenLayer layer = ScreenLayer::window);
  void orderOut(const Element& element);
  // On-screen elements, front to back (menus, then windows).
  std::vector<Element> onScreen() const;

  // --- Notifications ---
  // Delivers the notification to every observer subscribed to it on the
  // element, or on the element's application element.
  void postNotification(const Element& element, const std::string& name,
                        std::optional<Dictionary> info = std::nullopt);

  // --- The client process's own state ---
  // Whether the client process is trusted for accessibility (true at start).
  void setProcessTrusted(bool trusted);
  // How many times a client asked for the trust prompt while not trusted.
  int trustPromptCount() const;
  // The messaging timeout last applied to the element, if any.
  std::optional<float> messagingTimeout(const Element& element) const;

  // --- Failure injection and the call log ---
  // Makes matching client calls answer `code` without doing anything, for
  // `times` calls (-1: until removed). A null element matches every element,
  // an empty name every name. For copyMultipleAttributeValues, a rule with a
  // name turns only that entry into an error box; a rule without a name fails
  // the whole call.
  uint64_t injectFailure(Call call, AXErrorCode code, Element element = {}, std::string name = {},
                         int times = -1);
  void removeFailure(uint64_t id);
  void clearFailures();
  // Makes every client call on an element of process `pid` wait `seconds` of
  // the dispatch clock before it is answered, as a busy application answers
  // late; 0 answers at once again. Removing the process ends it.
  void setResponseDelay(int32_t pid, double seconds);
  // Makes copyMultipleAttributeValues answer at most `maxEntries` entries, as
  // a misbehaving process might; none restores one entry per name.
  void limitMultipleAttributeValues(std::optional<size_t> maxEntries);

  std::vector<CallRecord> calls() const;
  void clearCalls();

  // Forgets every process, element, observer subscription, failure rule and
  // logged call, and restores trust. For tests.
  void reset();

 private:
  Store() = default;
};

inline Store& store() {
  return Store::shared();
}

}  // namespace platform::ax
