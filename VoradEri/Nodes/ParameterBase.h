#pragma once
// What the binding pass and the parameter listing look for among a node's
// members: a wrapper that holds one NodeParameter.

#include <memory>

namespace VoradEri {

class NodeParameter;

class ParameterBase {
 public:
  virtual ~ParameterBase() = default;
  virtual std::shared_ptr<NodeParameter> nodeParameter() const = 0;
};

}  // namespace VoradEri
