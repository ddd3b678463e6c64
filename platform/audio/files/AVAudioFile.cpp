#include "platform/audio/files/AVAudioFile.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/audio/files/AudioFileErrors.h"
#include "platform/audio/files/FailureInjection.h"
#include "platform/audio/files/SoundFile.h"

namespace platform::audio {
namespace {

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
  if (type == kAudioFileWAVEType) big = false;
  if (type == kAudioFileAIFFType) big = true;
  d.mFormatFlags = kAudioFormatFlagIsPacked;
  if (isFloat)
    d.mFormatFlags |= kAudioFormatFlagIsFloat;
  else if (!(d.mBitsPerChannel == 8 && type == kAudioFileWAVEType))
    d.mFormatFlags |= kAudioFormatFlagIsSignedInteger;
  if (big) d.mFormatFlags |= kAudioFormatFlagIsBigEndian;
  d.mFramesPerPacket = 1;
  d.mBytesPerFrame = d.mBitsPerChannel / 8 * d.mChannelsPerFrame;
  d.mBytesPerPacket = d.mBytesPerFrame;
  return d;
}

}  // namespace

AVAudioFile::AVAudioFile(std::string url, std::unique_ptr<SoundFile> file, bool interleaved)
    : url_(std::move(url)), file_(std::move(file)) {
  const auto& stored = file_->fileFormat();
  fileFormat_ = AVAudioFormat::withStreamDescription(stored);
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
    processing.mBytesPerFrame = processing.mBytesPerPacket = 4 * stored.mChannelsPerFrame;
    processingFormat_ = AVAudioFormat::withCommonFormat(
        AVAudioCommonFormat::pcmFormatFloat32, stored.mSampleRate, stored.mChannelsPerFrame, true);
  } else {
    processingFormat_ =
        AVAudioFormat::standardFormat(stored.mSampleRate, stored.mChannelsPerFrame);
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
  if (commonFormat != AVAudioCommonFormat::pcmFormatFloat32)
    throw AudioError::fromStatus(kAudio_ParamError);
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
  framePosition_ = std::clamp<AVAudioFramePosition>(position, 0, file_->length());
}

std::optional<AudioError> AVAudioFile::read(AVAudioPCMBuffer& buffer) {
  return read(buffer, buffer.frameCapacity());
}

std::optional<AudioError> AVAudioFile::read(AVAudioPCMBuffer& buffer, AVAudioFrameCount frames) {
  if (!(*buffer.format() == *processingFormat_) || frames > buffer.frameCapacity())
    return AudioError::fromStatus(kAudio_ParamError);
  if (auto status = readFailures().consume(url_)) return AudioError::fromStatus(*status);
  if (!file_->seek(framePosition_)) return AudioError::fromStatus(kAudioFileInvalidFileError);
  const uint32_t channels = processingFormat_->channelCount();
  std::vector<double> interleaved(static_cast<size_t>(frames) * channels);
  AudioError error;
  auto got = file_->read(interleaved.data(), frames, &error);
  if (!got) return error;
  float* const* planes = buffer.floatChannelData();
  const bool oneplane = processingFormat_->isInterleaved();
  for (int64_t f = 0; f < *got; ++f)
    for (uint32_t c = 0; c < channels; ++c) {
      const auto value = static_cast<float>(interleaved[static_cast<size_t>(f) * channels + c]);
      if (oneplane) planes[0][f * channels + c] = value;
      else planes[c][f] = value;
    }
  buffer.setFrameLength(static_cast<AVAudioFrameCount>(*got));
  framePosition_ = file_->position();
  return std::nullopt;
}

std::optional<AudioError> AVAudioFile::write(const AVAudioPCMBuffer& buffer) {
  // Float samples of the file's rate and channels are taken in either
  // layout, interleaved or one plane per channel.
  const auto& given = *buffer.format();
  const bool sameSamples = given.commonFormat() == AVAudioCommonFormat::pcmFormatFloat32 &&
                           processingFormat_->commonFormat() ==
                               AVAudioCommonFormat::pcmFormatFloat32 &&
                           given.sampleRate() == processingFormat_->sampleRate() &&
                           given.channelCount() == processingFormat_->channelCount();
  if (!(given == *processingFormat_) && !sameSamples)
    return AudioError::fromStatus(kAudio_ParamError);
  if (auto status = writeFailures().consume(url_)) return AudioError::fromStatus(*status);
  const uint32_t channels = processingFormat_->channelCount();
  const uint32_t frames = buffer.frameLength();
  std::vector<double> interleaved(static_cast<size_t>(frames) * channels);
  float* const* planes = buffer.floatChannelData();
  const bool oneplane = given.isInterleaved() && channels > 1;
  for (uint32_t f = 0; f < frames; ++f)
    for (uint32_t c = 0; c < channels; ++c)
      interleaved[static_cast<size_t>(f) * channels + c] =
          oneplane ? planes[0][static_cast<size_t>(f) * channels + c] : planes[c][f];
  AudioError error;
  if (!file_->write(interleaved.data(), frames, &error)) return error;
  framePosition_ = file_->position();
  return std::nullopt;
}

void AVAudioFile::injectReadFailure(const std::string& url, std::optional<OSStatus> status) {
  readFailures().set(url, status);
}

void AVAudioFile::injectWriteFailure(const std::string& url, std::optional<OSStatus> status) {
  writeFailures().set(url, status);
}

}  // namespace platform::audio
