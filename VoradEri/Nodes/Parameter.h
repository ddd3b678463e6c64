#pragma once
// The typed wrapper a node keeps for each of its parameters. Copies share one
// NodeParameter; the wrapped value reads the bound parameter and writes
// through NodeParameter::setValue (clamped, reaching the unit).

#include <memory>

#include "VoradEri/Nodes/NodeParameter.h"
#include "VoradEri/Nodes/NodeParameterType.h"
#include "VoradEri/Nodes/ParameterBase.h"

namespace VoradEri {

template <typename Value>
class Parameter : public ParameterBase {
 public:
  // A new, unbound NodeParameter of the definition.
  explicit Parameter(const NodeParameterDef& def) : param(std::make_shared<NodeParameter>(def)) {}

  Value wrappedValue() const { return NodeParameterType<Value>::fromAUValue(param->value()); }
  void setWrappedValue(Value value) { param->setValue(NodeParameterType<Value>::toAUValue(value)); }

  const std::shared_ptr<NodeParameter>& projectedValue() const { return param; }
  void setProjectedValue(std::shared_ptr<NodeParameter> parameter) { param = std::move(parameter); }

  std::shared_ptr<NodeParameter> nodeParameter() const override { return param; }

  std::shared_ptr<NodeParameter> param;
};

}  // namespace VoradEri
