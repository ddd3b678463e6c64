#pragma once
// A node built from several platform nodes wires them to each other here;
// the connection pass calls it first, whether or not the node is attached.

namespace VoradEri {

class HasInternalConnections {
 public:
  virtual ~HasInternalConnections() = default;
  virtual void makeInternalConnections() = 0;
};

}  // namespace VoradEri
