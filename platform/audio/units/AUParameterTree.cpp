/*
 * Builds parameter trees and looks nodes up in them. A search by address flattens nested groups
 * into one list through collect and scans it, while a search by identifier reads only the tree's
 * own children. Results share ownership with the tree, so a parameter found here outlives it if
 * the caller keeps the pointer.
 */
#include "platform/audio/units/AUParameterTree.h"

namespace platform::audio {

namespace {

void collect(const std::vector<std::shared_ptr<AUParameterNode>>& nodes,
             std::vector<std::shared_ptr<AUParameter>>& out) {
  for (const auto& node : nodes) {
    // A failed cast gives null, so a node that is neither parameter nor group adds nothing.
    if (auto parameter = std::dynamic_pointer_cast<AUParameter>(node)) {
      out.push_back(parameter);
    } else if (auto group = std::dynamic_pointer_cast<AUParameterGroup>(node)) {
      collect(group->children(), out);
    }
  }
}

}  // namespace

std::shared_ptr<AUParameter> AUParameterTree::createParameter(
    std::string identifier, std::string name, AUParameterAddress address, AUValue min, AUValue max,
    AudioUnitParameterUnit unit, std::optional<std::string> unitName, uint32_t flags,
    std::vector<std::string> valueStrings, std::vector<uint64_t> dependentParameters) {
  return std::make_shared<AUParameter>(std::move(identifier), std::move(name), address, min, max,
                                       unit, std::move(unitName), flags, std::move(valueStrings),
                                       std::move(dependentParameters));
}

std::shared_ptr<AUParameterTree> AUParameterTree::createTree(
    std::vector<std::shared_ptr<AUParameterNode>> children) {
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<AUParameterTree>(new AUParameterTree(std::move(children)));
}

std::vector<std::shared_ptr<AUParameter>> AUParameterTree::allParameters() const {
  std::vector<std::shared_ptr<AUParameter>> out;
  collect(children_, out);
  return out;
}

std::shared_ptr<AUParameter> AUParameterTree::parameterWithAddress(
    AUParameterAddress address) const {
  // The list is rebuilt on each call, and the first match in depth-first order wins if addresses
  // repeat.
  for (const auto& parameter : allParameters()) {
    if (parameter->address() == address) return parameter;
  }
  return nullptr;
}

std::shared_ptr<AUParameterNode> AUParameterTree::valueForKey(const std::string& key) const {
  // Groups can be returned but are not entered, so a parameter inside one is not found here.
  for (const auto& child : children_) {
    if (child->identifier() == key) return child;
  }
  return nullptr;
}

}  // namespace platform::audio
