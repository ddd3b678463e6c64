#pragma once
// Stand-in for AVAudioFile: a real audio file on disk (WAVE, AIFF, CAF and
// what else libsndfile reads), opened for reading or created for writing,
// read and written through PCM buffers of its processing format (32-bit
// float, deinterleaved, at the file's rate and channel count).
//
// Openers throw AudioError; `read` and `write` answer one. Tests can make the
// reads or writes of one file fail with a status. A file object is used by
// one thread at a time (the platform's rule); the test hooks are safe from
// any thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/format/AVAudioFormat.h"
#include "platform/audio/format/AVAudioPCMBuffer.h"
#include "platform/audio/format/AudioError.h"
#include "platform/audio/format/AudioSettings.h"

namespace platform::audio {

class SoundFile;

class AVAudioFile {
 public:
  ~AVAudioFile();
  AVAudioFile(const AVAudioFile&) = delete;
  AVAudioFile& operator=(const AVAudioFile&) = delete;

  // initForReading:error:. Throws kAudioFileFileNotFoundError for a missing
  // file, kAudioFileInvalidFileError for one whose contents are not audio.
  static std::shared_ptr<AVAudioFile> forReading(const std::string& url);
  // initForWriting:settings:error:. The type follows the URL's extension
  // (wav, aif/aiff/aifc, caf); the settings give the stored format (linear PCM;
  // bit depth 16 when absent; WAVE little-endian, AIFF big-endian, CAF as
  // asked). An existing file is replaced. Throws 'typ?' for another
  // extension, 'fmt?' for a format the type cannot hold, 'prm?' when the file
  // cannot be created.
  static std::shared_ptr<AVAudioFile> forWriting(const std::string& url,
                                                 const AudioSettings& settings);
  // initForWriting:settings:commonFormat:interleaved:: as above, with the
  // processing format 32-bit float, interleaved or not (other sample formats
  // are refused with kAudio_ParamError).
  static std::shared_ptr<AVAudioFile> forWriting(const std::string& url,
                                                 const AudioSettings& settings,
                                                 AVAudioCommonFormat commonFormat,
                                                 bool interleaved);

  const std::string& url() const { return url_; }
  const std::shared_ptr<const AVAudioFormat>& fileFormat() const { return fileFormat_; }
  const std::shared_ptr<const AVAudioFormat>& processingFormat() const { return processingFormat_; }
  // Frames in the file (written so far, for a file being written).
  AVAudioFramePosition length() const;
  AVAudioFramePosition framePosition() const { return framePosition_; }
  // Where the next read starts; kept within 0...length.
  void setFramePosition(AVAudioFramePosition position);

  // readIntoBuffer:error: / readIntoBuffer:frameCount:error:. Reads up to the
  // buffer's capacity (or `frames`) from the position, sets the buffer's frame
  // length to what was read (0 at the end) and moves the position on. Errors:
  // kAudio_ParamError for a buffer of another format or a count above its
  // capacity, the file's status when the data cannot be read.
  std::optional<AudioError> read(AVAudioPCMBuffer& buffer);
  std::optional<AudioError> read(AVAudioPCMBuffer& buffer, AVAudioFrameCount frames);
  // The same read into planes of the caller's (one per channel, room for
  // `frames` each), for a reader that keeps its own storage; `got` gets the
  // frames read.
  std::optional<AudioError> readPlanes(float* const* planes, AVAudioFrameCount frames,
                                       AVAudioFrameCount& got);
  // writeFromBuffer:error:. Appends the buffer's frames (processing format).
  // Once the disk has refused part of a write (full, or over a size limit),
  // the file keeps what reached it, `length` counts only that, and every
  // later write fails with the same error.
  std::optional<AudioError> write(const AVAudioPCMBuffer& buffer);
  // For a writer appending many buffers in a row: the header of a file
  // created here (which otherwise follows every write, so the file reads
  // whole while open) is brought up to date only every `frames` frames
  // written; 0 brings it up to date now and after every write again.
  void setHeaderLag(AVAudioFrameCount frames);

  // --- test hooks ---
  // Every later read (or write) of the file at `url` fails with `status`;
  // none ends the failure.
  static void injectReadFailure(const std::string& url, std::optional<OSStatus> status);
  static void injectWriteFailure(const std::string& url, std::optional<OSStatus> status);

 private:
  AVAudioFile(std::string url, std::unique_ptr<SoundFile> file, bool interleaved = false);

  std::string url_;
  std::unique_ptr<SoundFile> file_;
  std::shared_ptr<const AVAudioFormat> fileFormat_;
  std::shared_ptr<const AVAudioFormat> processingFormat_;
  AVAudioFramePosition framePosition_ = 0;
  std::vector<float> interleaved_;  // write's scratch
};

}  // namespace platform::audio
