#include "platform/audio/units/SoundBankSynth.h"

#include <fluidsynth.h>

#include <cmath>
#include <mutex>

#include "platform/audio/units/SoundFontStructure.h"

namespace platform::audio {

namespace {

constexpr int channelCount = 16;
constexpr double initialRate = 44100;

fluid_synth_t* synthOf(void* synth) { return static_cast<fluid_synth_t*>(synth); }

// libfluidsynth writes its complaints to standard error; a refused file is
// reported to the caller as an error instead.
void quietLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
      fluid_set_log_function(level, nullptr, nullptr);
  });
}

// The platform's bank numbers as a SoundFont's: MSB 120 is the percussion
// bank (128), MSB 121 the melodic banks chosen by the LSB.
int soundFontBank(uint8_t msb, uint8_t lsb, bool& percussion) {
  percussion = msb == 120;
  if (percussion) return 128;
  if (msb == 121) return lsb;
  return msb;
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

}  // namespace

std::unique_ptr<SoundBankSynth> SoundBankSynth::load(const std::string& path, uint8_t program,
                                                     uint8_t bankMSB, uint8_t bankLSB,
                                                     double rate,
                                                     std::optional<AudioError>& error) {
  // libfluidsynth passes what its own reader refuses on to libinstpatch
  // (its DLS reader), which leaks and asserts on broken banks: only sound
  // SoundFont and DLS banks reach it.
  if (soundBankStructureFault(path)) {
    error = AudioError::fromStatus(kAudioFileInvalidFileError);
    return nullptr;
  }
  quietLibrary();
  keepLibraryInitialised();
  std::unique_ptr<SoundBankSynth> bank(new SoundBankSynth());
  bank->path_ = path;
  fluid_settings_t* settings = new_fluid_settings();
  bank->settings_ = settings;
  // The sampler is dry and its owner serialises calls: no effects, no lock.
  fluid_settings_setint(settings, "synth.reverb.active", 0);
  fluid_settings_setint(settings, "synth.chorus.active", 0);
  fluid_settings_setint(settings, "synth.threadsafe-api", 0);
  fluid_settings_setint(settings, "synth.midi-channels", channelCount);
  bank->rate_ = rate > 0 && std::isfinite(rate) ? rate : initialRate;
  fluid_settings_setnum(settings, "synth.sample-rate", bank->rate_);
  fluid_synth_t* synth = new_fluid_synth(settings);
  bank->synth_ = synth;
  // The check above admitted a SoundFont or a DLS bank and nothing else
  // (libfluidsynth's own test, fluid_is_soundfont, knows SoundFonts only).
  if (synth == nullptr) {
    error = AudioError::fromStatus(kAudioFileInvalidFileError);
    return nullptr;
  }
  bank->fontId_ = fluid_synth_sfload(synth, path.c_str(), 0);
  if (bank->fontId_ == FLUID_FAILED || !bank->select(program, bankMSB, bankLSB)) {
    error = AudioError::fromStatus(kAudioFileInvalidFileError);
    return nullptr;
  }
  return bank;
}

SoundBankSynth::~SoundBankSynth() {
  if (synth_) delete_fluid_synth(synthOf(synth_));
  if (settings_) delete_fluid_settings(static_cast<fluid_settings_t*>(settings_));
}

bool SoundBankSynth::select(uint8_t program, uint8_t bankMSB, uint8_t bankLSB) {
  bool percussion = false;
  const int bank = soundFontBank(bankMSB, bankLSB, percussion);
  fluid_sfont_t* font = fluid_synth_get_sfont_by_id(synthOf(synth_), fontId_);
  if (font == nullptr || fluid_sfont_get_preset(font, bank, program) == nullptr) return false;
  return apply(bank, program, percussion);
}

bool SoundBankSynth::apply(int bank, uint8_t program, bool percussion) {
  fluid_synth_t* synth = synthOf(synth_);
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

void SoundBankSynth::midi(const uint8_t* bytes, size_t length) {
  if (length == 0) return;
  fluid_synth_t* synth = synthOf(synth_);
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

void SoundBankSynth::reset() {
  fluid_synth_t* synth = synthOf(synth_);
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

void SoundBankSynth::setTuning(float cents) {
  if (cents == tuning_ || !std::isfinite(cents)) return;
  tuning_ = cents;
  fluid_synth_t* synth = synthOf(synth_);
  const double coarse = std::trunc(cents / 100.0);
  for (int channel = 0; channel < channelCount; ++channel) {
    fluid_synth_set_gen(synth, channel, GEN_COARSETUNE, static_cast<float>(coarse));
    fluid_synth_set_gen(synth, channel, GEN_FINETUNE, static_cast<float>(cents - coarse * 100));
  }
}

void SoundBankSynth::setRate(double rate) {
  fluid_synth_t* synth = synthOf(synth_);
  if (rate != rate_ && rate > 0 && std::isfinite(rate)) {
    // Deprecated for a synth made anew, which would read the bank again.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    fluid_synth_set_sample_rate(synth, static_cast<float>(rate));
#pragma GCC diagnostic pop
    rate_ = rate;
  }
}

void SoundBankSynth::render(float* left, float* right, uint32_t frames, double rate) {
  setRate(rate);
  fluid_synth_t* synth = synthOf(synth_);
  // Mixed into the two planes as they are; no effects are rendered.
  float* planes[2] = {left, right};
  fluid_synth_process(synth, static_cast<int>(frames), 0, nullptr, 2, planes);
}

}  // namespace platform::audio
