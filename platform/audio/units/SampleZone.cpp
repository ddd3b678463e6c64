#include "platform/audio/units/SampleZone.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/audio/files/AVAudioFile.h"
#include "platform/audio/units/PropertyList.h"

namespace platform::audio {

namespace {

// Longer samples would hold gigabytes in memory.
constexpr int64_t maximumFrames = int64_t{1} << 26;

std::optional<AudioError> readSamples(const std::string& path, SampleZone& zone) {
  try {
    auto file = AVAudioFile::forReading(path);
    const int64_t length = file->length();
    if (length <= 0 || length > maximumFrames)
      return AudioError::fromStatus(kAudioFileInvalidFileError);
    auto buffer =
        AVAudioPCMBuffer::make(file->processingFormat(), static_cast<AVAudioFrameCount>(length));
    if (!buffer) return AudioError::fromStatus(kAudioFileInvalidFileError);
    if (auto error = file->read(*buffer)) return error;
    const uint32_t channels = buffer->format()->channelCount();
    const uint32_t frames = buffer->frameLength();
    auto samples = std::make_shared<AudioChannels>(channels, std::vector<float>(frames));
    const bool interleaved = buffer->format()->isInterleaved();
    float* const* data = buffer->floatChannelData();
    for (uint32_t c = 0; c < channels; ++c)
      for (uint32_t i = 0; i < frames; ++i)
        (*samples)[c][i] = interleaved ? data[0][static_cast<size_t>(i) * channels + c] : data[c][i];
    zone.samples = std::move(samples);
    zone.sampleRate = file->fileFormat()->sampleRate();
    zone.loopEnd = frames;
  } catch (const AudioError& error) {
    return error;
  }
  return std::nullopt;
}

// The instrument chunk of a file libsndfile reads (WAV "smpl"/"inst", AIFF
// "INST"): false when there is none.
bool readInstrumentChunk(const std::string& path, SampleZone& zone) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return false;
  SF_INSTRUMENT instrument{};
  const bool found =
      sf_command(file, SFC_GET_INSTRUMENT, &instrument, sizeof(instrument)) == SF_TRUE;
  sf_close(file);
  if (!found) return false;
  auto key = [](int value) { return static_cast<uint8_t>(std::clamp(value, 0, 127)); };
  zone.rootKey = key(instrument.basenote);
  if (instrument.key_lo <= instrument.key_hi && instrument.key_hi > 0) {
    zone.minKey = key(instrument.key_lo);
    zone.maxKey = key(instrument.key_hi);
  }
  if (instrument.velocity_lo <= instrument.velocity_hi && instrument.velocity_hi > 0) {
    zone.minVelocity = key(instrument.velocity_lo);
    zone.maxVelocity = key(instrument.velocity_hi);
  }
  const int64_t frames = zone.samples ? static_cast<int64_t>((*zone.samples)[0].size()) : 0;
  if (instrument.loop_count > 0 && instrument.loops[0].mode != SF_LOOP_NONE) {
    const int64_t start = instrument.loops[0].start;
    const int64_t end = std::min<int64_t>(instrument.loops[0].end, frames);
    if (start >= 0 && end > start) {
      zone.loops = true;
      zone.loopStart = start;
      zone.loopEnd = end;
    }
  }
  return true;
}

// A preset's number as a whole number within [low, high]; none when it is
// missing, not a number or not-a-number. Converting first and clamping after
// would be undefined for values beyond the integer's range.
std::optional<int64_t> wholeNumber(const PropertyList* value, int64_t low, int64_t high) {
  if (!value || !value->isNumber() || std::isnan(value->number())) return std::nullopt;
  return static_cast<int64_t>(
      std::clamp(value->number(), static_cast<double>(low), static_cast<double>(high)));
}

}  // namespace

std::optional<AudioError> zonesFromAudioFiles(const std::vector<std::string>& paths,
                                              std::vector<SampleZone>& zones) {
  std::vector<SampleZone> made(paths.size());
  std::vector<bool> placed(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    if (auto error = readSamples(paths[i], made[i])) return error;
    placed[i] = readInstrumentChunk(paths[i], made[i]);
  }
  // Files without a chunk: consecutive roots from middle C; each key goes to
  // the nearest root (the lower one at a tie).
  std::vector<size_t> loose;
  for (size_t i = 0; i < made.size(); ++i)
    if (!placed[i]) loose.push_back(i);
  for (size_t n = 0; n < loose.size(); ++n) {
    SampleZone& zone = made[loose[n]];
    zone.rootKey = static_cast<uint8_t>(std::min<size_t>(60 + n, 127));
    zone.minKey = n == 0 ? 0 : zone.rootKey;
    zone.maxKey = n + 1 == loose.size() ? 127 : zone.rootKey;
  }
  zones = std::move(made);
  return std::nullopt;
}

std::optional<AudioError> zonesFromPreset(const std::string& path, std::vector<SampleZone>& zones) {
  std::optional<PropertyList> list = PropertyList::read(path);
  if (!list || !list->isDict()) return AudioError::fromStatus(kAudioFileInvalidFileError);
  // Sample number → file, read once whatever the number of zones using it.
  std::map<int64_t, std::string> references;
  if (const PropertyList* refs = list->find("file-references"); refs && refs->isDict()) {
    for (const auto& [key, value] : refs->dict()) {
      if (key.rfind("Sample:", 0) != 0 || !value.isString()) continue;
      try {
        references[std::stoll(key.substr(7))] = value.string();
      } catch (const std::exception&) {
        return AudioError::fromStatus(kAudioFileInvalidFileError);
      }
    }
  }
  std::map<int64_t, SampleZone> samples;
  auto sample = [&](int64_t number) -> std::optional<AudioError> {
    if (samples.count(number)) return std::nullopt;
    SampleZone zone;
    if (readSamples(references[number], zone))
      return AudioError::fromStatus(kAudioFileFileNotFoundError);
    readInstrumentChunk(references[number], zone);
    samples[number] = zone;
    return std::nullopt;
  };
  auto key = [](const PropertyList* value, uint8_t fallback) {
    return static_cast<uint8_t>(wholeNumber(value, 0, 127).value_or(fallback));
  };
  // Sample numbers beyond 2^53 are not whole doubles apart; none is that big.
  constexpr int64_t largestNumber = int64_t{1} << 53;
  std::vector<SampleZone> made;
  const PropertyList* instrument = list->find("Instrument");
  const PropertyList* layers = instrument ? instrument->find("Layers") : nullptr;
  if (layers && layers->isArray()) {
    for (const PropertyList& layer : layers->array()) {
      double attack = 0, release = 0;
      if (const PropertyList* envelopes = layer.find("Envelopes");
          envelopes && envelopes->isArray() && !envelopes->array().empty()) {
        if (const PropertyList* stages = envelopes->array()[0].find("Stages");
            stages && stages->isArray()) {
          for (const PropertyList& stage : stages->array()) {
            const PropertyList* number = stage.find("stage");
            const PropertyList* time = stage.find("time");
            if (!number || !number->isNumber() || !time || !time->isNumber()) continue;
            const double seconds = std::isfinite(time->number()) ? std::max(0.0, time->number()) : 0;
            if (number->number() == 1) attack = seconds;
            if (number->number() == 5) release = seconds;
          }
        }
      }
      const PropertyList* layerZones = layer.find("Zones");
      if (!layerZones || !layerZones->isArray()) continue;
      for (const PropertyList& entry : layerZones->array()) {
        const auto number = wholeNumber(entry.find("waveform"), -largestNumber, largestNumber);
        if (!number || !references.count(*number)) continue;
        if (auto error = sample(*number)) return error;
        SampleZone zone = samples[*number];
        zone.rootKey = key(entry.find("root key"), zone.rootKey);
        zone.minKey = key(entry.find("min key"), 0);
        zone.maxKey = key(entry.find("max key"), 127);
        zone.minVelocity = key(entry.find("min vel"), 0);
        zone.maxVelocity = key(entry.find("max vel"), 127);
        if (const PropertyList* loop = entry.find("loop enabled"); loop && loop->isBool())
          zone.loops = loop->boolean();
        const int64_t frames = static_cast<int64_t>((*zone.samples)[0].size());
        if (auto start = wholeNumber(entry.find("loop start"), 0, frames)) zone.loopStart = *start;
        // The preset's loop end is the last frame played.
        if (auto end = wholeNumber(entry.find("loop end"), -1, frames - 1)) zone.loopEnd = *end + 1;
        if (zone.loopEnd <= zone.loopStart) zone.loops = false;
        zone.attack = attack;
        zone.release = release;
        made.push_back(std::move(zone));
      }
    }
  }
  if (made.empty()) {
    // A preset with files but no zone plays its files as audio files do.
    std::vector<std::string> files;
    for (const auto& [number, file] : references) files.push_back(file);
    if (auto error = zonesFromAudioFiles(files, made))
      return AudioError::fromStatus(kAudioFileFileNotFoundError);
  }
  zones = std::move(made);
  return std::nullopt;
}

}  // namespace platform::audio
