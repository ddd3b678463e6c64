#include "platform/audio/engine/AVAudioUnitSampler.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "platform/log/Log.h"

namespace platform::audio {

namespace {

// Stores `value` clamped to [low, high]; a value that is not finite is
// refused and logged.
void setSetting(std::atomic<float>& setting, float value, float low, float high,
                const char* name) {
  if (!std::isfinite(value)) {
    static const log::Logger logger("com.apple.avfaudio", "AVAudioUnitSampler");
    logger.error(fmt::format("{} {} refused: kept {}", name, value, setting.load()));
    return;
  }
  setting.store(std::clamp(value, low, high));
}

// Frames from the start of the slice at `sliceStart` to an event's time: an
// immediate time plus its offset, or a sample time of the render timeline
// (one already past plays at once).
int64_t framesUntil(AUEventSampleTime time, int64_t sliceStart) {
  if (time >= AUEventSampleTimeImmediate && time < 0) return time - AUEventSampleTimeImmediate;
  if (time < 0 || time <= sliceStart) return 0;
  return sliceStart >= 0 || time <= INT64_MAX + sliceStart ? time - sliceStart : INT64_MAX;
}

}  // namespace

AVAudioUnitSampler::AVAudioUnitSampler()
    : AVAudioUnitSampler(AudioComponentDescription{kAudioUnitType_MusicDevice,
                                                   kAudioUnitSubType_Sampler,
                                                   kAudioUnitManufacturer_Apple, 0, 0}) {}

AVAudioUnitSampler::AVAudioUnitSampler(AudioComponentDescription description)
    : AVAudioUnit(description, std::make_shared<AUAudioUnit>(0, false, 0, true)) {}

std::optional<AudioError> AVAudioUnitSampler::loadAudioFilesAtURLs(
    const std::vector<std::string>& urls) {
  return instrument_.loadAudioFiles(urls);
}

std::optional<AudioError> AVAudioUnitSampler::loadInstrumentAtURL(const std::string& url) {
  prepareInstrument();
  return instrument_.loadInstrument(url);
}

std::optional<AudioError> AVAudioUnitSampler::loadSoundBankInstrumentAtURL(const std::string& url,
                                                                           uint8_t program,
                                                                           uint8_t bankMSB,
                                                                           uint8_t bankLSB) {
  prepareInstrument();
  return instrument_.loadSoundBank(url, program, bankMSB, bankLSB);
}

void AVAudioUnitSampler::prepareInstrument() {
  if (const auto format = outputFormat(0)) instrument_.prepare(format->sampleRate());
}

void AVAudioUnitSampler::startNote(uint8_t note, uint8_t velocity, uint8_t channel) {
  prepareInstrument();
  instrument_.startNote(note, velocity, channel);
}

void AVAudioUnitSampler::stopNote(uint8_t note, uint8_t channel) {
  instrument_.stopNote(note, channel);
}

void AVAudioUnitSampler::sendController(uint8_t controller, uint8_t value, uint8_t channel) {
  {
    std::lock_guard lock(controllersMutex_);
    controllers_.push_back({controller, value, channel});
    if (controllers_.size() > controllerLogLimit) controllers_.erase(controllers_.begin());
  }
  const uint8_t bytes[3] = {static_cast<uint8_t>(0xB0 | (channel & 0x0F)), controller, value};
  instrument_.midi(bytes, 3);
}

void AVAudioUnitSampler::sendPitchBend(uint16_t bend, uint8_t channel) {
  instrument_.setPitchBend(bend, channel);
}

void AVAudioUnitSampler::setMasterGain(float gain) {
  setSetting(masterGain_, gain, minimumGain, maximumGain, "masterGain");
}

void AVAudioUnitSampler::setStereoPan(float pan) {
  setSetting(stereoPan_, pan, -maximumPan, maximumPan, "stereoPan");
}

void AVAudioUnitSampler::setGlobalTuning(float tuning) {
  setSetting(globalTuning_, tuning, -maximumTuning, maximumTuning, "globalTuning");
}

void AVAudioUnitSampler::reset() {
  auAudioUnit()->reset();
  {
    std::lock_guard lock(pendingMutex_);
    pending_.clear();
  }
  instrument_.reset();
}

std::vector<std::array<uint8_t, 3>> AVAudioUnitSampler::controllers() const {
  std::lock_guard lock(controllersMutex_);
  return controllers_;
}

void AVAudioUnitSampler::playMIDI(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return;
  if ((bytes[0] & 0xF0) == 0xB0 && bytes.size() >= 3) {
    sendController(bytes[1], bytes[2], bytes[0] & 0x0F);
    return;
  }
  instrument_.midi(bytes.data(), bytes.size());
}

void AVAudioUnitSampler::process(const std::vector<const AudioChannels*>&, AudioChannels& output,
                                 uint32_t frames) {
  const auto format = renderFormat();
  const double rate = format ? format->sampleRate() : 44100.0;
  // Events due before the first piece renders start at this rate already.
  instrument_.prepare(rate);
  std::vector<Pending>& due = due_;
  due.clear();
  size_t tooMany = 0;
  {
    std::lock_guard lock(pendingMutex_);
    const int64_t sliceStart = renderSampleTime();
    for (auto& event : auAudioUnit()->takeMIDIEvents())
      pending_.push_back({framesUntil(event.time, sliceStart), std::move(event.bytes)});
    // A stable sort takes a buffer even for one entry: none without events.
    if (pending_.size() > 1)
      std::stable_sort(pending_.begin(), pending_.end(),
                       [](const Pending& a, const Pending& b) { return a.offset < b.offset; });
    auto end = std::find_if(pending_.begin(), pending_.end(),
                            [&](const Pending& p) { return p.offset >= frames; });
    // Only what waits for later passes is bounded here: what is due now
    // plays (the releases a stop kept can outnumber the list).
    const auto later = static_cast<size_t>(pending_.end() - end);
    if (later > AUAudioUnit::midiEventListCapacity) {
      tooMany = later - AUAudioUnit::midiEventListCapacity;
      const auto dueCount = end - pending_.begin();
      pending_.resize(pending_.size() - tooMany);
      end = pending_.begin() + dueCount;
    }
    due.assign(std::make_move_iterator(pending_.begin()), std::make_move_iterator(end));
    pending_.erase(pending_.begin(), end);
    for (auto& later : pending_) later.offset -= frames;
  }
  auAudioUnit()->dropMIDIEvents(tooMany, "too many events wait for later slices");
  // Each event lands on its frame: the slice is rendered in pieces between them.
  uint32_t at = 0;
  size_t next = 0;
  AudioChannels& piece = piece_;
  while (at < frames) {
    while (next < due.size() && due[next].offset <= at) playMIDI(due[next++].bytes);
    const uint32_t until =
        next < due.size() ? static_cast<uint32_t>(due[next].offset) : frames;
    const uint32_t count = until - at;
    if (at == 0 && count == frames) {
      instrument_.render(output, frames, rate, masterGain(), stereoPan(), globalTuning());
      break;
    }
    piece.resize(output.size());
    for (auto& channel : piece) channel.assign(count, 0.0f);  // keeps its capacity
    instrument_.render(piece, count, rate, masterGain(), stereoPan(), globalTuning());
    for (size_t c = 0; c < output.size(); ++c)
      std::copy(piece[c].begin(), piece[c].end(), output[c].begin() + at);
    at = until;
  }
}

}  // namespace platform::audio
