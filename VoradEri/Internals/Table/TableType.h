#pragma once
// The shapes a wavetable is built as. `harmonic` carries the amplitudes of
// partials 2, 3, 4 ...; `custom` stands for samples given by a caller or
// computed by an operation.

#include <vector>

namespace VoradEri {

struct TableType {
  enum class Kind {
    harmonic,
    sine,
    triangle,
    square,
    sawtooth,
    reverseSawtooth,
    positiveSine,
    positiveTriangle,
    positiveSquare,
    positiveSawtooth,
    positiveReverseSawtooth,
    zero,
    custom,
  };

  Kind kind = Kind::sine;
  std::vector<float> partials;  // harmonic only

  TableType(Kind kind = Kind::sine) : kind(kind) {}  // NOLINT: cases read as values
  static TableType harmonic(std::vector<float> partials) {
    TableType type(Kind::harmonic);
    type.partials = std::move(partials);
    return type;
  }
  bool operator==(const TableType&) const = default;
};

}  // namespace VoradEri
