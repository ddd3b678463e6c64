#include "platform/audio/units/SoundBankSynth.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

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

struct LoadStepHook {
  std::mutex mutex;
  std::function<void(const std::string&)> hook;
};

LoadStepHook& loadStepHook() {
  static LoadStepHook hook;
  return hook;
}

// The opened bank files that synths hold, one per file: libfluidsynth
// shares a bank's samples between synths that name the same file (at the
// same modification time), so every load of a file in use names it as the
// first did. An entry stays only while a synth holds its file, which keeps
// the file's identity from passing to another.
std::shared_ptr<const foundation::OpenedRegularFile> shared(
    std::unique_ptr<foundation::OpenedRegularFile> file) {
  struct stat status {};
  if (::fstat(file->descriptor(), &status) != 0) return file;
  static std::mutex mutex;
  static std::map<std::pair<dev_t, ino_t>, std::weak_ptr<const foundation::OpenedRegularFile>>
      inUse;
  std::lock_guard lock(mutex);
  std::erase_if(inUse, [](const auto& entry) { return entry.second.expired(); });
  auto& entry = inUse[{status.st_dev, status.st_ino}];
  if (auto held = entry.lock()) return held;
  std::shared_ptr<const foundation::OpenedRegularFile> opened = std::move(file);
  entry = opened;
  return opened;
}

// The test's hook, called outside its lock.
void step(const std::string& name) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(loadStepHook().mutex);
    hook = loadStepHook().hook;
  }
  if (hook) hook(name);
}

}  // namespace

std::unique_ptr<SoundBankSynth> SoundBankSynth::load(const std::string& path, uint8_t program,
                                                     uint8_t bankMSB, uint8_t bankLSB,
                                                     double rate,
                                                     std::optional<AudioError>& error) {
  // Whatever the caller found at the path, a FIFO may stand there by now:
  // opened by name, by us or by a library, it would wait for a writer that
  // never comes. The path is opened once, without waiting, and every reader
  // is handed the file so opened.
  step("open");
  auto opening = std::make_unique<foundation::OpenedRegularFile>(path);
  if (!opening->isOpen()) {
    const bool gone = opening->error() != foundation::RegularFileError::unreadable;
    error = AudioError::fromStatus(gone ? kAudioFileFileNotFoundError : kAudioFileInvalidFileError);
    error->localizedDescription = opening->message();
    return nullptr;
  }
  const auto file = shared(std::move(opening));
  const auto opened = file->pathToThisFile();
  if (!opened) {
    error = AudioError::fromStatus(kAudioFileInvalidFileError);
    error->localizedDescription = path + ": cannot be read here (no /proc/self/fd)";
    return nullptr;
  }
  // libfluidsynth passes what its own reader refuses on to libinstpatch
  // (its DLS reader), which leaks and asserts on broken banks: only sound
  // SoundFont and DLS banks reach it. A program that reaches no sample
  // would load and play nothing, in place of the instrument that played.
  step("check");
  std::vector<SoundFontProgram> silent;
  if (soundBankStructureFault(*opened, &silent) || among(silent, program, bankMSB, bankLSB)) {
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
  step("read");
  std::unique_ptr<soundbank::Synth> synth(
      library->load(opened->c_str(), program, bankMSB, bankLSB, rate));
  if (!synth) {
    error = AudioError::fromStatus(kAudioFileInvalidFileError);
    return nullptr;
  }
  return std::unique_ptr<SoundBankSynth>(
      new SoundBankSynth(path, file, std::move(synth), std::move(silent)));
}

SoundBankSynth::SoundBankSynth(std::string path,
                               std::shared_ptr<const foundation::OpenedRegularFile> file,
                               std::unique_ptr<soundbank::Synth> synth,
                               std::vector<SoundFontProgram> silent)
    : path_(std::move(path)),
      file_(std::move(file)),
      synth_(std::move(synth)),
      silent_(std::move(silent)) {}

void SoundBankSynth::setLoadStepHook(std::function<void(const std::string& step)> hook) {
  std::lock_guard lock(loadStepHook().mutex);
  loadStepHook().hook = std::move(hook);
}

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
