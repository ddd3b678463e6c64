#include "platform/audio/format/AudioSettings.h"

namespace platform::audio {

// Widens whichever type the entry holds to double: true gives 1, and integers beyond 2^53 may be
// rounded.
std::optional<double> settingNumber(const AudioSettings& settings, const std::string& key) {
  auto it = settings.find(key);
  if (it == settings.end()) return std::nullopt;
  return std::visit([](auto value) { return static_cast<double>(value); }, it->second);
}

}  // namespace platform::audio
