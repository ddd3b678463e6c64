#include "platform/audio/engine/AVAudioUnitSampler.h"

namespace platform::audio {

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
  return instrument_.loadInstrument(url);
}

std::optional<AudioError> AVAudioUnitSampler::loadSoundBankInstrumentAtURL(const std::string& url,
                                                                           uint8_t program,
                                                                           uint8_t bankMSB,
                                                                           uint8_t bankLSB) {
  return instrument_.loadSoundBank(url, program, bankMSB, bankLSB);
}

void AVAudioUnitSampler::startNote(uint8_t note, uint8_t velocity, uint8_t channel) {
  instrument_.startNote(note, velocity, channel);
}

void AVAudioUnitSampler::stopNote(uint8_t note, uint8_t channel) {
  instrument_.stopNote(note, channel);
}

void AVAudioUnitSampler::sendController(uint8_t controller, uint8_t value, uint8_t channel) {
  std::lock_guard lock(controllersMutex_);
  controllers_.push_back({controller, value, channel});
}

void AVAudioUnitSampler::sendPitchBend(uint16_t bend, uint8_t channel) {
  instrument_.setPitchBend(bend, channel);
}

void AVAudioUnitSampler::reset() {
  auAudioUnit()->reset();
  midiPlayed_.store(0);
  instrument_.reset();
}

std::vector<std::array<uint8_t, 3>> AVAudioUnitSampler::controllers() const {
  std::lock_guard lock(controllersMutex_);
  return controllers_;
}

void AVAudioUnitSampler::playMIDI(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return;
  const uint8_t kind = bytes[0] & 0xF0;
  const uint8_t channel = bytes[0] & 0x0F;
  const uint8_t data1 = bytes.size() > 1 ? bytes[1] : 0;
  const uint8_t data2 = bytes.size() > 2 ? bytes[2] : 0;
  switch (kind) {
    case 0x80:
      stopNote(data1, channel);
      break;
    case 0x90:
      startNote(data1, data2, channel);  // velocity 0 stops
      break;
    case 0xB0:
      sendController(data1, data2, channel);
      break;
    case 0xE0:
      sendPitchBend(static_cast<uint16_t>(data1 | (data2 << 7)), channel);
      break;
    default:
      break;  // programs, pressure and system messages do not change this model's sound
  }
}

void AVAudioUnitSampler::process(const std::vector<const AudioChannels*>&, AudioChannels& output,
                                 uint32_t frames) {
  const auto events = auAudioUnit()->scheduledMIDIEvents();
  size_t played = midiPlayed_.load();
  if (played > events.size()) played = 0;  // the unit was reset meanwhile
  for (; played < events.size(); ++played) playMIDI(events[played].bytes);
  midiPlayed_.store(played);
  const auto format = outputFormat(0);
  instrument_.render(output, frames, format ? format->sampleRate() : 44100.0, masterGain(),
                     stereoPan(), globalTuning());
}

}  // namespace platform::audio
