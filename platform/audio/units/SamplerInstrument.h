#pragma once
// What a sampler unit has loaded and plays: sample zones read from audio
// files (directly or through a preset's file references), or a sound bank's
// program, and the voices its notes start. A bank program has no sample
// data here; its voices sound a sine at the note's pitch.
//
// Loaders run on the caller's thread and read the files completely; a
// failed load leaves what was loaded before. Notes may come from any
// thread; `render` runs on the render thread. Every operation takes the
// object's lock; nothing calls out while holding it.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/format/AudioChannels.h"
#include "platform/audio/format/AudioError.h"

namespace platform::audio {

class SamplerInstrument {
 public:
  // Each file becomes one zone rooted at middle C. kAudioFileFileNotFoundError
  // or kAudioFileInvalidFileError when one cannot be read; nothing changes then.
  std::optional<AudioError> loadAudioFiles(const std::vector<std::string>& paths);
  // A preset (".aupreset": the files of its "Sample:" references) or any
  // other instrument file, which must exist and hold data.
  std::optional<AudioError> loadInstrument(const std::string& path);
  // A SoundFont ("RIFF" .. "sfbk") or DLS ("RIFF" .. "DLS ") bank.
  std::optional<AudioError> loadSoundBank(const std::string& path, uint8_t program, uint8_t bankMSB,
                                          uint8_t bankLSB);

  void startNote(uint8_t note, uint8_t velocity, uint8_t channel);
  void stopNote(uint8_t note, uint8_t channel);
  void setPitchBend(uint16_t value, uint8_t channel);
  // Silences every voice.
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
  // The (note, channel) pairs sounding, in the order they started.
  std::vector<std::pair<uint8_t, uint8_t>> activeNotes() const;

 private:
  struct Zone {
    AudioChannels samples;
    double sampleRate = 44100;
    uint8_t rootKey = 60;
  };
  struct Voice {
    uint8_t note = 0, velocity = 0, channel = 0;
    double position = 0;  // frames into the zone, or the sine's phase
  };
  static std::optional<AudioError> readZone(const std::string& path, Zone& zone);

  mutable std::mutex mutex_;
  std::vector<Zone> zones_;
  std::optional<Loaded> loaded_;
  std::vector<Voice> voices_;
  uint16_t pitchBend_[16] = {8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192,
                             8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192};
};

}  // namespace platform::audio
