/*
 * Encodes appended sample buffers into a new file, through either encoder_ (M4A) or pcmFile_ (the
 * PCM types). The order is make, addInput, startWriting, appends, then finishWriting or
 * cancelWriting. startWriting opens the output and starts the input's pull loop; the input's block
 * then appends buffers, which pass through resampler_ and writeOut to whichever output is open.
 * status_ decides what is still accepted: append refuses buffers unless it is writing, and a
 * failure on the way ends that state and keeps its error.
 */
#include "platform/audio/files/AVAssetWriter.h"

#include <cmath>
#include <filesystem>

#include "platform/audio/files/AACFileEncoder.h"
#include "platform/audio/files/AVAssetReader.h"
#include "platform/audio/files/FailureInjection.h"
#include "platform/audio/files/SoundFile.h"
#include "platform/audio/files/StreamResampler.h"
#include "platform/foundation/FileManager.h"

namespace platform::audio {
namespace {

foundation::NSError writerError(int64_t code, const std::string& description) {
  return {AVFoundationErrorDomain, code, {{foundation::NSLocalizedDescriptionKey, description}}};
}

std::optional<AudioFileTypeID> pcmFileType(const std::string& fileType) {
  if (fileType == AVFileTypeWAVE) return kAudioFileWAVEType;
  if (fileType == AVFileTypeAIFF) return kAudioFileAIFFType;
  if (fileType == AVFileTypeCoreAudioFormat) return kAudioFileCAFType;
  return std::nullopt;
}

FailureInjection& appendFailures() {
  static auto* f = new FailureInjection;
  return *f;
}

}  // namespace

void AVAssetWriter::injectAppendFailure(const std::string& url, std::optional<OSStatus> status,
                                        int afterCalls) {
  appendFailures().set(url, status, afterCalls);
}

std::shared_ptr<AVAssetWriter> AVAssetWriter::make(const std::string& url,
                                                   const std::string& fileType) {
  // M4A is tested apart because pcmFileType has no value for it. Past this check, a type other
  // than M4A has a PCM file type, which startWriting relies on when it dereferences the result.
  if (fileType != AVFileTypeAppleM4A && !pcmFileType(fileType))
    throw writerError(-11822, "Cannot Encode");
  std::error_code ec;
  if (std::filesystem::exists(audioFilePath(url), ec)) throw writerError(-11823, "Cannot Save");
  return std::shared_ptr<AVAssetWriter>(new AVAssetWriter(url, fileType));
}

AVAssetWriter::AVAssetWriter(std::string url, std::string fileType)
    : url_(std::move(url)), fileType_(std::move(fileType)) {}

AVAssetWriter::~AVAssetWriter() = default;

void AVAssetWriter::addInput(const std::shared_ptr<AVAssetWriterInput>& input) {
  input->writer_ = weak_from_this();
  inputs_.push_back(input);
}

// Takes mutex_, which is not recursive, so it must not be called with the lock held. A later
// failure replaces the error of an earlier one.
void AVAssetWriter::fail(const std::string& description) {
  std::lock_guard lock(mutex_);
  status_ = AVAssetWriterStatus::failed;
  error_ = writerError(-11800, description);
}

bool AVAssetWriter::startWriting() {
  if (inputs_.size() != 1) {
    fail("The operation could not be completed: one audio input is needed");
    return false;
  }
  const auto& settings = inputs_[0]->outputSettings();
  const auto formatID =
      static_cast<AudioFormatID>(settingNumber(settings, AVFormatIDKey).value_or(0));
  outputRate_ = settingNumber(settings, AVSampleRateKey).value_or(0);
  const double channels = settingNumber(settings, AVNumberOfChannelsKey).value_or(0);
  // The range is tested on the double before the cast, since casting a negative or huge value to
  // uint32_t is undefined. Missing, out-of-range and NaN counts all become 0.
  outputChannels_ = channels >= 1 && channels <= 64 ? static_cast<uint32_t>(channels) : 0;
  const std::string path = audioFilePath(url_);
  if (fileType_ == AVFileTypeAppleM4A) {
    if (formatID != kAudioFormatMPEG4AAC || outputChannels_ == 0) {
      fail("Cannot Encode");
      return false;
    }
    const auto bitRate =
        static_cast<int64_t>(settingNumber(settings, AVEncoderBitRateKey).value_or(128000));
    std::string reason;
    encoder_ = AACFileEncoder::create(path, outputRate_, outputChannels_, bitRate, &reason);
    if (!encoder_) {
      // Named as the PCM files' refusals name theirs: which file it was.
      fail("Cannot Encode \"" + path + "\": " + reason);
      return false;
    }
  } else {
    AudioStreamBasicDescription d;
    d.mFormatID = formatID;
    d.mSampleRate = outputRate_;
    d.mChannelsPerFrame = outputChannels_;
    d.mBitsPerChannel =
        static_cast<uint32_t>(settingNumber(settings, AVLinearPCMBitDepthKey).value_or(16));
    d.mFormatFlags = kAudioFormatFlagIsPacked;
    // Float and signed integer exclude each other. Integer samples are marked signed except at 8
    // bits in a WAVE file, where they are stored unsigned.
    if (settingNumber(settings, AVLinearPCMIsFloatKey).value_or(0) != 0)
      d.mFormatFlags |= kAudioFormatFlagIsFloat;
    else if (!(d.mBitsPerChannel == 8 && fileType_ == AVFileTypeWAVE))
      d.mFormatFlags |= kAudioFormatFlagIsSignedInteger;
    if (settingNumber(settings, AVLinearPCMIsBigEndianKey).value_or(0) != 0)
      d.mFormatFlags |= kAudioFormatFlagIsBigEndian;
    d.mFramesPerPacket = 1;
    // Bytes for one sample of every channel: 16-bit stereo gives 16 / 8 * 2 = 4. Uncompressed PCM
    // has one frame per packet, so the packet size is the same.
    d.mBytesPerFrame = d.mBitsPerChannel / 8 * d.mChannelsPerFrame;
    d.mBytesPerPacket = d.mBytesPerFrame;
    try {
      pcmFile_ = SoundFile::create(url_, *pcmFileType(fileType_), d);
    } catch (const AudioError& error) {
      fail("Cannot Encode: " + error.localizedDescription);
      return false;
    }
  }
  {
    // The status must be writing before the requests below are scheduled. The pull loop checks it
    // after each run of the block and would otherwise let the block go after its first run, with
    // the appends refused.
    std::lock_guard lock(mutex_);
    status_ = AVAssetWriterStatus::writing;
  }
  for (auto& input : inputs_) input->scheduleRequest();
  return true;
}

// The start time has no effect: samples go into the file in the order they are appended.
void AVAssetWriter::startSessionAtSourceTime(double) {}

bool AVAssetWriter::writeOut(const std::vector<double>& samples) {
  // Samples are interleaved, so 2048 of them in stereo are 1024 frames. No frames counts as
  // success, as when the resampler has taken input but given nothing back yet.
  const int64_t frames = static_cast<int64_t>(samples.size() / outputChannels_);
  if (frames == 0) return true;
  if (encoder_) return encoder_->write(samples.data(), frames);
  AudioError error;
  return pcmFile_ && pcmFile_->write(samples.data(), frames, &error);
}

bool AVAssetWriter::append(const CMSampleBuffer& buffer) {
  if (status() != AVAssetWriterStatus::writing) return false;
  // Built from the first buffer, since the source rate and channels are not known earlier. The
  // same converter serves the later buffers, so they must have that rate and channel count.
  if (!resampler_) {
    resampler_ =
        StreamResampler::make(buffer.sampleRate, buffer.channels, outputRate_, outputChannels_);
    if (!resampler_) {
      fail("Cannot Encode: the samples cannot be converted to the output settings");
      return false;
    }
  }
  if (auto status = appendFailures().consume(url_)) {
    fail("Cannot Save: " + AudioError::fromStatus(*status).localizedDescription);
    return false;
  }
  std::vector<double> converted;
  if (!resampler_->convert(buffer.samples.data(), buffer.frameCount(), converted) ||
      !writeOut(converted)) {
    fail("Cannot Save: the samples could not be written");
    return false;
  }
  return true;
}

void AVAssetWriter::closeOutput() {
  encoder_.reset();
  pcmFile_.reset();
  resampler_.reset();
}

void AVAssetWriter::finishWriting(std::function<void()> handler) {
  if (status() == AVAssetWriterStatus::writing) {
    std::vector<double> rest;
    // A null input of 0 frames drains what the resampler still holds back; without it the end of
    // the audio would be missing. If nothing was appended there is no resampler, and rest stays
    // empty.
    bool ok = !resampler_ || resampler_->convert(nullptr, 0, rest);
    ok = ok && writeOut(rest);
    if (encoder_) ok = ok && encoder_->finish();
    // Closed before the status changes, so whoever sees completed finds the file no longer held
    // open here.
    closeOutput();
    if (ok) {
      std::lock_guard lock(mutex_);
      status_ = AVAssetWriterStatus::completed;
    } else {
      fail("Cannot Save: the file could not be completed");
    }
  }
  // Runs in every case, also when the writer had failed or was never started, so the handler must
  // look at the status to learn the outcome.
  if (handler) platform::dispatch::globalQueue()->async(std::move(handler));
}

void AVAssetWriter::cancelWriting() {
  {
    std::lock_guard lock(mutex_);
    // A completed file is kept. After a failure the status and error stay readable, but the
    // partial file is still removed.
    if (status_ == AVAssetWriterStatus::completed) return;
    if (status_ != AVAssetWriterStatus::failed) status_ = AVAssetWriterStatus::cancelled;
  }
  closeOutput();
  foundation::FileManager::defaultManager().removeFileAtPath(url_);
}

AVAssetWriterStatus AVAssetWriter::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::optional<foundation::NSError> AVAssetWriter::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

}  // namespace platform::audio
