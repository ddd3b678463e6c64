/*
 * Moves audio between a file and a caller's buffer in the client format, by one of three roads:
 * raw bytes when the layouts agree, 32-bit integers when both sides hold integers at the same rate
 * and channel count, and otherwise doubles, with channel mapping and, for reads, soxr rate
 * conversion. The free functions check their arguments and turn a thrown AudioError into a status,
 * then hand over to the class. A file that is not linear PCM needs a client format set before its
 * first read. Frames converted beyond what a read asked for wait for the next one.
 */
#include "platform/audio/files/ExtAudioFile.h"

#include <soxr.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/audio/files/AudioFileErrors.h"
#include "platform/audio/files/FailureInjection.h"
#include "platform/audio/files/PCMSampleCoding.h"
#include "platform/audio/format/AudioError.h"

namespace platform::audio {
namespace {

// Allocated once and never deleted, so calls made while statics are being destroyed still find it.
FailureInjection& readFailures() {
  static auto* f = new FailureInjection;
  return *f;
}

// Separate from the read failures, so reads do not use up the calls allowed to writes.
FailureInjection& writeFailures() {
  static auto* f = new FailureInjection;
  return *f;
}

// Raised by the constructor and lowered by the destructor; atomic because handles on different
// threads share it.
std::atomic<int> openHandles{0};

constexpr int64_t readChunkFrames = 4096;

}  // namespace

class ExtAudioFile {
 public:
  // Takes over the file. A linear PCM file starts with its own format as the client format and can
  // be used at once; other files have none until setClientFormat succeeds.
  ExtAudioFile(std::string url, std::unique_ptr<SoundFile> file, bool writable)
      : url_(std::move(url)), file_(std::move(file)), writable_(writable) {
    if (file_->fileFormat().isLinearPCM()) client_ = file_->fileFormat();
    ++openHandles;
  }
  ~ExtAudioFile() {
    if (resampler_) soxr_delete(resampler_);
    --openHandles;
  }

  const AudioStreamBasicDescription& fileFormat() const { return file_->fileFormat(); }

  OSStatus setClientFormat(const AudioStreamBasicDescription& format) {
    if (!PCMSampleCoding::supports(format)) return kAudioFileUnsupportedDataFormatError;
    const double fileRate = file_->fileFormat().mSampleRate;
    // NaN compares false with everything, so the test against 0 alone would let it through.
    if (!std::isfinite(format.mSampleRate) || format.mSampleRate <= 0)
      return kAudioFileUnsupportedDataFormatError;
    // Written files take their client's rate unchanged.
    if (writable_ && format.mSampleRate != fileRate) return kAudioFileUnsupportedDataFormatError;
    // The refusals above leave the client format, resampler and pending frames untouched; from
    // here the old state is replaced.
    if (resampler_) soxr_delete(resampler_), resampler_ = nullptr;
    if (!writable_ && format.mSampleRate != fileRate) {
      soxr_error_t error = nullptr;
      const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
      const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
      // Takes the client's channel count, not the file's, because fill maps channels before it
      // resamples.
      resampler_ = soxr_create(fileRate, format.mSampleRate, format.mChannelsPerFrame, &error, &io,
                               &quality, nullptr);
      if (error || !resampler_) return kAudioFileUnsupportedDataFormatError;
    }
    client_ = format;
    // Pending frames have the old format's rate and channel count, so they cannot be handed out
    // under the new one.
    pending_.clear();
    ended_ = false;
    return noErr;
  }

  OSStatus read(uint32_t* ioFrames, AudioBufferList* data) {
    if (!ioFrames || !data || data->mNumberBuffers == 0 || !data->mBuffers[0].mData)
      return kAudio_ParamError;
    if (!client_) return kExtAudioFileError_NonPCMClientFormat;
    // Counted after the argument checks, so a refused call does not use up one of the allowed
    // calls.
    if (auto status = readFailures().consume(url_)) return *status;
    const uint32_t channels = client_->mChannelsPerFrame;
    // Whole frames only: 4098 bytes at 4 bytes a frame hold 1024 frames, so a request for 2000 is
    // cut to 1024.
    const uint32_t fit = data->mBuffers[0].mDataByteSize / client_->mBytesPerFrame;
    const size_t wanted = std::min(*ioFrames, fit);
    if (integerRoad() && file_->storesRawIntegers() && sameLayout(*client_, file_->fileFormat(), false))
      return readBytes(wanted, ioFrames, data);
    if (integerRoad()) return readIntegers(wanted, ioFrames, data);
    // On failure the caller's count and buffer stay as they were, and frames converted before it
    // stay pending.
    if (auto status = fill(wanted); status != noErr) return status;
    // Fewer than wanted only when the file has ended. Without resampling, a first read of 1000
    // frames from a long file takes in 4096 and leaves 3096 pending, enough for three more such
    // reads without touching the file.
    const size_t frames = std::min(wanted, pending_.size() / channels);
    PCMSampleCoding::encode(*client_, pending_.data(), frames * channels,
                            static_cast<uint8_t*>(data->mBuffers[0].mData));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(frames * channels));
    *ioFrames = static_cast<uint32_t>(frames);
    // The byte size now tells how much was read. The next read takes it as the room available, so
    // a caller reusing the list has to set it back to the full capacity first.
    data->mBuffers[0].mDataByteSize = static_cast<uint32_t>(frames * client_->mBytesPerFrame);
    return noErr;
  }

  OSStatus write(uint32_t frames, const AudioBufferList* data) {
    if (!writable_) return kAudio_ParamError;
    if (!client_) return kExtAudioFileError_NonPCMClientFormat;
    // Comes before the data check, so writing zero frames succeeds even with a null list.
    if (frames == 0) return noErr;
    // The product is taken in 64 bits: in 32 bits, 0x40000000 frames of 4 bytes would wrap to 0
    // and pass.
    if (!data || data->mNumberBuffers == 0 || !data->mBuffers[0].mData ||
        uint64_t{frames} * client_->mBytesPerFrame > data->mBuffers[0].mDataByteSize)
      return kAudio_ParamError;
    if (auto status = writeFailures().consume(url_)) return *status;
    // The byte order has to match here, unlike in read: the caller's data is const and cannot be
    // swapped in place.
    if (integerRoad() && sameLayout(*client_, file_->fileFormat())) {
      AudioError error;
      return file_->writeRaw(static_cast<const uint8_t*>(data->mBuffers[0].mData), frames, &error)
                 ? noErr
                 : error.code;
    }
    if (integerRoad()) {
      AudioError error;
      intScratch_.resize(size_t{frames} * client_->mChannelsPerFrame);
      PCMSampleCoding::decodeInt(*client_, static_cast<const uint8_t*>(data->mBuffers[0].mData),
                                 intScratch_.size(), intScratch_.data());
      return file_->writeInt(intScratch_.data(), frames, &error) ? noErr : error.code;
    }
    // Channels are mapped after decoding: 512 mono frames for a stereo file give 512 decoded
    // samples and 1024 mapped ones.
    const uint32_t from = client_->mChannelsPerFrame;
    const uint32_t to = file_->fileFormat().mChannelsPerFrame;
    std::vector<double> decoded(size_t{frames} * from);
    PCMSampleCoding::decode(*client_, static_cast<const uint8_t*>(data->mBuffers[0].mData),
                            decoded.size(), decoded.data());
    std::vector<double> mapped(size_t{frames} * to);
    mapChannels(decoded.data(), from, mapped.data(), to, frames);
    AudioError error;
    return file_->write(mapped.data(), frames, &error) ? noErr : error.code;
  }

 private:
  // Whether bytes of `a` are bytes of `b`: written files store exactly the
  // layout they were created with.
  // With `sameOrder` false, the byte order of wide samples may differ.
  static bool sameLayout(const AudioStreamBasicDescription& a,
                         const AudioStreamBasicDescription& b, bool sameOrder = true) {
    // Byte order has no meaning for one-byte samples. Comparing bytes per frame tells packed from
    // padded samples, such as 24 bits in 3 bytes or in 4. The sample rate is not compared; callers
    // test integerRoad first.
    const bool wide = a.mBitsPerChannel > 8;
    return a.mBitsPerChannel == b.mBitsPerChannel && a.mChannelsPerFrame == b.mChannelsPerFrame &&
           a.mBytesPerFrame == b.mBytesPerFrame && a.isFloat() == b.isFloat() &&
           a.isSignedInteger() == b.isSignedInteger() &&
           (!wide || !sameOrder || a.isBigEndian() == b.isBigEndian());
  }

  // A client of the file's own layout but for the byte order: the stored
  // bytes read straight into the client's buffer, and swapped there if the
  // orders differ (a WAVE file read for an AIFF one: a copy, not a decoding).
  OSStatus readBytes(size_t frames, uint32_t* ioFrames, AudioBufferList* data) {
    auto* bytes = static_cast<uint8_t*>(data->mBuffers[0].mData);
    AudioError error;
    auto got = file_->readRaw(bytes, static_cast<int64_t>(frames), &error);
    if (!got) return error.code;
    const auto& stored = file_->fileFormat();
    const size_t samples = static_cast<size_t>(*got) * client_->mChannelsPerFrame;
    // Swaps only the samples just read, taking the width in bytes: 2 for 16-bit samples, 3 for
    // 24-bit ones.
    if (client_->mBitsPerChannel > 8 && client_->isBigEndian() != stored.isBigEndian())
      PCMSampleCoding::swapBytes(bytes, samples, client_->mBitsPerChannel / 8);
    *ioFrames = static_cast<uint32_t>(*got);
    data->mBuffers[0].mDataByteSize = static_cast<uint32_t>(*got * client_->mBytesPerFrame);
    return noErr;
  }

  // Integer clients of an integer file with the same channels and rate go
  // straight between libsndfile's integers and the client's bytes: the same
  // samples as the road through doubles, without its passes. Writing needs
  // the file at least as deep as the client, since libsndfile truncates.
  bool integerRoad() const {
    const auto& stored = file_->fileFormat();
    const uint32_t bits = file_->integerBits();
    // The absence of a resampler stands for equal rates. A 16-bit client may write to a 24-bit
    // file this way, but a 24-bit client of a 16-bit file goes through doubles. Requiring pending_
    // to be empty keeps direct reads from overtaking frames already converted.
    return client_ && !client_->isFloat() && !resampler_ && bits > 0 &&
           client_->mChannelsPerFrame == stored.mChannelsPerFrame &&
           (!writable_ || client_->mBitsPerChannel <= bits) && pending_.empty();
  }

  OSStatus readIntegers(size_t frames, uint32_t* ioFrames, AudioBufferList* data) {
    // The scratch is a member so that its storage serves call after call.
    intScratch_.resize(frames * client_->mChannelsPerFrame);
    AudioError error;
    auto got = file_->readInt(intScratch_.data(), static_cast<int64_t>(frames), &error);
    if (!got) return error.code;
    PCMSampleCoding::encodeInt(*client_, intScratch_.data(),
                               static_cast<size_t>(*got) * client_->mChannelsPerFrame,
                               static_cast<uint8_t*>(data->mBuffers[0].mData));
    *ioFrames = static_cast<uint32_t>(*got);
    data->mBuffers[0].mDataByteSize = static_cast<uint32_t>(*got * client_->mBytesPerFrame);
    return noErr;
  }

  // Converts file frames into client frames at the client's rate until
  // `frames` are pending or the file is used up.
  OSStatus fill(size_t frames) {
    const uint32_t fileChannels = file_->fileFormat().mChannelsPerFrame;
    const uint32_t channels = client_->mChannelsPerFrame;
    std::vector<double> raw(readChunkFrames * fileChannels);
    std::vector<double> mapped(readChunkFrames * channels);
    // One chunk may not be enough: the resampler can hold frames back, so reading goes on until
    // enough have come out.
    while (pending_.size() / channels < frames && !ended_) {
      AudioError error;
      auto got = file_->read(raw.data(), readChunkFrames, &error);
      if (!got) return error.code;
      mapChannels(raw.data(), fileChannels, mapped.data(), channels, static_cast<size_t>(*got));
      if (!resampler_) {
        pending_.insert(pending_.end(), mapped.begin(), mapped.begin() + *got * channels);
        // Only a read of zero frames marks the end, not a short chunk.
        ended_ = *got == 0;
        continue;
      }
      // At the end a null input makes the resampler give up the frames it still holds; ended_ then
      // keeps it from being drained twice.
      resample(*got > 0 ? mapped.data() : nullptr, static_cast<size_t>(*got));
      ended_ = *got == 0;
    }
    return noErr;
  }

  // Feeds frames to the resampler (none: the end of input, which drains it).
  void resample(const double* in, size_t frames) {
    const uint32_t channels = client_->mChannelsPerFrame;
    const double ratio = client_->mSampleRate / file_->fileFormat().mSampleRate;
    // From 48000 to 44100 Hz, 4096 frames make room for 3763 + 1024 = 4787. A drain has 1024
    // frames of room per pass, and the loop repeats as needed.
    std::vector<double> out((static_cast<size_t>(frames * ratio) + 1024) * channels);
    size_t offset = 0;
    while (true) {
      size_t used = 0, made = 0;
      soxr_process(resampler_, in ? in + offset * channels : nullptr, in ? frames - offset : 0,
                   &used, out.data(), out.size() / channels, &made);
      pending_.insert(pending_.end(), out.begin(), out.begin() + made * channels);
      offset += used;
      // With input, stops once all of it is taken and a pass makes nothing, so no finished output
      // is left behind; when draining, an empty pass is enough.
      if (in ? offset >= frames && made == 0 : made == 0) break;
    }
  }

  std::string url_;
  std::unique_ptr<SoundFile> file_;
  bool writable_;
  std::optional<AudioStreamBasicDescription> client_;
  soxr_t resampler_ = nullptr;
  // Interleaved doubles at the client's rate and channel count, in whole frames.
  std::vector<double> pending_;
  std::vector<int32_t> intScratch_;
  // Set once the file has given zero frames; fill then stops reading it until a new client format
  // is set.
  bool ended_ = false;
};

OSStatus ExtAudioFileOpenURL(const std::string& url, ExtAudioFileRef* outFile) {
  if (!outFile) return kAudio_ParamError;
  try {
    *outFile = new ExtAudioFile(url, SoundFile::openForReading(url), false);
  } catch (const AudioError& error) {
    return error.code;
  }
  return noErr;
}

OSStatus ExtAudioFileCreateWithURL(const std::string& url, AudioFileTypeID type,
                                   const AudioStreamBasicDescription& format, const void*,
                                   uint32_t flags, ExtAudioFileRef* outFile) {
  if (!outFile) return kAudio_ParamError;
  std::error_code ec;
  // This form of exists reports errors through ec instead of throwing; an error counts as no file,
  // and the outcome is left to create.
  if (!(flags & kAudioFileFlags_EraseFile) && std::filesystem::exists(audioFilePath(url), ec))
    return kAudioFilePermissionsError;
  try {
    // A converted file is read once it is closed: its header is written then.
    *outFile = new ExtAudioFile(url, SoundFile::create(url, type, format, false), true);
  } catch (const AudioError& error) {
    return error.code;
  }
  return noErr;
}

OSStatus ExtAudioFileGetProperty(ExtAudioFileRef file, ExtAudioFilePropertyID property,
                                 uint32_t* ioSize, void* outData) {
  if (!file || !ioSize || !outData) return kAudio_ParamError;
  if (property != kExtAudioFileProperty_FileDataFormat) return kExtAudioFileError_InvalidProperty;
  // A larger buffer is accepted and the size lowered to what was copied, whereas setting a
  // property demands the exact size.
  if (*ioSize < sizeof(AudioStreamBasicDescription)) return kExtAudioFileError_InvalidPropertySize;
  std::memcpy(outData, &file->fileFormat(), sizeof(AudioStreamBasicDescription));
  *ioSize = sizeof(AudioStreamBasicDescription);
  return noErr;
}

OSStatus ExtAudioFileSetProperty(ExtAudioFileRef file, ExtAudioFilePropertyID property,
                                 uint32_t size, const void* data) {
  if (!file || !data) return kAudio_ParamError;
  if (property != kExtAudioFileProperty_ClientDataFormat) return kExtAudioFileError_InvalidProperty;
  if (size != sizeof(AudioStreamBasicDescription)) return kExtAudioFileError_InvalidPropertySize;
  AudioStreamBasicDescription format;
  // Copied into a local, so the caller's pointer needs no particular alignment.
  std::memcpy(&format, data, sizeof format);
  return file->setClientFormat(format);
}

OSStatus ExtAudioFileRead(ExtAudioFileRef file, uint32_t* ioFrames, AudioBufferList* data) {
  if (!file) return kAudio_ParamError;
  return file->read(ioFrames, data);
}

OSStatus ExtAudioFileWrite(ExtAudioFileRef file, uint32_t frames, const AudioBufferList* data) {
  if (!file) return kAudio_ParamError;
  return file->write(frames, data);
}

OSStatus ExtAudioFileDispose(ExtAudioFileRef file) {
  if (!file) return kAudio_ParamError;
  // Frees the resampler and the file and lowers the open count; the handle must not be used
  // afterwards.
  delete file;
  return noErr;
}

// The url has to be spelled as it was when the file was opened, since failures are looked up by
// that exact string.
void ExtAudioFileInjectReadFailure(const std::string& url, std::optional<OSStatus> status,
                                   int afterCalls) {
  readFailures().set(url, status, afterCalls);
}

void ExtAudioFileInjectWriteFailure(const std::string& url, std::optional<OSStatus> status,
                                    int afterCalls) {
  writeFailures().set(url, status, afterCalls);
}

int ExtAudioFileOpenHandleCount() {
  return openHandles.load();
}

}  // namespace platform::audio
