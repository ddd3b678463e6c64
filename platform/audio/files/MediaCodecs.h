#pragma once
// The face of the compressed-media module (libvoraderi_ffmpeg.so), which the
// platform library loads on first use (MediaModule.h) so that a program that
// only touches PCM files never loads ffmpeg and its hundred-odd libraries.
//
// Only plain types cross this face: the module and the program may each carry
// their own copy of the C++ runtime, so no standard-library object, allocation
// or exception passes between them. Objects the module makes are deleted
// through their virtual destructors, which run in the module. Every call is
// noexcept; a failure is a return value. Each object is used by one thread at
// a time; the codecs table itself is safe from any thread.

#include <cstdint>

#include "platform/audio/format/AudioStreamBasicDescription.h"

namespace platform::audio::media {

// Bumped whenever anything below changes, so that a stale module is refused
// rather than called through a different layout.
inline constexpr uint32_t kInterfaceVersion = 1;
// The module's one exported C function: `const Codecs* (uint32_t version)`,
// nullptr when it was built for another version.
inline constexpr const char* kEntryPoint = "voraderi_media_codecs";
inline constexpr const char* kModuleFileName = "libvoraderi_ffmpeg.so";

// The first audio stream of a media file, decoded to interleaved doubles at
// its own rate and channel count.
class Decoder {
 public:
  virtual ~Decoder() = default;
  // The stream as stored (codec's format identifier, rate, channels; for
  // linear PCM its depth).
  virtual AudioStreamBasicDescription format() const noexcept = 0;
  // Up to `frames` next frames; 0 at the end, -1 when the data cannot be
  // decoded.
  virtual int64_t read(double* interleaved, int64_t frames) noexcept = 0;
};

// AAC at a constant bit rate written into an MPEG-4 audio file.
class Encoder {
 public:
  virtual ~Encoder() = default;
  virtual bool write(const double* interleaved, int64_t frames) noexcept = 0;
  virtual bool finish() noexcept = 0;
};

// Interleaved doubles from one rate and channel count to another.
class Resampler {
 public:
  virtual ~Resampler() = default;
  // At most how many frames the next `convert` of `frames` (0: the drain)
  // gives; -1 on failure.
  virtual int64_t outputBound(int64_t frames) noexcept = 0;
  // Converts `frames` frames (`in` nullptr: drains) into `out`, which holds
  // `capacity` frames; the frames made, or -1.
  virtual int64_t convert(const double* in, int64_t frames, double* out,
                          int64_t capacity) noexcept = 0;
};

struct StreamInfo {
  char mediaType[5] = {};  // "soun", "vide" or ""
  bool hasAudioFormat = false;
  AudioStreamBasicDescription audioFormat{};
};

class Codecs {
 public:
  // nullptr when the file is no media file or has no audio stream that decodes.
  virtual Decoder* openDecoder(const char* path) const noexcept = 0;
  // Fills up to `capacity` streams in file order; how many the file has, -1
  // when it cannot be opened.
  virtual int streams(const char* path, StreamInfo* out, int capacity) const noexcept = 0;
  // nullptr, with a static reason in `*reason`, when refused.
  virtual Encoder* createAACFile(const char* path, double sampleRate, uint32_t channels,
                                 int64_t bitRate, const char** reason) const noexcept = 0;
  // nullptr when the rates or channel counts are refused.
  virtual Resampler* makeResampler(double inRate, uint32_t inChannels, double outRate,
                                   uint32_t outChannels) const noexcept = 0;

 protected:
  ~Codecs() = default;
};

}  // namespace platform::audio::media
