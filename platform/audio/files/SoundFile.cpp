#include "platform/audio/files/SoundFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "platform/audio/files/AudioFileErrors.h"
#include "platform/audio/files/MediaDecoder.h"
#include "platform/foundation/FileManager.h"

namespace platform::audio {

struct SoundFile::Handle {
  SNDFILE* file = nullptr;
  // Files libsndfile does not read are decoded by libavcodec instead.
  std::unique_ptr<MediaDecoder> decoder;
  std::string path;
  SF_INFO info{};
  bool integerSamples = false;
  // Integer samples stored as they are, in the layout `format_` describes
  // (not coded, as FLAC's are).
  bool rawSamples = false;
  uint32_t bits = 0;
  bool headerFollowsWrites = false;
  // False after a failed read, when libsndfile's position is not known.
  bool positionKnown = true;
  // Kept between reads, so a stream read block by block allocates once.
  std::vector<short> shorts;
  std::vector<float> floats;
  ~Handle() {
    if (file) sf_close(file);
  }
};

namespace {

AudioError fileError(OSStatus code, const std::string& text) {
  AudioError error = AudioError::fromStatus(code);
  if (!text.empty()) error.localizedDescription += " " + text;
  return error;
}

uint32_t bitsOfSubtype(int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return 8;
    case SF_FORMAT_PCM_16:
      return 16;
    case SF_FORMAT_PCM_24:
      return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
      return 32;
    case SF_FORMAT_DOUBLE:
      return 64;
    default:
      return 0;
  }
}

AudioStreamBasicDescription describe(const SF_INFO& info) {
  const int major = info.format & SF_FORMAT_TYPEMASK;
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  const int endian = info.format & SF_FORMAT_ENDMASK;
  AudioStreamBasicDescription d;
  d.mSampleRate = info.samplerate;
  d.mChannelsPerFrame = static_cast<uint32_t>(info.channels);
  d.mBitsPerChannel = bitsOfSubtype(subtype);
  if (d.mBitsPerChannel == 0) {
    // Compressed data: no bits per sample, as the platform describes it.
    d.mFormatID = subtype == SF_FORMAT_MPEG_LAYER_III ? kAudioFormatMPEGLayer3
                  : subtype == SF_FORMAT_OPUS         ? kAudioFormatOpus
                  : subtype == SF_FORMAT_VORBIS       ? fourCharCode("vorb")
                  : major == SF_FORMAT_FLAC           ? kAudioFormatFLAC
                                                      : fourCharCode("????");
    return d;
  }
  d.mFormatID = kAudioFormatLinearPCM;
  d.mFormatFlags = kAudioFormatFlagIsPacked;
  if (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE)
    d.mFormatFlags |= kAudioFormatFlagIsFloat;
  else if (subtype != SF_FORMAT_PCM_U8)
    d.mFormatFlags |= kAudioFormatFlagIsSignedInteger;
  bool big = major == SF_FORMAT_AIFF || major == SF_FORMAT_CAF;
  if (endian == SF_ENDIAN_LITTLE) big = false;
  if (endian == SF_ENDIAN_BIG) big = true;
  if (big && d.mBitsPerChannel > 8) d.mFormatFlags |= kAudioFormatFlagIsBigEndian;
  d.mFramesPerPacket = 1;
  d.mBytesPerFrame = d.mBitsPerChannel / 8 * d.mChannelsPerFrame;
  d.mBytesPerPacket = d.mBytesPerFrame;
  return d;
}

// The libsndfile format for a linear-PCM stream in a file type; 0 when the
// type cannot hold it.
int sndfileFormat(AudioFileTypeID type, const AudioStreamBasicDescription& d) {
  if (!d.isLinearPCM() || d.isNonInterleaved()) return 0;
  const bool isFloat = d.isFloat();
  const bool isSigned = d.isSignedInteger();
  int subtype = 0;
  switch (d.mBitsPerChannel) {
    case 8:
      subtype = isFloat ? 0 : (isSigned ? SF_FORMAT_PCM_S8 : SF_FORMAT_PCM_U8);
      break;
    case 16:
      subtype = isFloat ? 0 : SF_FORMAT_PCM_16;
      break;
    case 24:
      subtype = isFloat ? 0 : SF_FORMAT_PCM_24;
      break;
    case 32:
      subtype = isFloat ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_32;
      break;
    case 64:
      subtype = isFloat ? SF_FORMAT_DOUBLE : 0;
      break;
    default:
      break;
  }
  if (subtype == 0) return 0;
  const bool big = d.isBigEndian() && d.mBitsPerChannel > 8;
  switch (type) {
    case kAudioFileWAVEType:
      // WAVE holds little-endian samples, 8-bit ones unsigned.
      if (big || subtype == SF_FORMAT_PCM_S8) return 0;
      return SF_FORMAT_WAV | subtype;
    case kAudioFileAIFFType:
      if ((!big && d.mBitsPerChannel > 8) || subtype == SF_FORMAT_PCM_U8) return 0;
      return SF_FORMAT_AIFF | subtype;  // big-endian by nature
    case kAudioFileCAFType:
      if (subtype == SF_FORMAT_PCM_U8) return 0;
      return SF_FORMAT_CAF | subtype | (big ? SF_ENDIAN_BIG : SF_ENDIAN_LITTLE);
    default:
      return 0;
  }
}

// Floats to integers at `scale` (2^(depth − 1)) as `write` rounds: half
// away from zero, clipped, not-a-number as silence; then moved up by `shift`
// bits. A float times a power of two is exact in a double, and so is adding
// one half to it, so truncating after the half rounds exactly. In blocks of a
// fixed count with unaliased pointers, which GCC vectorises at -O2 too.
template <typename Sample>
void narrowFloats(const float* __restrict in, Sample* __restrict out, size_t count, double scale,
                  int shift) {
  auto one = [&](size_t i) {
    double v = static_cast<double>(in[i]) * scale;
    v = v == v ? v : 0.0;
    v = std::min(std::max(v, -scale), scale - 1);
    const auto q = static_cast<int32_t>(v + std::copysign(0.5, v));
    out[i] = static_cast<Sample>(static_cast<uint32_t>(q) << shift);
  };
  constexpr size_t block = 16;
  size_t i = 0;
  for (; i + block <= count; i += block)
    for (size_t k = 0; k < block; ++k) one(i + k);
  for (; i < count; ++i) one(i);
}

// Frames a read through the scratch takes at once: 32 KiB of stereo 16-bit,
// one system call.
constexpr int64_t shortBlockFrames = 8192;

// A 16-bit sample as libsndfile gives it as a float: times 2^−15, exact.
inline float widen(short s) {
  return static_cast<float>(s) * (1.0f / 32768.0f);
}
inline float widen(float s) { return s; }

// In blocks of a fixed count with unaliased pointers, which GCC vectorises
// at -O2 too.
constexpr size_t widenBlock = 16;

void widenShorts(const short* __restrict in, float* __restrict out, size_t count) {
  size_t i = 0;
  for (; i + widenBlock <= count; i += widenBlock)
    for (size_t k = 0; k < widenBlock; ++k) out[i + k] = widen(in[i + k]);
  for (; i < count; ++i) out[i] = widen(in[i]);
}

// Stereo frames to two planes, as floats.
template <typename Sample>
void splitStereo(const Sample* __restrict from, float* __restrict left, float* __restrict right,
                 size_t frames) {
  size_t f = 0;
  for (; f + widenBlock <= frames; f += widenBlock) {
    for (size_t k = 0; k < widenBlock; ++k) {
      left[f + k] = widen(from[2 * (f + k)]);
      right[f + k] = widen(from[2 * (f + k) + 1]);
    }
  }
  for (; f < frames; ++f) {
    left[f] = widen(from[2 * f]);
    right[f] = widen(from[2 * f + 1]);
  }
}

// Any channel count: plane c takes every channels-th sample from c.
template <typename Sample>
void split(const Sample* from, float* const* planes, size_t at, size_t channels, size_t frames) {
  if (channels == 2) {
    splitStereo(from, planes[0] + at, planes[1] + at, frames);
    return;
  }
  for (size_t c = 0; c < channels; ++c) {
    float* plane = planes[c] + at;
    for (size_t f = 0; f < frames; ++f) plane[f] = widen(from[f * channels + c]);
  }
}

}  // namespace

std::string audioFilePath(const std::string& url) {
  std::string path = url.rfind("file://", 0) == 0 ? url.substr(7) : url;
  return foundation::FileManager::defaultManager().realPath(path);
}

SoundFile::SoundFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {
  if (handle_->decoder) {
    format_ = handle_->decoder->format();
    // Compressed streams tell their length only when decoded.
    auto counter = MediaDecoder::open(handle_->path);
    std::vector<double> scratch(4096 * format_.mChannelsPerFrame);
    while (counter) {
      auto got = counter->read(scratch.data(), 4096);
      if (!got || *got == 0) break;
      length_ += *got;
    }
    return;
  }
  format_ = describe(handle_->info);
  length_ = std::max<sf_count_t>(handle_->info.frames, 0);
  const int subtype = handle_->info.format & SF_FORMAT_SUBMASK;
  handle_->bits = bitsOfSubtype(subtype);
  handle_->integerSamples =
      handle_->bits > 0 && subtype != SF_FORMAT_FLOAT && subtype != SF_FORMAT_DOUBLE;
  const int major = handle_->info.format & SF_FORMAT_TYPEMASK;
  handle_->rawSamples =
      handle_->integerSamples && handle_->file &&
      (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64 ||
       major == SF_FORMAT_W64 || major == SF_FORMAT_AIFF || major == SF_FORMAT_CAF);
}

SoundFile::~SoundFile() = default;

std::optional<AudioFileTypeID> SoundFile::fileTypeForExtension(const std::string& extension) {
  std::string ext = extension;
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (ext == "wav" || ext == "wave") return kAudioFileWAVEType;
  if (ext == "aif" || ext == "aiff" || ext == "aifc") return kAudioFileAIFFType;
  if (ext == "caf") return kAudioFileCAFType;
  return std::nullopt;
}

std::optional<AudioStreamBasicDescription> SoundFile::linearPCMFormat(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return std::nullopt;
  sf_close(file);
  if (info.channels <= 0 || info.samplerate <= 0) return std::nullopt;
  const AudioStreamBasicDescription format = describe(info);
  if (!format.isLinearPCM()) return std::nullopt;
  return format;
}

std::unique_ptr<SoundFile> SoundFile::openForReading(const std::string& url) {
  const std::string path = audioFilePath(url);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) throw fileError(kAudioFileFileNotFoundError, "");
  auto handle = std::make_unique<Handle>();
  handle->file = sf_open(path.c_str(), SFM_READ, &handle->info);
  if (!handle->file) {
    const std::string reason = sf_strerror(nullptr);
    handle->decoder = MediaDecoder::open(path);
    if (!handle->decoder) throw fileError(kAudioFileInvalidFileError, reason);
    handle->path = path;
    return std::unique_ptr<SoundFile>(new SoundFile(std::move(handle)));
  }
  if (handle->info.channels <= 0 || handle->info.samplerate <= 0)
    throw fileError(kAudioFileInvalidFileError, "");
  return std::unique_ptr<SoundFile>(new SoundFile(std::move(handle)));
}

std::unique_ptr<SoundFile> SoundFile::create(const std::string& url, AudioFileTypeID type,
                                             const AudioStreamBasicDescription& format,
                                             bool headerFollowsWrites) {
  const int sfFormat = sndfileFormat(type, format);
  const double rate = std::round(format.mSampleRate);
  if (sfFormat == 0 || format.mChannelsPerFrame == 0 || format.mChannelsPerFrame > 1024 ||
      !(rate >= 1) || rate > 1e7)
    throw fileError(kAudioFileUnsupportedDataFormatError, "");
  auto handle = std::make_unique<Handle>();
  handle->info.samplerate = static_cast<int>(rate);
  handle->info.channels = static_cast<int>(format.mChannelsPerFrame);
  handle->info.format = sfFormat;
  if (!sf_format_check(&handle->info)) throw fileError(kAudioFileUnsupportedDataFormatError, "");
  const std::string path = audioFilePath(url);
  handle->file = sf_open(path.c_str(), SFM_WRITE, &handle->info);
  if (!handle->file) throw fileError(kAudioFilePermissionsError, sf_strerror(nullptr));
  // Keep float samples as they are: no clipping or rescaling on the way out.
  sf_command(handle->file, SFC_SET_CLIPPING, nullptr, SF_FALSE);
  // No PEAK chunk in float files: the platform's writer adds none, and keeping
  // it took a scalar pass over every sample written, a seventh of writing a
  // processed buffer out.
  sf_command(handle->file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  if (headerFollowsWrites) sf_command(handle->file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  handle->headerFollowsWrites = headerFollowsWrites;
  auto file = std::unique_ptr<SoundFile>(new SoundFile(std::move(handle)));
  file->length_ = 0;
  return file;
}

bool SoundFile::seek(int64_t frame) {
  if (frame < 0 || frame > length_) return false;
  if (handle_->decoder) {
    // Decoded streams move forward only: going back starts decoding afresh.
    if (frame < position_) {
      auto fresh = MediaDecoder::open(handle_->path);
      if (!fresh) return false;
      handle_->decoder = std::move(fresh);
      position_ = 0;
    }
    std::vector<double> scratch(4096 * format_.mChannelsPerFrame);
    while (position_ < frame) {
      auto got = handle_->decoder->read(scratch.data(), std::min<int64_t>(4096, frame - position_));
      if (!got || *got == 0) return false;
      position_ += *got;
    }
    return true;
  }
  // Already there: a seek would cost a system call before every block read.
  if (frame == position_ && handle_->positionKnown) return true;
  if (sf_seek(handle_->file, frame, SEEK_SET) < 0 && frame != position_) return false;
  position_ = frame;
  handle_->positionKnown = true;
  return true;
}

std::optional<int64_t> SoundFile::read(double* interleaved, int64_t frames, AudioError* error) {
  frames = std::clamp<int64_t>(frames, 0, length_ - position_);
  if (frames == 0) return 0;
  if (handle_->decoder) {
    auto got = handle_->decoder->read(interleaved, frames);
    if (!got) {
      if (error) *error = fileError(kAudioFileInvalidFileError, "");
      return std::nullopt;
    }
    position_ += *got;
    return got;
  }
  const size_t channels = static_cast<size_t>(handle_->info.channels);
  sf_count_t got;
  if (handle_->integerSamples) {
    std::vector<int> ints(static_cast<size_t>(frames) * channels);
    got = sf_readf_int(handle_->file, ints.data(), frames);
    for (size_t i = 0; i < static_cast<size_t>(std::max<sf_count_t>(got, 0)) * channels; ++i)
      interleaved[i] = ints[i] / 2147483648.0;
  } else {
    got = sf_readf_double(handle_->file, interleaved, frames);
  }
  return finishRead(got, error);
}

bool SoundFile::write(const double* interleaved, int64_t frames, AudioError* error) {
  if (refusedAfterFailure(error)) return false;
  if (frames <= 0) return true;
  const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(handle_->info.channels);
  sf_count_t put;
  if (handle_->integerSamples) {
    // Round to the file's depth first, so the bits below it are exactly zero.
    const double scale = std::ldexp(1.0, static_cast<int>(handle_->bits) - 1);
    const int shift = 32 - static_cast<int>(handle_->bits);
    std::vector<int> ints(count);
    for (size_t i = 0; i < count; ++i) {
      double v = interleaved[i];
      if (std::isnan(v)) v = 0;
      const double q = std::clamp(std::round(v * scale), -scale, scale - 1);
      ints[i] = static_cast<int>(static_cast<uint32_t>(static_cast<int32_t>(q)) << shift);
    }
    put = sf_writef_int(handle_->file, ints.data(), frames);
  } else {
    put = sf_writef_double(handle_->file, interleaved, frames);
  }
  return finishWrite(put, frames, error);
}

}  // namespace platform::audio

namespace platform::audio {

std::optional<int64_t> SoundFile::finishRead(int64_t got, AudioError* error) {
  if (got < 0 || sf_error(handle_->file) != SF_ERR_NO_ERROR) {
    if (error) *error = fileError(kAudioFileInvalidFileError, sf_strerror(handle_->file));
    handle_->positionKnown = false;
    return std::nullopt;
  }
  position_ += got;
  return got;
}

bool SoundFile::refusedAfterFailure(AudioError* error) const {
  if (!writeFailure_) return false;
  if (error) *error = *writeFailure_;
  return true;
}

bool SoundFile::finishWrite(int64_t put, int64_t frames, AudioError* error) {
  if (put != frames) {
    // libsndfile answers later writes with full counts while the disk takes
    // none of them (or takes them over earlier frames): the file ends here,
    // with the frames that reached the disk, and its header says so.
    writeFailure_ = fileError(kAudioFileOperationNotSupportedError, sf_strerror(handle_->file));
    position_ += std::clamp<int64_t>(put, 0, frames);
    length_ = std::max(length_, position_);
    if (handle_->headerFollowsWrites) sf_command(handle_->file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    if (error) *error = *writeFailure_;
    return false;
  }
  position_ += put;
  length_ = std::max(length_, position_);
  if (headerLag_ > 0 && length_ - headerAt_ >= headerLag_) {
    sf_command(handle_->file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    headerAt_ = length_;
  }
  return true;
}

void SoundFile::setHeaderLag(int64_t lag) {
  if (!handle_->headerFollowsWrites || !handle_->file || lag == headerLag_) return;
  if (lag > 0) {
    sf_command(handle_->file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_FALSE);
    headerAt_ = length_;
  } else {
    sf_command(handle_->file, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    sf_command(handle_->file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  }
  headerLag_ = std::max<int64_t>(lag, 0);
}

uint32_t SoundFile::integerBits() const {
  return handle_->integerSamples ? handle_->bits : 0;
}

std::optional<int64_t> SoundFile::readInt(int32_t* interleaved, int64_t frames, AudioError* error) {
  frames = std::clamp<int64_t>(frames, 0, length_ - position_);
  if (frames == 0) return 0;
  const sf_count_t got = sf_readf_int(handle_->file, interleaved, frames);
  return finishRead(got, error);
}

bool SoundFile::storesRawIntegers() const {
  return handle_->rawSamples;
}

std::optional<int64_t> SoundFile::readRaw(uint8_t* bytes, int64_t frames, AudioError* error) {
  frames = std::clamp<int64_t>(frames, 0, length_ - position_);
  if (frames == 0) return 0;
  const sf_count_t size = frames * format_.mBytesPerFrame;
  const sf_count_t got = sf_read_raw(handle_->file, bytes, size);
  return finishRead(got < 0 ? got : got / format_.mBytesPerFrame, error);
}

bool SoundFile::writeInt(const int32_t* interleaved, int64_t frames, AudioError* error) {
  if (refusedAfterFailure(error)) return false;
  if (frames <= 0) return true;
  const sf_count_t put = sf_writef_int(handle_->file, interleaved, frames);
  return finishWrite(put, frames, error);
}

bool SoundFile::writeFloat(const float* interleaved, int64_t frames, AudioError* error) {
  if (refusedAfterFailure(error)) return false;
  if (frames <= 0) return true;
  const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(handle_->info.channels);
  sf_count_t put;
  if (handle_->integerSamples) {
    const double scale = std::ldexp(1.0, static_cast<int>(handle_->bits) - 1);
    if (handle_->bits == 16) {
      // Handed over at their own width: libsndfile then only lays them out.
      // Through the handle's scratch, so a writer of many blocks allocates
      // (and clears) nothing per block.
      if (handle_->shorts.size() < count) handle_->shorts.resize(count);
      narrowFloats(interleaved, handle_->shorts.data(), count, scale, 0);
      put = sf_writef_short(handle_->file, handle_->shorts.data(), frames);
    } else {
      std::vector<int> ints(count);
      narrowFloats(interleaved, ints.data(), count, scale, 32 - static_cast<int>(handle_->bits));
      put = sf_writef_int(handle_->file, ints.data(), frames);
    }
  } else {
    put = sf_writef_float(handle_->file, interleaved, frames);
  }
  return finishWrite(put, frames, error);
}

bool SoundFile::writeRaw(const uint8_t* bytes, int64_t frames, AudioError* error) {
  if (refusedAfterFailure(error)) return false;
  if (frames <= 0) return true;
  const sf_count_t size = frames * format_.mBytesPerFrame;
  const sf_count_t put = sf_write_raw(handle_->file, bytes, size);
  return finishWrite(put == size ? frames : std::max<sf_count_t>(put, 0) / format_.mBytesPerFrame,
                     frames, error);
}

std::optional<int64_t> SoundFile::readFloat(float* interleaved, int64_t frames, AudioError* error) {
  frames = std::clamp<int64_t>(frames, 0, length_ - position_);
  if (frames == 0) return 0;
  if (handle_->decoder) {
    const size_t channels = format_.mChannelsPerFrame;
    std::vector<double> scratch(static_cast<size_t>(std::min<int64_t>(frames, 16384)) * channels);
    int64_t done = 0;
    while (done < frames) {
      auto got = read(scratch.data(), std::min<int64_t>(frames - done, 16384), error);
      if (!got) return std::nullopt;
      if (*got == 0) break;
      std::transform(scratch.begin(), scratch.begin() + *got * static_cast<int64_t>(channels),
                     interleaved + done * static_cast<int64_t>(channels),
                     [](double v) { return static_cast<float>(v); });
      done += *got;
    }
    return done;
  }
  if (handle_->integerSamples && handle_->bits == 16) {
    const size_t channels = format_.mChannelsPerFrame;
    int64_t done = 0;
    while (done < frames) {
      const int64_t want = std::min(shortBlockFrames, frames - done);
      const auto got = readShorts(want, error);
      if (!got) return std::nullopt;
      widenShorts(handle_->shorts.data(), interleaved + static_cast<size_t>(done) * channels,
                  static_cast<size_t>(*got) * channels);
      done += *got;
      if (*got < want) break;
    }
    return done;
  }
  // libsndfile scales integers by 1 / 2^(b−1) and narrows doubles to float:
  // the same values `read` gives, narrowed.
  const sf_count_t got = sf_readf_float(handle_->file, interleaved, frames);
  return finishRead(got, error);
}

std::optional<int64_t> SoundFile::readShorts(int64_t frames, AudioError* error) {
  // Samples of the file's own width come straight from the disk into the
  // scratch, in one read, where libsndfile's float road goes 8 KiB at a time.
  const size_t count = static_cast<size_t>(frames) * format_.mChannelsPerFrame;
  if (handle_->shorts.size() < count) handle_->shorts.resize(count);
  return finishRead(sf_readf_short(handle_->file, handle_->shorts.data(), frames), error);
}

std::optional<int64_t> SoundFile::readPlanes(float* const* planes, int64_t frames,
                                             AudioError* error) {
  frames = std::clamp<int64_t>(frames, 0, length_ - position_);
  const uint32_t channels = format_.mChannelsPerFrame;
  if (channels == 1) return readFloat(planes[0], frames, error);
  const bool shorts = !handle_->decoder && handle_->integerSamples && handle_->bits == 16;
  // In blocks through the scratch: a long read never holds its frames twice.
  int64_t done = 0;
  while (done < frames) {
    const int64_t want = std::min(shortBlockFrames, frames - done);
    const size_t count = static_cast<size_t>(want) * channels;
    const auto at = static_cast<size_t>(done);
    std::optional<int64_t> got;
    if (shorts) {
      got = readShorts(want, error);
      if (got) split(handle_->shorts.data(), planes, at, channels, static_cast<size_t>(*got));
    } else {
      if (handle_->floats.size() < count) handle_->floats.resize(count);
      got = readFloat(handle_->floats.data(), want, error);
      if (got) split(handle_->floats.data(), planes, at, channels, static_cast<size_t>(*got));
    }
    if (!got) return std::nullopt;
    done += *got;
    if (*got < want) break;
  }
  return done;
}

}  // namespace platform::audio
