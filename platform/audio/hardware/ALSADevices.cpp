/*
 * Lists ALSA's PCMs, gives each name a lasting number and measures its channels by opening it.
 * Names come from the configuration on every listing, while the numbers live in one process-wide
 * registry that only grows. A lookup by identifier therefore starts from the registry and then
 * asks ALSA again, so a known identifier may belong to a PCM that no longer opens. Identifiers
 * must come from a listing or from the default device choice before the other calls can resolve
 * them.
 */
#include "platform/audio/hardware/ALSADevices.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "platform/audio/hardware/ALSALibrary.h"

namespace platform::audio {

namespace {

// Both containers change together under the mutex: ids maps a name to its number, names maps the
// number back. Entries are never removed, which keeps the numbers stable.
struct Registry {
  std::mutex mutex;
  std::map<std::string, uint32_t> ids;
  std::vector<std::string> names;  // index = id - firstID
};

Registry& registry() {
  // Allocated once and never freed, so it can still be used while other statics are being
  // destroyed at exit.
  static Registry* r = new Registry;
  return *r;
}

uint32_t idFor(const std::string& name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // The next number is offered whether or not the name is new, and emplace ignores it for a known
  // name. The first name gets 0x1000, the second 0x1001.
  auto [at, fresh] = r.ids.emplace(name, ALSADevices::firstID + r.names.size());
  if (fresh) r.names.push_back(name);
  return at->second;
}

uint32_t probeChannels(const std::string& name, snd_pcm_stream_t stream) {
  const ALSALibrary* alsa = alsaLibrary();
  snd_pcm_t* pcm = nullptr;
  if (!alsa || alsa->snd_pcm_open(&pcm, name.c_str(), stream, SND_PCM_NONBLOCK) < 0) return 0;
  snd_pcm_hw_params_t* params = nullptr;
  uint32_t channels = 0;
  if (alsa->snd_pcm_hw_params_malloc(&params) == 0) {
    unsigned minimum = 0, maximum = 0;
    // If a query fails, the count stays 0, and the parameters and the PCM are still released
    // below.
    if (alsa->snd_pcm_hw_params_any(pcm, params) >= 0 &&
        alsa->snd_pcm_hw_params_get_channels_min(params, &minimum) == 0 &&
        alsa->snd_pcm_hw_params_get_channels_max(params, &maximum) == 0) {
      // A plugin converts any count; its natural one is stereo when it takes it.
      const bool converts = alsa->snd_pcm_type(pcm) != SND_PCM_TYPE_HW;
      // A range of 1 to 32 gives 2, a mono-only plugin 1, and one that starts at 6 channels gives
      // 6.
      channels = converts ? std::clamp(2u, minimum, maximum) : maximum;
    }
    alsa->snd_pcm_hw_params_free(params);
  }
  alsa->snd_pcm_close(pcm);
  return channels;
}

ALSADevice probe(uint32_t id, const std::string& name, bool input, bool output) {
  ALSADevice device{id, name, 0, 0};
  if (input) device.inputChannels = probeChannels(name, SND_PCM_STREAM_CAPTURE);
  if (output) device.outputChannels = probeChannels(name, SND_PCM_STREAM_PLAYBACK);
  return device;
}

// Only the presence of the node matters, so the reference to the configuration tree is dropped
// before returning.
bool definesDefault(const ALSALibrary& alsa) {
  snd_config_t* top = nullptr;
  if (alsa.snd_config_update_ref(&top) < 0) return false;
  snd_config_t* node = nullptr;
  const bool found = alsa.snd_config_search(top, "pcm.default", &node) == 0;
  alsa.snd_config_unref(top);
  return found;
}

struct Hint {
  std::string name;
  bool input = true;
  bool output = true;
};

std::vector<Hint> hints() {
  std::vector<Hint> found;
  const ALSALibrary* alsa = alsaLibrary();
  if (!alsa) return found;
  if (definesDefault(*alsa)) found.push_back({"default"});
  void** list = nullptr;
  // When the hints cannot be read, a "default" found above is still returned.
  if (alsa->snd_device_name_hint(-1, "pcm", &list) < 0) return found;
  for (void** hint = list; *hint != nullptr; ++hint) {
    std::unique_ptr<char, decltype(&free)> name(alsa->snd_device_name_get_hint(*hint, "NAME"),
                                                free);
    std::unique_ptr<char, decltype(&free)> io(alsa->snd_device_name_get_hint(*hint, "IOID"), free);
    if (!name) continue;
    const std::string text = name.get();
    // The first entry of a name wins, so a hinted "default" does not replace the one added above,
    // which is open to both directions.
    if (std::any_of(found.begin(), found.end(), [&](const Hint& h) { return h.name == text; }))
      continue;
    const std::string direction = io ? io.get() : "";
    // A hint without an IOID serves both directions; "Input" rules out output and "Output" rules
    // out input.
    found.push_back({text, direction != "Output", direction != "Input"});
  }
  alsa->snd_device_name_free_hint(list);
  return found;
}

}  // namespace

std::vector<ALSADevice> ALSADevices::list() {
  std::vector<ALSADevice> devices;
  for (const auto& hint : hints())
    devices.push_back(probe(idFor(hint.name), hint.name, hint.input, hint.output));
  return devices;
}

std::optional<std::string> ALSADevices::pcmName(uint32_t id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // With two names registered, 0x1000 and 0x1001 pass and 0x1002 is refused.
  if (id < firstID || id - firstID >= r.names.size()) return std::nullopt;
  return r.names[id - firstID];
}

std::optional<ALSADevice> ALSADevices::find(uint32_t id) {
  auto name = pcmName(id);
  if (!name) return std::nullopt;
  // The registry keeps no directions, so both are tried here, whereas a listing tries only those
  // its hint allows.
  return probe(id, *name, true, true);
}

double ALSADevices::captureRate(uint32_t id, double preferred, uint32_t channels) {
  const auto name = pcmName(id);
  const ALSALibrary* alsa = alsaLibrary();
  if (!name || !(preferred > 0) || !alsa) return 0;
  snd_pcm_t* pcm = nullptr;
  if (alsa->snd_pcm_open(&pcm, name->c_str(), SND_PCM_STREAM_CAPTURE,
                         SND_PCM_NONBLOCK | SND_PCM_NO_AUTO_RESAMPLE) < 0)
    return 0;
  snd_pcm_hw_params_t* params = nullptr;
  double found = 0;
  if (alsa->snd_pcm_hw_params_malloc(&params) == 0) {
    unsigned count = std::max(1u, channels);
    auto rate = static_cast<unsigned>(std::lround(preferred));
    // The channel count is narrowed first, so the rate is chosen among those the device offers
    // with that many channels. Nothing is installed on the PCM; only the parameter set is
    // narrowed.
    if (alsa->snd_pcm_hw_params_any(pcm, params) >= 0 &&
        alsa->snd_pcm_hw_params_set_channels_near(pcm, params, &count) >= 0 &&
        alsa->snd_pcm_hw_params_set_rate_near(pcm, params, &rate, nullptr) >= 0)
      found = rate;
    alsa->snd_pcm_hw_params_free(params);
  }
  alsa->snd_pcm_close(pcm);
  return found;
}

bool ALSADevices::exists(uint32_t id) {
  const auto name = pcmName(id);
  if (!name) return false;
  // The name is compared with fresh hints because the registry also remembers PCMs that have since
  // left the configuration.
  const auto now = hints();
  return std::any_of(now.begin(), now.end(), [&](const Hint& hint) { return hint.name == *name; });
}

uint32_t ALSADevices::defaultDevice(bool input) {
  for (const auto& hint : hints()) {
    // Taken without probing, so the default may turn out to have no channels in the wanted
    // direction.
    if (hint.name == "default") return idFor(hint.name);
    if (!(input ? hint.input : hint.output)) continue;
    // Only the wanted direction is opened, and the search ends at the first PCM that has channels
    // there.
    const auto device = probe(idFor(hint.name), hint.name, input, !input);
    if ((input ? device.inputChannels : device.outputChannels) > 0) return device.id;
  }
  return 0;
}

std::string ALSADevices::errorText(int alsaError) {
  const ALSALibrary* alsa = alsaLibrary();
  return alsa ? alsa->snd_strerror(alsaError) : alsaLibraryError();
}

}  // namespace platform::audio
