#pragma once
// The library's sampler node: one platform sampler unit, a source without
// inputs. Loads sample material (audio files, instrument files, SoundFont
// and DLS banks) into the unit, exposes gain, volume, pan and tuning that
// write straight through to it, and starts and stops notes. Every
// successful load resets the unit.
//
// The loaders throw the platform's AudioError (a name that does not resolve:
// domain "NSURLErrorDomain", code 256); everything else reports nothing.
// No lock and no queue: every operation runs on the caller's thread and
// calls the unit directly, so calls to one sampler are the caller's to
// serialise.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VoradEri/Nodes/Node.h"
#include "platform/audio/engine/AVAudioUnitSampler.h"
#include "platform/audio/files/AVAudioFile.h"
#include "platform/foundation/Bundle.h"

namespace VoradEri {

class AppleSampler : public Node {
 public:
  // init(file:): with a name, loads "<name>.wav" from the main bundle; a
  // failure is logged ("Could not load <name>") and the sampler returned
  // with nothing loaded.
  explicit AppleSampler(std::optional<std::string> file = std::nullopt);

  const std::shared_ptr<platform::audio::AUAudioUnit>& internalAU() const { return internalAU_; }
  void setInternalAU(std::shared_ptr<platform::audio::AUAudioUnit> unit) {
    internalAU_ = std::move(unit);
  }
  const std::shared_ptr<platform::audio::AVAudioUnitSampler>& samplerUnit() const {
    return samplerUnit_;
  }
  void setSamplerUnit(std::shared_ptr<platform::audio::AVAudioUnitSampler> unit) {
    samplerUnit_ = std::move(unit);
  }
  std::vector<std::shared_ptr<Node>> connections() const override { return {}; }
  std::shared_ptr<platform::audio::AVAudioNode> avAudioNode() const override {
    return samplerUnit_;
  }

  const std::vector<std::shared_ptr<platform::audio::AVAudioFile>>& audioFiles() const {
    return audioFiles_;
  }
  // Loads the list; a failure is logged ("Could not load audio files"), the
  // list is kept all the same.
  void setAudioFiles(std::vector<std::shared_ptr<platform::audio::AVAudioFile>> files);

  float amplitude() const { return amplitude_; }
  // Written unchanged to the unit's master gain.
  void setAmplitude(float amplitude);
  float volume() const { return volume_; }
  // Written as volume × 90 − 90 dB to the master gain.
  void setVolume(float volume);
  float pan() const { return pan_; }
  // Written as pan × 100 to the unit's stereo pan.
  void setPan(float pan);
  // Semitones, kept by the unit in cents.
  float tuning() const;
  void setTuning(float tuning);

  // An absolute name whose "<name>.<ext>" exists, else the bundle's
  // resource of that name and extension; none when neither.
  std::optional<std::string> resolveFileURL(const std::string& name, const std::string& ext,
                                            const platform::foundation::Bundle& bundle) const;

  void loadWav(const std::string& name, const platform::foundation::Bundle& bundle);
  void loadEXS(const std::string& name);
  // A null file (or a null entry) is refused with kAudio_ParamError before
  // anything changes.
  void loadAudioFile(std::shared_ptr<platform::audio::AVAudioFile> file);
  void loadAudioFiles(std::vector<std::shared_ptr<platform::audio::AVAudioFile>> files);
  void loadInstrument(const std::string& path);
  void loadInstrument(const std::string& name, const std::string& type,
                      const platform::foundation::Bundle& bundle);
  // Program `preset` of the bank name.sf2 (else name.dls), bank MSB `type`,
  // LSB 0. Once the file is found, a preset or type outside 0 ... 255 is
  // refused (logged, thrown as a parameter error) before the unit is touched.
  void loadSoundFont(const std::string& name, int preset, int type,
                     const platform::foundation::Bundle& bundle);
  // Bank MSB 121 below bank 128, 120 from there; LSB bank modulo 128. A
  // negative bank is refused as above.
  void loadSoundFontBank(const std::string& name, int preset, int bank,
                         const platform::foundation::Bundle& bundle);
  void loadMelodicSoundFont(const std::string& name, int preset,
                            const platform::foundation::Bundle& bundle);
  void loadPercussionSoundFont(const std::string& name, int preset,
                               const platform::foundation::Bundle& bundle);

  virtual void play(MIDINoteNumber noteNumber, MIDIVelocity velocity, MIDIChannel channel);
  virtual void stop(MIDINoteNumber noteNumber, MIDIChannel channel);
  void setPitchBend(MIDIWord bend, MIDIChannel channel);
  void reset() override;

  // Node's start and stop keep their bypass meaning; play() is a note here.
  using Node::play;
  using Node::stop;

 protected:
  struct NoFile {};
  // The sampler part without loading (for subclasses without init(file:)).
  explicit AppleSampler(NoFile);

 private:
  void loadURLs(const std::vector<std::string>& urls);
  struct BankSelect {
    uint8_t msb, lsb;
  };
  // `bank` none: the caller's bank numbers were out of range.
  void loadBank(const std::string& name, int preset, std::optional<BankSelect> bank,
                const platform::foundation::Bundle& bundle, const char* function,
                const std::string& notFound);

  std::shared_ptr<platform::audio::AUAudioUnit> internalAU_;
  std::vector<std::shared_ptr<platform::audio::AVAudioFile>> audioFiles_;
  std::shared_ptr<platform::audio::AVAudioUnitSampler> samplerUnit_;
  float amplitude_ = 0;
  float volume_ = 1;
  float pan_ = 0;
};

}  // namespace VoradEri
