#include "VoradEri/Taps/NodeRecorder.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "VoradEri/AudioFiles/AVAudioPCMBufferUtilities.h"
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

// The writers of stopped takes still at work: the program's exit waits for
// them (a bounded while), so that a take handed to one is whole on disk,
// and says what one still owed when it gave up. The list outlives the exit
// (a writer may end after it); the wait is made with the first writer, so
// that it comes before what that writer uses (the log among them) goes.
class WritersAtExit {
 public:
  struct Writer {
    std::string url;
    std::atomic<double> owedSeconds{0};
  };
  static WritersAtExit& shared() {
    static auto* writers = new WritersAtExit;
    static const struct AtExit {
      ~AtExit() { writers->wait(); }
    } atExit;
    return *writers;
  }
  std::shared_ptr<Writer> started(std::string url) {
    auto writer = std::make_shared<Writer>();
    writer->url = std::move(url);
    std::lock_guard hold(mutex_);
    writers_.push_back(writer);
    return writer;
  }
  void ended(const std::shared_ptr<Writer>& writer) {
    std::lock_guard hold(mutex_);
    std::erase(writers_, writer);
    changed_.notify_all();
  }

 private:
  void wait() {
    std::unique_lock hold(mutex_);
    const auto bound = std::chrono::duration<double>(NodeRecorder::exitWaitSeconds);
    if (changed_.wait_for(hold, bound, [&] { return writers_.empty(); })) return;
    for (const auto& writer : writers_) {
      Log(OSLog::general(), OSLogType::error, "deinit",
          "⏹ The program ends before the recorder's writer is done: the last",
          writer->owedSeconds.load(), "seconds of", writer->url, "are lost");
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Writer>> writers_;
};

// A copy of `buffer` for the writer, or null when there is no memory for one.
std::shared_ptr<const platform::audio::AVAudioPCMBuffer> copyOf(
    const platform::audio::AVAudioPCMBuffer& buffer) {
  auto copy = platform::audio::AVAudioPCMBuffer::make(buffer.format(), buffer.frameLength());
  if (!copy || !buffer.floatChannelData()) return nullptr;
  append(*copy, buffer);
  if (copy->frameLength() != buffer.frameLength()) return nullptr;
  return copy;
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
  // The writer holds the recorder: it has finished, or this is its last
  // step.
  std::lock_guard writer(writerMutex_);
  if (writer_.joinable()) {
    if (writer_.get_id() == std::this_thread::get_id()) {
      writer_.detach();
    } else {
      writer_.join();
    }
  }
}

double NodeRecorder::owedSeconds() const {
  return fileRate_ > 0 ? double(owedFrames_) / fileRate_ : 0;
}

double NodeRecorder::recordedGapDuration() const {
  std::lock_guard hold(mutex_);
  return takeGapDuration();
}

double NodeRecorder::takeGapDuration() const {
  // Silence still owed to the last take is not this one's.
  return gapSeconds_ + (fileRate_ > 0 ? double(owedGap_) / fileRate_ : 0);
}

double NodeRecorder::recordedDuration() const {
  // The writes note the file's length: a reader never waits for the disk.
  std::lock_guard hold(mutex_);
  return takeDuration();
}

double NodeRecorder::takeDuration() const {
  if (!internalAudioFile_ || !(fileRate_ > 0)) return 0;
  // What is on its way counts: the take will hold it.
  return double(fileFrames_ + owedFrames_) / fileRate_;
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
    owedChanged_.wait(hold, [&] { return owed_.empty(); });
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
  // A new take follows the last one's end: its buffers wait for what the
  // writer still owes the file (waitBehindTheWriter), not this call.
  auto file = internalAudioFile();
  if (file && !FileManager::defaultManager().fileExistsAtPath(file->url())) {
    // The file was deleted behind our back: go on in a new temporary file.
    if (auto replacement = createTempFile()) {
      {
        // What was owed to the file went with it; the writer leaves after
        // the piece in its hands, which is not waited for.
        std::lock_guard hold(mutex_);
        dropOwed();
        internalAudioFile_ = replacement;
        fileFrames_ = replacement->length();
        fileRate_ = replacement->fileFormat()->sampleRate();
      }
      owedChanged_.notify_all();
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
    // What is still owed to the last take is not this one's gap.
    ++take_;
    owedGap_ = 0;
    handingOver_.store(false);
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

bool NodeRecorder::writeFrames(AVAudioFile& file, const platform::audio::AVAudioPCMBuffer& buffer,
                               const std::function<void()>& written) {
  {
    // A file that refused a write takes nothing more in this take.
    std::lock_guard hold(mutex_);
    if (writeFailed_) return false;
  }
  const auto error = writeToFile(file, buffer);
  const int64_t length = file.length();
  double seconds = 0;
  {
    std::lock_guard hold(mutex_);
    if (internalAudioFile_.get() == &file) fileFrames_ = length;
    if (!error) {
      // With the new length: a count never sees the frames twice, or not at all.
      if (written) written();
      return true;
    }
    if (writeFailed_) return false;
    writeFailed_ = true;
    // The file takes nothing more: the take ends with what is on disk.
    accepting_.store(false);
    dropOwed();
    seconds = fileRate_ > 0 ? double(length) / fileRate_ : 0;
  }
  owedChanged_.notify_all();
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
  // Until a stop begins: the rest is then the writer's, and the stop waits
  // for one piece at most.
  while (gap > 0 && !handingOver_.load()) {
    const auto frames = static_cast<uint32_t>(std::min(gap, silencePiece));
    silence->setFrameLength(frames);
    // Said as it reaches the file.
    if (!writeFrames(file, *silence,
                     [&] { gapSeconds_ += double(frames) / format->sampleRate(); }))
      return 0;
    gap -= frames;
  }
  return gap;
}

void NodeRecorder::oweSilence(const std::shared_ptr<const platform::audio::AVAudioFormat>& format,
                              uint64_t frames) {
  if (frames == 0 || !format || !(format->sampleRate() > 0)) return;
  // Counted at the file's rate, which a buffer must have to be written.
  const uint64_t counted =
      fileRate_ > 0 ? static_cast<uint64_t>(std::ceil(double(frames) * fileRate_ / format->sampleRate()))
                    : frames;
  owedFrames_ += counted;
  owedGap_ += counted;
  if (!owed_.empty() && !owed_.back().frames && owed_.back().take == take_ &&
      owed_.back().format == format) {
    owed_.back().silence += frames;
    return;
  }
  owed_.push_back({format, frames, nullptr, take_});
}

void NodeRecorder::oweFrames(const platform::audio::AVAudioPCMBuffer& buffer) {
  const auto& format = buffer.format();
  const uint64_t frames = buffer.frameLength();
  if (frames == 0 || !format || !(format->sampleRate() > 0)) return;
  // The writer holds a backlog's worth of buffers at most (bounded memory,
  // whatever the takes a slow disk piles up): silence stands for the rest,
  // and this take's buffers after it go the same way.
  const double held = double(heldFrames_ + frames) / format->sampleRate();
  std::shared_ptr<const platform::audio::AVAudioPCMBuffer> copy;
  if (givenUpFrames_ == 0 && held <= recordingBacklogSeconds) copy = copyOf(buffer);
  if (!copy) {
    givenUpFrames_ += frames;
    oweSilence(format, frames);
    return;
  }
  owedFrames_ += frames;
  heldFrames_ += frames;
  owed_.push_back({format, 0, std::move(copy), take_});
}

void NodeRecorder::dropOwed() {
  owed_.clear();
  owedFrames_ = 0;
  owedGap_ = 0;
  heldFrames_ = 0;
  ++drops_;
}

void NodeRecorder::startWriter() {
  std::string url;
  {
    std::lock_guard hold(mutex_);
    if (internalAudioFile_) url = internalAudioFile_->url();
  }
  std::lock_guard writer(writerMutex_);
  // The last writer has left its loop: this join is at once.
  if (writer_.joinable()) writer_.join();
  auto atExit = WritersAtExit::shared().started(std::move(url));
  // It holds the recorder (a subclass's writer included) until done; the
  // recorder, and the file with it, may go with its last step, before the
  // program's exit hears that it ended.
  writer_ = std::thread([self = shared_from_this(), atExit]() mutable {
    self->writeOwed(atExit->owedSeconds);
    self.reset();
    WritersAtExit::shared().ended(atExit);
  });
}

void NodeRecorder::writeOwed(std::atomic<double>& left) {
  for (;;) {
    std::shared_ptr<AVAudioFile> file;
    std::shared_ptr<const platform::audio::AVAudioPCMBuffer> buffer;
    uint64_t silence = 0;
    uint64_t drops = 0;
    {
      std::lock_guard hold(mutex_);
      left.store(owedSeconds());
      if (owed_.empty() || writeFailed_ || !internalAudioFile_) {
        dropOwed();
        writerRunning_ = false;
        owedChanged_.notify_all();
        return;
      }
      file = internalAudioFile_;
      drops = drops_;
      const Owed& next = owed_.front();
      if (next.frames) {
        buffer = next.frames;
      } else if (auto piece = platform::audio::AVAudioPCMBuffer::make(
                     next.format, static_cast<uint32_t>(std::min(next.silence, silencePiece)))) {
        silence = piece->frameCapacity();
        piece->setFrameLength(static_cast<uint32_t>(silence));
        buffer = std::move(piece);
      }
    }
    // Off what is owed as the file's length takes it (under mutex_); what
    // was dropped meanwhile (the file went) is not counted.
    auto settle = [&] {
      if (drops != drops_ || owed_.empty()) return;
      Owed& next = owed_.front();
      if (next.frames) {
        owedFrames_ -= std::min<uint64_t>(owedFrames_, next.frames->frameLength());
        heldFrames_ -= std::min<uint64_t>(heldFrames_, next.frames->frameLength());
        owed_.pop_front();
        return;
      }
      const uint64_t counted =
          fileRate_ > 0
              ? static_cast<uint64_t>(std::ceil(double(silence) * fileRate_ / next.format->sampleRate()))
              : silence;
      owedFrames_ -= std::min(owedFrames_, counted);
      if (next.take == take_) {
        owedGap_ -= std::min(owedGap_, counted);
        gapSeconds_ += double(silence) / next.format->sampleRate();
      }
      next.silence -= std::min(next.silence, silence);
      if (next.silence == 0) owed_.pop_front();
    };
    bool written = false;
    if (buffer) {
      std::lock_guard writing(fileMutex_);
      // A failed write (logged) ends the take where the disk stopped.
      written = writeFrames(*file, *buffer, settle);
    }
    if (!written) {
      std::lock_guard hold(mutex_);
      if (drops == drops_) dropOwed();
    }
    owedChanged_.notify_all();
  }
}

void NodeRecorder::waitBehindTheWriter() {
  std::unique_lock hold(mutex_);
  owedChanged_.wait(hold, [&] { return owed_.empty() || handingOver_.load() || !accepting_.load(); });
}

void NodeRecorder::process(const platform::audio::AVAudioPCMBuffer& buffer,
                           const platform::audio::AVAudioTime& time) {
  const WritingHere here;
  if (!accepting_.load()) return;
  waitBehindTheWriter();
  const auto format = buffer.format();
  bool reachedDuration = false;
  {
    std::unique_lock writing(fileMutex_, std::defer_lock);
    std::shared_ptr<AVAudioFile> file;
    uint64_t silence = 0;
    bool kept = true;
    {
      std::lock_guard hold(mutex_);
      if (!accepting_.load() || !internalAudioFile_ || writeFailed_) return;
      recordBufferDuration_.store(buffer.frameLength() / Settings::sampleRate());
      const uint64_t gap = gapBefore(buffer, time);
      const uint64_t room = format && format->sampleRate() > 0
                                ? framesLeftToRecord(format->sampleRate())
                                : std::numeric_limits<uint64_t>::max();
      // A take with a duration ends there, in silence when that is what it
      // holds then.
      silence = std::min(gap, room);
      kept = silence < room;
      if (!owed_.empty() || handingOver_.load()) {
        // Behind the writer, with a stop begun: the writer's, in order.
        oweSilence(format, silence);
        if (kept) oweFrames(buffer);
      } else {
        file = internalAudioFile_;
      }
    }
    if (file) {
      writing.lock();
      if (const uint64_t left = writeGapSilence(*file, format, silence)) {
        // A stop began: the rest of the gap and the buffer are the writer's.
        std::lock_guard hold(mutex_);
        if (!writeFailed_) {
          oweSilence(format, left);
          if (kept) oweFrames(buffer);
        }
      } else if (kept) {
        writeFrames(*file, buffer);
      }
    }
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
  // What the take still needs from a slow disk past this is the writer's.
  const auto bound = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(stopCatchUpSeconds));
  {
    // From now on the block hands its buffers to the writer (the frames are
    // in memory) rather than wait for the disk.
    std::lock_guard hold(mutex_);
    handingOver_.store(true);
  }
  owedChanged_.notify_all();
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
  bool startsWriter = false;
  {
    std::lock_guard hold(mutex_);
    accepting_.store(false);
    // What the take lost after its last buffer (dropped, or left queued) is
    // silence at its end, as far as its duration goes. Stopped from the
    // block, all of it lies past the take's end.
    if (lastFormat_ && lastFormat_->sampleRate() > 0 && internalAudioFile_ && !writeFailed_) {
      uint64_t left = givenUpFrames_;
      if (!fromTap && node && bus) {
        const uint64_t lost = droppedAtRateOf(*node, *bus, end.lost.frames, *lastFormat_);
        const uint64_t silence = std::min(lost > gapFrames_ ? lost - gapFrames_ : 0,
                                          framesLeftToRecord(lastFormat_->sampleRate()));
        gapFrames_ += silence;
        oweSilence(lastFormat_, silence);
        left += std::min(silence, droppedAtRateOf(*node, *bus, end.leftQueued.frames, *lastFormat_));
      }
      leftSeconds = double(left) / lastFormat_->sampleRate();
    }
    gap = takeGapDuration();
    take = takeDuration();
    if (!owed_.empty() && !writerRunning_) writerRunning_ = startsWriter = true;
  }
  if (startsWriter) startWriter();
  double owed = 0;
  {
    // Written before this returns, as far as its bound allows.
    std::unique_lock hold(mutex_);
    owedChanged_.wait_until(hold, bound, [&] { return owed_.empty(); });
    owed = owedSeconds();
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
  if (owed > 0) {
    Log(OSLog::general(), OSLogType::info, "stop()", "⏹", owed,
        "seconds are still on their way to the file (it fell behind); the recorder's writer "
        "goes on with them");
  }
}

void NodeRecorder::reset() {
  if (isRecording_.load()) stop();
  auto old = internalAudioFile();
  {
    // The file goes, and what was owed to it with it; the writer leaves after
    // the piece in its hands, which is not waited for.
    std::lock_guard hold(mutex_);
    dropOwed();
  }
  owedChanged_.notify_all();
  if (!old) return;
  const auto settings = old->fileFormat()->settings();
  const std::string url = old->url();
  old.reset();
  auto& files = FileManager::defaultManager();
  if (files.fileExistsAtPath(url)) {
    if (auto failure = files.removeItemAtPath(url)) {
      Log(OSLog::general(), OSLogType::info, "reset()",
          "Error: Can't delete" + lastPathComponent(url) + *failure);
    }
  }
  try {
    auto fresh = AVAudioFile::forWriting(url, settings);
    {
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
