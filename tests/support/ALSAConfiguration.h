#pragma once
// Points ALSA at a configuration of the test's own, through its
// configuration-path variable (ALSA_CONFIG_PATH), for as long as the object
// lives; the machine's files are never touched. ALSA rereads its
// configuration when the path changes, so tests may use one each, in any
// order, in one process. The configuration names these PCMs (each hinted, so
// ALSA lists it):
//   "null"      ALSA's null device: takes any playback, captures silence
//   "recorder"  playback written to recorded.raw in the folder
//   "tone"      capture read from tone.raw in the folder (`writeTone` makes it)
//   "broken"    a sound card that isn't there
// No "default": with no simulated devices the default output is "null".

#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/hardware/ALSADevices.h"
#include "platform/audio/hardware/AudioHardware.h"
#include "tests/support/TemporaryFolder.h"

namespace testsupport {

class ALSAConfiguration {
 public:
  // `text` replaces the configuration above when given.
  explicit ALSAConfiguration(std::optional<std::string> text = std::nullopt)
      : folder_("brindlemoor-alsa") {
    if (const char* old = ::getenv("ALSA_CONFIG_PATH")) previous_ = old;
    const std::string dir = folder_.string();
    std::ofstream(path("asound.conf"))
        << text.value_or(
               "pcm.null { type null hint { show on description \"Discard\" } }\n"
               "pcm.recorder { type file slave.pcm \"null\" file \"" + dir +
               "/recorded.raw\" format \"raw\" hint { show on description \"Recorder\" } }\n"
               "pcm.tone { type file slave.pcm \"null\" file \"/dev/null\" infile \"" + dir +
               "/tone.raw\" format \"raw\" hint { show on description \"Tone\" } }\n"
               "pcm.broken { type hw card 29 hint { show on description \"Gone\" } }\n");
    ::setenv("ALSA_CONFIG_PATH", path("asound.conf").c_str(), 1);
  }
  ~ALSAConfiguration() {
    if (previous_) {
      ::setenv("ALSA_CONFIG_PATH", previous_->c_str(), 1);
    } else {
      ::unsetenv("ALSA_CONFIG_PATH");
    }
  }
  ALSAConfiguration(const ALSAConfiguration&) = delete;
  ALSAConfiguration& operator=(const ALSAConfiguration&) = delete;

  std::string path(const std::string& name) const { return folder_.string() + "/" + name; }

  // The device ALSA lists under `name`; 0 when it lists none.
  static platform::audio::AudioDeviceID idOf(const std::string& name) {
    for (const auto& device : platform::audio::ALSADevices::list())
      if (device.name == name) return device.id;
    return 0;
  }

  // tone.raw: `seconds` of a sine at `frequency` Hz, amplitude 0.5, on every
  // one of `channels` channels, as 32-bit little-endian integers at 44100 Hz
  // (the format the engine asks a device for first).
  void writeTone(double frequency, double seconds, uint32_t channels = 2) const {
    writeRawTone(path("tone.raw"), frequency, seconds, 44100, channels);
  }

  // The same at any rate into any file.
  static void writeRawTone(const std::string& file, double frequency, double seconds, double rate,
                           uint32_t channels = 2) {
    std::ofstream out(file, std::ios::binary);
    const auto frames = static_cast<uint32_t>(seconds * rate);
    for (uint32_t i = 0; i < frames; ++i) {
      const double value = 0.5 * std::sin(2 * std::numbers::pi * frequency * i / rate);
      const auto sample = static_cast<int32_t>(std::lround(value * 2147483647.0));
      for (uint32_t c = 0; c < channels; ++c)
        out.write(reinterpret_cast<const char*>(&sample), sizeof sample);
    }
  }

  // recorded.raw (or `file`) read back: 32-bit integers as floats, interleaved.
  std::vector<float> recorded(const std::string& file = "") const {
    std::ifstream in(file.empty() ? path("recorded.raw") : file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / 4);
    for (size_t i = 0; i < samples.size(); ++i) {
      int32_t value = 0;
      std::copy_n(&bytes[i * 4], 4, reinterpret_cast<char*>(&value));
      samples[i] = static_cast<float>(value / 2147483648.0);
    }
    return samples;
  }

 private:
  TemporaryFolder folder_;
  std::optional<std::string> previous_;
};

}  // namespace testsupport
