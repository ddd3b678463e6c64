#pragma once
// An XML property list read through libxml2 into a tree of values:
// dictionaries (keys in document order), arrays, strings, integers and
// reals (both as numbers), Booleans, dates and data (as their text). What
// the sampler reads its presets with, and what its preset writer's output
// is checked against.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::audio {

class PropertyList {
 public:
  enum class Kind { dict, array, string, number, boolean, data };

  // The document at `path` (a regular file of at most 16 MiB), or in `text`;
  // none when it is not a well-formed property list. No network, no DTD or
  // external entity read; a document declaring anything of its own (an
  // internal DTD subset with entities, elements, attributes or notations)
  // is refused.
  static std::optional<PropertyList> read(const std::string& path);
  static std::optional<PropertyList> parse(const std::string& text);

  Kind kind() const { return kind_; }
  bool isDict() const { return kind_ == Kind::dict; }
  bool isArray() const { return kind_ == Kind::array; }
  bool isString() const { return kind_ == Kind::string; }
  bool isNumber() const { return kind_ == Kind::number; }
  bool isBool() const { return kind_ == Kind::boolean; }

  const std::vector<std::pair<std::string, PropertyList>>& dict() const { return entries_; }
  const std::vector<PropertyList>& array() const { return items_; }
  const std::string& string() const { return text_; }
  double number() const { return number_; }
  bool boolean() const { return number_ != 0; }
  // The value under `key` of a dictionary (the first, when repeated).
  const PropertyList* find(const std::string& key) const;

 private:
  friend struct PropertyListBuilder;
  Kind kind_ = Kind::string;
  std::vector<std::pair<std::string, PropertyList>> entries_;
  std::vector<PropertyList> items_;
  std::string text_;
  double number_ = 0;
};

}  // namespace platform::audio
