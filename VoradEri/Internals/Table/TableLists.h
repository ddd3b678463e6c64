#pragma once
// Turning lists of wavetables into new lists: down-sampled, cut from a
// signal, interpolated, and the 256 tables of a recorded file. Created
// tables are custom with phase 0; unchanged tables are shared, not copied.
// Arguments beyond the limits (empty lists, sizes below 1, tables of unequal
// length) give an empty list with a logged error.

#include <memory>
#include <string>
#include <vector>

#include "VoradEri/Internals/Table/Table.h"

namespace VoradEri {

using TableList = std::vector<std::shared_ptr<Table>>;

// Each table decimated by count ÷ size, averaging sample pairs.
TableList downsample(const TableList& tables, size_t size);
// Consecutive pieces of `tableLength` samples; a remainder is dropped.
TableList tables(const std::vector<float>& samples, size_t tableLength);
// `count` tables spread over the list, interpolating between neighbours.
TableList interpolated(const TableList& tables, size_t count);
// The first channel of the file cut into tables of `tableLength` and spread
// over 256; empty when the file cannot be read or is shorter than one table.
TableList wavetables(const std::string& url, size_t tableLength);

}  // namespace VoradEri
