#pragma once
// Records what a node produces on one output bus into an audio file: a
// platform tap on the node's platform node hands every buffer, on the tap
// thread, straight to the file. Without a file of the caller's, the
// recorder writes a temporary Core Audio Format file named after the
// current date and time; every temporary file made is remembered so that
// `removeTempFiles` can delete them all.
//
// Recording can stop by itself after `durationToRecord` seconds, wait for the
// last buffer in flight when stopped (Settings::waitForLastRecordingBuffer)
// and start its file over (`reset`). The file stays open between recordings:
// a later `record` appends.
//
// A real-time engine hands the tap its slices through a queue seconds deep
// (`recordingBacklogSeconds`), so a stalled disk does not splice the take.
// Slices lost all the same (a longer stall) are counted by the platform tap
// and logged; the take keeps its timeline: silence of exactly the length
// lost goes where they were (at the end of the take when no slice came
// after them), `recordedDuration` counts it, and `stop` logs how much of
// the take is such a gap.
//
// A recorder stopped while the file lags keeps what the tap still holds: the
// tap's block, from the stop on, hands each slice (a copy, at most
// `recordingBacklogSeconds` of them waiting; silence beyond) to a writer of
// the recorder's own instead of waiting for the disk, and that writer, which
// keeps the recorder (and its file) until done, writes them after what it
// already owes. `stop` waits for it as far as its bound and logs how much is
// still on its way. What is lost is only what the tap could not hand over
// within the bound (a write in flight that long): silence at the end of the
// take, said in the log. `audioFile` waits for the writer: the take stays
// whole. Nothing else does: `recordedDuration` counts what is on its way at
// once, the counts never wait for a write, and a `record` or `reset` right
// after returns at once; a new take's buffers wait in the tap's queue for
// the writer to finish the last take (and go to it when the new take is
// stopped first). A program that ends (returns from `main` or calls `exit`)
// while a writer still writes waits for it at exit, `exitWaitSeconds` at
// most; what did not reach the file by then is said lost in the log.
//
// A take with a duration holds that much of the stream and no more (but the
// rest of the slice that reached it): what the tap lost after the take's end
// is not silence in it. An engine that stops because its device failed ends
// the take: the recorder takes what was rendered before the loss (two
// seconds' wait at most), stops, and the log says why. So does a write the
// file refuses (a full disk): the take ends with the frames on disk, said
// once.
//
// Recorders live in `std::shared_ptr`s (made by `make`); the installed
// platform tap holds its recorder. `record`, `stop` and `reset` run on the
// caller's thread; the writes on the tap thread (and `stop`, when the
// duration is reached) and on the recorder's writer. A buffer is written to
// the file of its take only (one that replaced a file gets nothing owed to
// the old one), in order, and never after `stop` has removed the tap.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "VoradEri/Nodes/Node.h"
#include "platform/audio/files/AVAudioFile.h"
#include "platform/audio/format/AVAudioFormat.h"
#include "platform/audio/format/AVAudioPCMBuffer.h"
#include "platform/audio/format/AVAudioTime.h"

namespace VoradEri {

class NodeRecorder : public std::enable_shared_from_this<NodeRecorder> {
 public:
  // How far the file may fall behind the engine before slices are lost.
  static constexpr double recordingBacklogSeconds = 4;
  // How long `stop` waits for the tap to hand over what it still holds, and
  // for the file to take it.
  static constexpr double stopCatchUpSeconds = 2;
  // How long a program's exit waits for the writers of stopped takes.
  static constexpr double exitWaitSeconds = 30;

  // A recorder of `node` into `file` on `bus`. Without a file it records
  // into a new temporary file on bus 0, whatever `bus` says; when even that
  // cannot be made, "Error, no file to write to" is logged and the recorder
  // records nothing.
  static std::shared_ptr<NodeRecorder> make(std::shared_ptr<Node> node,
                                            std::shared_ptr<platform::audio::AVAudioFile> file,
                                            int64_t bus = 0);
  static std::shared_ptr<NodeRecorder> make(std::shared_ptr<Node> node);
  virtual ~NodeRecorder();
  NodeRecorder(const NodeRecorder&) = delete;
  NodeRecorder& operator=(const NodeRecorder&) = delete;

  virtual const std::shared_ptr<Node>& node() const { return node_; }
  // True from `record` until a `stop` is done: a stop the tap thread makes
  // (the duration reached, a refused write) answers false only once it is
  // through with the node and its engine, which a caller may then let go.
  virtual bool isRecording() const { return isRecording_.load() || stopsUnderway_.load() > 0; }
  // When not 0, recording stops once the file holds at least this many
  // seconds (less than a slice more), and the file takes nothing after.
  virtual double durationToRecord() const { return durationToRecord_.load(); }
  virtual void setDurationToRecord(double seconds) { durationToRecord_.store(seconds); }
  // Seconds in the file, what is still on its way to it included; 0
  // without one. Never waits for a write.
  virtual double recordedDuration() const;
  // Of those, the seconds of silence that stand for what this take lost
  // (slices the tap dropped, or could not hand over). Never waits for a
  // write.
  double recordedGapDuration() const;
  // The format asked of the tap; null: the bus's own.
  virtual std::shared_ptr<const platform::audio::AVAudioFormat> recordFormat() const;
  virtual void setRecordFormat(std::shared_ptr<const platform::audio::AVAudioFormat> format);
  // The recorded file opened anew for reading, once what the writer owes it
  // is written; null (logged when the opening failed) without a file.
  virtual std::shared_ptr<platform::audio::AVAudioFile> audioFile() const;
  int64_t bus() const { return bus_; }
  // Seconds of the last buffer written (16384 frames' worth at first).
  double recordBufferDuration() const { return recordBufferDuration_.load(); }
  std::shared_ptr<platform::audio::AVAudioFile> internalAudioFile() const;

  // Installs the tap and marks the recorder recording, without waiting for
  // what the writer still owes the file (the new take's buffers follow it).
  // A file removed from disk since is replaced by a new temporary file first
  // (what was owed to the old one is dropped); throws the platform's
  // AudioError when that cannot be opened.
  virtual void record();
  // Marks the recorder stopped, waits for the last buffer when asked to and
  // ends the tap: what it still holds goes to the recorder's writer (for
  // `stopCatchUpSeconds` at most, not when called from the tap thread; a
  // write in flight is waited for), and what it could not hand over is
  // silence, counted and logged. Waits for the writer until that bound, and
  // logs what is still on its way to the file then. Any thread, the tap
  // thread included; never while holding a lock the tap thread takes.
  virtual void stop();
  // Stops, deletes the file and opens it anew, empty, at the same place
  // (what the writer still owed the old one is dropped, without waiting for
  // the piece in its hands); throws the platform's AudioError when it cannot
  // be opened.
  virtual void reset();

  // The tap block's entry, on the tap thread.
  void process(const platform::audio::AVAudioPCMBuffer& buffer,
               const platform::audio::AVAudioTime& time);

  // A new temporary file ("yyyy-MM-dd HH-mm-ss.caf" in the temporary folder,
  // with " 2", " 3"... before the extension when that name is taken) in
  // Settings' audio format, its processing format interleaved 32-bit float,
  // or null. Any thread.
  static std::shared_ptr<platform::audio::AVAudioFile> createTempFile();
  // Deletes every temporary file made so far. Any thread.
  static void removeTempFiles();
  static std::vector<std::string> tempFiles();

 protected:
  NodeRecorder(std::shared_ptr<Node> node, std::shared_ptr<platform::audio::AVAudioFile> file,
               int64_t bus, bool fileGiven);
  // Where every buffer of the take goes, on the tap thread with the file
  // guarded (tests put a slow disk here).
  virtual std::optional<platform::audio::AudioError> writeToFile(
      platform::audio::AVAudioFile& file, const platform::audio::AVAudioPCMBuffer& buffer);

 private:
  // What the writer owes the file, in order: silence, or a buffer of a take
  // handed over once its stop began.
  struct Owed {
    std::shared_ptr<const platform::audio::AVAudioFormat> format;
    uint64_t silence = 0;  // frames, when not a buffer
    std::shared_ptr<const platform::audio::AVAudioPCMBuffer> frames;
    uint64_t take = 0;  // the take it belongs to
  };

  // Before a buffer at `time`: the frames of silence owed for what the tap
  // dropped since the last one, as far as its time says (under mutex_).
  uint64_t gapBefore(const platform::audio::AVAudioPCMBuffer& buffer,
                     const platform::audio::AVAudioTime& time);
  // On the tap thread, not holding a lock: returns once the writer owes the
  // file nothing more, or a stop has begun (the buffer then goes to it too).
  void waitBehindTheWriter();
  // Writes `buffer` (holding fileMutex_) and notes the file's new length,
  // and with it what `written` counts (under mutex_), or the failure: true
  // once written. Nothing after a failed write.
  bool writeFrames(platform::audio::AVAudioFile& file,
                   const platform::audio::AVAudioPCMBuffer& buffer,
                   const std::function<void()>& written = {});
  // Writes `frames` frames of silence in `format` a bounded piece at a time
  // until a stop begins (holding fileMutex_), each piece counted as a gap once
  // written: the frames left.
  uint64_t writeGapSilence(platform::audio::AVAudioFile& file,
                           const std::shared_ptr<const platform::audio::AVAudioFormat>& format,
                           uint64_t frames);
  // Owes the file this take's silence, or `buffer` (a copy; silence when the
  // buffers owed already hold a backlog's worth). Under mutex_.
  void oweSilence(const std::shared_ptr<const platform::audio::AVAudioFormat>& format,
                  uint64_t frames);
  void oweFrames(const platform::audio::AVAudioPCMBuffer& buffer);
  // Forgets what was owed (the file went, or refused a write). Under mutex_.
  void dropOwed();
  // The writer: started (not holding mutex_) when a stop leaves something
  // owed, it writes until nothing is, noting in `left` what it still owes.
  void startWriter();
  void writeOwed(std::atomic<double>& left);
  // Seconds owed, silence and buffers (under mutex_).
  double owedSeconds() const;
  // What recordedDuration and recordedGapDuration answer (under mutex_).
  double takeDuration() const;
  double takeGapDuration() const;
  // Frames at `rate` the file may still take before the duration to record
  // (under mutex_); without one, no limit.
  uint64_t framesLeftToRecord(double rate) const;

  const std::shared_ptr<Node> node_;
  std::atomic<bool> isRecording_{false};
  // Stops that have begun and not returned.
  std::atomic<int> stopsUnderway_{0};
  std::atomic<double> durationToRecord_{0};
  std::atomic<double> recordBufferDuration_;
  const int64_t bus_;
  // Buffers reach the file only between the tap's installation and removal.
  std::atomic<bool> accepting_{false};
  // A stop has begun: the tap's block hands every buffer to the writer (set
  // under mutex_, so that a block waiting behind the writer hears it).
  std::atomic<bool> handingOver_{false};

  // Watches the engine for a lost device while recording (0: not watching).
  std::atomic<uint64_t> engineObserver_{0};

  // Held over each write to the file: the writes of the tap thread and of
  // the writer, in order. Taken before mutex_, never after it; no call of a
  // caller's takes it.
  std::mutex fileMutex_;
  // Over the state below; held briefly and never over a write, so that the
  // counts and the next take never wait for the disk.
  mutable std::mutex mutex_;
  // Signalled as what is owed changes, and as a stop begins.
  mutable std::condition_variable owedChanged_;
  std::shared_ptr<const platform::audio::AVAudioFormat> recordFormat_;
  std::shared_ptr<platform::audio::AVAudioFile> internalAudioFile_;
  // The file's length after its last write, and its rate.
  int64_t fileFrames_ = 0;
  double fileRate_ = 0;
  // This take's timeline: where the next buffer should start, and the
  // silence decided for dropped slices (frames at the buffers' rate).
  std::optional<int64_t> nextSampleTime_;
  std::shared_ptr<const platform::audio::AVAudioFormat> lastFormat_;
  uint64_t gapFrames_ = 0;
  // Seconds of this take's silence written.
  double gapSeconds_ = 0;
  // Frames of this take's buffers owed as silence: the writer held a
  // backlog's worth already.
  uint64_t givenUpFrames_ = 0;
  // A write of this take failed: it was logged, and nothing more is written.
  bool writeFailed_ = false;
  // The takes so far; what is owed says whose it is.
  uint64_t take_ = 0;
  std::deque<Owed> owed_;
  // Frames owed (at the file's rate), of them this take's silence, and the
  // frames of the buffers held; dropOwed counts its calls, so that a write
  // of what was dropped meanwhile is not counted.
  uint64_t owedFrames_ = 0;
  uint64_t owedGap_ = 0;
  uint64_t heldFrames_ = 0;
  uint64_t drops_ = 0;
  bool writerRunning_ = false;
  mutable std::mutex writerMutex_;  // over writer_ itself; never held with mutex_
  mutable std::thread writer_;
};

}  // namespace VoradEri
