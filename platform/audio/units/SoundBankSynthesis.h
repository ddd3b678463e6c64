#pragma once
// The face of the sound-bank module (libvoraderi_fluidsynth.so), which the
// platform library loads the first time a SoundFont or DLS bank is loaded
// (SoundBankModule.h), so that a program that never plays one never loads
// libfluidsynth and what it brings (GLib, PulseAudio, libinstpatch, OpenMP).
//
// Only plain types cross this face, as with the media module (MediaCodecs.h):
// no standard-library object, allocation or exception passes; objects the
// module makes are deleted through their virtual destructors, which run in
// the module; every call is noexcept. Each synth is used by one thread at a
// time; the library table is safe from any thread.

#include <cstddef>
#include <cstdint>

namespace platform::audio::soundbank {

// The platform's bank numbers as a SoundFont's: MSB 120 is the percussion
// bank (128), MSB 121 the melodic banks chosen by the LSB, any other MSB
// that bank. The loader and the module each use it; it crosses no face.
constexpr int soundFontBank(uint8_t msb, uint8_t lsb) {
  if (msb == 120) return 128;
  if (msb == 121) return lsb;
  return msb;
}

// Bumped whenever anything below changes.
inline constexpr uint32_t kInterfaceVersion = 1;
// The module's one exported C function: `const Library* (uint32_t version)`,
// nullptr when it was built for another version.
inline constexpr const char* kEntryPoint = "voraderi_sound_banks";
inline constexpr const char* kModuleFileName = "libvoraderi_fluidsynth.so";

// One bank read into a synth that plays one program on all 16 channels (see
// SoundBankSynth.h, which owns one).
class Synth {
 public:
  virtual ~Synth() = default;
  // Another program of the bank (bank numbers as the platform gives them);
  // false, nothing changed, when the bank has none such.
  virtual bool select(uint8_t program, uint8_t bankMSB, uint8_t bankLSB) noexcept = 0;
  virtual void midi(const uint8_t* bytes, size_t length) noexcept = 0;
  virtual void reset() noexcept = 0;
  virtual void setTuning(float cents) noexcept = 0;
  virtual void setRate(double rate) noexcept = 0;
  // Adds `frames` frames into the two planes at the rate set last.
  virtual void render(float* left, float* right, uint32_t frames) noexcept = 0;
};

class Library {
 public:
  // The bank at `path` (already checked whole, SoundFontStructure.h) with the
  // program chosen, rendering at `rate`; nullptr when the bank cannot be read
  // or has no such program. `path` reaches the regular file the caller
  // opened and checked (its /proc/self/fd entry), so libfluidsynth and
  // libinstpatch, which open it by name, read that file and nothing put in
  // its place since.
  virtual Synth* load(const char* path, uint8_t program, uint8_t bankMSB, uint8_t bankLSB,
                      double rate) const noexcept = 0;

 protected:
  ~Library() = default;
};

}  // namespace platform::audio::soundbank
