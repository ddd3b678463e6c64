/*
 * Turns names, paths and file objects into loads on one platform sampler unit, and forwards gain,
 * pan, tuning and note calls to it. The named loaders first resolve a path, then hand it to a
 * shared loading step that throws the unit's error or, on success, resets the unit. SoundFont
 * variants differ only in how they derive the bank bytes before meeting in one common loader. The
 * constructor that takes a file and the audio file setter catch AudioError and log it, while the
 * load methods let it reach the caller.
 */
#include "VoradEri/Nodes/Playback/AppleSampler/AppleSampler.h"

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "platform/audio/format/AudioStatus.h"
#include "platform/foundation/FileManager.h"

namespace VoradEri {

using namespace platform::audio;
using platform::foundation::Bundle;

namespace {

AudioError fileNotFound() {
  return AudioError{"NSURLErrorDomain", 256, "The operation couldn't be completed."};
}

void info(const char* function, const std::string& message) {
  Log(OSLog::general(), OSLogType::info, function, message);
}

}  // namespace

// The audio unit is assigned in the body because internalAU_ is declared before samplerUnit_: in
// the initialiser list it would be read from a pointer not yet constructed.
AppleSampler::AppleSampler(NoFile) : samplerUnit_(std::make_shared<AVAudioUnitSampler>()) {
  internalAU_ = samplerUnit_->auAudioUnit();
}

// Delegates first so that the unit exists before loadWav uses it. A name that does not resolve
// logs twice, once in loadWav and once here.
AppleSampler::AppleSampler(std::optional<std::string> file) : AppleSampler(NoFile{}) {
  if (!file) return;
  try {
    loadWav(*file, *Bundle::main());
  } catch (const AudioError&) {
    info("init(file:)", "Could not load " + *file);
  }
}

void AppleSampler::setAudioFiles(std::vector<std::shared_ptr<AVAudioFile>> files) {
  try {
    loadAudioFiles(std::move(files));
  } catch (const AudioError&) {
    info("audioFiles", "Could not load audio files");
  }
}

// Shares the unit's master gain with setVolume, so whichever was called last decides the level,
// while each getter keeps returning its own last value.
void AppleSampler::setAmplitude(float amplitude) {
  amplitude_ = amplitude;
  samplerUnit_->setMasterGain(amplitude);
}

void AppleSampler::setVolume(float volume) {
  volume_ = volume;
  // Volume 1 gives 0 dB, 0.5 gives -45 dB and 0 gives -90 dB.
  samplerUnit_->setMasterGain(volume * 90.0f - 90.0f);
}

void AppleSampler::setPan(float pan) {
  pan_ = pan;
  samplerUnit_->setStereoPan(pan * 100.0f);
}

// Read back from the unit rather than from a stored copy: 50 cents there reads as 0.5 semitones.
float AppleSampler::tuning() const {
  return samplerUnit_->globalTuning() / 100.0f;
}

void AppleSampler::setTuning(float tuning) {
  samplerUnit_->setGlobalTuning(tuning * 100.0f);
}

std::optional<std::string> AppleSampler::resolveFileURL(const std::string& name,
                                                        const std::string& ext,
                                                        const Bundle& bundle) const {
  // The name comes without its extension: "/tmp/kick" with "wav" checks "/tmp/kick.wav". If that
  // file is missing, the same name still goes to the bundle lookup.
  if (!name.empty() && name.front() == '/') {
    const std::string path = name + "." + ext;
    if (platform::foundation::FileManager::defaultManager().fileExistsAtPath(path)) return path;
  }
  return bundle.pathForResource(name, ext);
}

void AppleSampler::loadURLs(const std::vector<std::string>& urls) {
  // A failed load throws before the reset, so the reset follows only a successful one.
  if (auto error = samplerUnit_->loadAudioFilesAtURLs(urls)) throw *error;
  samplerUnit_->reset();
}

void AppleSampler::loadWav(const std::string& name, const Bundle& bundle) {
  const auto url = resolveFileURL(name, "wav", bundle);
  if (!url) {
    info("loadWav(_:in:)", "WAV file not found.");
    throw fileNotFound();
  }
  loadURLs({*url});
}

void AppleSampler::loadEXS(const std::string& name) {
  loadInstrument(name, "exs", *Bundle::main());
}

void AppleSampler::loadAudioFile(std::shared_ptr<AVAudioFile> file) {
  audioFiles_ = {file};
  loadURLs({file->url()});
}

void AppleSampler::loadAudioFiles(std::vector<std::shared_ptr<AVAudioFile>> files) {
  // Stored before loading, which is why the list stays in place when the load throws.
  audioFiles_ = std::move(files);
  std::vector<std::string> urls;
  for (const auto& file : audioFiles_) urls.push_back(file->url());
  loadURLs(urls);
}

// Takes a complete path as it stands; the overload with a name and type resolves one first and
// then calls this.
void AppleSampler::loadInstrument(const std::string& path) {
  if (auto error = samplerUnit_->loadInstrumentAtURL(path)) throw *error;
  samplerUnit_->reset();
}

void AppleSampler::loadInstrument(const std::string& name, const std::string& type,
                                  const Bundle& bundle) {
  const auto url = resolveFileURL(name, type, bundle);
  if (!url) {
    info("loadInstrument(_:type:in:)", "File not found: " + name);
    throw fileNotFound();
  }
  loadInstrument(*url);
}

// The file lookup comes before the number check, so a missing file is what gets reported when both
// are wrong. An .sf2 file is preferred over a .dls file of the same name.
void AppleSampler::loadBank(const std::string& name, int preset, std::optional<BankSelect> bank,
                            const Bundle& bundle, const char* function,
                            const std::string& notFound) {
  auto url = resolveFileURL(name, "sf2", bundle);
  if (!url) url = resolveFileURL(name, "dls", bundle);
  if (!url) {
    info(function, notFound + name);
    throw fileNotFound();
  }
  // Numbers the unit cannot take are refused before it is touched.
  if (preset < 0 || preset > 255 || !bank) {
    info(function, "Error loading SoundFont " + name);
    throw AudioError::fromStatus(kAudio_ParamError);
  }
  if (auto error = samplerUnit_->loadSoundBankInstrumentAtURL(*url, static_cast<uint8_t>(preset),
                                                              bank->msb, bank->lsb)) {
    info(function, "Error loading SoundFont " + name);
    throw *error;
  }
  samplerUnit_->reset();
}

void AppleSampler::loadSoundFont(const std::string& name, int preset, int type,
                                 const Bundle& bundle) {
  std::optional<BankSelect> bank;
  // Left empty when out of range, so that loadBank can refuse it after the file lookup instead of
  // receiving a wrapped byte.
  if (type >= 0 && type <= 255) bank = BankSelect{static_cast<uint8_t>(type), 0};
  loadBank(name, preset, bank, bundle, "loadSoundFont(_:preset:type:in:)",
           "SoundFont file not found: ");
}

void AppleSampler::loadSoundFontBank(const std::string& name, int preset, int bank,
                                     const Bundle& bundle) {
  std::optional<BankSelect> select;
  if (bank >= 0)
    select =
        BankSelect{static_cast<uint8_t>(bank < 128 ? 121 : 120), static_cast<uint8_t>(bank % 128)};
  loadBank(name, preset, select, bundle, "loadSoundFont(_:preset:bank:in:)",
           "Soundfont file not found: ");
}

void AppleSampler::loadMelodicSoundFont(const std::string& name, int preset, const Bundle& bundle) {
  loadSoundFont(name, preset, 121, bundle);
}

void AppleSampler::loadPercussionSoundFont(const std::string& name, int preset,
                                           const Bundle& bundle) {
  loadSoundFont(name, preset, 120, bundle);
}

void AppleSampler::play(MIDINoteNumber noteNumber, MIDIVelocity velocity, MIDIChannel channel) {
  samplerUnit_->startNote(noteNumber, velocity, channel);
}

void AppleSampler::stop(MIDINoteNumber noteNumber, MIDIChannel channel) {
  samplerUnit_->stopNote(noteNumber, channel);
}

void AppleSampler::setPitchBend(MIDIWord bend, MIDIChannel channel) {
  samplerUnit_->sendPitchBend(bend, channel);
}

// The loaders reset the unit directly instead of calling this method, so a subclass override does
// not run after a load.
void AppleSampler::reset() {
  samplerUnit_->reset();
}

}  // namespace VoradEri
