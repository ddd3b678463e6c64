#include "platform/audio/units/SamplerInstrument.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <regex>

#include "platform/audio/files/AVAudioFile.h"

namespace platform::audio {

namespace {

std::optional<std::string> contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::optional<AudioError> SamplerInstrument::readZone(const std::string& path, Zone& zone) {
  try {
    auto file = AVAudioFile::forReading(path);
    const auto length = file->length();
    if (length > 0 && length <= (int64_t{1} << 27)) {
      auto buffer =
          AVAudioPCMBuffer::make(file->processingFormat(), static_cast<AVAudioFrameCount>(length));
      if (!buffer) return AudioError::fromStatus(kAudioFileInvalidFileError);
      if (auto error = file->read(*buffer)) return error;
      const uint32_t channels = buffer->format()->channelCount();
      zone.samples.assign(channels, {});
      for (uint32_t c = 0; c < channels; ++c)
        zone.samples[c].assign(buffer->floatChannelData()[c],
                               buffer->floatChannelData()[c] + buffer->frameLength());
    }
    zone.sampleRate = file->fileFormat()->sampleRate();
  } catch (const AudioError& error) {
    return error;
  }
  return std::nullopt;
}

std::optional<AudioError> SamplerInstrument::loadAudioFiles(const std::vector<std::string>& paths) {
  std::vector<Zone> zones(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    if (auto error = readZone(paths[i], zones[i])) return error;
  }
  std::lock_guard lock(mutex_);
  zones_ = std::move(zones);
  loaded_ = Loaded{"files", paths};
  voices_.clear();
  return std::nullopt;
}

std::optional<AudioError> SamplerInstrument::loadInstrument(const std::string& path) {
  const auto data = contents(path);
  if (!data) return AudioError::fromStatus(kAudioFileFileNotFoundError);
  if (data->empty()) return AudioError::fromStatus(kAudioFileInvalidFileError);
  std::vector<Zone> zones;
  if (endsWith(path, ".aupreset")) {
    static const std::regex reference(R"(<key>Sample:\d+</key>\s*<string>([^<]*)</string>)");
    for (std::sregex_iterator it(data->begin(), data->end(), reference), end; it != end; ++it) {
      Zone zone;
      if (auto error = readZone((*it)[1].str(), zone)) return error;
      zones.push_back(std::move(zone));
    }
  }
  std::lock_guard lock(mutex_);
  zones_ = std::move(zones);
  loaded_ = Loaded{"instrument", {path}};
  voices_.clear();
  return std::nullopt;
}

std::optional<AudioError> SamplerInstrument::loadSoundBank(const std::string& path, uint8_t program,
                                                           uint8_t bankMSB, uint8_t bankLSB) {
  const auto data = contents(path);
  if (!data) return AudioError::fromStatus(kAudioFileFileNotFoundError);
  if (data->size() < 12 || data->compare(0, 4, "RIFF") != 0 ||
      (data->compare(8, 4, "sfbk") != 0 && data->compare(8, 4, "DLS ") != 0))
    return AudioError::fromStatus(kAudioFileInvalidFileError);
  std::lock_guard lock(mutex_);
  zones_.clear();
  loaded_ = Loaded{"bank", {path}, program, bankMSB, bankLSB};
  voices_.clear();
  return std::nullopt;
}

void SamplerInstrument::startNote(uint8_t note, uint8_t velocity, uint8_t channel) {
  std::lock_guard lock(mutex_);
  if (velocity == 0) {
    std::erase_if(voices_, [&](const Voice& v) { return v.note == note && v.channel == channel; });
    return;
  }
  voices_.push_back({note, velocity, channel, 0});
}

void SamplerInstrument::stopNote(uint8_t note, uint8_t channel) {
  std::lock_guard lock(mutex_);
  std::erase_if(voices_, [&](const Voice& v) { return v.note == note && v.channel == channel; });
}

void SamplerInstrument::setPitchBend(uint16_t value, uint8_t channel) {
  std::lock_guard lock(mutex_);
  pitchBend_[channel & 0x0F] = std::min<uint16_t>(value, 16383);
}

void SamplerInstrument::reset() {
  std::lock_guard lock(mutex_);
  voices_.clear();
}

void SamplerInstrument::render(AudioChannels& output, uint32_t frames, double sampleRate,
                               float gainDecibels, float pan, float tuningCents) {
  std::lock_guard lock(mutex_);
  if (!loaded_ || output.empty() || sampleRate <= 0) return;
  const double gain = std::pow(10.0, gainDecibels / 20.0);
  const double right = std::clamp((pan / 100.0 + 1.0) / 2.0, 0.0, 1.0);
  for (auto& voice : voices_) {
    // Two semitones of bend either way.
    const double bend = (pitchBend_[voice.channel & 0x0F] - 8192) / 8192.0 * 2.0;
    const double amplitude = gain * voice.velocity / 127.0;
    const double sideGain[2] = {output.size() == 2 ? std::min(1.0, 2 * (1 - right)) : 1.0,
                                output.size() == 2 ? std::min(1.0, 2 * right) : 1.0};
    if (zones_.empty()) {
      const double semitones = voice.note - 69 + bend + tuningCents / 100.0;
      const double step = 440.0 * std::pow(2.0, semitones / 12.0) / sampleRate;
      for (uint32_t i = 0; i < frames; ++i) {
        const double value = amplitude * std::sin(2 * std::numbers::pi * voice.position);
        for (size_t c = 0; c < output.size(); ++c)
          output[c][i] += static_cast<float>(value * sideGain[std::min<size_t>(c, 1)]);
        voice.position = std::fmod(voice.position + step, 1.0);
      }
      continue;
    }
    const Zone& zone = zones_.front();
    if (zone.samples.empty()) continue;
    const double semitones = voice.note - zone.rootKey + bend + tuningCents / 100.0;
    const double step = std::pow(2.0, semitones / 12.0) * zone.sampleRate / sampleRate;
    const size_t length = zone.samples[0].size();
    for (uint32_t i = 0; i < frames && voice.position < static_cast<double>(length); ++i) {
      const auto at = static_cast<size_t>(voice.position);
      for (size_t c = 0; c < output.size(); ++c) {
        const auto& source = zone.samples[std::min(c, zone.samples.size() - 1)];
        output[c][i] +=
            static_cast<float>(amplitude * source[at] * sideGain[std::min<size_t>(c, 1)]);
      }
      voice.position += step;
    }
  }
  // A sample that has played out ends its voice.
  if (!zones_.empty()) {
    const auto length =
        static_cast<double>(zones_.front().samples.empty() ? 0 : zones_.front().samples[0].size());
    std::erase_if(voices_, [&](const Voice& v) { return v.position >= length; });
  }
}

std::optional<SamplerInstrument::Loaded> SamplerInstrument::loaded() const {
  std::lock_guard lock(mutex_);
  return loaded_;
}

std::vector<std::pair<uint8_t, uint8_t>> SamplerInstrument::activeNotes() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<uint8_t, uint8_t>> notes;
  for (const auto& v : voices_) notes.emplace_back(v.note, v.channel);
  return notes;
}

}  // namespace platform::audio
