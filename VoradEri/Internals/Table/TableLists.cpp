#include "VoradEri/Internals/Table/TableLists.h"

#include <cmath>

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/Internals/Utilities/AudioSignal.h"
#include "platform/accelerate/vDSP.h"

namespace VoradEri {

TableList downsample(const TableList& list, size_t size) {
  if (list.empty() || size < 1 || list.front()->count() < 2 || size > list.front()->count()) {
    Log(OSLog::general(), OSLogType::error, "downsample(_:to:)",
        "🛑 Error: cannot down-sample these tables to", static_cast<int64_t>(size));
    return {};
  }
  const size_t n = list.front()->count();
  const size_t factor = n / size;
  const size_t length = (n - 2) / factor;
  for (const auto& table : list) {
    if (table->count() < n) {
      Log(OSLog::general(), OSLogType::error, "downsample(_:to:)",
          "🛑 Error: tables shorter than the first cannot be down-sampled with it");
      return {};
    }
  }
  const float filter[2] = {0.5f, 0.5f};
  TableList out;
  for (const auto& table : list) {
    std::vector<float> samples(length, 0.0f);
    if (length > 0) {
      platform::accelerate::vDSP_desamp(table->content().data(),
                                        static_cast<std::ptrdiff_t>(factor), filter, samples.data(),
                                        length, 2);
    }
    out.push_back(std::make_shared<Table>(std::move(samples), 0.0f));
  }
  return out;
}

TableList tables(const std::vector<float>& samples, size_t tableLength) {
  TableList out;
  if (tableLength < 1) return out;
  for (size_t start = 0; start + tableLength <= samples.size(); start += tableLength) {
    out.push_back(std::make_shared<Table>(
        std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(start),
                           samples.begin() + static_cast<std::ptrdiff_t>(start + tableLength)),
        0.0f));
  }
  return out;
}

TableList interpolated(const TableList& list, size_t count) {
  if (list.empty() || count < 1) {
    Log(OSLog::general(), OSLogType::error, "interpolated(_:count:)",
        "🛑 Error: interpolation needs tables and a count of 1 or more");
    return {};
  }
  const size_t t = list.size();
  const double tolerance = static_cast<double>(t) * 0.01;
  const double segment = std::ceil(static_cast<double>(count) / static_cast<double>(t - 1));
  TableList out;
  for (size_t e = 1; e <= count; ++e) {
    const double position = static_cast<double>(e - 1) / segment;
    const auto j = static_cast<size_t>(position);
    const double fraction = position - static_cast<double>(j);
    const auto& low = list[std::min(j, t - 1)];
    const auto& high = list[std::min(j + 1, t - 1)];
    if (tolerance > 1 - fraction) {
      out.push_back(high);
    } else if (fraction < tolerance) {
      out.push_back(low);
    } else {
      // Tables of unequal length blend over the samples both have.
      const size_t n = std::min(low->count(), high->count());
      std::vector<float> samples(n, 0.0f);
      const auto weight = static_cast<float>(fraction);
      platform::accelerate::vDSP_vintb(low->content().data(), 1, high->content().data(), 1, &weight,
                                       samples.data(), 1, n);
      out.push_back(std::make_shared<Table>(std::move(samples), 0.0f));
    }
  }
  return out;
}

TableList wavetables(const std::string& url, size_t tableLength) {
  const auto signal = loadAudioSignal(url);
  if (!signal) return {};
  const auto pieces = tables(signal->signal, tableLength);
  if (pieces.empty()) return {};
  return interpolated(pieces, 256);
}

}  // namespace VoradEri
