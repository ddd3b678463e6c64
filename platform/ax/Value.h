#pragma once
// The platform objects that travel through the accessibility stand-in
// (CFTypeRef): text, numbers, Booleans, elements, arrays, dictionaries, URLs,
// the null object, and the value boxes (AXValue) of points, sizes,
// rectangles, ranges and error codes. Values are immutable and cheap to copy.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/ax/Element.h"
#include "platform/ax/Error.h"

namespace platform::ax {

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};
struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
  // Half-open on the far edges, so adjacent frames never both hold a point.
  bool contains(double px, double py) const {
    return px >= x && py >= y && px < x + width && py < y + height;
  }
};
struct Range {
  int64_t location = 0, length = 0;
  bool operator==(const Range&) const = default;
};
struct URL {
  std::string text;
  bool operator==(const URL&) const = default;
};

// The type tag of a value box (AXValueGetType); other objects are not boxes.
enum class BoxType : int32_t {
  illegal = 0,
  point = 1,
  size = 2,
  rect = 3,
  range = 4,
  error = 5,
};

class Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value>;

class Value {
 public:
  enum class Kind {
    null,
    text,
    number,
    boolean,
    element,
    array,
    dictionary,
    url,
    point,
    size,
    rect,
    range,
    error,
  };

  // The null object (kCFNull); also what a default Value holds.
  Value() = default;
  static Value null() { return Value(); }
  static Value text(std::string s) { return Value(std::move(s)); }
  static Value number(double n) { return Value(Number{n}); }
  static Value boolean(bool b) { return Value(Boolean{b}); }
  static Value element(Element e) { return Value(e); }
  static Value array(Array items);
  static Value dictionary(Dictionary entries);
  static Value url(std::string text) { return Value(URL{std::move(text)}); }
  static Value point(double x, double y) { return Value(Point{x, y}); }
  static Value size(double width, double height) { return Value(Size{width, height}); }
  static Value rect(double x, double y, double width, double height) {
    return Value(Rect{x, y, width, height});
  }
  static Value range(int64_t location, int64_t length) { return Value(Range{location, length}); }
  // A value box holding an error code (kAXValueAXErrorType).
  static Value error(AXErrorCode code) { return Value(ErrorBox{code}); }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool isNull() const { return kind() == Kind::null; }
  // True for the value boxes: point, size, rectangle, range and error.
  bool isBox() const;
  // The box's type tag; BoxType::illegal for objects that are no box.
  BoxType boxType() const;

  // Checked readers: each answers nullptr when the value is of another kind.
  const std::string* asText() const { return std::get_if<std::string>(&data_); }
  const double* asNumber() const;
  const bool* asBoolean() const;
  const Element* asElement() const { return std::get_if<Element>(&data_); }
  const Array* asArray() const;
  const Dictionary* asDictionary() const;
  const URL* asURL() const { return std::get_if<URL>(&data_); }
  const Point* asPoint() const { return std::get_if<Point>(&data_); }
  const Size* asSize() const { return std::get_if<Size>(&data_); }
  const Rect* asRect() const { return std::get_if<Rect>(&data_); }
  const Range* asRange() const { return std::get_if<Range>(&data_); }
  const AXErrorCode* asError() const;

  bool operator==(const Value& other) const;

  // A readable form for logs and test failures.
  std::string debugDescription() const;

 private:
  struct Null {
    bool operator==(const Null&) const = default;
  };
  struct Number {
    double value;
    bool operator==(const Number&) const = default;
  };
  struct Boolean {
    bool value;
    bool operator==(const Boolean&) const = default;
  };
  struct ErrorBox {
    AXErrorCode code;
    bool operator==(const ErrorBox&) const = default;
  };
  // Order matches Kind.
  using Data =
      std::variant<Null, std::string, Number, Boolean, Element, std::shared_ptr<const Array>,
                   std::shared_ptr<const Dictionary>, URL, Point, Size, Rect, Range, ErrorBox>;
  template <typename T>
  explicit Value(T v) : data_(std::move(v)) {}

  Data data_;
};

}  // namespace platform::ax
