/*
 * Records the channels of an input node into separate files. prepare() sets the channel map,
 * derives the formats, makes the writers and installs the tap; process() then splits each tapped
 * buffer by channel, hands the pieces to the writers while a take runs, and updates their levels.
 * takeMutex_ keeps the start and end of a take from falling inside a buffer, while mutex_ guards
 * the formats, the take's times and the delegate. After stop() the file set counts as used up, so
 * the next record() makes a new one.
 */
#include "VoradEri/Taps/MultiChannelInputNodeTap.h"

#include <algorithm>

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/Taps/AudioTimeDescription.h"
#include "platform/audio/format/AVAudioChannelLayout.h"
#include "platform/audio/format/HostTime.h"
#include "platform/audio/units/AudioUnit.h"
#include "platform/foundation/FileManager.h"

namespace VoradEri {

using namespace platform::audio;
using platform::foundation::FileManager;

namespace {

const auto& general = OSLog::general;
constexpr auto info = OSLogType::info;

// The last path component and, apart, its extension (text after the last
// dot, none when there is no dot).
std::pair<std::string, std::string> splitName(const std::string& path) {
  // "/tmp/Audio 1.wav" splits into "Audio 1" and "wav"; a name whose only dot comes first, such as
  // ".wav", stays whole with no extension.
  const auto slash = path.find_last_of('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = last.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return {last, ""};
  return {last.substr(0, dot), last.substr(dot + 1)};
}

}  // namespace

std::shared_ptr<MultiChannelInputNodeTap> MultiChannelInputNodeTap::make(
    std::shared_ptr<AVAudioInputNode> inputNode) {
  return std::shared_ptr<MultiChannelInputNodeTap>(
      new MultiChannelInputNodeTap(std::move(inputNode)));
}

MultiChannelInputNodeTap::MultiChannelInputNodeTap(std::shared_ptr<AVAudioInputNode> inputNode)
    : inputNode_(std::move(inputNode)) {
  const auto format = inputNode_ ? inputNode_->outputFormat(0) : nullptr;
  // Without a node or a format, sampleRate_ keeps its initial value.
  if (format) sampleRate_ = format->sampleRate();
  Log(general(), info, "init(inputNode:)", "inputNode", format ? format->channelCount() : 0u,
      "channels at", sampleRate_, "kHz");
}

MultiChannelInputNodeTap::~MultiChannelInputNodeTap() {
  Log(general(), info, "deinit", "* { MultiChannelInputNodeTap }");
  // The installed tap block holds a shared pointer to this object, so this point is reached only
  // once that block is gone.
  files_.setWrappedValue({});
}

std::shared_ptr<MultiChannelInputNodeTapDelegate> MultiChannelInputNodeTap::delegate() const {
  std::lock_guard hold(mutex_);
  // Null once the delegate has been destroyed; otherwise the returned pointer keeps it alive while
  // the caller uses it.
  return delegate_.lock();
}

void MultiChannelInputNodeTap::setDelegate(std::weak_ptr<MultiChannelInputNodeTapDelegate> d) {
  std::lock_guard hold(mutex_);
  delegate_ = std::move(d);
}

MultiChannelInputNodeTap::Format MultiChannelInputNodeTap::recordFormat() const {
  std::lock_guard hold(mutex_);
  return recordFormat_;
}

MultiChannelInputNodeTap::Format MultiChannelInputNodeTap::bufferFormat() const {
  std::lock_guard hold(mutex_);
  return bufferFormat_;
}

MultiChannelInputNodeTap::Format MultiChannelInputNodeTap::fileFormat() const {
  std::lock_guard hold(mutex_);
  return fileFormat_;
}

std::optional<AVAudioTime> MultiChannelInputNodeTap::startedAtTime() const {
  std::lock_guard hold(mutex_);
  return startedAtTime_;
}

std::optional<AVAudioTime> MultiChannelInputNodeTap::stoppedAtTime() const {
  std::lock_guard hold(mutex_);
  return stoppedAtTime_;
}

std::optional<double> MultiChannelInputNodeTap::recordedDuration() const {
  std::lock_guard hold(mutex_);
  // There is no duration until a take has both started and stopped. Host ticks are turned into
  // seconds before subtracting, so a start at 10.0 s and a stop at 12.5 s give 2.5.
  if (!startedAtTime_ || !stoppedAtTime_) return std::nullopt;
  return AVAudioTime::secondsForHostTime(stoppedAtTime_->hostTime()) -
         AVAudioTime::secondsForHostTime(startedAtTime_->hostTime());
}

void MultiChannelInputNodeTap::setBufferSize(uint32_t frames) {
  // Read when the tap is installed, so a tap already running keeps the size it was installed with.
  bufferSize_ = frames;
  Log(general(), info, "bufferSize", "Attempting to set bufferSize to", frames,
      "The implementation may choose another size.");
}

void MultiChannelInputNodeTap::setRecordCounter(int64_t counter) {
  // File numbers begin at 1, so 0 or a negative counter becomes 1.
  recordCounter_ = std::max<int64_t>(counter, 1);
}

void MultiChannelInputNodeTap::setFileChannels(std::optional<std::vector<FileChannel>> channels) {
  fileChannels_ = std::move(channels);
  // Clearing the file channels leaves the channel map as it was.
  if (!fileChannels_) return;
  std::vector<int32_t> map;
  // Order matters: entry i of the map feeds channel i of the tapped buffer, which process() gives
  // to writer i. File channels fed by inputs 2 and 0 give the map {2, 0}, so the first file gets
  // input 2.
  for (const auto& channel : *fileChannels_) map.push_back(channel.channel);
  setChannelMap(std::move(map));
}

void MultiChannelInputNodeTap::setChannelMap(std::vector<int32_t> map) {
  // An unchanged map returns here and leaves the record format and the installed tap alone.
  if (map == channelMap_) return;
  Log(general(), info, "channelMap", "Attempting to update channelMap to", map);
  if (!inputNode_ || !inputNode_->audioUnit()) {
    Log(general(), info, "channelMap", "inputNode.audioUnit is nil");
    return;
  }
  // Element 1 of an I/O unit is its input side, and the map applies to what that side outputs. The
  // size is in bytes: two 4-byte entries make 8.
  const OSStatus status = AudioUnitSetProperty(
      *inputNode_->audioUnit(), kAudioOutputUnitProperty_ChannelMap, kAudioUnitScope_Output, 1,
      map.data(), static_cast<uint32_t>(4 * map.size()));
  if (status != noErr) {
    Log(general(), info, "channelMap", "Failed setting channel map");
    return;
  }
  // Stored only after the unit has accepted the map, so a failure above keeps the old map together
  // with its matching format.
  channelMap_ = std::move(map);
  Log(general(), info, "channelMap", "Updated channelMap to", channelMap_);
  auto format = createRecordFormat(channelMap_);
  {
    std::lock_guard hold(mutex_);
    recordFormat_ = std::move(format);
  }
  // An installed tap still uses the previous format, so it is taken off here; prepare() installs
  // it again as its last step.
  setRecordEnabled(false);
}

MultiChannelInputNodeTap::Format MultiChannelInputNodeTap::createRecordFormat(
    const std::vector<int32_t>& channelMap) {
  if (channelMap.empty()) {
    Log(general(), info, "createRecordFormat(channelMap:)", "You must specify a valid channel map");
    return nullptr;
  }
  // The low 16 bits of a discrete layout tag carry the channel count, so a map of three entries
  // puts 3 there.
  const auto tag =
      kAudioChannelLayoutTag_DiscreteInOrder | (static_cast<uint32_t>(channelMap.size()) & 0xFFFFu);
  auto layout = AVAudioChannelLayout::withLayoutTag(tag);
  if (!layout) {
    Log(general(), info, "createRecordFormat(channelMap:)", "Failed creating AVAudioChannelLayout");
    return nullptr;
  }
  auto format = standardFormatWithChannelLayout(sampleRate_, *layout);
  Log(general(), info, "createRecordFormat(channelMap:)", "recordFormat", format);
  return format;
}

void MultiChannelInputNodeTap::initFormats() {
  auto buffer = AVAudioFormat::standardFormat(sampleRate_, channels_);
  Log(general(), info, "initFormats()", "bufferFormat", buffer);
  // One frame holds a sample of every channel: 1 channel of 24 bits takes 3 bytes. A packet is one
  // frame here, so the same number serves as bytes per packet.
  const uint32_t bytesPerFrame = (channels_ * bitsPerChannel_) / 8;
  const AudioStreamBasicDescription stream{
      sampleRate_,
      kAudioFormatLinearPCM,
      kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
      bytesPerFrame,
      1,
      bytesPerFrame,
      channels_,
      bitsPerChannel_,
      0};
  auto file = AVAudioFormat::withStreamDescription(stream);
  Log(general(), info, "initFormats()", "fileFormat", file);
  // The formats are built before the lock is taken, which is then held just for storing the pair,
  // so a reader never waits on their creation.
  std::lock_guard hold(mutex_);
  bufferFormat_ = std::move(buffer);
  fileFormat_ = std::move(file);
}

void MultiChannelInputNodeTap::setRecordEnabled(bool enabled) {
  const auto format = recordFormat();
  // The tap is installed with the record format, so a channel map must have been accepted first.
  if (!format) return;
  if (enabled == recordEnabled_.load()) return;
  // Set before the tap is touched: buffers arriving during installation already reach the
  // delegate, and late ones during removal no longer do.
  recordEnabled_.store(enabled);
  if (enabled) {
    Log(general(), info, "recordEnabled", "🚰 Installing Tap with format", format,
        "requested bufferSize", bufferSize_);
    if (inputNode_) {
      // The block owns this object until the tap is removed. shared_from_this needs an existing
      // shared owner, which make() provides.
      const auto refused =
          inputNode_->installTapOnBus(0, bufferSize_, format,
                                      [self = shared_from_this()](auto buffer, auto time) {
                                        static const AVAudioTime noTime;
                                        if (buffer) self->process(*buffer, time ? *time : noTime);
                                      });
      if (refused)
        Log(general(), info, "recordEnabled", "Error: Can't install tap on bus 0",
            refused->localizedDescription);
    }
    if (auto d = delegate()) d->tapInstalled(*this);
  } else {
    Log(general(), info, "recordEnabled", "🚰 Removing Tap");
    if (inputNode_) inputNode_->removeTapOnBus(0);
    if (auto d = delegate()) d->tapRemoved(*this);
  }
}

void MultiChannelInputNodeTap::prepare(const std::vector<int32_t>& channelMap) {
  std::vector<FileChannel> channels;
  // Names count from 1 while channels count from 0, so {0, 3} gives "Audio 1" and "Audio 4".
  // Widening to 64 bits keeps the largest int32_t from overflowing.
  for (int32_t channel : channelMap)
    channels.push_back({"Audio " + std::to_string(int64_t{channel} + 1), channel});
  prepare(channels);
}

void MultiChannelInputNodeTap::prepare(const std::vector<FileChannel>& fileChannels) {
  // The order is needed: this call yields the record format, initFormats() the file format, and
  // createFiles() returns early without both. The tap comes last so that its first buffer finds
  // the writers in place.
  setFileChannels(fileChannels);
  initFormats();
  createFiles();
  setRecordEnabled(true);
}

// Called with takeMutex_ held: no buffer is between its writers.
void MultiChannelInputNodeTap::setIsRecording(bool recording) {
  // Read on entry, so the start time lies before the writers are opened.
  const AVAudioTime now(machAbsoluteTime());
  const auto writers = files();
  if (recording) {
    {
      std::lock_guard hold(mutex_);
      startedAtTime_ = now;
    }
    Log(general(), info, "isRecording", "⏺", writers.size(), " to record",
        audioTimeDescription(now));
    // Every writer is open before the first buffer of the take is seen.
    for (const auto& writer : writers) writer->createFile();
    isRecording_.store(true);
  } else {
    // Cleared before the stop time is stored, the reverse of the start, where the flag is set
    // last.
    isRecording_.store(false);
    {
      std::lock_guard hold(mutex_);
      stoppedAtTime_ = now;
    }
    Log(general(), info, "isRecording", "⏹", writers.size(), "recorded",
        audioTimeDescription(now));
  }
}

void MultiChannelInputNodeTap::record() {
  if (isRecording()) {
    Log(general(), info, "record()", "Already recording");
    return;
  }
  // The flag is false after stop(), so a second take gets newly numbered files instead of
  // reopening the finished ones.
  if (!filesReady_) createFiles();
  {
    // Waits for a buffer that process() is working on, so the take begins at a buffer boundary.
    std::lock_guard take(takeMutex_);
    setIsRecording(true);
  }
  // Done after the take is marked as running, so the first buffer of a newly installed tap is
  // recorded. takeMutex_ is free again by now, which lets a delegate told of the tap call stop().
  if (!recordEnabled()) setRecordEnabled(true);
  Log(general(), info, "record()",
      "⏺ Recording " + std::to_string(files().size()) + " files using format", recordFormat());
}

void MultiChannelInputNodeTap::stop() {
  if (!isRecording()) {
    Log(general(), info, "stop()", "Not Recording");
    return;
  }
  {
    // The buffer in flight goes whole to the take or not at all.
    std::lock_guard take(takeMutex_);
    setIsRecording(false);
    // Makes the next record() create files again.
    filesReady_ = false;
    for (size_t i = 0;; ++i) {
      // The list is fetched anew for each index, so one that shrinks meanwhile is not read past
      // its end.
      const auto writers = files();
      if (i >= writers.size()) break;
      writers[i]->close();
    }
  }
  Log(general(), info, "stop()", "⏹", filesDescription());
}

std::string MultiChannelInputNodeTap::filesDescription() const {
  std::string text = "[";
  for (const auto& writer : files()) {
    if (text.size() > 1) text += ", ";
    text += writer->description();
  }
  return text + "]";
}

void MultiChannelInputNodeTap::createFiles() {
  const auto file = fileFormat();
  const auto record = recordFormat();
  if (!directory_ || !file || !record || !fileChannels_) {
    Log(general(), info, "createFiles()", "File Format is nil");
    return;
  }
  // The format may come from a different map than the one now set; writers are matched to buffer
  // channels by position, so the counts must agree.
  if (record->channelCount() != channelMap_.size()) {
    Log(general(), info, "createFiles()", "Channel count mismatch", record->channelCount(), "vs",
        channelMap_.size());
    return;
  }
  // From here on the old writers are gone from the list, whereas the early returns above leave
  // them in place.
  files_.setWrappedValue({});
  std::vector<std::string> taken;
  for (const auto& channel : *fileChannels_) {
    // Paths handed out in this run are passed along, as their files need not exist on disk yet.
    // Two channels both named "Piano" with the counter at 1 thus get "Piano #1" and "Piano #2".
    auto url = nextFileURL(*directory_, channel.name, recordCounter_, taken);
    if (!url) {
      Log(general(), info, "createFiles()", "Failed to create URL in", *directory_, "with name",
          channel.name);
      continue;
    }
    auto& manager = FileManager::defaultManager();
    // nextFileURL has just found this path free, so what is deleted here is a file that appeared
    // since.
    if (manager.fileExistsAtPath(*url)) {
      Log(general(), info, "createFiles()", "Warning, deleting existing record file at", *url);
      manager.removeItemAtPath(*url);
    }
    Log(general(), info, "createFiles()", "Creating destination:", *url);
    taken.push_back(*url);
    auto writer = std::make_shared<WriteableFile>(*url, file, channel.channel, ioLatency_);
    files_.modify([&](auto& list) { list.push_back(writer); });
  }
  Log(general(), info, "createFiles()", "Created", filesDescription(), "latency in frames",
      ioLatency_);
  // A channel skipped for lack of a path leaves the count short, and the next record() then tries
  // to create the files again.
  filesReady_ = files().size() == fileChannels_->size();
  // Raised once per set, not per file, so the next set starts its search one number higher for all
  // its channels.
  setRecordCounter(recordCounter_ + 1);
}

std::optional<std::string> MultiChannelInputNodeTap::nextFileURL(
    const std::string& folder, const std::string& name, int64_t start,
    const std::vector<std::string>& taken) const {
  std::string base = folder;
  if (!base.empty() && base.back() != '/') base += '/';
  // Folder "/tmp/rec", name "Audio 1", type "wav" and start 2 lead to "/tmp/rec/Audio 1 #2.wav".
  // In a name with a slash, just the part after the last one is kept.
  const auto [stem, type] = splitName(base + name + "." + recordFileType_);
  const auto& manager = FileManager::defaultManager();
  // The search ends at 10000; a start beyond that, or no free number up to it, gives no path.
  for (int64_t n = std::max<int64_t>(start, 1); n <= 10000; ++n) {
    std::string candidate = base + stem + " #" + std::to_string(n);
    if (!type.empty()) candidate += "." + type;
    if (std::find(taken.begin(), taken.end(), candidate) != taken.end()) continue;
    if (!manager.fileExistsAtPath(candidate)) return candidate;
  }
  return std::nullopt;
}

void MultiChannelInputNodeTap::process(const AVAudioPCMBuffer& buffer, const AVAudioTime& time) {
  const auto format = bufferFormat();
  if (!format) {
    Log(general(), info, "process(buffer:time:)", "bufferFormat is nil");
    return;
  }
  float* const* planes = buffer.floatChannelData();
  if (planes == nullptr) {
    Log(general(), info, "process(buffer:time:)", "buffer.floatChannelData is nil");
    return;
  }
  const uint32_t frames = buffer.frameLength();
  const uint32_t channelCount = buffer.format()->channelCount();
  const bool interleaved = buffer.format()->isInterleaved();
  // One look at the take and its writers for the whole buffer: every channel
  // of it is written, or none.
  std::unique_lock take(takeMutex_);
  const bool recording = isRecording();
  const auto writers = files();
  for (uint32_t k = 0; k < channelCount; ++k) {
    // Each channel is copied into a new buffer, of which plane 0 is filled.
    auto channelBuffer = AVAudioPCMBuffer::make(format, frames);
    if (!channelBuffer || channelBuffer->floatChannelData() == nullptr) {
      Log(general(), info, "process(buffer:time:)", "Failed creating channelBuffer");
      return;
    }
    float* out = channelBuffer->floatChannelData()[0];
    // Frame 3 of channel 1 is planes[0][7] in interleaved stereo (3 × 2 + 1) and planes[1][3] when
    // the channels lie apart.
    for (uint32_t i = 0; i < frames; ++i)
      out[i] = interleaved ? planes[0][i * buffer.stride() + k] : planes[k][i];
    channelBuffer->setFrameLength(frames);
    // With fewer writers than channels the loop ends here, and the delegate is not told of this
    // buffer.
    if (k >= writers.size()) {
      Log(general(), info, "process(buffer:time:)", "Count mismatch");
      return;
    }
    const auto& writer = writers[k];
    if (recording) {
      try {
        writer->writeFile(*channelBuffer, time);
      } catch (const AudioError& error) {
        Log(general(), info, "process(buffer:time:)", "Write failed", error.localizedDescription);
        // A failed write skips the level update of this channel, while the remaining channels are
        // still handled.
        continue;
      }
    }
    // Runs outside a take as well, so levels can be shown before recording starts.
    writer->setAmplitude(meanChannelLevel(*channelBuffer));
  }
  // Released before the delegate is called, because it may call record() or stop(), which lock
  // takeMutex_ themselves.
  take.unlock();
  if (recordEnabled()) {
    if (auto d = delegate()) d->bufferProcessed(*this, frames, time);
  }
}

}  // namespace VoradEri
