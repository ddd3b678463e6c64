#pragma once
// A node with a name that callers can read and set; the connection tree
// shows it.

#include <string>

#include "VoradEri/Nodes/Node.h"

namespace VoradEri {

class NamedNode : public Node {
 public:
  virtual std::string name() const = 0;
  virtual void setName(std::string name) = 0;
};

}  // namespace VoradEri
