#pragma once
// The machine's ALSA PCM devices as audio devices: each PCM that ALSA's
// configuration names (its hinted PCMs, "default" first when the
// configuration defines it) gets an identifier of its own for the life of
// the process, so a device keeps its identifier across listings.
//
// Channel counts come from opening the PCM (without blocking) in each
// direction: a hardware PCM counts its most channels, a converting plugin
// ("default", "plug", "null", ...) counts 2 when it takes stereo. A
// direction the PCM cannot open counts 0. ALSA reads its configuration
// afresh (ALSA_CONFIG_PATH) whenever it changed. Safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/format/AudioStatus.h"

namespace platform::audio {

struct ALSADevice {
  uint32_t id = 0;
  std::string name;  // the PCM's name as ALSA opens it ("default", "hw:CARD=PCH,DEV=0")
  uint32_t inputChannels = 0;
  uint32_t outputChannels = 0;
};

class ALSADevices {
 public:
  // Identifiers of ALSA devices start here, apart from simulated ones.
  static constexpr uint32_t firstID = 0x1000;

  // The devices of ALSA's configuration now, probed.
  static std::vector<ALSADevice> list();
  // The device behind an identifier handed out before, probed now; none
  // for an identifier no listing gave.
  static std::optional<ALSADevice> find(uint32_t id);
  // Whether the configuration still names the PCM of an identifier handed
  // out before (nothing is opened).
  static bool exists(uint32_t id);
  // The PCM name of an identifier handed out before.
  static std::optional<std::string> pcmName(uint32_t id);
  // The rate a capture of the device runs at when asked for `preferred` Hz
  // in `channels` channels, ALSA's own resampling kept out as a stream keeps
  // it (what its hardware parameters give); 0 when it does not open for
  // capture. Opens the PCM without blocking, and closes it.
  static double captureRate(uint32_t id, double preferred, uint32_t channels);
  // "default" when the configuration defines it, else the first listed
  // device with channels in that direction; 0 when there is none.
  static uint32_t defaultDevice(bool input);
  // ALSA's text for a negative ALSA error code.
  static std::string errorText(int alsaError);
};

}  // namespace platform::audio
