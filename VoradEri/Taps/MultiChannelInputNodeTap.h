#pragma once
// Records chosen channels of the audio input device, one mono file per
// channel. The tap selects device channels through the input unit's channel
// map, installs one platform tap on bus 0 of the engine's input node, splits
// every tapped buffer into one single-channel buffer per recorded channel,
// meters each and, while a take runs, hands it to that channel's writer.
//
// Usual order: set `directory`; `prepare` (applies the channel map, builds
// the formats and the writers, installs the tap); then `record` and `stop`
// any number of times. Each take's files are named in `directory` after the
// channel, " #", the take number and `recordFileType` ("Audio 1 #1.wav"),
// never reusing a name that exists or that another channel of the take got.
//
// Taps live in `std::shared_ptr`s (made by `make`); the installed platform
// tap holds its tap. Everything but `process` runs on the caller's thread;
// `process` and the delegate's `bufferProcessed` on the platform's tap
// thread. The list of writers has its own read-write lock; the flags and
// formats the tap thread reads are atomic or guarded.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VoradEri/Internals/Utilities/ThreadLockedAccessor.h"
#include "VoradEri/Taps/FileChannel.h"
#include "VoradEri/Taps/MultiChannelInputNodeTapDelegate.h"
#include "VoradEri/Taps/WriteableFile.h"
#include "platform/audio/engine/AVAudioInputNode.h"
#include "platform/audio/format/AVAudioFormat.h"
#include "platform/audio/format/AVAudioPCMBuffer.h"
#include "platform/audio/format/AVAudioTime.h"

namespace VoradEri {

class MultiChannelInputNodeTap : public std::enable_shared_from_this<MultiChannelInputNodeTap> {
 public:
  using WriteableFile = VoradEri::WriteableFile;
  using Format = std::shared_ptr<const platform::audio::AVAudioFormat>;

  // Reads the input's rate from its output format on bus 0; applies,
  // builds and installs nothing.
  static std::shared_ptr<MultiChannelInputNodeTap> make(
      std::shared_ptr<platform::audio::AVAudioInputNode> inputNode);
  ~MultiChannelInputNodeTap();
  MultiChannelInputNodeTap(const MultiChannelInputNodeTap&) = delete;
  MultiChannelInputNodeTap& operator=(const MultiChannelInputNodeTap&) = delete;

  std::shared_ptr<MultiChannelInputNodeTapDelegate> delegate() const;
  void setDelegate(std::weak_ptr<MultiChannelInputNodeTapDelegate> delegate);

  const std::optional<std::vector<FileChannel>>& fileChannels() const { return fileChannels_; }
  // Stores the list; a list (not none) also becomes the channel map.
  void setFileChannels(std::optional<std::vector<FileChannel>> channels);

  // One writer per recorded channel, in the order of `fileChannels`.
  std::vector<std::shared_ptr<WriteableFile>> files() const { return files_.wrappedValue(); }
  void setFiles(std::vector<std::shared_ptr<WriteableFile>> files) {
    files_.setWrappedValue(std::move(files));
  }

  const std::shared_ptr<platform::audio::AVAudioInputNode>& inputNode() const { return inputNode_; }
  bool isRecording() const { return isRecording_.load(); }
  const std::string& recordFileType() const { return recordFileType_; }
  Format recordFormat() const;
  Format bufferFormat() const;
  Format fileFormat() const;
  double sampleRate() const { return sampleRate_; }
  uint32_t channels() const { return channels_; }
  uint32_t bitsPerChannel() const { return bitsPerChannel_; }

  uint32_t bufferSize() const { return bufferSize_; }
  // Takes effect at the next installation of the platform tap.
  void setBufferSize(uint32_t frames);

  bool recordEnabled() const { return recordEnabled_.load(); }
  // Installs (true) or removes (false) the platform tap and tells the
  // delegate. Nothing happens without a record format.
  void setRecordEnabled(bool enabled);

  const std::optional<std::string>& directory() const { return directory_; }
  void setDirectory(std::optional<std::string> folder) { directory_ = std::move(folder); }

  int64_t recordCounter() const { return recordCounter_; }
  // Values below 1 are stored as 1.
  void setRecordCounter(int64_t counter);

  std::optional<platform::audio::AVAudioTime> startedAtTime() const;
  std::optional<platform::audio::AVAudioTime> stoppedAtTime() const;
  // Stop minus start in seconds, when both are set.
  std::optional<double> recordedDuration() const;

  const std::vector<int32_t>& channelMap() const { return channelMap_; }
  // Applies the map to the input unit (element k: the device channel feeding
  // channel k), rebuilds `recordFormat` and disables recording; a map equal
  // to the current one changes nothing.
  void setChannelMap(std::vector<int32_t> map);

  uint32_t ioLatency() const { return ioLatency_; }
  void setIOLatency(uint32_t frames) { ioLatency_ = frames; }

  // A format of one 32-bit float channel per map entry; none (logged) for an
  // empty map.
  Format createRecordFormat(const std::vector<int32_t>& channelMap);
  // Builds `bufferFormat` (standard, `channels` wide) and `fileFormat`
  // (signed integers of `bitsPerChannel`, packed, little-endian).
  void initFormats();

  // Channels named "Audio " + (channel number + 1), then as below.
  void prepare(const std::vector<int32_t>& channelMap);
  // Sets the channels, builds the formats and writers, enables recording.
  void prepare(const std::vector<FileChannel>& fileChannels);

  // Starts a take: makes writers when needed, opens them, enables the tap.
  void record();
  // Ends the take: closes the writers; the next take gets new ones under the
  // next take number. The tap stays installed.
  void stop();

  // Makes one writer per channel with a free name, under `recordCounter`.
  void createFiles();
  // The first "<name> #<n>.<recordFileType>" in `folder` with n from `start`
  // up to 10000 that names no file and is not in `taken`; none when all do.
  std::optional<std::string> nextFileURL(const std::string& folder, const std::string& name,
                                         int64_t start,
                                         const std::vector<std::string>& taken = {}) const;

  // The platform tap block's entry, on the tap thread.
  void process(const platform::audio::AVAudioPCMBuffer& buffer,
               const platform::audio::AVAudioTime& time);

 private:
  explicit MultiChannelInputNodeTap(std::shared_ptr<platform::audio::AVAudioInputNode> inputNode);
  void setIsRecording(bool recording);
  std::string filesDescription() const;

  mutable std::mutex mutex_;  // the delegate, the formats and the times
  // Held while one tapped buffer is handed to the writers and while a take
  // starts or ends, so that every file of a take holds the same buffers.
  std::mutex takeMutex_;
  std::weak_ptr<MultiChannelInputNodeTapDelegate> delegate_;
  std::optional<std::vector<FileChannel>> fileChannels_;
  ThreadLockedAccessor<std::vector<std::shared_ptr<WriteableFile>>> files_{{}};
  std::shared_ptr<platform::audio::AVAudioInputNode> inputNode_;
  std::atomic<bool> isRecording_{false};
  const std::string recordFileType_ = "wav";
  Format recordFormat_;
  Format bufferFormat_;
  Format fileFormat_;
  double sampleRate_ = 48000.0;
  const uint32_t channels_ = 1;
  const uint32_t bitsPerChannel_ = 24;
  uint32_t bufferSize_ = 2048;
  std::atomic<bool> recordEnabled_{false};
  std::optional<std::string> directory_;
  int64_t recordCounter_ = 1;
  bool filesReady_ = false;
  std::optional<platform::audio::AVAudioTime> startedAtTime_;
  std::optional<platform::audio::AVAudioTime> stoppedAtTime_;
  std::vector<int32_t> channelMap_;
  uint32_t ioLatency_ = 0;
};

}  // namespace VoradEri
