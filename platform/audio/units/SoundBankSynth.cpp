#include "platform/audio/units/SoundBankSynth.h"

#include <algorithm>

#include "platform/audio/files/AudioFileErrors.h"
#include "platform/audio/units/SoundBankModule.h"
#include "platform/audio/units/SoundFontStructure.h"

namespace platform::audio {

namespace {

bool among(const std::vector<SoundFontProgram>& programs, uint8_t program, uint8_t bankMSB,
           uint8_t bankLSB) {
  const SoundFontProgram wanted(soundbank::soundFontBank(bankMSB, bankLSB), program);
  return std::find(programs.begin(), programs.end(), wanted) != programs.end();
}

}  // namespace

std::unique_ptr<SoundBankSynth> SoundBankSynth::load(const std::string& path, uint8_t program,
                                                     uint8_t bankMSB, uint8_t bankLSB,
                                                     double rate,
                                                     std::optional<AudioError>& error) {
  // libfluidsynth passes what its own reader refuses on to libinstpatch
  // (its DLS reader), which leaks and asserts on broken banks: only sound
  // SoundFont and DLS banks reach it. A program that reaches no sample
  // would load and play nothing, in place of the instrument that played.
  std::vector<SoundFontProgram> silent;
  if (soundBankStructureFault(path, &silent) || among(silent, program, bankMSB, bankLSB)) {
    error = AudioError::fromStatus(kAudioFileInvalidFileError);
    return nullptr;
  }
  const soundbank::Library* library = soundBankLibrary();
  if (library == nullptr) {
    error = AudioError::fromStatus(kAudioFileUnsupportedFileTypeError);
    error->localizedDescription =
        "SoundFont and DLS banks cannot be played here (" + soundBankModuleError() + ").";
    return nullptr;
  }
  std::unique_ptr<soundbank::Synth> synth(
      library->load(path.c_str(), program, bankMSB, bankLSB, rate));
  if (!synth) {
    error = AudioError::fromStatus(kAudioFileInvalidFileError);
    return nullptr;
  }
  return std::unique_ptr<SoundBankSynth>(
      new SoundBankSynth(path, std::move(synth), std::move(silent)));
}

SoundBankSynth::SoundBankSynth(std::string path, std::unique_ptr<soundbank::Synth> synth,
                               std::vector<SoundFontProgram> silent)
    : path_(std::move(path)), synth_(std::move(synth)), silent_(std::move(silent)) {}



SoundBankSynth::~SoundBankSynth() = default;

bool SoundBankSynth::select(uint8_t program, uint8_t bankMSB, uint8_t bankLSB) {
  return !among(silent_, program, bankMSB, bankLSB) && synth_->select(program, bankMSB, bankLSB);
}

void SoundBankSynth::midi(const uint8_t* bytes, size_t length) { synth_->midi(bytes, length); }

void SoundBankSynth::reset() { synth_->reset(); }

void SoundBankSynth::setTuning(float cents) { synth_->setTuning(cents); }

void SoundBankSynth::setRate(double rate) { synth_->setRate(rate); }

void SoundBankSynth::render(float* left, float* right, uint32_t frames, double rate) {
  synth_->setRate(rate);
  synth_->render(left, right, frames);
}

}  // namespace platform::audio
