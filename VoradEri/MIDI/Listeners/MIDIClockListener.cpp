/*
 * Turns a stream of MIDI clocks into beats, sixteenths and running counts, and tells them to a
 * list of observers. The counting is done in midiClockBeat; Start resets the position and leaves a
 * flag, Continue leaves only a flag, and the next quarter-note beat uses the flags up. The
 * counters share one mutex, and observers are told after it is released. Objects are built through
 * make, which also joins them to the listeners that feed them.
 */
#include "VoradEri/MIDI/Listeners/MIDIClockListener.h"

#include <algorithm>
#include <optional>
#include <string>

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/MIDI/Listeners/MIDITempoListener.h"

namespace VoradEri {

std::shared_ptr<MIDIClockListener> MIDIClockListener::make(
    std::shared_ptr<MIDISystemRealTimeListener> srtListener, uint8_t quantumsPerQuarterNote,
    const std::shared_ptr<MIDITempoListener>& tempoListener) {
  std::shared_ptr<MIDIClockListener> listener(
      new MIDIClockListener(std::move(srtListener), quantumsPerQuarterNote, tempoListener));
  // Joining needs the finished object: the lists hold it without owning it.
  if (listener->srtListener_) listener->srtListener_->observers_.addUnowned(listener);
  if (tempoListener) tempoListener->tempoObservers_.addUnowned(listener);
  return listener;
}

// Shares ownership of the real-time listener, which therefore lives at least as long as this
// object, but only watches the tempo listener, which may go first.
MIDIClockListener::MIDIClockListener(std::shared_ptr<MIDISystemRealTimeListener> srtListener,
                                     uint8_t quantumsPerQuarterNote,
                                     const std::shared_ptr<MIDITempoListener>& tempoListener)
    : quantumsPerQuarterNote_(quantumsPerQuarterNote),
      srtListener_(std::move(srtListener)),
      tempoListener_(tempoListener) {}

// Neither list owns this object, so it takes itself out of both before its members are destroyed.
// If the tempo listener has already gone, there is no list left to leave.
MIDIClockListener::~MIDIClockListener() {
  if (srtListener_) srtListener_->removeObserver(*this);
  if (auto tempoListener = tempoListener_.lock()) tempoListener->removeObserver(*this);
  observers_.clear();
}

// The lock covers a single read or write. A getter followed by a setter is therefore two separate
// steps, between which a clock may arrive; code that changes several counters together has to hold
// the mutex itself, as midiClockBeat and startSRT do.
template <typename Field>
Field MIDIClockListener::read(Field Counters::*field) const {
  std::lock_guard lock(mutex_);
  return counters_.*field;
}

template <typename Field>
void MIDIClockListener::write(Field Counters::*field, Field value) {
  std::lock_guard lock(mutex_);
  counters_.*field = value;
}

uint8_t MIDIClockListener::quarterNoteQuantumCounter() const {
  return read(&Counters::quarterNoteQuantumCounter);
}
void MIDIClockListener::setQuarterNoteQuantumCounter(uint8_t value) {
  write(&Counters::quarterNoteQuantumCounter, value);
}
uint64_t MIDIClockListener::quantumCounter() const {
  return read(&Counters::quantumCounter);
}
void MIDIClockListener::setQuantumCounter(uint64_t value) {
  write(&Counters::quantumCounter, value);
}
uint64_t MIDIClockListener::sppMIDIBeatCounter() const {
  return read(&Counters::sppMIDIBeatCounter);
}
void MIDIClockListener::setSppMIDIBeatCounter(uint64_t value) {
  write(&Counters::sppMIDIBeatCounter, value);
}
uint8_t MIDIClockListener::sppMIDIBeatQuantumCounter() const {
  return read(&Counters::sppMIDIBeatQuantumCounter);
}
void MIDIClockListener::setSppMIDIBeatQuantumCounter(uint8_t value) {
  write(&Counters::sppMIDIBeatQuantumCounter, value);
}
uint8_t MIDIClockListener::fourCount() const {
  return read(&Counters::fourCount);
}
void MIDIClockListener::setFourCount(uint8_t value) {
  write(&Counters::fourCount, value);
}
bool MIDIClockListener::sendStart() const {
  return read(&Counters::sendStart);
}
void MIDIClockListener::setSendStart(bool value) {
  write(&Counters::sendStart, value);
}
bool MIDIClockListener::sendContinue() const {
  return read(&Counters::sendContinue);
}
void MIDIClockListener::setSendContinue(bool value) {
  write(&Counters::sendContinue, value);
}

std::vector<std::shared_ptr<MIDIBeatObserver>> MIDIClockListener::observers() const {
  return observers_.entries();
}

void MIDIClockListener::setObservers(std::vector<std::shared_ptr<MIDIBeatObserver>> observers) {
  observers_.set(std::move(observers));
}

// With 24 clocks per quarter note and all counters at 0, clock 1 gives beat 1 and sixteenth 0,
// clock 7 gives sixteenth 1, and clock 25 gives beat 2 and sixteenth 4. When not playing, only
// quantumCounter moves and only clockQuantumReceived is called.
void MIDIClockListener::midiClockBeat(uint64_t timeStamp) {
  // Asked before mutex_ is taken, so the other listener is not called with it held. Without a
  // real-time listener the clock counts as not playing.
  const bool playing =
      srtListener_ && srtListener_->state() == MIDISystemRealTimeListener::SRTState::playing;
  // What this clock tells, worked out under the lock and told after it.
  std::optional<uint8_t> beat;
  std::optional<bool> firstBeatIsContinue;
  std::optional<uint64_t> sppBeat;
  uint8_t fourCount = 0;
  uint64_t sppMIDIBeatCounter = 0;
  uint64_t quantumCounter = 0;
  {
    std::lock_guard lock(mutex_);
    auto& c = counters_;
    ++c.quantumCounter;
    if (playing) {
      ++c.quarterNoteQuantumCounter;
      if (c.quarterNoteQuantumCounter == 1) {
        // Runs 1, 2, 3, 4, 1. The reset to 0 on Start makes the first beat 1, and a value of 4 or
        // more written from outside also goes to 1.
        c.fourCount = c.fourCount < 4 ? c.fourCount + 1 : 1;
        beat = c.fourCount;
        if (c.sendStart || c.sendContinue) {
          // If both flags are set, the beat is told as a Continue. Clearing both here makes the
          // announcement happen once.
          firstBeatIsContinue = c.sendContinue;
          c.sendStart = false;
          c.sendContinue = false;
        }
      }
      // Wraps at the quarter note's last clock. Checked after a beat too, and
      // with >=, so that a counter written out of range, or fewer than two
      // clocks per quarter note, cannot run past the beat for 256 clocks.
      if (c.quarterNoteQuantumCounter >= quantumsPerQuarterNote_) c.quarterNoteQuantumCounter = 0;
    }
    // Copied after the quarter-note step but before the sixteenth step. On clock 7 from zero,
    // clockQuantumReceived therefore still gets sixteenth 0, while sppBeatCounted, called after
    // it, gets 1.
    fourCount = c.fourCount;
    sppMIDIBeatCounter = c.sppMIDIBeatCounter;
    quantumCounter = c.quantumCounter;
    if (playing) {
      // Six clocks make a sixteenth. The wrap is done at the start of the next clock, not at the
      // end of the sixth, so the counter runs from 1 to 6 and the new sixteenth begins when it is
      // back at 1.
      if (c.sppMIDIBeatQuantumCounter >= 6) {
        c.sppMIDIBeatQuantumCounter = 0;
        ++c.sppMIDIBeatCounter;
      }
      ++c.sppMIDIBeatQuantumCounter;
      if (c.sppMIDIBeatQuantumCounter == 1) sppBeat = c.sppMIDIBeatCounter;
    }
  }

  // Observers may call the counter accessors, which lock mutex_ themselves, so everything from
  // here on uses the local copies. The order is fixed: first beat after a start, beat, clock,
  // sixteenth.
  if (beat) {
    Log(OSLog::midi(), OSLogType::info, "midiClockBeat(timeStamp:)",
        std::string(std::min<size_t>(*beat, 4), ' ') + " " + std::to_string(*beat));
    if (firstBeatIsContinue) {
      observers_.notify([&](auto& o) { o.firstBeatAfterStart(*firstBeatIsContinue); });
    }
    observers_.notify([&](auto& o) { o.quarterNoteBeatCounted(*beat); });
  }
  observers_.notify([&](auto& o) {
    o.clockQuantumReceived(timeStamp, fourCount, sppMIDIBeatCounter, quantumCounter);
  });
  if (sppBeat) {
    observers_.notify([&](auto& o) { o.sppBeatCounted(*sppBeat); });
    // Shows the place within a group of sixteen, counted from 1: sixteenth 17 is logged as 2.
    Log(OSLog::midi(), OSLogType::info, "midiClockBeat(timeStamp:)",
        "       " + std::to_string(*sppBeat % 16 + 1));
  }
}

void MIDIClockListener::addObserver(std::shared_ptr<MIDIBeatObserver> observer) {
  const size_t count = observers_.add(std::move(observer));
  Log(OSLog::midi(), OSLogType::info, "addObserver(_:)",
      "[MIDIClockListener:addObserver] (" + std::to_string(count) + " observers)");
}

// Finds the observer by its address, so the object itself is needed and not an equal copy.
void MIDIClockListener::removeObserver(const MIDIBeatObserver& observer) {
  const size_t count = observers_.remove(&observer);
  Log(OSLog::midi(), OSLogType::info, "removeObserver(_:)",
      "[MIDIClockListener:removeObserver] (" + std::to_string(count) + " observers)");
}

void MIDIClockListener::clearObservers() {
  observers_.clear();
}

void MIDIClockListener::startSRT(MIDISystemRealTimeListener&) {
  Log(OSLog::midi(), OSLogType::info, "startSRT(listener:)", "Beat: [Start]");
  {
    // The resets and the flag are made under one lock, so a clock on another thread sees all of
    // them or none. With both quarter-note counters at 0, the next clock while playing is beat 1.
    // quantumCounter is not reset and counts on across starts.
    std::lock_guard lock(mutex_);
    counters_.sppMIDIBeatCounter = 0;
    counters_.quarterNoteQuantumCounter = 0;
    counters_.fourCount = 0;
    counters_.sendStart = true;
  }
  observers_.notify([](auto& o) { o.clockStartReceived(false); });
}

// Leaves the counters alone, so counting resumes where it stood. The first beat is announced at
// the next quarter-note boundary, which can be several clocks away if playing stopped in the
// middle of a beat.
void MIDIClockListener::continueSRT(MIDISystemRealTimeListener&) {
  Log(OSLog::midi(), OSLogType::info, "continueSRT(listener:)", "Beat: [Continue]");
  setSendContinue(true);
  observers_.notify([](auto& o) { o.clockStartReceived(true); });
}

// Changes no counter, which is what lets a later Continue pick up the position.
void MIDIClockListener::stopSRT(MIDISystemRealTimeListener&) {
  Log(OSLog::midi(), OSLogType::info, "stopSRT(listener:)", "Beat: [Stop]");
  observers_.notify([](auto& o) { o.clockStopReceived(); });
}

// The next clock while playing opens a new quarter note. fourCount is kept, so after beat 2 that
// clock is told as beat 3, not as beat 1.
void MIDIClockListener::midiClockFollowerMode() {
  Log(OSLog::midi(), OSLogType::info, "midiClockFollowerMode()", "MIDI Clock Follower");
  setQuarterNoteQuantumCounter(0);
}

void MIDIClockListener::midiClockLeaderEnabled() {
  Log(OSLog::midi(), OSLogType::info, "midiClockLeaderEnabled()", "MIDI Clock Leader Enabled");
  setQuarterNoteQuantumCounter(0);
}

}  // namespace VoradEri
