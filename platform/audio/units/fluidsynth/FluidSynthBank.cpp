// The sound-bank module: one SoundFont or DLS program played through
// libfluidsynth, behind the plain face of SoundBankSynthesis.h. Nothing may
// throw past it.

#include <dlfcn.h>
#include <fcntl.h>
#include <fluidsynth.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <mutex>

#include "platform/audio/format/HugePages.h"
#include "platform/audio/units/SoundBankSynthesis.h"

namespace platform::audio::soundbank {

namespace {

constexpr int channelCount = 16;
constexpr double initialRate = 44100;

// libfluidsynth writes its complaints to standard error; a refused file is
// reported to the caller as an error instead.
void quietLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
      fluid_set_log_function(level, nullptr, nullptr);
  });
}

// libfluidsynth initialises libinstpatch (its DLS reader) for every synth it
// makes and shuts it down with the last one, losing some 2 KB each time, so
// every bank loaded would grow the process. One idle synth kept for the
// life of the process keeps libinstpatch initialised once.
void keepLibraryInitialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setint(settings, "synth.polyphony", 1);
    fluid_settings_setint(settings, "synth.reverb.active", 0);
    fluid_settings_setint(settings, "synth.chorus.active", 0);
    static fluid_synth_t* const keeper = new_fluid_synth(settings);
    (void)keeper;
  });
}

// The SoundFont reader's file access: buffered stdio, as libfluidsynth's
// own, but for the sample data. The reader takes that in one read into a
// block it has just allocated (some 140 MB of a large bank), and faulting
// the block in 4 KiB at a time cost more than copying the bytes; its huge
// pages are advised before it is first written.
void* openBankFile(const char* path) {
  // Only a regular file, opened without waiting, as a last guard: the path
  // names the file the caller opened (Library::load), which cannot be
  // swapped, but a FIFO opened by name would wait for a writer.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat status {};
  FILE* file = nullptr;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
    file = ::fdopen(fd, "rb");
  if (file == nullptr) ::close(fd);
  return file;
}

int readBankFile(void* into, fluid_long_long_t count, void* handle) {
  if (count < 0) return FLUID_FAILED;
  const auto bytes = static_cast<size_t>(count);
  adviseHugePages(into, bytes);
  return std::fread(into, 1, bytes, static_cast<FILE*>(handle)) == bytes ? FLUID_OK : FLUID_FAILED;
}

int seekBankFile(void* handle, fluid_long_long_t offset, int origin) {
  return ::fseeko(static_cast<FILE*>(handle), static_cast<off_t>(offset), origin) == 0
             ? FLUID_OK
             : FLUID_FAILED;
}

fluid_long_long_t tellBankFile(void* handle) {
  const off_t at = ::ftello(static_cast<FILE*>(handle));
  return at < 0 ? FLUID_FAILED : at;
}

int closeBankFile(void* handle) {
  return std::fclose(static_cast<FILE*>(handle)) == 0 ? FLUID_OK : FLUID_FAILED;
}

// libfluidsynth sizes each of a SoundFont's samples in an OpenMP task of its
// own, a few microseconds of work each, while the rest of the team spins
// waiting for the next: a 148 MB bank's load spent some 0.2 s of processor
// time spinning for 0.04 s of work, and took no less time from start to
// end. While one lives, the loading thread makes teams of one; its own
// setting is restored after. Nothing changes where libfluidsynth uses no
// OpenMP runtime we know.
class OneOpenMPThread {
 public:
  OneOpenMPThread() {
    if (runtime().set) {
      previous_ = runtime().get();
      runtime().set(1);
    }
  }
  ~OneOpenMPThread() {
    if (runtime().set) runtime().set(previous_);
  }
  OneOpenMPThread(const OneOpenMPThread&) = delete;
  OneOpenMPThread& operator=(const OneOpenMPThread&) = delete;

 private:
  struct Runtime {
    int (*get)() = nullptr;
    void (*set)(int) = nullptr;
  };
  // The runtime libfluidsynth brought in, if any; never one of our own.
  static const Runtime& runtime() {
    static const Runtime found = [] {
      Runtime r;
      for (const char* name : {"libgomp.so.1", "libomp.so.5", "libomp.so"}) {
        void* library = ::dlopen(name, RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
        if (library == nullptr) continue;
        r.get = reinterpret_cast<int (*)()>(::dlsym(library, "omp_get_max_threads"));
        r.set = reinterpret_cast<void (*)(int)>(::dlsym(library, "omp_set_num_threads"));
        // Stays loaded as long as libfluidsynth, which needs it.
        ::dlclose(library);
        if (r.get && r.set) return r;
        r = Runtime{};
      }
      return r;
    }();
    return found;
  }

  int previous_ = 1;
};

class FluidSynthBank final : public Synth {
 public:
  FluidSynthBank() = default;
  ~FluidSynthBank() override;
  FluidSynthBank(const FluidSynthBank&) = delete;
  FluidSynthBank& operator=(const FluidSynthBank&) = delete;

  bool open(const char* path, uint8_t program, uint8_t bankMSB, uint8_t bankLSB, double rate);
  bool select(uint8_t program, uint8_t bankMSB, uint8_t bankLSB) noexcept override;
  void midi(const uint8_t* bytes, size_t length) noexcept override;
  void reset() noexcept override;
  void setTuning(float cents) noexcept override;
  void setRate(double rate) noexcept override;
  void render(float* left, float* right, uint32_t frames) noexcept override;

 private:
  bool apply(int bank, uint8_t program, bool percussion);

  fluid_settings_t* settings_ = nullptr;
  fluid_synth_t* synth_ = nullptr;
  int fontId_ = -1;
  double rate_ = 0;
  float tuning_ = 0;
  int bank_ = 0;
  uint8_t program_ = 0;
  bool percussion_ = false;
};

bool FluidSynthBank::open(const char* path, uint8_t program, uint8_t bankMSB, uint8_t bankLSB,
                          double rate) {
  quietLibrary();
  keepLibraryInitialised();
  settings_ = new_fluid_settings();
  if (settings_ == nullptr) return false;
  // The sampler is dry and its owner serialises calls: no effects, no lock.
  fluid_settings_setint(settings_, "synth.reverb.active", 0);
  fluid_settings_setint(settings_, "synth.chorus.active", 0);
  fluid_settings_setint(settings_, "synth.threadsafe-api", 0);
  fluid_settings_setint(settings_, "synth.midi-channels", channelCount);
  rate_ = rate > 0 && std::isfinite(rate) ? rate : initialRate;
  fluid_settings_setnum(settings_, "synth.sample-rate", rate_);
  synth_ = new_fluid_synth(settings_);
  if (synth_ == nullptr) return false;
  // Tried before the synth's own loaders (a DLS bank goes on to them);
  // the synth owns it.
  if (fluid_sfloader_t* loader = new_fluid_defsfloader(settings_)) {
    fluid_sfloader_set_callbacks(loader, openBankFile, readBankFile, seekBankFile, tellBankFile,
                                 closeBankFile);
    fluid_synth_add_sfloader(synth_, loader);
  }
  // The caller admitted a SoundFont or a DLS bank and nothing else
  // (libfluidsynth's own test, fluid_is_soundfont, knows SoundFonts only).
  {
    OneOpenMPThread oneThread;
    fontId_ = fluid_synth_sfload(synth_, path, 0);
  }
  return fontId_ != FLUID_FAILED && select(program, bankMSB, bankLSB);
}

FluidSynthBank::~FluidSynthBank() {
  if (synth_) delete_fluid_synth(synth_);
  if (settings_) delete_fluid_settings(settings_);
}

bool FluidSynthBank::select(uint8_t program, uint8_t bankMSB, uint8_t bankLSB) noexcept {
  const bool percussion = bankMSB == 120;
  const int bank = soundFontBank(bankMSB, bankLSB);
  fluid_sfont_t* font = fluid_synth_get_sfont_by_id(synth_, fontId_);
  if (font == nullptr || fluid_sfont_get_preset(font, bank, program) == nullptr) return false;
  return apply(bank, program, percussion);
}

bool FluidSynthBank::apply(int bank, uint8_t program, bool percussion) {
  fluid_synth_t* synth = synth_;
  for (int channel = 0; channel < channelCount; ++channel) {
    fluid_synth_set_channel_type(synth, channel,
                                 percussion ? CHANNEL_TYPE_DRUM : CHANNEL_TYPE_MELODIC);
    if (fluid_synth_program_select(synth, channel, fontId_, bank, program) != FLUID_OK)
      return false;
  }
  bank_ = bank;
  program_ = program;
  percussion_ = percussion;
  return true;
}

void FluidSynthBank::midi(const uint8_t* bytes, size_t length) noexcept {
  if (length == 0) return;
  fluid_synth_t* synth = synth_;
  const int channel = bytes[0] & 0x0F;
  const int data1 = length > 1 ? bytes[1] & 0x7F : 0;
  const int data2 = length > 2 ? bytes[2] & 0x7F : 0;
  switch (bytes[0] & 0xF0) {
    case 0x80:
      fluid_synth_noteoff(synth, channel, data1);
      break;
    case 0x90:
      if (data2 == 0) {
        fluid_synth_noteoff(synth, channel, data1);
      } else {
        fluid_synth_noteon(synth, channel, data1, data2);
      }
      break;
    case 0xA0:
      fluid_synth_key_pressure(synth, channel, data1, data2);
      break;
    case 0xB0:
      fluid_synth_cc(synth, channel, data1, data2);
      break;
    case 0xC0: {
      // A program of the loaded bank; one it lacks leaves the channel as it was.
      fluid_sfont_t* font = fluid_synth_get_sfont_by_id(synth, fontId_);
      const int bank = percussion_ ? 128 : bank_;
      if (font != nullptr && fluid_sfont_get_preset(font, bank, data1) != nullptr)
        fluid_synth_program_select(synth, channel, fontId_, bank, data1);
      break;
    }
    case 0xD0:
      fluid_synth_channel_pressure(synth, channel, data1);
      break;
    case 0xE0:
      fluid_synth_pitch_bend(synth, channel, data1 | (data2 << 7));
      break;
    default:
      break;
  }
}

void FluidSynthBank::reset() noexcept {
  fluid_synth_t* synth = synth_;
  fluid_synth_all_sounds_off(synth, -1);
  // libfluidsynth hands out what it rendered in blocks of 64 frames; the rest
  // of the block under way would still sound after the reset.
  float discard[2][64];
  fluid_synth_write_float(synth, 64, discard[0], 0, 1, discard[1], 0, 1);
  for (int channel = 0; channel < channelCount; ++channel) {
    fluid_synth_cc(synth, channel, 121, 0);  // reset all controllers
    fluid_synth_pitch_bend(synth, channel, 8192);
  }
  apply(bank_, program_, percussion_);
}

void FluidSynthBank::setTuning(float cents) noexcept {
  if (cents == tuning_ || !std::isfinite(cents)) return;
  tuning_ = cents;
  fluid_synth_t* synth = synth_;
  const double coarse = std::trunc(cents / 100.0);
  for (int channel = 0; channel < channelCount; ++channel) {
    fluid_synth_set_gen(synth, channel, GEN_COARSETUNE, static_cast<float>(coarse));
    fluid_synth_set_gen(synth, channel, GEN_FINETUNE, static_cast<float>(cents - coarse * 100));
  }
}

void FluidSynthBank::setRate(double rate) noexcept {
  fluid_synth_t* synth = synth_;
  if (rate != rate_ && rate > 0 && std::isfinite(rate)) {
    // Deprecated for a synth made anew, which would read the bank again.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    fluid_synth_set_sample_rate(synth, static_cast<float>(rate));
#pragma GCC diagnostic pop
    rate_ = rate;
  }
}

void FluidSynthBank::render(float* left, float* right, uint32_t frames) noexcept {
  // Mixed into the two planes as they are; no effects are rendered.
  float* planes[2] = {left, right};
  fluid_synth_process(synth_, static_cast<int>(frames), 0, nullptr, 2, planes);
}

class FluidSynthLibrary final : public Library {
 public:
  Synth* load(const char* path, uint8_t program, uint8_t bankMSB, uint8_t bankLSB,
              double rate) const noexcept override try {
    auto* bank = new FluidSynthBank();
    if (bank->open(path, program, bankMSB, bankLSB, rate)) return bank;
    delete bank;
    return nullptr;
  } catch (...) {
    return nullptr;
  }
};

const FluidSynthLibrary library{};

}  // namespace

}  // namespace platform::audio::soundbank

// Of the very type the loader calls it by (`const void* (uint32_t)`); the
// answer is the interface, which the loader casts back.
extern "C" __attribute__((visibility("default"))) const void*
voraderi_sound_banks(uint32_t interfaceVersion) {
  if (interfaceVersion != platform::audio::soundbank::kInterfaceVersion) return nullptr;
  return static_cast<const platform::audio::soundbank::Library*>(
      &platform::audio::soundbank::library);
}
