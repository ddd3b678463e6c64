/*
 * Reads and writes whole stretches of float frames between PCM buffers and a sound file,
 * converting between one plane per channel and interleaved samples on the way. The stored format
 * comes from the file or the settings; the processing format, built in the constructor, is always
 * 32-bit float at the same rate and channel count, and buffers are checked against it.
 * framePosition_ is the position callers see: reads seek to it first, and reads and writes set it
 * from the file afterwards. Failures set for a url are looked up before the file is touched.
 */
#include "platform/audio/files/AVAudioFile.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/audio/files/AudioFileErrors.h"
#include "platform/audio/files/FailureInjection.h"
#include "platform/audio/files/SoundFile.h"

namespace platform::audio {
namespace {

// Shared by all files of the process and keyed by url. Never deleted, so it outlives any file
// still in use at exit.
FailureInjection& readFailures() {
  static auto* f = new FailureInjection;
  return *f;
}

FailureInjection& writeFailures() {
  static auto* f = new FailureInjection;
  return *f;
}

// The stream a settings dictionary asks a file type to store.
AudioStreamBasicDescription storedFormat(AudioFileTypeID type, const AudioSettings& settings) {
  AudioStreamBasicDescription d;
  d.mFormatID = static_cast<AudioFormatID>(
      settingNumber(settings, AVFormatIDKey).value_or(kAudioFormatLinearPCM));
  d.mSampleRate = settingNumber(settings, AVSampleRateKey).value_or(0);
  d.mChannelsPerFrame =
      static_cast<uint32_t>(settingNumber(settings, AVNumberOfChannelsKey).value_or(0));
  d.mBitsPerChannel =
      static_cast<uint32_t>(settingNumber(settings, AVLinearPCMBitDepthKey).value_or(16));
  const bool isFloat = settingNumber(settings, AVLinearPCMIsFloatKey).value_or(0) != 0;
  bool big = settingNumber(settings, AVLinearPCMIsBigEndianKey).value_or(0) != 0;
  // WAVE data is little-endian and AIFF data big-endian, so for these two the setting is
  // overruled; other types, such as CAF, follow it.
  if (type == kAudioFileWAVEType) big = false;
  if (type == kAudioFileAIFFType) big = true;
  d.mFormatFlags = kAudioFormatFlagIsPacked;
  // Float wins over integer. Integers are signed, except 8-bit samples in a WAVE file, which are
  // unsigned.
  if (isFloat)
    d.mFormatFlags |= kAudioFormatFlagIsFloat;
  else if (!(d.mBitsPerChannel == 8 && type == kAudioFileWAVEType))
    d.mFormatFlags |= kAudioFormatFlagIsSignedInteger;
  if (big) d.mFormatFlags |= kAudioFormatFlagIsBigEndian;
  d.mFramesPerPacket = 1;
  // Packed interleaved frames: 24-bit stereo takes 24 / 8 * 2 = 6 bytes, and a packet is one
  // frame.
  d.mBytesPerFrame = d.mBitsPerChannel / 8 * d.mChannelsPerFrame;
  d.mBytesPerPacket = d.mBytesPerFrame;
  return d;
}

// Planes to stereo frames, the common case. The frames go in blocks
// of a fixed count with unaliased pointers, which GCC vectorises at -O2 too
// (its very cheap cost model takes only loops whose vector code replaces
// the scalar code outright); the rest go one at a time.
constexpr size_t stereoBlock = 16;

// `to` needs room for 2 * frames floats and must not overlap the planes, as __restrict promises.
// For 40 frames the block loop covers 0 to 31 in two rounds and the last loop takes the remaining
// 8.
void joinStereo(const float* __restrict left, const float* __restrict right, float* __restrict to,
                size_t frames) {
  size_t f = 0;
  for (; f + stereoBlock <= frames; f += stereoBlock) {
    for (size_t k = 0; k < stereoBlock; ++k) {
      // Frame f + k goes to the pair of slots at twice its index: frame 5 fills slots 10 (left)
      // and 11 (right).
      to[2 * (f + k)] = left[f + k];
      to[2 * (f + k) + 1] = right[f + k];
    }
  }
  for (; f < frames; ++f) {
    to[2 * f] = left[f];
    to[2 * f + 1] = right[f];
  }
}

}  // namespace

AVAudioFile::AVAudioFile(std::string url, std::unique_ptr<SoundFile> file, bool interleaved)
    : url_(std::move(url)), file_(std::move(file)) {
  // Read through file_, since the `file` parameter has already been moved from and is null here.
  const auto& stored = file_->fileFormat();
  fileFormat_ = AVAudioFormat::withStreamDescription(stored);
  // Describes the planar layout, where the byte counts cover a single plane: one 4-byte float per
  // frame, whatever the channel count. It is only used if the calls below yield no format.
  AudioStreamBasicDescription processing{
      stored.mSampleRate,
      kAudioFormatLinearPCM,
      kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved,
      4,
      1,
      4,
      stored.mChannelsPerFrame,
      32,
      0};
  if (interleaved) {
    processing.mFormatFlags &= ~kAudioFormatFlagIsNonInterleaved;
    // With interleaving a frame holds all channels, so stereo takes 8 bytes instead of 4.
    processing.mBytesPerFrame = processing.mBytesPerPacket = 4 * stored.mChannelsPerFrame;
    processingFormat_ = AVAudioFormat::withCommonFormat(
        AVAudioCommonFormat::pcmFormatFloat32, stored.mSampleRate, stored.mChannelsPerFrame, true);
  } else {
    processingFormat_ = AVAudioFormat::standardFormat(stored.mSampleRate, stored.mChannelsPerFrame);
  }
  if (!processingFormat_) processingFormat_ = AVAudioFormat::withStreamDescription(processing);
}

AVAudioFile::~AVAudioFile() = default;

std::shared_ptr<AVAudioFile> AVAudioFile::forReading(const std::string& url) {
  return std::shared_ptr<AVAudioFile>(new AVAudioFile(url, SoundFile::openForReading(url)));
}

std::shared_ptr<AVAudioFile> AVAudioFile::forWriting(const std::string& url,
                                                     const AudioSettings& settings) {
  return forWriting(url, settings, AVAudioCommonFormat::pcmFormatFloat32, false);
}

std::shared_ptr<AVAudioFile> AVAudioFile::forWriting(const std::string& url,
                                                     const AudioSettings& settings,
                                                     AVAudioCommonFormat commonFormat,
                                                     bool interleaved) {
  // Interleaved or not is the caller's choice, but the samples must be 32-bit floats. Checked
  // before SoundFile::create, so a refused call creates no file.
  if (commonFormat != AVAudioCommonFormat::pcmFormatFloat32)
    throw AudioError::fromStatus(kAudio_ParamError);
  // extension() includes the dot, so \".wav\" becomes \"wav\". Without an extension the string is
  // empty and substr must start at 0, as starting at 1 would throw std::out_of_range.
  auto type =
      SoundFile::fileTypeForExtension(std::filesystem::path(url).extension().string().substr(
          std::filesystem::path(url).has_extension() ? 1 : 0));
  if (!type) throw AudioError::fromStatus(kAudioFileUnsupportedFileTypeError);
  return std::shared_ptr<AVAudioFile>(new AVAudioFile(
      url, SoundFile::create(url, *type, storedFormat(*type, settings)), interleaved));
}

AVAudioFramePosition AVAudioFile::length() const {
  return file_->length();
}

void AVAudioFile::setFramePosition(AVAudioFramePosition position) {
  // Moves no file position yet; the next read seeks there. In a file of 1000 frames, -5 becomes 0
  // and 2000 becomes 1000, the end.
  framePosition_ = std::clamp<AVAudioFramePosition>(position, 0, file_->length());
}

std::optional<AudioError> AVAudioFile::read(AVAudioPCMBuffer& buffer) {
  return read(buffer, buffer.frameCapacity());
}

std::optional<AudioError> AVAudioFile::read(AVAudioPCMBuffer& buffer, AVAudioFrameCount frames) {
  // The layout must match exactly here, unlike in write, because the branch for filling the planes
  // is chosen from the processing format and not from the buffer.
  if (!(*buffer.format() == *processingFormat_) || frames > buffer.frameCapacity())
    return AudioError::fromStatus(kAudio_ParamError);
  if (auto status = readFailures().consume(url_)) return AudioError::fromStatus(*status);
  // The file's own position may differ, after setFramePosition or after a read that failed midway,
  // so framePosition_ decides.
  if (!file_->seek(framePosition_)) return AudioError::fromStatus(kAudioFileInvalidFileError);
  const uint32_t channels = processingFormat_->channelCount();
  float* const* planes = buffer.floatChannelData();
  // Read in blocks, straight into an interleaved buffer's one plane (or a
  // mono buffer's) or split into the planes on the way: a whole file never
  // exists twice in memory.
  const bool oneplane = processingFormat_->isInterleaved() || channels == 1;
  constexpr int64_t blockFrames = 16384;
  std::vector<float*> at(oneplane ? 0 : channels);
  AudioError error;
  int64_t got = 0;
  int64_t prepared = 0;
  while (got < frames) {
    const int64_t want = std::min<int64_t>(blockFrames, frames - got);
    // A stretch is 1 << 18 = 262144 frames, or 16 full blocks. Reading 300000 frames prepares
    // 262144 at first and, once those are read, the remaining 37856.
    if (got >= prepared) {
      // Committed a stretch ahead, never much past what the file gives.
      const int64_t ahead = std::min<int64_t>(int64_t{1} << 18, frames - got);
      buffer.prepareFrames(static_cast<AVAudioFrameCount>(got),
                           static_cast<AVAudioFrameCount>(ahead));
      prepared = got + ahead;
    }
    std::optional<int64_t> block;
    if (oneplane) {
      // The offset counts samples, not frames: after one block of interleaved stereo, reading goes
      // on at 16384 * 2 = 32768.
      block = file_->readFloat(planes[0] + got * channels, want, &error);
    } else {
      // Each plane holds one channel, so here the offset is in frames. The pointers are set again
      // for every block.
      for (uint32_t c = 0; c < channels; ++c) at[c] = planes[c] + got;
      block = file_->readPlanes(at.data(), want, &error);
    }
    // framePosition_ has not moved yet, so a retry starts at the same frame as this call, even if
    // earlier blocks succeeded.
    if (!block) return error;
    got += *block;
    // Fewer frames than asked for means the data has ended.
    if (*block < want) break;
  }
  // Reading at the end is no error: the call succeeds with a frame length of 0, which is how a
  // caller notices the end.
  buffer.setFrameLength(static_cast<AVAudioFrameCount>(got));
  framePosition_ = file_->position();
  return std::nullopt;
}

// Reads straight into the caller's memory, in one call and with no format check: there must be a
// plane for each channel, each with room for `frames` floats. `got` is 0 on failure and also at
// the end of the data, so the returned error tells the two apart.
std::optional<AudioError> AVAudioFile::readPlanes(float* const* planes, AVAudioFrameCount frames,
                                                  AVAudioFrameCount& got) {
  got = 0;
  if (auto status = readFailures().consume(url_)) return AudioError::fromStatus(*status);
  if (!file_->seek(framePosition_)) return AudioError::fromStatus(kAudioFileInvalidFileError);
  AudioError error;
  const auto read = file_->readPlanes(planes, frames, &error);
  if (!read) return error;
  got = static_cast<AVAudioFrameCount>(*read);
  framePosition_ = file_->position();
  return std::nullopt;
}

std::optional<AudioError> AVAudioFile::write(const AVAudioPCMBuffer& buffer) {
  // Float samples of the file's rate and channels are taken in either
  // layout, interleaved or one plane per channel.
  const auto& given = *buffer.format();
  // Compares everything but the layout, so an interleaved buffer can go into a file opened for
  // planes and the other way round.
  const bool sameSamples =
      given.commonFormat() == AVAudioCommonFormat::pcmFormatFloat32 &&
      processingFormat_->commonFormat() == AVAudioCommonFormat::pcmFormatFloat32 &&
      given.sampleRate() == processingFormat_->sampleRate() &&
      given.channelCount() == processingFormat_->channelCount();
  if (!(given == *processingFormat_) && !sameSamples)
    return AudioError::fromStatus(kAudio_ParamError);
  if (auto status = writeFailures().consume(url_)) return AudioError::fromStatus(*status);
  const uint32_t channels = processingFormat_->channelCount();
  const uint32_t frames = buffer.frameLength();
  float* const* planes = buffer.floatChannelData();
  // Written in blocks, so writing a long buffer takes no copy of it.
  const bool oneplane = given.isInterleaved() || channels == 1;
  constexpr uint32_t blockFrames = 16384;
  // Kept between writes: a writer of many small buffers allocates (and
  // clears) nothing per buffer.
  std::vector<float>& interleaved = interleaved_;
  // Only grows, up to one block: 1000 stereo frames need 2000 floats, 50000 need 16384 * 2 =
  // 32768. A buffer that is one plane already needs none, as it is written from its own memory.
  if (const size_t room = oneplane ? 0 : size_t{std::min(frames, blockFrames)} * channels;
      interleaved.size() < room)
    interleaved.resize(room);
  AudioError error;
  for (uint32_t done = 0; done < frames;) {
    const uint32_t count = std::min(blockFrames, frames - done);
    const float* block = planes[0] + size_t{done} * channels;
    if (!oneplane) {
      if (channels == 2) {
        joinStereo(planes[0] + done, planes[1] + done, interleaved.data(), count);
      } else {
        for (uint32_t c = 0; c < channels; ++c) {
          const float* plane = planes[c] + done;
          float* to = interleaved.data() + c;
          // Each channel fills every channels-th slot, starting at its own index: with 6 channels,
          // frame 10 of channel 2 lands in slot 10 * 6 + 2 = 62.
          for (uint32_t f = 0; f < count; ++f) to[size_t{f} * channels] = plane[f];
        }
      }
      block = interleaved.data();
    }
    // Blocks before a failed one are already written, so the position is taken from the file and
    // not put back to where the call began.
    if (!file_->writeFloat(block, count, &error)) {
      framePosition_ = file_->position();  // what did reach the disk
      return error;
    }
    done += count;
  }
  framePosition_ = file_->position();
  return std::nullopt;
}

void AVAudioFile::setHeaderLag(AVAudioFrameCount frames) {
  file_->setHeaderLag(frames);
}

// Applies to both read and readPlanes, and to every AVAudioFile opened with this same url string.
void AVAudioFile::injectReadFailure(const std::string& url, std::optional<OSStatus> status) {
  readFailures().set(url, status);
}

void AVAudioFile::injectWriteFailure(const std::string& url, std::optional<OSStatus> status) {
  writeFailures().set(url, status);
}

}  // namespace platform::audio
