#pragma once
// One audio file on disk, read and written through libsndfile: the shared
// engine behind the AVAudioFile and ExtAudioFile stand-ins. Samples travel as
// interleaved doubles; integer files convert exactly both ways (a sample s of
// b bits is s / 2^(b−1)), so a file read and written again at its own depth
// keeps every bit. Used by one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/format/AudioError.h"
#include "platform/audio/format/AudioStreamBasicDescription.h"

namespace platform::audio {

using AudioFileTypeID = uint32_t;
inline constexpr AudioFileTypeID kAudioFileWAVEType = fourCharCode("WAVE");
inline constexpr AudioFileTypeID kAudioFileAIFFType = fourCharCode("AIFF");
inline constexpr AudioFileTypeID kAudioFileCAFType = fourCharCode("caff");

class SoundFile {
 public:
  ~SoundFile();
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;

  // Opens a file for reading (a plain path or a "file://" URL, mapped through
  // the FileManager's root). Throws AudioError: kAudioFileFileNotFoundError
  // when it is missing, kAudioFileInvalidFileError when its contents are not
  // audio libsndfile understands (truncated headers included).
  static std::unique_ptr<SoundFile> openForReading(const std::string& url);
  // Creates (or replaces) a linear-PCM file of the type in the format's depth,
  // sample kind and byte order. Throws AudioError: 'fmt?' for a format the
  // type cannot hold, 'prm?' when the file cannot be created. With
  // `headerFollowsWrites` the header is rewritten after every write, so the
  // file reads whole while still open (recordings); without it the header is
  // written when the file closes, which spares a long conversion a seek and
  // two writes per block.
  static std::unique_ptr<SoundFile> create(const std::string& url, AudioFileTypeID type,
                                           const AudioStreamBasicDescription& format,
                                           bool headerFollowsWrites = true);

  // The stored format of a linear-PCM file libsndfile reads, at a real path;
  // none for any other file (compressed ones included).
  static std::optional<AudioStreamBasicDescription> linearPCMFormat(const std::string& path);

  // The file type that a path extension stands for (wav, aif, aiff, aifc,
  // caf, any case); none for others.
  static std::optional<AudioFileTypeID> fileTypeForExtension(const std::string& extension);

  // The stored format: linear PCM with its depth and byte order, or the
  // compressed format's identifier with 0 bits per channel.
  const AudioStreamBasicDescription& fileFormat() const { return format_; }
  int64_t length() const { return length_; }
  int64_t position() const { return position_; }
  // Moves the read position; false when outside 0...length.
  bool seek(int64_t frame);

  // Reads up to `frames` frames at the position into `interleaved` (frames ×
  // channels doubles). The frames read (0 at the end), or an error.
  std::optional<int64_t> read(double* interleaved, int64_t frames, AudioError* error);
  // Appends frames; false (with the error) when the disk refuses them. A
  // write the disk took only part of (a full disk, a file-size limit) keeps
  // the whole frames it took, brings the header up to them and fails every
  // later write of the file with the same error: nothing written is
  // overwritten, and `length` counts only frames on disk.
  bool write(const double* interleaved, int64_t frames, AudioError* error);
  // A file whose header follows its writes: with a `lag` above 0 the header
  // is rewritten only once `lag` frames were appended since it last was (a
  // seek and two writes less per block for a writer appending many blocks in
  // a row); 0 rewrites it now and after every write again. Others: no effect.
  void setHeaderLag(int64_t lag);

  // The typed roads, for converting large files without a pass through
  // doubles. Each gives exactly what `read` or `write` would.
  //
  // The depth of a file of integer samples; 0 for float and compressed ones.
  uint32_t integerBits() const;
  // Integer files only: frames as 32-bit left-justified integers (a b-bit
  // sample s is s << (32 − b)).
  std::optional<int64_t> readInt(int32_t* interleaved, int64_t frames, AudioError* error);
  // Integer files only: appends left-justified integers whose bits below the
  // file's depth are zero (the caller narrows first; libsndfile truncates).
  bool writeInt(const int32_t* interleaved, int64_t frames, AudioError* error);
  // Whether the file's integer samples are stored as they are (WAVE, AIFF,
  // CAF and their kin), so that `readRaw` can read them.
  bool storesRawIntegers() const;
  // Those files only: frames in the stored layout (`fileFormat()`), byte for
  // byte, in one read.
  std::optional<int64_t> readRaw(uint8_t* bytes, int64_t frames, AudioError* error);
  // Files this object created: appends frames already in the stored layout
  // (`fileFormat()`), byte for byte.
  bool writeRaw(const uint8_t* bytes, int64_t frames, AudioError* error);
  // Appends float frames, exactly as `write` would append them widened to
  // doubles, without the copy.
  bool writeFloat(const float* interleaved, int64_t frames, AudioError* error);
  // Any file: frames as 32-bit floats, as `read` gives them narrowed to float.
  std::optional<int64_t> readFloat(float* interleaved, int64_t frames, AudioError* error);
  // The same values one plane per channel (`planes` holds `fileFormat()`'s
  // channel count), without an interleaved copy in between.
  std::optional<int64_t> readPlanes(float* const* planes, int64_t frames, AudioError* error);

 private:
  struct Handle;
  // The end of every libsndfile read and write: the error, or the position
  // (and for writes the length) moved on.
  std::optional<int64_t> finishRead(int64_t got, AudioError* error);
  // 16-bit files: `frames` frames into the handle's scratch of shorts.
  std::optional<int64_t> readShorts(int64_t frames, AudioError* error);
  bool finishWrite(int64_t put, int64_t frames, AudioError* error);
  // Whether an earlier write failed; then the error, as it was.
  bool refusedAfterFailure(AudioError* error) const;

  explicit SoundFile(std::unique_ptr<Handle> handle);

  std::unique_ptr<Handle> handle_;
  AudioStreamBasicDescription format_{};
  int64_t length_ = 0;
  int64_t position_ = 0;
  int64_t headerLag_ = 0;
  int64_t headerAt_ = 0;  // the length the header was last written with, while lagging
  std::optional<AudioError> writeFailure_;
};

// The path on this machine's disk for a plain path or "file://" URL.
std::string audioFilePath(const std::string& url);

}  // namespace platform::audio
