/*
 * Shrinks a sample array with vDSP's decimating filter, whose two equal weights average
 * neighbouring samples.
 */
#include "VoradEri/Internals/Utilities/Downsampling.h"

#include "platform/accelerate/vDSP.h"

namespace VoradEri {

std::vector<float> downsampled(const std::vector<float>& values, std::size_t toCount) {
  const std::size_t count = values.size();
  if (toCount < 1 || count < 2 || toCount > count) return {};
  const std::size_t decimation = count / toCount;
  // Leaves room for the filter's second tap: with 1000 values and D = 10, the last of 99 outputs
  // reads inputs 980 and 981.
  const std::size_t outputs = (count - 2) / decimation;
  static constexpr float filter[2] = {0.5f, 0.5f};
  std::vector<float> result(outputs, 0.0f);
  platform::accelerate::vDSP_desamp(values.data(), static_cast<std::ptrdiff_t>(decimation), filter,
                                    result.data(), outputs, 2);
  return result;
}

}  // namespace VoradEri
