#include "platform/audio/units/SamplerInstrument.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <new>
#include <utility>

#include <fmt/format.h>

#include "platform/log/Log.h"

namespace platform::audio {

namespace {

// Each zone voice at full velocity peaks at a quarter of full scale, so four
// of them in phase still fit; fluidsynth's own gain (0.2) does the same for
// SoundFonts.
constexpr double voiceHeadroom = 0.25;
// Voices end without a click when their zone gives no release.
constexpr double minimumRelease = 0.005;

std::string extensionOf(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

// The platform's memFullErr: what a load that runs out of memory answers.
constexpr OSStatus memoryFullError = -108;

// A loader answers the library's error and nothing else: memory running out
// on a huge file, or any other exception from below, becomes one.
template <typename Load>
std::optional<AudioError> contained(Load&& load) {
  try {
    return load();
  } catch (const AudioError& error) {
    return error;
  } catch (const std::bad_alloc&) {
    return AudioError::fromStatus(memoryFullError);
  } catch (const std::exception&) {
    return AudioError::fromStatus(kAudioFileInvalidFileError);
  }
}

bool exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

SamplerInstrument::SamplerInstrument() = default;
SamplerInstrument::~SamplerInstrument() = default;

void SamplerInstrument::takeZones(std::vector<SampleZone> zones, Loaded loaded) {
  std::unique_ptr<SoundBankSynth> gone;
  std::lock_guard lock(mutex_);
  zones_ = std::move(zones);
  gone = std::move(bank_);
  loaded_ = std::move(loaded);
  voices_.clear();
  held_.clear();
  capLogged_.reset();
}

std::optional<AudioError> SamplerInstrument::loadAudioFiles(const std::vector<std::string>& paths) {
  return contained([&] { return loadAudioFilesUnguarded(paths); });
}

std::optional<AudioError> SamplerInstrument::loadInstrument(const std::string& path) {
  return contained([&] { return loadInstrumentUnguarded(path); });
}

std::optional<AudioError> SamplerInstrument::loadSoundBank(const std::string& path, uint8_t program,
                                                           uint8_t bankMSB, uint8_t bankLSB) {
  return contained([&] { return loadSoundBankUnguarded(path, program, bankMSB, bankLSB); });
}

std::optional<AudioError> SamplerInstrument::loadAudioFilesUnguarded(
    const std::vector<std::string>& paths) {
  std::vector<SampleZone> zones;
  if (auto error = zonesFromAudioFiles(paths, zones)) return error;
  takeZones(std::move(zones), Loaded{"files", paths});
  return std::nullopt;
}

std::optional<AudioError> SamplerInstrument::loadInstrumentUnguarded(const std::string& path) {
  if (!exists(path)) return AudioError::fromStatus(kAudioFileFileNotFoundError);
  const std::string extension = extensionOf(path);
  if (extension == ".sf2" || extension == ".dls") {
    if (auto error = loadSoundBank(path, 0, 121, 0)) return error;
    std::lock_guard lock(mutex_);
    loaded_ = Loaded{"instrument", {path}};
    return std::nullopt;
  }
  if (extension != ".aupreset") return AudioError::fromStatus(kAudioFileInvalidFileError);
  std::vector<SampleZone> zones;
  if (auto error = zonesFromPreset(path, zones)) return error;
  takeZones(std::move(zones), Loaded{"instrument", {path}});
  return std::nullopt;
}

std::optional<AudioError> SamplerInstrument::loadSoundBankUnguarded(const std::string& path,
                                                                    uint8_t program,
                                                                    uint8_t bankMSB,
                                                                    uint8_t bankLSB) {
  if (!exists(path)) return AudioError::fromStatus(kAudioFileFileNotFoundError);
  {
    std::lock_guard lock(mutex_);
    if (bank_ && bank_->path() == path) {
      if (!bank_->select(program, bankMSB, bankLSB))
        return AudioError::fromStatus(kAudioFileInvalidFileError);
      bank_->reset();
      loaded_ = Loaded{"bank", {path}, program, bankMSB, bankLSB};
      voices_.clear();
      held_.clear();
      return std::nullopt;
    }
  }
  std::optional<AudioError> error;
  double rate;
  {
    std::lock_guard lock(mutex_);
    rate = renderRate_;
  }
  auto bank = SoundBankSynth::load(path, program, bankMSB, bankLSB, rate, error);
  if (!bank) return error;
  std::unique_ptr<SoundBankSynth> gone;
  std::lock_guard lock(mutex_);
  gone = std::exchange(bank_, std::move(bank));
  zones_.clear();
  loaded_ = Loaded{"bank", {path}, program, bankMSB, bankLSB};
  voices_.clear();
  held_.clear();
  return std::nullopt;
}

void SamplerInstrument::midi(const uint8_t* bytes, size_t length) {
  if (length == 0 || bytes[0] < 0x80 || bytes[0] >= 0xF0) return;
  const uint8_t kind = bytes[0] & 0xF0;
  const uint8_t channel = bytes[0] & 0x0F;
  const uint8_t data1 = length > 1 ? bytes[1] & 0x7F : 0;
  const uint8_t data2 = length > 2 ? bytes[2] & 0x7F : 0;
  CappedNote capped;
  {
    std::lock_guard lock(mutex_);
    if (kind == 0x90 && data2 > 0) {
      capped = noteOnLocked(data1, data2, channel);
    } else if (kind == 0x80 || kind == 0x90) {
      noteOffLocked(data1, channel);
    } else if (kind == 0xE0) {
      pitchBend_[channel] = static_cast<uint16_t>(data1 | (data2 << 7));
    }
    if (bank_ && kind != 0x80 && kind != 0x90) bank_->midi(bytes, length);
  }
  if (capped.zones > 0) {
    static const log::Logger logger("com.apple.coreaudio", "AUSampler");
    logger.info(fmt::format("Note {} answers {} zones: only the last {} sound", capped.note,
                            capped.zones, maximumVoicesPerNote));
  }
}

void SamplerInstrument::startNote(uint8_t note, uint8_t velocity, uint8_t channel) {
  const uint8_t bytes[3] = {static_cast<uint8_t>(0x90 | (channel & 0x0F)), note, velocity};
  midi(bytes, 3);
}

void SamplerInstrument::stopNote(uint8_t note, uint8_t channel) {
  const uint8_t bytes[3] = {static_cast<uint8_t>(0x80 | (channel & 0x0F)), note, 0};
  midi(bytes, 3);
}

void SamplerInstrument::setPitchBend(uint16_t value, uint8_t channel) {
  value = std::min<uint16_t>(value, 16383);
  const uint8_t bytes[3] = {static_cast<uint8_t>(0xE0 | (channel & 0x0F)),
                            static_cast<uint8_t>(value & 0x7F), static_cast<uint8_t>(value >> 7)};
  midi(bytes, 3);
}

SamplerInstrument::CappedNote SamplerInstrument::noteOnLocked(uint8_t note, uint8_t velocity,
                                                             uint8_t channel) {
  note &= 0x7F;
  held_.emplace_back(note, channel);
  if (bank_) {
    const uint8_t bytes[3] = {static_cast<uint8_t>(0x90 | channel), note, velocity};
    bank_->midi(bytes, 3);
    return {};
  }
  std::vector<size_t> answering;
  for (size_t z = 0; z < zones_.size(); ++z)
    if (zones_[z].answers(note, velocity) && zones_[z].samples) answering.push_back(z);
  // Each zone plays at its own level, as layered presets are meant to; a
  // preset stacking more zones on a key than a note may sound is bounded
  // by the last few alone (said once per key and instrument).
  const size_t count = std::min(answering.size(), maximumVoicesPerNote);
  for (size_t k = answering.size() - count; k < answering.size(); ++k) {
    if (voices_.size() >= maximumVoices) voices_.erase(voices_.begin());
    Voice voice;
    voice.zone = answering[k];
    voice.note = note;
    voice.velocity = velocity;
    voice.channel = channel;
    voice.level = zones_[voice.zone].attack > 0 ? 0 : 1;
    voices_.push_back(voice);
  }
  if (count == answering.size() || capLogged_.test(note)) return {};
  capLogged_.set(note);
  return {note, answering.size()};
}

void SamplerInstrument::noteOffLocked(uint8_t note, uint8_t channel) {
  std::erase(held_, std::make_pair(note, channel));
  if (bank_) {
    const uint8_t bytes[3] = {static_cast<uint8_t>(0x80 | channel), note, 0};
    bank_->midi(bytes, 3);
    return;
  }
  for (auto& voice : voices_) {
    if (voice.note != note || voice.channel != channel || voice.released) continue;
    voice.released = true;
    const double release = std::max(zones_[voice.zone].release, minimumRelease);
    voice.releaseStep = voice.level / (release * renderRate_);
  }
}

void SamplerInstrument::reset() {
  std::lock_guard lock(mutex_);
  voices_.clear();
  held_.clear();
  std::fill(std::begin(pitchBend_), std::end(pitchBend_), 8192);
  if (bank_) bank_->reset();
}

void SamplerInstrument::prepare(double sampleRate) {
  if (!(sampleRate > 0) || !std::isfinite(sampleRate)) return;
  std::lock_guard lock(mutex_);
  if (rendered_ || sampleRate == renderRate_) return;
  renderRate_ = sampleRate;
  if (bank_) bank_->setRate(sampleRate);
}

void SamplerInstrument::render(AudioChannels& output, uint32_t frames, double sampleRate,
                               float gainDecibels, float pan, float tuningCents) {
  std::lock_guard lock(mutex_);
  if (!loaded_ || output.empty() || !(sampleRate > 0)) return;
  renderRate_ = sampleRate;
  rendered_ = true;
  const double gain = std::pow(10.0, gainDecibels / 20.0);
  const double right = std::clamp((pan / 100.0 + 1.0) / 2.0, 0.0, 1.0);
  const double sideGain[2] = {output.size() == 2 ? std::min(1.0, 2 * (1 - right)) : 1.0,
                              output.size() == 2 ? std::min(1.0, 2 * right) : 1.0};
  if (bank_) {
    bank_->setTuning(tuningCents);
    if (output.size() == 2 && gain == 1 && sideGain[0] == 1 && sideGain[1] == 1) {
      bank_->render(output[0].data(), output[1].data(), frames, sampleRate);
      return;
    }
    left_.assign(frames, 0.0f);
    right_.assign(frames, 0.0f);
    bank_->render(left_.data(), right_.data(), frames, sampleRate);
    for (size_t c = 0; c < output.size(); ++c) {
      const bool isRight = output.size() == 2 && c == 1;
      const std::vector<float>& source = isRight ? right_ : left_;
      for (uint32_t i = 0; i < frames; ++i) {
        const float value = output.size() == 1 ? (left_[i] + right_[i]) * 0.5f : source[i];
        output[c][i] += static_cast<float>(value * gain * sideGain[std::min<size_t>(c, 1)]);
      }
    }
    return;
  }
  renderZones(output, frames, sampleRate, gain, sideGain, tuningCents);
}

void SamplerInstrument::renderZones(AudioChannels& output, uint32_t frames, double sampleRate,
                                    double gain, const double sideGain[2], float tuningCents) {
  for (auto& voice : voices_) {
    const SampleZone& zone = zones_[voice.zone];
    const AudioChannels& samples = *zone.samples;
    const auto length = static_cast<double>(samples[0].size());
    // Two semitones of bend either way.
    const double bend = (pitchBend_[voice.channel & 0x0F] - 8192) / 8192.0 * 2.0;
    const double semitones = voice.note - zone.rootKey + bend + tuningCents / 100.0;
    const double step = std::pow(2.0, semitones / 12.0) * zone.sampleRate / sampleRate;
    const double velocity = voice.velocity / 127.0;
    const double amplitude = gain * voiceHeadroom * velocity * velocity;
    const double attackStep = zone.attack > 0 ? 1.0 / (zone.attack * sampleRate) : 1.0;
    const auto loopStart = static_cast<double>(zone.loopStart);
    const auto loopEnd = static_cast<double>(zone.loopEnd);
    for (uint32_t i = 0; i < frames; ++i) {
      if (zone.loops && voice.position >= loopEnd) voice.position -= loopEnd - loopStart;
      // Written so that a position that is not a number ends the voice too:
      // it must never reach the cast below.
      if (!(voice.position >= 0 && voice.position < length) || voice.level < 0) {
        voice.level = -1;  // ended
        break;
      }
      const auto at = static_cast<size_t>(voice.position);
      const double fraction = voice.position - static_cast<double>(at);
      size_t next = at + 1;
      if (zone.loops && static_cast<double>(next) >= loopEnd) next = zone.loopStart;
      for (size_t c = 0; c < output.size(); ++c) {
        const auto& source = samples[std::min(c, samples.size() - 1)];
        const double a = source[at];
        const double b = next < source.size() ? source[next] : 0.0;
        output[c][i] += static_cast<float>((a + (b - a) * fraction) * amplitude * voice.level *
                                           sideGain[std::min<size_t>(c, 1)]);
      }
      voice.position += step;
      if (voice.released) {
        voice.level -= voice.releaseStep;
        if (voice.level <= 0) voice.level = -1;
      } else if (voice.level < 1) {
        voice.level = std::min(1.0, voice.level + attackStep);
      }
    }
  }
  std::erase_if(voices_, [](const Voice& v) { return v.level < 0; });
}

std::optional<SamplerInstrument::Loaded> SamplerInstrument::loaded() const {
  std::lock_guard lock(mutex_);
  return loaded_;
}

std::vector<SampleZone> SamplerInstrument::zones() const {
  std::lock_guard lock(mutex_);
  return zones_;
}

std::vector<std::pair<uint8_t, uint8_t>> SamplerInstrument::activeNotes() const {
  std::lock_guard lock(mutex_);
  return held_;
}

}  // namespace platform::audio
