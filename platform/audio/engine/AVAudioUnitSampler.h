#pragma once
// Stand-in for AVAudioUnitSampler: a unit without inputs that takes MIDI and
// plays what it has loaded (see SamplerInstrument): audio files, an
// instrument or preset file, or a sound bank's program. Holding nothing, it
// renders silence.
//
// Loading runs on the caller's thread; notes, controls and the MIDI event
// block may be used from any thread. What arrives through the MIDI event
// block is played once, at its time: an immediate event at the start of the
// next render pass, one `n` frames after immediate that many frames into it
// (or a later pass), one at a sample time of the render timeline on that
// frame, or at the start of the next pass when that time has come already.
// Events wait in the unit's event list (see AUAudioUnit: bounded, and
// dropped while the unit is not rendering, but for those that end notes);
// no more than
// `AUAudioUnit::midiEventListCapacity` wait for later passes here either
// (the latest go, counted). `reset` silences and drops what has not played
// yet.

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/engine/AVAudioUnit.h"
#include "platform/audio/format/AudioError.h"
#include "platform/audio/units/SamplerInstrument.h"

namespace platform::audio {

inline constexpr OSType kAudioUnitSubType_Sampler = 0x73616D70;  // 'samp'

class AVAudioUnitSampler : public AVAudioUnit {
 public:
  AVAudioUnitSampler();
  explicit AVAudioUnitSampler(AudioComponentDescription description);

  uint32_t numberOfInputs() const override { return 0; }

  // loadAudioFilesAtURLs:error:, loadInstrumentAtURL:error: and
  // loadSoundBankInstrumentAtURL:program:bankMSB:bankLSB:error:: the error
  // when the load fails (what was loaded before stays).
  std::optional<AudioError> loadAudioFilesAtURLs(const std::vector<std::string>& urls);
  std::optional<AudioError> loadInstrumentAtURL(const std::string& url);
  std::optional<AudioError> loadSoundBankInstrumentAtURL(const std::string& url, uint8_t program,
                                                         uint8_t bankMSB, uint8_t bankLSB);

  // The notes' and controls' effect is heard from the next render pass on.
  void startNote(uint8_t note, uint8_t velocity, uint8_t channel);
  void stopNote(uint8_t note, uint8_t channel);
  void sendController(uint8_t controller, uint8_t value, uint8_t channel);
  void sendPitchBend(uint16_t bend, uint8_t channel);
  // The settings take values in their ranges: one outside is clamped to the
  // nearer end, and one that is not a number or infinite is refused (the
  // setting keeps its value, and the refusal is logged).
  // Decibels, −90 (silence) ... +12.
  float masterGain() const { return masterGain_.load(); }
  void setMasterGain(float gain);
  // −100 (left) ... 100 (right).
  float stereoPan() const { return stereoPan_.load(); }
  void setStereoPan(float pan);
  // Cents, −2400 ... 2400 (two octaves either way).
  float globalTuning() const { return globalTuning_.load(); }
  void setGlobalTuning(float tuning);
  static constexpr float minimumGain = -90, maximumGain = 12;
  static constexpr float maximumPan = 100;
  static constexpr float maximumTuning = 2400;
  // Silences every note and drops pending MIDI (AudioUnitReset).
  void reset() override;

  const SamplerInstrument& instrument() const { return instrument_; }
  // The last `controllerLogLimit` controllers received, as (controller,
  // value, channel), in order.
  std::vector<std::array<uint8_t, 3>> controllers() const;
  static constexpr size_t controllerLogLimit = 256;

 protected:
  void process(const std::vector<const AudioChannels*>& inputs, AudioChannels& output,
               uint32_t frames) override;
  bool honoursBypass() const override { return false; }

 private:
  // Tells the instrument the rate of the unit's output before anything renders.
  void prepareInstrument();
  void playMIDI(const std::vector<uint8_t>& bytes);
  // Render thread: MIDI events still to come, frames from the next pass.
  struct Pending {
    int64_t offset = 0;
    std::vector<uint8_t> bytes;
  };

  SamplerInstrument instrument_;
  std::atomic<float> masterGain_{0.0f};
  std::atomic<float> stereoPan_{0.0f};
  std::atomic<float> globalTuning_{0.0f};
  AudioChannels piece_;  // render thread: a slice's part between two events
  std::vector<Pending> due_;  // render thread: this slice's events
  std::mutex pendingMutex_;
  std::vector<Pending> pending_;
  mutable std::mutex controllersMutex_;
  std::vector<std::array<uint8_t, 3>> controllers_;
};

}  // namespace platform::audio
