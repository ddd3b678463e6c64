#pragma once
// A handle on one accessibility element (AXUIElementRef). Handles are small
// values: copying one is taking another reference, and two handles compare
// equal when they name the same element (CFEqual), however they were made.
// A handle stays valid to hold after its element is destroyed; the store then
// answers kAXErrorInvalidUIElement for it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform::ax {

class Element {
 public:
  // The null handle: names no element.
  Element() = default;

  // The application element of a process (AXUIElementCreateApplication). It
  // is made whether or not such a process exists.
  static Element application(int32_t pid) { return Element(Kind::application, pid, 0); }
  // The system-wide element (AXUIElementCreateSystemWide).
  static Element systemWide() { return Element(Kind::systemWide, 0, 0); }

  bool isNull() const { return kind_ == Kind::null; }
  bool isApplication() const { return kind_ == Kind::application; }
  bool isSystemWide() const { return kind_ == Kind::systemWide; }
  // The process the handle belongs to, as recorded in it (0 for the
  // system-wide element). Clients ask getPid, which also checks validity.
  int32_t pid() const { return pid_; }
  uint64_t id() const { return id_; }

  // The platform's own text for the element (CFCopyDescription), such as
  // "<AXUIElement 0x1a> {pid=501}".
  std::string description() const;

  bool operator==(const Element&) const = default;

 private:
  friend class Store;
  enum class Kind : uint8_t { null, systemWide, application, node };
  Element(Kind kind, int32_t pid, uint64_t id) : kind_(kind), pid_(pid), id_(id) {}

  Kind kind_ = Kind::null;
  int32_t pid_ = 0;
  uint64_t id_ = 0;
};

}  // namespace platform::ax

template <>
struct std::hash<platform::ax::Element> {
  size_t operator()(const platform::ax::Element& e) const noexcept {
    return std::hash<uint64_t>()(e.id()) ^ (std::hash<int32_t>()(e.pid()) << 1) ^
           (e.isSystemWide() ? 0x9e3779b9u : 0u);
  }
};
