/*
 * Builds, reads, compares and prints a value whose variant index doubles as its kind. Arrays and
 * dictionaries sit behind shared pointers to const data, so copying a value shares its contents.
 * Printing and equality look at the kind first and then fetch the payload through the
 * pointer-returning readers.
 */
#include "platform/ax/Value.h"

#include <fmt/format.h>

namespace platform::ax {

// Moves the items into one heap vector that copies of the value then share.
Value Value::array(Array items) {
  return Value(std::shared_ptr<const Array>(std::make_shared<Array>(std::move(items))));
}

Value Value::dictionary(Dictionary entries) {
  return Value(std::shared_ptr<const Dictionary>(std::make_shared<Dictionary>(std::move(entries))));
}

bool Value::isBox() const {
  return boxType() != BoxType::illegal;
}

BoxType Value::boxType() const {
  switch (kind()) {
    case Kind::point:
      return BoxType::point;
    case Kind::size:
      return BoxType::size;
    case Kind::rect:
      return BoxType::rect;
    case Kind::range:
      return BoxType::range;
    case Kind::error:
      return BoxType::error;
    default:
      return BoxType::illegal;
  }
}

// The pointer leads into this value's own storage, so it lasts only until the value is destroyed
// or assigned.
const double* Value::asNumber() const {
  auto* n = std::get_if<Number>(&data_);
  return n ? &n->value : nullptr;
}

const bool* Value::asBoolean() const {
  auto* b = std::get_if<Boolean>(&data_);
  return b ? &b->value : nullptr;
}

// Unlike the scalar readers, this points into shared storage, which stays alive while any copy of
// the value holds it.
const Array* Value::asArray() const {
  auto* a = std::get_if<std::shared_ptr<const Array>>(&data_);
  return a ? a->get() : nullptr;
}

const Dictionary* Value::asDictionary() const {
  auto* d = std::get_if<std::shared_ptr<const Dictionary>>(&data_);
  return d ? d->get() : nullptr;
}

const AXErrorCode* Value::asError() const {
  auto* e = std::get_if<ErrorBox>(&data_);
  return e ? &e->code : nullptr;
}

// Kinds must be compared first, because the container branches dereference the other side's
// pointer unchecked. Nested items compare through this same operator, and a NaN number is unequal
// even to itself.
bool Value::operator==(const Value& other) const {
  if (kind() != other.kind()) return false;
  // Containers compare by contents, not by which copy holds them.
  if (auto* a = asArray()) return *a == *other.asArray();
  if (auto* d = asDictionary()) return *d == *other.asDictionary();
  return data_ == other.data_;
}

std::string Value::debugDescription() const {
  switch (kind()) {
    case Kind::null:
      return "null";
    case Kind::text:
      return fmt::format("\"{}\"", *asText());
    case Kind::number:
      return fmt::format("{}", *asNumber());
    case Kind::boolean:
      return *asBoolean() ? "true" : "false";
    case Kind::element:
      return asElement()->description();
    case Kind::array: {
      std::string out = "(";
      for (const auto& item : *asArray()) {
        // A length above 1 means something already follows the bracket: 1.5 and the text a give
        // (1.5, "a").
        if (out.size() > 1) out += ", ";
        out += item.debugDescription();
      }
      return out + ")";
    }
    case Kind::dictionary: {
      std::string out = "{";
      // The map iterates in key order, so entries print sorted whatever order they were added in.
      for (const auto& [key, item] : *asDictionary()) {
        if (out.size() > 1) out += ", ";
        out += fmt::format("{} = {}", key, item.debugDescription());
      }
      return out + "}";
    }
    case Kind::url:
      return asURL()->text;
    case Kind::point:
      return fmt::format("x:{} y:{}", asPoint()->x, asPoint()->y);
    case Kind::size:
      return fmt::format("w:{} h:{}", asSize()->width, asSize()->height);
    case Kind::rect: {
      auto* r = asRect();
      return fmt::format("x:{} y:{} w:{} h:{}", r->x, r->y, r->width, r->height);
    }
    case Kind::range:
      return fmt::format("loc:{} len:{}", asRange()->location, asRange()->length);
    case Kind::error:
      return fmt::format("error:{}", *asError());
  }
  return "?";
}

}  // namespace platform::ax
