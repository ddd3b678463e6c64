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
// the take is such a gap. A recorder stopped while the file lags writes
// what the tap still holds before it ends (a bounded wait); what it could
// not is silence at the end of the take, and the log says how much. That
// silence is written before `stop` returns as far as its bound allows; a
// disk too slow for that gets the rest from a writer of the recorder's own,
// which keeps the recorder (and its file) until done. `audioFile` waits for
// it: the take stays whole. Nothing else does: `recordedDuration` counts
// the silence at once, and the counts never wait for a write; a `record`
// right after returns at once, its buffers written after the silence (they
// wait in the tap's queue meanwhile). A take with a duration holds that
// much of the stream and no more (but the rest of the slice that reached
// it): what the tap lost after the take's end is not silence in it. An
// engine that stops because its device failed ends the take: the recorder
// writes what was rendered before the loss (two seconds' wait at most),
// stops, and the log says why. So does a write the file refuses (a full
// disk): the take ends with the frames on disk, said once.
//
// Recorders live in `std::shared_ptr`s (made by `make`); the installed
// platform tap holds its recorder. `record`, `stop` and `reset` run on the
// caller's thread; the writes, and `stop` when the duration is reached, on
// the tap thread. The file is guarded, so a buffer is never written while
// the file is being replaced, nor after `stop` has removed the tap.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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
  // How long `stop` waits for the tap to hand over what it still holds.
  static constexpr double stopCatchUpSeconds = 2;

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
  // Seconds in the file, the silence still on its way included; 0 without
  // one. Never waits for a write.
  virtual double recordedDuration() const;
  // Of those, the seconds of silence that stand for slices the tap dropped
  // in this take. Never waits for a write.
  double recordedGapDuration() const;
  // The format asked of the tap; null: the bus's own.
  virtual std::shared_ptr<const platform::audio::AVAudioFormat> recordFormat() const;
  virtual void setRecordFormat(std::shared_ptr<const platform::audio::AVAudioFormat> format);
  // The recorded file opened anew for reading, once the silence ending the
  // last take is written; null (logged when the opening failed) without a
  // file.
  virtual std::shared_ptr<platform::audio::AVAudioFile> audioFile() const;
  int64_t bus() const { return bus_; }
  // Seconds of the last buffer written (16384 frames' worth at first).
  double recordBufferDuration() const { return recordBufferDuration_.load(); }
  std::shared_ptr<platform::audio::AVAudioFile> internalAudioFile() const;

  // Installs the tap and marks the recorder recording, without waiting for
  // the silence the last take's writer still owes the file (the new take's
  // buffers follow it). A file removed from disk since is replaced by a new
  // temporary file first; throws the platform's AudioError when that cannot
  // be opened.
  virtual void record();
  // Marks the recorder stopped, waits for the last buffer when asked to and
  // ends the tap: what it still holds is written first (for
  // `stopCatchUpSeconds` at most, not when called from the tap thread), and
  // what remains is silence, counted and logged: written within that bound,
  // or handed to the recorder's writer. A take that waited behind the last
  // one's silence all that while ends in silence too. Any thread, the tap
  // thread included; never while holding a lock the tap thread takes.
  virtual void stop();
  // Stops, deletes the file and opens it anew, empty, at the same place
  // (silence of the last take not yet written is not); throws the
  // platform's AudioError when it cannot be opened.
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
  // Before a buffer at `time`: the frames of silence owed for what the tap
  // dropped since the last one, as far as its time says (under mutex_).
  uint64_t gapBefore(const platform::audio::AVAudioPCMBuffer& buffer,
                     const platform::audio::AVAudioTime& time);
  // Whether a buffer may be written: false when the silence ending the last
  // take was still being written once `stop` gave up on the buffer (then
  // counted lost). Not holding a lock.
  bool waitForEarlierSilence(const platform::audio::AVAudioPCMBuffer& buffer);
  // Writes `buffer` (holding fileMutex_) and notes the file's new length, or
  // the failure: true once written.
  bool writeFrames(platform::audio::AVAudioFile& file,
                   const platform::audio::AVAudioPCMBuffer& buffer);
  // Writes `frames` frames of silence in `format` a bounded piece at a time
  // until `stop` gives up waiting (holding fileMutex_), each piece counted as
  // a gap once written: the frames left.
  uint64_t writeGapSilence(platform::audio::AVAudioFile& file,
                           const std::shared_ptr<const platform::audio::AVAudioFormat>& format,
                           uint64_t frames);
  std::chrono::steady_clock::time_point stopDeadline() const;
  // Adds silence to what the writer owes the file, in the pending format
  // (under mutex_).
  void addPendingSilence(const std::shared_ptr<const platform::audio::AVAudioFormat>& format,
                         uint64_t frames);
  // The writer of the silence `stop` hands over: its thread's body, and the
  // wait for its end (not holding mutex_).
  void writeHandedOverSilence();
  void joinSilenceWriter() const;
  // Seconds of silence handed over and not yet written (under mutex_).
  double pendingSilenceSeconds() const;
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
  // When `stop` stops waiting for the tap (steady clock ticks; the maximum
  // while recording): a buffer still waiting for the last take's silence
  // then is given up.
  std::atomic<std::chrono::steady_clock::rep> stopDeadline_{
      std::chrono::steady_clock::time_point::max().time_since_epoch().count()};

  // Watches the engine for a lost device while recording (0: not watching).
  std::atomic<uint64_t> engineObserver_{0};

  // Held over each write to the file, and over its replacement: the writes
  // of the tap thread and of the silence writer, in order. Taken before
  // mutex_, never after it.
  std::mutex fileMutex_;
  // Over the state below; held briefly and never over a write, so that the
  // counts and the next take never wait for the disk.
  mutable std::mutex mutex_;
  // Signalled as the handed-over silence reaches the file.
  mutable std::condition_variable silenceWritten_;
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
  // Seconds of this take's silence written (that of the last take written
  // since this one began included: see carriedSilence_).
  double gapSeconds_ = 0;
  // Frames of buffers given up once `stop` stopped waiting for them.
  uint64_t givenUpFrames_ = 0;
  // A write of this take failed: it was logged, and nothing more is written.
  bool writeFailed_ = false;
  // Silence that `stop` handed over to silenceWriter_, not yet written; the
  // first carriedSilence_ frames of it are the last take's.
  uint64_t pendingSilence_ = 0;
  uint64_t carriedSilence_ = 0;
  std::shared_ptr<const platform::audio::AVAudioFormat> pendingSilenceFormat_;
  bool writerRunning_ = false;
  mutable std::mutex writerMutex_;  // over silenceWriter_ itself; never held with mutex_
  mutable std::thread silenceWriter_;
};

}  // namespace VoradEri
