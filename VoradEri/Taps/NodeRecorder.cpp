#include "VoradEri/Taps/NodeRecorder.h"

#include <algorithm>
#include <cmath>

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/Internals/Settings/Settings.h"
#include "VoradEri/Taps/PlatformBus.h"
#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TemporaryDirectory.h"

namespace VoradEri {

using platform::audio::AudioError;
using platform::audio::AVAudioFile;
using platform::foundation::FileManager;

namespace {

std::mutex tempFilesMutex;
std::vector<std::string> tempFileURLs;

// Set while this thread is inside `process` (the tap's block): a stop from
// there waits for no slice.
thread_local bool writingOnThisThread = false;
struct WritingHere {
  WritingHere() { writingOnThisThread = true; }
  ~WritingHere() { writingOnThisThread = false; }
};

std::string lastPathComponent(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What `dropped` frames of the node's bus come to at the rate of `format`
// (the buffers the tap hands over).
uint64_t droppedAtRateOf(const platform::audio::AVAudioNode& node, uint32_t bus, uint64_t dropped,
                         const platform::audio::AVAudioFormat& format) {
  const auto busFormat = node.outputFormat(bus);
  const double busRate =
      busFormat && busFormat->sampleRate() > 0 ? busFormat->sampleRate() : format.sampleRate();
  return static_cast<uint64_t>(std::ceil(double(dropped) * format.sampleRate() / busRate));
}

}  // namespace

std::shared_ptr<NodeRecorder> NodeRecorder::make(std::shared_ptr<Node> node,
                                                 std::shared_ptr<AVAudioFile> file, int64_t bus) {
  const bool given = file != nullptr;
  return std::shared_ptr<NodeRecorder>(
      new NodeRecorder(std::move(node), given ? std::move(file) : createTempFile(), bus, given));
}

std::shared_ptr<NodeRecorder> NodeRecorder::make(std::shared_ptr<Node> node) {
  return make(std::move(node), nullptr, 0);
}

NodeRecorder::NodeRecorder(std::shared_ptr<Node> node, std::shared_ptr<AVAudioFile> file,
                           int64_t bus, bool fileGiven)
    : node_(std::move(node)),
      recordBufferDuration_(16384.0 / Settings::sampleRate()),
      bus_(fileGiven ? bus : 0),
      internalAudioFile_(std::move(file)) {
  if (!internalAudioFile_) {
    Log(OSLog::general(), OSLogType::info, "init(node:file:bus:)", "Error, no file to write to");
  }
}

NodeRecorder::~NodeRecorder() {
  if (const uint64_t token = engineObserver_.exchange(0))
    platform::audio::audioEngineNotificationCenter().removeObserver(token);
  // The silence writer holds the recorder: it has finished, or this is its
  // last step.
  std::lock_guard writer(writerMutex_);
  if (silenceWriter_.joinable()) {
    if (silenceWriter_.get_id() == std::this_thread::get_id()) {
      silenceWriter_.detach();
    } else {
      silenceWriter_.join();
    }
  }
}

double NodeRecorder::pendingSilenceSeconds() const {
  if (pendingSilence_ == 0 || !pendingSilenceFormat_ || !(pendingSilenceFormat_->sampleRate() > 0))
    return 0;
  return double(pendingSilence_) / pendingSilenceFormat_->sampleRate();
}

double NodeRecorder::recordedGapDuration() const {
  std::lock_guard hold(mutex_);
  return gapSeconds_ + pendingSilenceSeconds();
}

double NodeRecorder::recordedDuration() const {
  // The tap thread writes the file under the same lock.
  std::lock_guard hold(mutex_);
  return takeDuration();
}

double NodeRecorder::takeDuration() const {
  if (!internalAudioFile_) return 0;
  const double rate = internalAudioFile_->fileFormat()->sampleRate();
  // Silence still on its way counts: the take will hold it.
  return (static_cast<double>(internalAudioFile_->length()) + pendingSilenceSeconds() * rate) /
         rate;
}

std::shared_ptr<const platform::audio::AVAudioFormat> NodeRecorder::recordFormat() const {
  std::lock_guard hold(mutex_);
  return recordFormat_;
}

void NodeRecorder::setRecordFormat(std::shared_ptr<const platform::audio::AVAudioFormat> format) {
  std::lock_guard hold(mutex_);
  recordFormat_ = std::move(format);
}

std::shared_ptr<AVAudioFile> NodeRecorder::internalAudioFile() const {
  std::lock_guard hold(mutex_);
  return internalAudioFile_;
}

std::shared_ptr<AVAudioFile> NodeRecorder::audioFile() const {
  // Read once the take is whole.
  waitForHandedOverSilence();
  auto file = internalAudioFile();
  if (!file) return nullptr;
  try {
    return AVAudioFile::forReading(file->url());
  } catch (const AudioError& error) {
    Log(OSLog::general(), OSLogType::info, "audioFile",
        "Error, Cannot create internal audio file for reading: " + error.localizedDescription);
    return nullptr;
  }
}

void NodeRecorder::record() {
  if (isRecording()) {
    Log(OSLog::general(), OSLogType::info, "record()", "Warning: already recording");
    return;
  }
  // A new take follows the last one's end.
  waitForHandedOverSilence();
  auto file = internalAudioFile();
  if (file && !FileManager::defaultManager().fileExistsAtPath(file->url())) {
    // The file was deleted behind our back: go on in a new temporary file.
    if (auto replacement = createTempFile()) {
      std::lock_guard hold(mutex_);
      internalAudioFile_ = replacement;
      file = replacement;
    }
  }
  const uint32_t tapSize = samplesCount(Settings::recordingBufferLength());
  isRecording_.store(true);
  Log(OSLog::general(), OSLogType::info, "record()", "⏺ Recording using format",
      file ? file->processingFormat()->description() : std::string("nil"));
  auto node = node_ ? node_->avAudioNode() : nullptr;
  if (node == nullptr || node->engine() == nullptr) {
    Log(OSLog::general(), OSLogType::info, "record()",
        "🛑 Error: Error recording. Input node '" + (node_ ? node_->typeName() : "nil") +
            "' has no engine.");
    isRecording_.store(false);
    return;
  }
  {
    std::lock_guard hold(mutex_);
    nextSampleTime_.reset();
    lastFormat_.reset();
    gapFrames_ = 0;
    gapSeconds_ = 0;
    writeFailed_ = false;
  }
  accepting_.store(true);
  std::optional<platform::audio::AudioError> refused;
  if (const auto bus = platformBus(bus_)) {
    refused = node->installTapOnBus(
        *bus, tapSize, recordFormat(),
        [self = shared_from_this()](auto buffer, auto time) {
          static const platform::audio::AVAudioTime noTime;
          if (buffer) self->process(*buffer, time ? *time : noTime);
        },
        recordingBacklogSeconds);
  } else {
    refused = platform::audio::AudioError::fromStatus(platform::audio::kAudio_ParamError);
  }
  if (refused) {
    // Nothing would reach the file: say so rather than pretend to record.
    Log(OSLog::general(), OSLogType::info, "record()",
        "🛑 Error: Error recording. No tap could be installed on bus", bus_,
        refused->localizedDescription);
    accepting_.store(false);
    isRecording_.store(false);
    return;
  }
  // A device lost under the engine ends the take rather than leave it
  // recording nothing.
  auto* engine = node->engine();
  const std::string engineObject = engine->notificationObject();
  std::weak_ptr<NodeRecorder> weak = shared_from_this();
  const auto token = platform::audio::audioEngineNotificationCenter().addObserver(
      platform::audio::AVAudioEngineConfigurationChangeNotification,
      [weak, engineObject, engine](const platform::foundation::Notification& note) {
        auto self = weak.lock();
        const auto object = note.userInfo.find("engine");
        if (!self || object == note.userInfo.end() || object->second != engineObject) return;
        if (engine->isRunning() || !self->isRecording()) return;
        // What was rendered before the loss still waits for the file: the
        // take ends with it.
        if (auto node = self->node_ ? self->node_->avAudioNode() : nullptr)
          if (const auto bus = platformBus(self->bus_)) node->waitForTapToCatchUp(*bus, 2.0);
        Log(OSLog::general(), OSLogType::error, "record()",
            "⏹ The engine stopped (its audio device failed): the recording ends with",
            self->recordedDuration(), "seconds");
        self->stop();
      });
  if (const uint64_t old = engineObserver_.exchange(token))
    platform::audio::audioEngineNotificationCenter().removeObserver(old);
}

std::optional<AudioError> NodeRecorder::writeToFile(AVAudioFile& file,
                                                   const platform::audio::AVAudioPCMBuffer& buffer) {
  return file.write(buffer);
}

void NodeRecorder::fillGapBefore(const platform::audio::AVAudioPCMBuffer& buffer,
                                 const platform::audio::AVAudioTime& time) {
  lastFormat_ = buffer.format();
  if (!time.isSampleTimeValid()) return;
  const std::optional<int64_t> expected = nextSampleTime_;
  nextSampleTime_ = time.sampleTime() + buffer.frameLength();
  if (!expected || time.sampleTime() <= *expected) return;
  // Only what the tap says it dropped is a gap (a node left unrendered a
  // while is not).
  auto node = node_ ? node_->avAudioNode() : nullptr;
  const auto bus = platformBus(bus_);
  const auto format = buffer.format();
  if (!node || !bus || !format || !(format->sampleRate() > 0)) return;
  const uint64_t dropped = droppedAtRateOf(*node, *bus, node->tapDrops(*bus).frames, *format);
  const uint64_t owed = dropped > gapFrames_ ? dropped - gapFrames_ : 0;
  writeSilence(format,
               std::min<uint64_t>(owed, static_cast<uint64_t>(time.sampleTime() - *expected)));
}

void NodeRecorder::writeSilence(const std::shared_ptr<const platform::audio::AVAudioFormat>& format,
                                uint64_t gap) {
  if (gap == 0 || !internalAudioFile_ || writeFailed_) return;
  gapFrames_ += gap;
  writeCountedSilence(format, gap, std::chrono::steady_clock::time_point::max());
}

uint64_t NodeRecorder::writeCountedSilence(
    const std::shared_ptr<const platform::audio::AVAudioFormat>& format, uint64_t gap,
    std::chrono::steady_clock::time_point deadline) {
  if (gap == 0 || !internalAudioFile_ || writeFailed_) return 0;
  // Written a bounded piece at a time.
  constexpr uint32_t piece = 4096;
  auto silence = platform::audio::AVAudioPCMBuffer::make(
      format, static_cast<uint32_t>(std::min<uint64_t>(gap, piece)));
  if (!silence) return 0;
  while (gap > 0 && std::chrono::steady_clock::now() < deadline) {
    const auto frames = static_cast<uint32_t>(std::min<uint64_t>(gap, piece));
    silence->setFrameLength(frames);
    if (auto error = writeToFile(*internalAudioFile_, *silence)) {
      writeFailed(*error);
      return 0;
    }
    // Said as it reaches the file.
    gapSeconds_ += double(frames) / format->sampleRate();
    gap -= frames;
  }
  return gap;
}

void NodeRecorder::writeHandedOverSilence() {
  for (;;) {
    // A piece at a time: readers of the take get in between.
    std::lock_guard hold(mutex_);
    if (pendingSilence_ == 0) return;
    const uint64_t piece = std::min<uint64_t>(pendingSilence_, 4096);
    const uint64_t left = writeCountedSilence(pendingSilenceFormat_, piece,
                                              std::chrono::steady_clock::time_point::max());
    // A failed write (logged) ends the take where the disk stopped.
    pendingSilence_ = writeFailed_ ? 0 : pendingSilence_ - piece + left;
  }
}

void NodeRecorder::waitForHandedOverSilence() const {
  std::lock_guard writer(writerMutex_);
  if (silenceWriter_.joinable()) silenceWriter_.join();
}

void NodeRecorder::writeFailed(const AudioError& error) {
  if (writeFailed_) return;
  writeFailed_ = true;
  // The file takes nothing more: the take ends with what is on disk.
  accepting_.store(false);
  Log(OSLog::general(), OSLogType::error, "process(buffer:time:)",
      "Write failed: error -> " + error.localizedDescription + "; the recording ends with",
      static_cast<double>(internalAudioFile_->length()) /
          internalAudioFile_->fileFormat()->sampleRate(),
      "seconds");
}

void NodeRecorder::process(const platform::audio::AVAudioPCMBuffer& buffer,
                           const platform::audio::AVAudioTime& time) {
  bool reachedDuration = false;
  const WritingHere here;
  {
    std::lock_guard hold(mutex_);
    if (!accepting_.load() || !internalAudioFile_) return;
    recordBufferDuration_.store(buffer.frameLength() / Settings::sampleRate());
    fillGapBefore(buffer, time);
    if (!writeFailed_) {
      if (auto error = writeToFile(*internalAudioFile_, buffer)) writeFailed(*error);
    }
    const double limit = durationToRecord();
    const double recorded = static_cast<double>(internalAudioFile_->length()) /
                            internalAudioFile_->fileFormat()->sampleRate();
    reachedDuration = writeFailed_ || (limit != 0 && recorded >= limit);
  }
  if (reachedDuration && isRecording()) stop();
}

void NodeRecorder::stop() {
  if (!isRecording_.exchange(false)) {
    Log(OSLog::general(), OSLogType::info, "stop()",
        "Warning: Cannot stop recording, already stopped");
    return;
  }
  // What the take still needs from a slow disk past this goes to the writer.
  const auto bound = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(stopCatchUpSeconds));
  if (Settings::waitForLastRecordingBuffer()) {
    const double micros = std::trunc(recordBufferDuration() * 1'000'000);
    platform::dispatch::sleep(micros / 1'000'000);
  }
  if (const uint64_t token = engineObserver_.exchange(0))
    platform::audio::audioEngineNotificationCenter().removeObserver(token);
  auto node = node_ ? node_->avAudioNode() : nullptr;
  const auto bus = platformBus(bus_);
  // The take holds what was rendered up to now: the tap hands over what it
  // still holds (a while at most), and what it could not is said lost.
  // Stopped from the tap's own block (the duration reached, a failed
  // write), what follows is not part of the take. No lock is held here: the
  // block takes mutex_.
  platform::audio::AVAudioNode::TapEnd end;
  if (node && bus) end = node->finishTapOnBus(*bus, writingOnThisThread ? 0 : stopCatchUpSeconds);
  double gap = 0;
  double leftSeconds = 0;
  double take = 0;
  bool handOver = false;
  {
    std::lock_guard hold(mutex_);
    accepting_.store(false);
    // Slices dropped after the last one written: their silence ends the take.
    // Stopped from the tap's own block, what the tap still held comes after
    // the take's end.
    const uint64_t dropped =
        end.lost.frames - (writingOnThisThread ? std::min(end.lost.frames, end.leftQueued.frames) : 0);
    if (dropped > 0 && lastFormat_ && lastFormat_->sampleRate() > 0) {
      const uint64_t owed = droppedAtRateOf(*node, *bus, dropped, *lastFormat_);
      if (owed > gapFrames_ && internalAudioFile_ && !writeFailed_) {
        const uint64_t silence = owed - gapFrames_;
        gapFrames_ += silence;
        pendingSilence_ = writeCountedSilence(lastFormat_, silence, bound);
        pendingSilenceFormat_ = lastFormat_;
        handOver = pendingSilence_ > 0;
      }
      if (!writingOnThisThread)
        leftSeconds = double(droppedAtRateOf(*node, *bus, end.leftQueued.frames, *lastFormat_)) /
                      lastFormat_->sampleRate();
    }
    gap = gapSeconds_ + pendingSilenceSeconds();
    // Read now: the writer, once it runs, holds the lock a slow piece at a time.
    take = takeDuration();
  }
  if (handOver) {
    std::lock_guard writer(writerMutex_);
    if (silenceWriter_.joinable()) silenceWriter_.join();  // a take's writer ends before the next take
    // It holds the recorder (a subclass's writer included) until done.
    silenceWriter_ = std::thread([self = shared_from_this()] { self->writeHandedOverSilence(); });
  }
  if (gap > 0 && leftSeconds > 0) {
    Log(OSLog::general(), OSLogType::error, "stop()", "⏹ The take holds", take,
        "seconds, of which", gap,
        "seconds are silence where the tap dropped slices (the file fell behind);", leftSeconds,
        "seconds of them were still waiting for the file when the recording stopped");
  } else if (gap > 0) {
    Log(OSLog::general(), OSLogType::error, "stop()", "⏹ The take holds", take,
        "seconds, of which", gap,
        "seconds are silence where the tap dropped slices (the file fell behind)");
  }
}

void NodeRecorder::reset() {
  if (isRecording()) stop();
  {
    // The file goes: the silence still on its way need not reach it.
    std::lock_guard hold(mutex_);
    pendingSilence_ = 0;
  }
  waitForHandedOverSilence();
  auto old = internalAudioFile();
  if (!old) return;
  const auto settings = old->fileFormat()->settings();
  const std::string url = old->url();
  if (auto readable = audioFile()) {
    if (auto failure = FileManager::defaultManager().removeItemAtPath(readable->url())) {
      Log(OSLog::general(), OSLogType::info, "reset()",
          "Error: Can't delete" + lastPathComponent(readable->url()) + *failure);
    }
  }
  try {
    auto fresh = AVAudioFile::forWriting(url, settings);
    {
      std::lock_guard hold(mutex_);
      internalAudioFile_ = fresh;
    }
    Log(OSLog::general(), OSLogType::info, "reset()", "File has been cleared");
  } catch (const AudioError&) {
    Log(OSLog::general(), OSLogType::info, "reset()",
        "Error: Can't record to" + lastPathComponent(url));
    throw;
  }
}

std::shared_ptr<AVAudioFile> NodeRecorder::createTempFile() {
  const std::string name =
      platform::foundation::DateFormatter("yyyy-MM-dd HH-mm-ss").string(platform::dispatch::now());
  const std::string folder = platform::foundation::NSTemporaryDirectory();
  auto settings = Settings::audioFormat()->settings();
  settings[platform::audio::AVLinearPCMIsNonInterleaved] = false;

  std::lock_guard hold(tempFilesMutex);
  // Two recorders starting within one second would otherwise share a name,
  // and the second would overwrite the first one's recording.
  std::string url = folder + name + ".caf";
  for (int n = 2; FileManager::defaultManager().fileExistsAtPath(url); ++n)
    url = folder + name + " " + std::to_string(n) + ".caf";
  Log(OSLog::general(), OSLogType::info, "createTempFile()", "Creating temp file at", url);
  try {
    auto file = AVAudioFile::forWriting(
        url, settings, platform::audio::AVAudioCommonFormat::pcmFormatFloat32, true);
    tempFileURLs.push_back(url);
    return file;
  } catch (const AudioError&) {
    return nullptr;
  }
}

void NodeRecorder::removeTempFiles() {
  std::vector<std::string> urls;
  {
    std::lock_guard hold(tempFilesMutex);
    urls.swap(tempFileURLs);
  }
  for (const auto& url : urls) {
    FileManager::defaultManager().removeItemAtPath(url);
    Log(OSLog::general(), OSLogType::info, "removeTempFiles()", "𝗫 Deleted tmp file at", url);
  }
}

std::vector<std::string> NodeRecorder::tempFiles() {
  std::lock_guard hold(tempFilesMutex);
  return tempFileURLs;
}

}  // namespace VoradEri
