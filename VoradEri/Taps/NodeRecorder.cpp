#include "VoradEri/Taps/NodeRecorder.h"

#include <algorithm>
#include <cmath>
#include <limits>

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
  if (internalAudioFile_) {
    fileFrames_ = internalAudioFile_->length();
    fileRate_ = internalAudioFile_->fileFormat()->sampleRate();
  }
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
  return takeGapDuration();
}

double NodeRecorder::takeGapDuration() const {
  // Silence of the last take still on its way is not this one's.
  const double carried = pendingSilenceFormat_ && pendingSilenceFormat_->sampleRate() > 0
                             ? double(carriedSilence_) / pendingSilenceFormat_->sampleRate()
                             : 0;
  return std::max(0.0, gapSeconds_ + pendingSilenceSeconds() - carried);
}

double NodeRecorder::recordedDuration() const {
  // The writes note the file's length: a reader never waits for the disk.
  std::lock_guard hold(mutex_);
  return takeDuration();
}

double NodeRecorder::takeDuration() const {
  if (!internalAudioFile_ || !(fileRate_ > 0)) return 0;
  // Silence still on its way counts: the take will hold it.
  return double(fileFrames_) / fileRate_ + pendingSilenceSeconds();
}

uint64_t NodeRecorder::framesLeftToRecord(double rate) const {
  const double limit = durationToRecord();
  if (limit == 0) return std::numeric_limits<uint64_t>::max();
  const double left = limit - takeDuration();
  return left > 0 ? static_cast<uint64_t>(std::ceil(left * rate - 1e-6)) : 0;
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
  {
    std::unique_lock hold(mutex_);
    silenceWritten_.wait(hold, [&] { return pendingSilence_ == 0; });
  }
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
  // A new take follows the last one's end: its buffers wait for the silence
  // still on its way (waitForEarlierSilence), not this call.
  auto file = internalAudioFile();
  if (file && !FileManager::defaultManager().fileExistsAtPath(file->url())) {
    // The file was deleted behind our back: go on in a new temporary file.
    if (auto replacement = createTempFile()) {
      {
        // The silence owed to the file went with it.
        std::lock_guard hold(mutex_);
        pendingSilence_ = 0;
        carriedSilence_ = 0;
      }
      silenceWritten_.notify_all();
      // The writer stops after the piece it is writing.
      std::lock_guard writing(fileMutex_);
      std::lock_guard hold(mutex_);
      internalAudioFile_ = replacement;
      fileFrames_ = replacement->length();
      fileRate_ = replacement->fileFormat()->sampleRate();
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
    givenUpFrames_ = 0;
    writeFailed_ = false;
    carriedSilence_ = pendingSilence_;
  }
  stopDeadline_.store(std::chrono::steady_clock::time_point::max().time_since_epoch().count());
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
        if (engine->isRunning() || !self->isRecording_.load()) return;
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

bool NodeRecorder::writeFrames(AVAudioFile& file, const platform::audio::AVAudioPCMBuffer& buffer) {
  const auto error = writeToFile(file, buffer);
  const int64_t length = file.length();
  double seconds = 0;
  {
    std::lock_guard hold(mutex_);
    if (internalAudioFile_.get() == &file) fileFrames_ = length;
    if (!error) return true;
    if (writeFailed_) return false;
    writeFailed_ = true;
    // The file takes nothing more: the take ends with what is on disk.
    accepting_.store(false);
    pendingSilence_ = 0;
    carriedSilence_ = 0;
    seconds = fileRate_ > 0 ? double(length) / fileRate_ : 0;
  }
  silenceWritten_.notify_all();
  Log(OSLog::general(), OSLogType::error, "process(buffer:time:)",
      "Write failed: error -> " + error->localizedDescription + "; the recording ends with",
      seconds, "seconds");
  return false;
}

uint64_t NodeRecorder::gapBefore(const platform::audio::AVAudioPCMBuffer& buffer,
                                 const platform::audio::AVAudioTime& time) {
  lastFormat_ = buffer.format();
  if (!time.isSampleTimeValid()) return 0;
  const std::optional<int64_t> expected = nextSampleTime_;
  nextSampleTime_ = time.sampleTime() + buffer.frameLength();
  if (!expected || time.sampleTime() <= *expected) return 0;
  // Only what the tap says it dropped is a gap (a node left unrendered a
  // while is not).
  auto node = node_ ? node_->avAudioNode() : nullptr;
  const auto bus = platformBus(bus_);
  const auto format = buffer.format();
  if (!node || !bus || !format || !(format->sampleRate() > 0)) return 0;
  const uint64_t dropped = droppedAtRateOf(*node, *bus, node->tapDrops(*bus).frames, *format);
  const uint64_t owed = dropped > gapFrames_ ? dropped - gapFrames_ : 0;
  const uint64_t gap = std::min<uint64_t>(owed, static_cast<uint64_t>(time.sampleTime() - *expected));
  gapFrames_ += gap;
  return gap;
}

namespace {

// Silence is written a bounded piece at a time: a reader, a stop or the
// file's replacement waits for one piece at most.
constexpr uint64_t silencePiece = 2048;

}  // namespace

uint64_t NodeRecorder::writeGapSilence(
    AVAudioFile& file, const std::shared_ptr<const platform::audio::AVAudioFormat>& format,
    uint64_t gap) {
  if (gap == 0 || !format || !(format->sampleRate() > 0)) return 0;
  auto silence = platform::audio::AVAudioPCMBuffer::make(
      format, static_cast<uint32_t>(std::min(gap, silencePiece)));
  if (!silence) return 0;
  while (gap > 0 && std::chrono::steady_clock::now() < stopDeadline()) {
    const auto frames = static_cast<uint32_t>(std::min(gap, silencePiece));
    silence->setFrameLength(frames);
    if (!writeFrames(file, *silence)) return 0;
    gap -= frames;
    // Said as it reaches the file.
    std::lock_guard hold(mutex_);
    gapSeconds_ += double(frames) / format->sampleRate();
  }
  return gap;
}

void NodeRecorder::addPendingSilence(
    const std::shared_ptr<const platform::audio::AVAudioFormat>& format, uint64_t frames) {
  if (frames == 0 || !format || !(format->sampleRate() > 0)) return;
  if (pendingSilence_ == 0 || !pendingSilenceFormat_) {
    pendingSilence_ = frames;
    pendingSilenceFormat_ = format;
    return;
  }
  // Behind the last take's silence, in the format that is written in.
  pendingSilence_ += static_cast<uint64_t>(
      std::ceil(double(frames) * pendingSilenceFormat_->sampleRate() / format->sampleRate()));
}

void NodeRecorder::writeHandedOverSilence() {
  // No buffer is written before this silence: it ends the last take.
  std::lock_guard writing(fileMutex_);
  for (;;) {
    std::shared_ptr<AVAudioFile> file;
    std::shared_ptr<const platform::audio::AVAudioFormat> format;
    uint64_t piece = 0;
    {
      std::lock_guard hold(mutex_);
      if (pendingSilence_ == 0 || writeFailed_ || !internalAudioFile_ || !pendingSilenceFormat_) {
        pendingSilence_ = 0;
        carriedSilence_ = 0;
        writerRunning_ = false;
        silenceWritten_.notify_all();
        return;
      }
      file = internalAudioFile_;
      format = pendingSilenceFormat_;
      piece = std::min(pendingSilence_, silencePiece);
    }
    auto silence = platform::audio::AVAudioPCMBuffer::make(format, static_cast<uint32_t>(piece));
    if (silence) silence->setFrameLength(static_cast<uint32_t>(piece));
    // A failed write (logged) ends the take where the disk stopped.
    const bool written = silence && writeFrames(*file, *silence);
    {
      std::lock_guard hold(mutex_);
      if (!written) {
        pendingSilence_ = 0;
      } else {
        // The file may have been cleared meanwhile, and this silence with it.
        pendingSilence_ -= std::min(pendingSilence_, piece);
        const uint64_t carried = std::min(carriedSilence_, piece);
        carriedSilence_ -= carried;
        gapSeconds_ += double(piece - carried) / format->sampleRate();
      }
    }
    silenceWritten_.notify_all();
  }
}

void NodeRecorder::joinSilenceWriter() const {
  std::lock_guard writer(writerMutex_);
  if (silenceWriter_.joinable()) silenceWriter_.join();
}

std::chrono::steady_clock::time_point NodeRecorder::stopDeadline() const {
  return std::chrono::steady_clock::time_point(
      std::chrono::steady_clock::duration(stopDeadline_.load()));
}

bool NodeRecorder::waitForEarlierSilence(const platform::audio::AVAudioPCMBuffer& buffer) {
  std::unique_lock hold(mutex_);
  while (pendingSilence_ > 0) {
    if (std::chrono::steady_clock::now() >= stopDeadline()) {
      // `stop` waits no longer: the buffer is lost, and its silence ends the
      // take.
      if (!lastFormat_) lastFormat_ = buffer.format();
      givenUpFrames_ += buffer.frameLength();
      return false;
    }
    // Woken as each piece is written; the deadline is looked at meanwhile.
    silenceWritten_.wait_for(hold, std::chrono::milliseconds(10));
  }
  return true;
}

void NodeRecorder::process(const platform::audio::AVAudioPCMBuffer& buffer,
                           const platform::audio::AVAudioTime& time) {
  const WritingHere here;
  if (!accepting_.load()) return;
  if (!waitForEarlierSilence(buffer)) return;
  bool reachedDuration = false;
  {
    std::lock_guard writing(fileMutex_);
    std::shared_ptr<AVAudioFile> file;
    uint64_t gap = 0;
    uint64_t room = 0;
    {
      std::lock_guard hold(mutex_);
      if (!accepting_.load() || !internalAudioFile_ || writeFailed_) return;
      file = internalAudioFile_;
      recordBufferDuration_.store(buffer.frameLength() / Settings::sampleRate());
      gap = gapBefore(buffer, time);
      const auto format = buffer.format();
      room = format && format->sampleRate() > 0 ? framesLeftToRecord(format->sampleRate())
                                                : std::numeric_limits<uint64_t>::max();
    }
    // A take with a duration ends there, in silence when that is what it
    // holds then.
    const uint64_t silence = std::min(gap, room);
    if (const uint64_t left = writeGapSilence(*file, buffer.format(), silence)) {
      // `stop` waits no longer: the rest of the gap is the writer's, and the
      // buffer is lost.
      std::lock_guard hold(mutex_);
      if (!writeFailed_) addPendingSilence(buffer.format(), left);
      givenUpFrames_ += buffer.frameLength();
      return;
    }
    if (silence < room) writeFrames(*file, buffer);
    std::lock_guard hold(mutex_);
    const double limit = durationToRecord();
    reachedDuration = writeFailed_ || (limit != 0 && takeDuration() >= limit);
    // Nothing after the take's end reaches the file, whoever stops it.
    if (reachedDuration) accepting_.store(false);
  }
  if (reachedDuration && isRecording_.load()) stop();
}

void NodeRecorder::stop() {
  // Counted before the flag falls: isRecording() answers false only once no
  // stop still works with the node and its engine.
  struct Underway {
    std::atomic<int>& count;
    explicit Underway(std::atomic<int>& stops) : count(stops) { ++count; }
    ~Underway() { --count; }
  } underway{stopsUnderway_};
  if (!isRecording_.exchange(false)) {
    Log(OSLog::general(), OSLogType::info, "stop()",
        "Warning: Cannot stop recording, already stopped");
    return;
  }
  // Stopped from the tap's own block (the duration reached, a failed write),
  // what follows the buffer in hand is not part of the take.
  const bool fromTap = writingOnThisThread;
  // What the take still needs from a slow disk past this goes to the writer.
  const auto bound = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(stopCatchUpSeconds));
  stopDeadline_.store(bound.time_since_epoch().count());
  if (Settings::waitForLastRecordingBuffer()) {
    const double micros = std::trunc(recordBufferDuration() * 1'000'000);
    platform::dispatch::sleep(micros / 1'000'000);
  }
  if (const uint64_t token = engineObserver_.exchange(0))
    platform::audio::audioEngineNotificationCenter().removeObserver(token);
  auto node = node_ ? node_->avAudioNode() : nullptr;
  const auto bus = platformBus(bus_);
  // The take holds what was rendered up to now: the tap hands over what it
  // still holds (a while at most), and what it could not is said lost. No
  // lock is held here: the block takes mutex_.
  platform::audio::AVAudioNode::TapEnd end;
  if (node && bus) end = node->finishTapOnBus(*bus, fromTap ? 0 : stopCatchUpSeconds);
  double gap = 0;
  double leftSeconds = 0;
  double take = 0;
  bool startWriter = false;
  {
    std::lock_guard hold(mutex_);
    accepting_.store(false);
    // What the take lost after its last written buffer (dropped, left queued
    // or given up behind the last take's silence) is silence at its end, as
    // far as its duration goes. Stopped from the block, all of it lies past
    // the take's end.
    if (!fromTap && lastFormat_ && lastFormat_->sampleRate() > 0 && internalAudioFile_ &&
        !writeFailed_) {
      const uint64_t lost =
          (node && bus ? droppedAtRateOf(*node, *bus, end.lost.frames, *lastFormat_) : 0) +
          givenUpFrames_;
      const uint64_t silence = std::min(lost > gapFrames_ ? lost - gapFrames_ : 0,
                                        framesLeftToRecord(lastFormat_->sampleRate()));
      gapFrames_ += silence;
      addPendingSilence(lastFormat_, silence);
      if (silence > 0 && node && bus)
        leftSeconds =
            double(std::min(silence, droppedAtRateOf(*node, *bus, end.leftQueued.frames,
                                                     *lastFormat_) + givenUpFrames_)) /
            lastFormat_->sampleRate();
    }
    gap = takeGapDuration();
    take = takeDuration();
    if (pendingSilence_ > 0 && !writerRunning_) writerRunning_ = startWriter = true;
  }
  if (startWriter) {
    std::lock_guard writer(writerMutex_);
    // The last writer has left its loop: this join is at once.
    if (silenceWriter_.joinable()) silenceWriter_.join();
    // It holds the recorder (a subclass's writer included) until done.
    silenceWriter_ = std::thread([self = shared_from_this()] { self->writeHandedOverSilence(); });
  }
  {
    // Written before this returns, as far as its bound allows.
    std::unique_lock hold(mutex_);
    silenceWritten_.wait_until(hold, bound, [&] { return pendingSilence_ == 0; });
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
  if (isRecording_.load()) stop();
  {
    // The file goes: the silence still on its way need not reach it.
    std::lock_guard hold(mutex_);
    pendingSilence_ = 0;
    carriedSilence_ = 0;
  }
  silenceWritten_.notify_all();
  // The writer stops after the piece it is writing.
  joinSilenceWriter();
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
      std::lock_guard writing(fileMutex_);
      std::lock_guard hold(mutex_);
      internalAudioFile_ = fresh;
      fileFrames_ = fresh->length();
      fileRate_ = fresh->fileFormat()->sampleRate();
      gapSeconds_ = 0;  // the silence went with the file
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
