#pragma once
// What a sampler unit has loaded and plays: sample zones (from audio files
// or a preset's zones) or a SoundFont program (through libfluidsynth), and
// the voices its notes start. A note sounds every zone that answers its key
// and velocity, at the pitch of its distance from the zone's root key, looped
// and enveloped as the zone says. Voices are summed with headroom, so a full
// chord stays below full scale; each zone sounds at its own level, however
// many layers answer the key, but one note starts at most
// `maximumVoicesPerNote` voices (a note answered by more zones is logged).
//
// Loaders run on the caller's thread and read each file once; a load that
// fails (a file that cannot be read, an EXS instrument, a broken bank,
// anything malformed) answers an error and leaves what was loaded before. Notes may
// come from any thread; `render` runs on the render thread. Every operation
// takes the object's lock; nothing calls out while holding it.

#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/format/AudioChannels.h"
#include "platform/audio/format/AudioError.h"
#include "platform/audio/units/SampleZone.h"
#include "platform/audio/units/SoundBankSynth.h"

namespace platform::audio {

class SamplerInstrument {
 public:
  SamplerInstrument();
  ~SamplerInstrument();

  // Audio files as zones (see SampleZone.h). The file's error when one
  // cannot be read.
  std::optional<AudioError> loadAudioFiles(const std::vector<std::string>& paths);
  // A preset (".aupreset"), a SoundFont (".sf2") or a DLS bank (".dls"), a
  // bank's first program of bank 0. kAudioFileFileNotFoundError when the
  // file is missing; kAudioFileInvalidFileError for EXS instruments, other
  // types and anything malformed.
  std::optional<AudioError> loadInstrument(const std::string& path);
  // A SoundFont or DLS bank's program (bank MSB 121: melodic bank LSB; 120:
  // percussion). Choosing another program of the bank loaded last reads
  // nothing again.
  std::optional<AudioError> loadSoundBank(const std::string& path, uint8_t program, uint8_t bankMSB,
                                          uint8_t bankLSB);

  // The rate the first render will be at, when it is known before: a bank
  // loaded or a note started before that render sounds at it. Nothing once
  // a render has run (it sets the rate itself).
  void prepare(double sampleRate);

  // One MIDI message, status byte first: notes, pressure, controllers,
  // program changes (SoundFonts) and pitch bend.
  void midi(const uint8_t* bytes, size_t length);
  void startNote(uint8_t note, uint8_t velocity, uint8_t channel);
  void stopNote(uint8_t note, uint8_t channel);
  void setPitchBend(uint16_t value, uint8_t channel);
  // Silences every voice at once.
  void reset();

  // Adds the voices into `output` at `sampleRate`, gain in dB, pan −100 ... 100,
  // tuning in cents.
  void render(AudioChannels& output, uint32_t frames, double sampleRate, float gainDecibels,
              float pan, float tuningCents);

  // --- what a test can see ---
  struct Loaded {
    std::string kind;  // "files", "instrument", "bank"
    std::vector<std::string> paths;
    uint8_t program = 0, bankMSB = 0, bankLSB = 0;
    bool operator==(const Loaded&) const = default;
  };
  std::optional<Loaded> loaded() const;
  std::vector<SampleZone> zones() const;
  // The (note, channel) pairs held down, in the order they started.
  std::vector<std::pair<uint8_t, uint8_t>> activeNotes() const;

  // Above this many voices the oldest is cut.
  static constexpr size_t maximumVoices = 64;
  // A note sounds no more than this many of the zones that answer it, the
  // last ones: layered presets stay whole, and a preset stacking thousands of
  // zones on a key neither takes every voice nor sounds thousands of times
  // as loud.
  static constexpr size_t maximumVoicesPerNote = 8;

 private:
  struct Voice {
    size_t zone = 0;
    uint8_t note = 0, velocity = 0, channel = 0;
    double position = 0;  // frames into the zone's sample
    double level = 0;     // envelope, 0 ... 1
    bool released = false;
    double releaseStep = 0;
  };
  // The loaders themselves; the public ones answer whatever these throw as
  // an error.
  std::optional<AudioError> loadAudioFilesUnguarded(const std::vector<std::string>& paths);
  std::optional<AudioError> loadInstrumentUnguarded(const std::string& path);
  std::optional<AudioError> loadSoundBankUnguarded(const std::string& path, uint8_t program,
                                                   uint8_t bankMSB, uint8_t bankLSB);
  void takeZones(std::vector<SampleZone> zones, Loaded loaded);
  // A note that more zones answer than it may sound, to be logged once the
  // lock is released; none (0 zones) otherwise.
  struct CappedNote {
    uint8_t note = 0;
    size_t zones = 0;
  };
  CappedNote noteOnLocked(uint8_t note, uint8_t velocity, uint8_t channel);
  void noteOffLocked(uint8_t note, uint8_t channel);
  void renderZones(AudioChannels& output, uint32_t frames, double sampleRate, double gain,
                   const double sideGain[2], float tuningCents);

  mutable std::mutex mutex_;
  std::vector<SampleZone> zones_;
  std::unique_ptr<SoundBankSynth> bank_;
  std::optional<Loaded> loaded_;
  std::vector<Voice> voices_;
  std::vector<std::pair<uint8_t, uint8_t>> held_;
  std::bitset<128> capLogged_;  // keys whose capped zones were logged
  double renderRate_ = 44100;
  bool rendered_ = false;
  uint16_t pitchBend_[16] = {8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192,
                             8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192};
  std::vector<float> left_, right_;  // render thread, under the lock
};

}  // namespace platform::audio
