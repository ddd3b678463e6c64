#pragma once
// Stand-in for AVAssetWriter: writes one audio input into a new file of a
// type: AAC in an MPEG-4 audio file (libavcodec), or linear PCM in a WAVE,
// AIFF or CAF file (libsndfile), converting rate and channels of what is
// appended to the output settings (libswresample). Status and error may be
// read from any thread; the finish handler runs on a global queue.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/files/AVAssetWriterInput.h"
#include "platform/audio/format/AudioStatus.h"
#include "platform/audio/format/CMSampleBuffer.h"
#include "platform/foundation/NSError.h"

namespace platform::audio {

class SoundFile;
class AACFileEncoder;
class StreamResampler;

inline constexpr const char* AVFileTypeAppleM4A = "com.apple.m4a-audio";
inline constexpr const char* AVFileTypeAIFF = "public.aiff-audio";
inline constexpr const char* AVFileTypeCoreAudioFormat = "com.apple.coreaudio-format";
inline constexpr const char* AVFileTypeWAVE = "com.microsoft.waveform-audio";

enum class AVAssetWriterStatus { unknown, writing, completed, failed, cancelled };

class AVAssetWriter : public std::enable_shared_from_this<AVAssetWriter> {
 public:
  // initWithURL:fileType:error:. Throws an NSError of AVFoundationErrorDomain
  // for an unknown file type or when a file exists at the location.
  static std::shared_ptr<AVAssetWriter> make(const std::string& url, const std::string& fileType);
  ~AVAssetWriter();

  const std::string& url() const { return url_; }
  void addInput(const std::shared_ptr<AVAssetWriterInput>& input);
  // Creates the file for the input's settings; false (status failed, with the
  // error) when the settings or the location are refused.
  bool startWriting();
  void startSessionAtSourceTime(double seconds);
  // Completes the file (status completed, or failed with the error) and then
  // calls `handler` on a global queue.
  void finishWriting(std::function<void()> handler);
  // Stops and removes what was written.
  void cancelWriting();

  AVAssetWriterStatus status() const;
  std::optional<foundation::NSError> error() const;

  // Test hook: appends to the file at `url` fail after `afterCalls` that
  // succeed (the writer fails); none ends the failure. Any thread.
  static void injectAppendFailure(const std::string& url, std::optional<OSStatus> status,
                                  int afterCalls = 0);

 private:
  friend class AVAssetWriterInput;
  AVAssetWriter(std::string url, std::string fileType);
  bool append(const CMSampleBuffer& buffer);
  void fail(const std::string& description);
  bool writeOut(const std::vector<double>& samples);
  void closeOutput();

  std::string url_;
  std::string fileType_;
  std::vector<std::shared_ptr<AVAssetWriterInput>> inputs_;
  mutable std::mutex mutex_;
  AVAssetWriterStatus status_ = AVAssetWriterStatus::unknown;
  std::optional<foundation::NSError> error_;
  // The output and its conversion, used from the input's queue only.
  std::unique_ptr<SoundFile> pcmFile_;
  std::unique_ptr<AACFileEncoder> encoder_;
  std::unique_ptr<StreamResampler> resampler_;
  double outputRate_ = 0;
  uint32_t outputChannels_ = 0;
};

}  // namespace platform::audio
