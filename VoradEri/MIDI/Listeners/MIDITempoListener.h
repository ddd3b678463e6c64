#pragma once
// Derives the tempo of an external MIDI clock. Register it with the MIDI
// object; from the time stamps of consecutive clocks (F8) it computes beats per
// minute, steadies them with BPM statistics and averaging, keeps the result as
// a number (`tempo`) and as "%3.2f" text (`tempoString`) and tells its tempo
// observers whenever the text changes. It notices an incoming clock starting
// and, after 1.6 s without one, stopping. It owns a MIDISystemRealTimeListener,
// to which it hands every system message, and a MIDIClockListener, which it
// feeds every clock, so that registering it alone gives transport state, beat
// counting and tempo together:
//
//   auto tempo = VoradEri::MIDITempoListener::make(0.5, 8);
//   tempo->addObserver(display);      // a std::shared_ptr<MIDITempoObserver>
//   midi->addListener(tempo);
//
// Threads: system messages, the tempo computation, `incomingClockStarted` and
// `tempoChanged` run on the MIDI thread. The clock's time-out is armed,
// cancelled and fired on the main run loop (the main thread must run it), and
// `incomingClockTimedOut` with its `midiClockLeaderEnabled` calls runs there.
// Every field may be read and written from any thread: they are guarded by a
// mutex, the activity flag is atomic, and observers are called with no lock
// held.
//
// Ownership: it holds its real-time listener, its clock listener and its
// time-out; the clock listener and the time-out's handler refer back to it
// without owning it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VoradEri/MIDI/Listeners/BPMHistoryAveraging.h"
#include "VoradEri/MIDI/Listeners/BPMHistoryStatistics.h"
#include "VoradEri/MIDI/Listeners/MIDIClockListener.h"
#include "VoradEri/MIDI/Listeners/MIDISystemRealTimeListener.h"
#include "VoradEri/MIDI/Listeners/MIDITempoObserver.h"
#include "VoradEri/MIDI/Listeners/ObserverList.h"
#include "VoradEri/MIDI/Listeners/ValueSmoothing.h"
#include "VoradEri/MIDI/MIDIListener.h"
#include "VoradEri/MIDI/MIDITimeout.h"
#include "platform/audio/format/HostTime.h"

namespace VoradEri {

class MIDITempoListener : public MIDIListener,
                          public std::enable_shared_from_this<MIDITempoListener> {
 public:
  using TimebaseInfo = platform::audio::mach_timebase_info_data_t;

  static constexpr int clockEventLimit = 2;  // stamps per computation, and the most kept
  static constexpr int BEAT_TICKS = 24;      // clocks per quarter note
  static constexpr uint64_t oneThousand = 1000;
  static constexpr double clockTimeoutInterval = 1.6;  // seconds without a clock

  // Makes a real-time listener, both smoothings (factor `smoothingFactor`,
  // prior weight 1 - factor), the averaging over `historyLimit` + 1 values, a
  // clock listener at 24 clocks per quarter note, reads the host-clock time
  // base and makes the 1.6 s clock time-out; then calls
  // `midiClockLeaderEnabled` on every tempo observer (the clock listener) on
  // the calling thread.
  static std::shared_ptr<MIDITempoListener> make(double smoothingFactor, int historyLimit);
  // Releases the time-out first, then the clock listener.
  ~MIDITempoListener() override;
  MIDITempoListener(const MIDITempoListener&) = delete;
  MIDITempoListener& operator=(const MIDITempoListener&) = delete;

  virtual std::shared_ptr<MIDIClockListener> clockListener() const;
  virtual void setClockListener(std::shared_ptr<MIDIClockListener> listener);
  // Where system messages go after this listener; none drops them there.
  virtual std::shared_ptr<MIDISystemRealTimeListener> srtListener() const;
  virtual void setSrtListener(std::shared_ptr<MIDISystemRealTimeListener> listener);
  virtual std::vector<std::shared_ptr<MIDITempoObserver>> tempoObservers() const;
  virtual void setTempoObservers(std::vector<std::shared_ptr<MIDITempoObserver>> observers);
  virtual std::string tempoString() const;
  virtual void setTempoString(std::string text);
  virtual double tempo() const;
  virtual void setTempo(double bpm);
  // Host-clock stamps of the latest clocks, oldest first.
  virtual std::vector<uint64_t> clockEvents() const;
  virtual void setClockEvents(std::vector<uint64_t> stamps);
  virtual BPMHistoryStatistics bpmStats() const;
  virtual void setBpmStats(BPMHistoryStatistics stats);
  virtual BPMHistoryAveraging bpmAveraging() const;
  virtual void setBpmAveraging(BPMHistoryAveraging averaging);
  // Nanoseconds per host-clock tick = numer / denom; read from the platform
  // whenever denom is 0.
  virtual TimebaseInfo timebaseInfo() const;
  virtual void setTimebaseInfo(TimebaseInfo info);
  // Kept for the user; the tempo computation reads neither.
  virtual ValueSmoothing tickSmoothing() const;
  virtual void setTickSmoothing(ValueSmoothing smoothing);
  virtual ValueSmoothing bpmSmoothing() const;
  virtual void setBpmSmoothing(ValueSmoothing smoothing);
  // Without one, clocks are not processed at all.
  virtual std::shared_ptr<MIDITimeout> clockTimeout() const;
  virtual void setClockTimeout(std::shared_ptr<MIDITimeout> timeout);
  // True from the first clock until the time-out fires.
  virtual bool isIncomingClockActive() const;
  virtual void setIsIncomingClockActive(bool active);

  void addObserver(std::shared_ptr<MIDITempoObserver> observer);
  // Removes every entry that is this very observer.
  void removeObserver(const MIDITempoObserver& observer);
  void clearObservers();

  // Stop (FC) forgets the stored stamps when there are two or more; a clock
  // (F8) reports success to the time-out, re-arms it and runs clockTick; Start
  // (FA) keeps only the newest stamp. Then every message goes on to the
  // real-time listener. An empty message is ignored. MIDI thread.
  void receivedMIDISystemCommand(const MIDIBytes& data, std::optional<MIDIUniqueID> portID,
                                 std::optional<MIDITimeStamp> timeStamp) override;

  // One clock at host time `timeStamp` (0: none): tells of a starting clock,
  // stores the stamp, updates the tempo and feeds the clock listener.
  virtual void clockTick(uint64_t timeStamp);
  // Computes a tempo from the newest two stamps, if they give one (a zero
  // stamp, stamps that do not increase, or a gap too wide for the arithmetic
  // give none), leaving only the newest stamp.
  virtual void updateTempo();
  // The clock has been silent for the time-out: tells the tempo observers
  // once (`midiClockLeaderEnabled`) and marks the clock inactive. Main thread.
  virtual void incomingClockTimedOut();

  void keepNewestClockEvent();
  void keepNewerHalfOfClockEvents();
  void clearClockEvents();

 protected:
  MIDITempoListener(double smoothingFactor, int historyLimit);

 private:
  friend class MIDIClockListener;  // joins `tempoObservers` without being owned

  template <typename Field>
  Field read(const Field& field) const;
  template <typename Field>
  void write(Field& field, Field value);

  mutable std::mutex mutex_;
  std::shared_ptr<MIDIClockListener> clockListener_;
  std::shared_ptr<MIDISystemRealTimeListener> srtListener_;
  ObserverList<MIDITempoObserver> tempoObservers_;
  std::string tempoString_;
  double tempo_ = 0;
  std::vector<uint64_t> clockEvents_;
  BPMHistoryStatistics bpmStats_;
  BPMHistoryAveraging bpmAveraging_;
  TimebaseInfo timebaseInfo_;
  ValueSmoothing tickSmoothing_;
  ValueSmoothing bpmSmoothing_;
  std::shared_ptr<MIDITimeout> clockTimeout_;
  std::atomic<bool> isIncomingClockActive_{false};
};

}  // namespace VoradEri
