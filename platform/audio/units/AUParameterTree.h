#pragma once
// Stand-in for AUParameterTree: the parameters an audio unit publishes, found
// by address or, by key-value coding, by identifier. Immutable once made;
// safe to read from any thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/units/AUParameter.h"

namespace platform::audio {

class AUParameterTree {
 public:
  // createParameterWithIdentifier:name:address:min:max:unit:unitName:flags:valueStrings:dependentParameters:
  static std::shared_ptr<AUParameter> createParameter(
      std::string identifier, std::string name, AUParameterAddress address, AUValue min,
      AUValue max, AudioUnitParameterUnit unit, std::optional<std::string> unitName, uint32_t flags,
      std::vector<std::string> valueStrings, std::vector<uint64_t> dependentParameters);
  // createTreeWithChildren:
  static std::shared_ptr<AUParameterTree> createTree(
      std::vector<std::shared_ptr<AUParameterNode>> children);

  const std::vector<std::shared_ptr<AUParameterNode>>& children() const { return children_; }
  // Every parameter, groups searched depth first, in order.
  std::vector<std::shared_ptr<AUParameter>> allParameters() const;
  // parameterWithAddress:; nullptr when no parameter has it.
  std::shared_ptr<AUParameter> parameterWithAddress(AUParameterAddress address) const;
  // valueForKey:: the child whose identifier is `key`; nullptr when none.
  std::shared_ptr<AUParameterNode> valueForKey(const std::string& key) const;

 private:
  explicit AUParameterTree(std::vector<std::shared_ptr<AUParameterNode>> children)
      : children_(std::move(children)) {}
  std::vector<std::shared_ptr<AUParameterNode>> children_;
};

}  // namespace platform::audio
