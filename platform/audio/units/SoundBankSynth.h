#pragma once
// One SoundFont (or DLS) program played through libfluidsynth, in the
// sound-bank module loaded on first use (SoundBankModule.h): the bank is read once
// when it is loaded; choosing another program of the same bank reads nothing
// again. Every MIDI channel plays the chosen program (a percussion bank on
// every channel too), as the platform's sampler plays its one instrument on
// all channels. Not thread-safe: the owner serialises the calls.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/format/AudioError.h"
#include "platform/audio/units/SoundBankSynthesis.h"
#include "platform/audio/units/SoundFontStructure.h"
#include "platform/foundation/RegularFile.h"

namespace platform::audio {

class SoundBankSynth {
 public:
  // Reads the bank at `path` (a SoundFont or a DLS bank) and selects the
  // program; nullptr and kAudioFileInvalidFileError when the bank is broken
  // (see SoundFontStructure.h), libfluidsynth cannot read it or it has no
  // such program, or none that reaches a sample;
  // kAudioFileUnsupportedFileTypeError, saying why, when the sound-bank
  // module cannot be loaded. `rate` is the rate it will render at first
  // (44.1 kHz when not usable). The path is opened once, without waiting:
  // anything there but a regular file (a FIFO, a device, a folder) is
  // refused, kAudioFileFileNotFoundError saying so, and every reader after
  // (the structural check, libfluidsynth, libinstpatch) reads the file so
  // opened, whatever the path names by then.
  static std::unique_ptr<SoundBankSynth> load(const std::string& path, uint8_t program,
                                              uint8_t bankMSB, uint8_t bankLSB, double rate,
                                              std::optional<AudioError>& error);
  ~SoundBankSynth();
  SoundBankSynth(const SoundBankSynth&) = delete;
  SoundBankSynth& operator=(const SoundBankSynth&) = delete;

  // Tests: called on the loading thread as a load reaches each of its steps
  // ("open", "check", "read"), so that a test can put something else at the
  // path between them; none (the default): nothing is called.
  static void setLoadStepHook(std::function<void(const std::string& step)> hook);

  const std::string& path() const { return path_; }
  // Another program of the loaded bank; false (nothing changes) when the
  // bank has none such, or none that reaches a sample.
  bool select(uint8_t program, uint8_t bankMSB, uint8_t bankLSB);

  // One channel message (status byte first); others are ignored.
  void midi(const uint8_t* bytes, size_t length);
  // Silences every voice at once and resets the controllers.
  void reset();
  // Cents, applied to the notes that start from now on.
  void setTuning(float cents);
  // Renders at `rate` from now on. libfluidsynth stops every voice when its
  // rate changes, so the rate is best set before notes start.
  void setRate(double rate);
  // Adds `frames` frames into the two planes at `rate`.
  void render(float* left, float* right, uint32_t frames, double rate);

 private:
  SoundBankSynth(std::string path,
                 std::shared_ptr<const platform::foundation::OpenedRegularFile> file,
                 std::unique_ptr<soundbank::Synth> synth, std::vector<SoundFontProgram> silent);

  std::string path_;
  // Closed only once the synth has gone (and every other synth of the same
  // file), should its reader come back to the file by the name it was given.
  std::shared_ptr<const platform::foundation::OpenedRegularFile> file_;
  std::unique_ptr<soundbank::Synth> synth_;
  std::vector<SoundFontProgram> silent_;  // the programs that sound nothing
};

}  // namespace platform::audio
