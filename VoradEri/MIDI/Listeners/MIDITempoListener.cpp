/*
 * Carries each clock through a chain: receivedMIDISystemCommand re-arms the time-out and runs
 * clockTick, which stores the stamp, has updateTempo turn the newest pair into a tempo, and then
 * feeds the clock listener. One non-recursive mutex guards the plain fields, so methods lock in
 * short blocks and call the accessors and observers after the lock has gone. The clock listener
 * and time-out are put in place by make, because both need a reference to a listener already owned
 * by a shared_ptr.
 */
#include "VoradEri/MIDI/Listeners/MIDITempoListener.h"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace VoradEri {

namespace {

// Leaves an empty vector or a single stamp alone, so end() - 1 is formed only when there is an
// element before it. The caller holds the mutex.
void keepNewest(std::vector<uint64_t>& stamps) {
  if (stamps.size() > 1) stamps.erase(stamps.begin(), stamps.end() - 1);
}

}  // namespace

std::shared_ptr<MIDITempoListener> MIDITempoListener::make(double smoothingFactor,
                                                           int historyLimit) {
  std::shared_ptr<MIDITempoListener> listener(new MIDITempoListener(smoothingFactor, historyLimit));
  auto clock = MIDIClockListener::make(listener->srtListener(), BEAT_TICKS, listener);
  auto timeout = MIDITimeout::create(
      clockTimeoutInterval, true, [] {},
      [weak = std::weak_ptr<MIDITempoListener>(listener)] {
        if (auto self = weak.lock()) self->incomingClockTimedOut();
      });
  {
    std::lock_guard lock(listener->mutex_);
    listener->clockListener_ = std::move(clock);
    listener->clockTimeout_ = std::move(timeout);
  }
  listener->tempoObservers_.notify([](auto& o) { o.midiClockLeaderEnabled(); });
  return listener;
}

MIDITempoListener::MIDITempoListener(double smoothingFactor, int historyLimit)
    : srtListener_(std::make_shared<MIDISystemRealTimeListener>()),
      bpmAveraging_{{}, historyLimit, {0, 0}},
      timebaseInfo_{0, 0},
      tickSmoothing_{0, smoothingFactor, 1 - smoothingFactor},
      bpmSmoothing_{0, smoothingFactor, 1 - smoothingFactor} {
  if (timebaseInfo_.denom == 0) timebaseInfo_ = platform::audio::machTimebaseInfo();
}

// Both members move into locals so that they are released after the unlock. A handler that fires
// meanwhile finds its weak reference expired and does nothing.
MIDITempoListener::~MIDITempoListener() {
  std::shared_ptr<MIDITimeout> timeout;
  std::shared_ptr<MIDIClockListener> clock;
  {
    std::lock_guard lock(mutex_);
    timeout = std::move(clockTimeout_);
    clock = std::move(clockListener_);
  }
  timeout.reset();
  clock.reset();
}

// The returned copy is made before the lock goes, so a caller gets a whole value even while the
// MIDI thread writes. Calling this with the mutex held would deadlock.
template <typename Field>
Field MIDITempoListener::read(const Field& field) const {
  std::lock_guard lock(mutex_);
  return field;
}

template <typename Field>
void MIDITempoListener::write(Field& field, Field value) {
  {
    std::lock_guard lock(mutex_);
    std::swap(field, value);
  }
  // The old value goes with no lock held: a clock listener that goes leaves
  // the lists it joined.
}

std::shared_ptr<MIDIClockListener> MIDITempoListener::clockListener() const {
  return read(clockListener_);
}
void MIDITempoListener::setClockListener(std::shared_ptr<MIDIClockListener> value) {
  write(clockListener_, std::move(value));
}
std::shared_ptr<MIDISystemRealTimeListener> MIDITempoListener::srtListener() const {
  return read(srtListener_);
}
// The present clock listener keeps the real-time listener it was made with, so a replacement set
// here does not change whose state decides its counting.
void MIDITempoListener::setSrtListener(std::shared_ptr<MIDISystemRealTimeListener> value) {
  write(srtListener_, std::move(value));
}
std::vector<std::shared_ptr<MIDITempoObserver>> MIDITempoListener::tempoObservers() const {
  return tempoObservers_.entries();
}
void MIDITempoListener::setTempoObservers(
    std::vector<std::shared_ptr<MIDITempoObserver>> observers) {
  tempoObservers_.set(std::move(observers));
}
std::string MIDITempoListener::tempoString() const {
  return read(tempoString_);
}
void MIDITempoListener::setTempoString(std::string value) {
  write(tempoString_, std::move(value));
}
double MIDITempoListener::tempo() const {
  return read(tempo_);
}
void MIDITempoListener::setTempo(double value) {
  write(tempo_, std::move(value));
}
std::vector<uint64_t> MIDITempoListener::clockEvents() const {
  return read(clockEvents_);
}
void MIDITempoListener::setClockEvents(std::vector<uint64_t> value) {
  write(clockEvents_, std::move(value));
}
BPMHistoryStatistics MIDITempoListener::bpmStats() const {
  return read(bpmStats_);
}
void MIDITempoListener::setBpmStats(BPMHistoryStatistics value) {
  write(bpmStats_, std::move(value));
}
// Returns a copy: reading it, changing it and setting it back are separate steps, and a tempo
// recorded in between is overwritten.
BPMHistoryAveraging MIDITempoListener::bpmAveraging() const {
  return read(bpmAveraging_);
}
void MIDITempoListener::setBpmAveraging(BPMHistoryAveraging value) {
  write(bpmAveraging_, std::move(value));
}
MIDITempoListener::TimebaseInfo MIDITempoListener::timebaseInfo() const {
  return read(timebaseInfo_);
}
void MIDITempoListener::setTimebaseInfo(TimebaseInfo value) {
  write(timebaseInfo_, std::move(value));
}
ValueSmoothing MIDITempoListener::tickSmoothing() const {
  return read(tickSmoothing_);
}
void MIDITempoListener::setTickSmoothing(ValueSmoothing value) {
  write(tickSmoothing_, std::move(value));
}
ValueSmoothing MIDITempoListener::bpmSmoothing() const {
  return read(bpmSmoothing_);
}
void MIDITempoListener::setBpmSmoothing(ValueSmoothing value) {
  write(bpmSmoothing_, std::move(value));
}
std::shared_ptr<MIDITimeout> MIDITempoListener::clockTimeout() const {
  return read(clockTimeout_);
}
void MIDITempoListener::setClockTimeout(std::shared_ptr<MIDITimeout> value) {
  write(clockTimeout_, std::move(value));
}

bool MIDITempoListener::isIncomingClockActive() const {
  return isIncomingClockActive_.load();
}

// Tells nobody. After false, a time-out passes silently and the next clock is announced as a
// starting one.
void MIDITempoListener::setIsIncomingClockActive(bool active) {
  isIncomingClockActive_.store(active);
}

void MIDITempoListener::addObserver(std::shared_ptr<MIDITempoObserver> observer) {
  tempoObservers_.add(std::move(observer));
}

void MIDITempoListener::removeObserver(const MIDITempoObserver& observer) {
  tempoObservers_.remove(&observer);
}

void MIDITempoListener::clearObservers() {
  tempoObservers_.clear();
}

void MIDITempoListener::receivedMIDISystemCommand(const MIDIBytes& data,
                                                  std::optional<MIDIUniqueID> portID,
                                                  std::optional<MIDITimeStamp> timeStamp) {
  if (data.empty()) return;
  switch (data[0]) {
    // The braces end the lock with this case; srtListener() below takes the same mutex.
    case 0xFC: {
      std::lock_guard lock(mutex_);
      if (clockEvents_.size() >= static_cast<size_t>(clockEventLimit)) clockEvents_.clear();
      break;
    }
    case 0xF8:
      if (auto timeout = clockTimeout()) {
        // The cancellation reaches the main queue before the new arming, so
        // one time-out at most is pending.
        timeout->mainthreadSuccessCall();
        // The block captures the time stamp by reference, so it must run before this method
        // returns.
        timeout->perform([&] { clockTick(timeStamp.value_or(0)); });
      }
      break;
    case 0xFA:
      keepNewestClockEvent();
      break;
    default:
      break;
  }
  if (auto srt = srtListener()) srt->receivedMIDISystemCommand(data, portID, timeStamp);
}

void MIDITempoListener::clockTick(uint64_t timeStamp) {
  // The exchange yields the old value, so of several clocks in a row just the one that flips the
  // flag announces a start, even if the time-out clears it on another thread.
  if (!isIncomingClockActive_.exchange(true)) {
    tempoObservers_.notify([](auto& o) { o.incomingClockStarted(); });
  }
  {
    std::lock_guard lock(mutex_);
    clockEvents_.push_back(timeStamp);
  }
  // The tempo comes first, so a beat observer that reads it sees this clock included.
  updateTempo();
  if (auto clock = clockListener()) clock->midiClockBeat(timeStamp);
}

void MIDITempoListener::updateTempo() {
  std::optional<std::pair<double, std::string>> changed;
  {
    std::lock_guard lock(mutex_);
    if (clockEvents_.size() < static_cast<size_t>(clockEventLimit)) return;
    const uint64_t previous = clockEvents_[clockEvents_.size() - 2];
    const uint64_t latest = clockEvents_.back();
    // Trimming precedes the early returns, so a rejected pair still leaves its newer stamp to
    // start the next. With stamps 100, 0, 300, 400 the first two pairs give no tempo and 300 to
    // 400 does.
    keepNewest(clockEvents_);
    // Requiring an increase also keeps the unsigned subtraction below from wrapping and the later
    // division from meeting zero.
    if (previous == 0 || latest <= previous) return;
    if (timebaseInfo_.denom == 0) timebaseInfo_ = platform::audio::machTimebaseInfo();
    const uint64_t numer = timebaseInfo_.numer;
    const uint64_t ticks = latest - previous;
    // Without a usable time base, or with a gap whose nanoseconds overflow,
    // the pair gives no tempo rather than an infinite or wrapped one.
    if (numer == 0 || timebaseInfo_.denom == 0 ||
        ticks > std::numeric_limits<uint64_t>::max() / numer) {
      return;
    }
    const uint64_t nanos = ticks * numer;
    const double micros =
        static_cast<double>(nanos) / static_cast<double>(timebaseInfo_.denom * oneThousand);
    // With numer and denom both 1, a gap of 20,000,000 ticks is 20,000 microseconds: 50 clocks a
    // second, 125 beats per minute, and 125.055 after the added constant.
    const double raw = ((1'000'000 / micros) / BEAT_TICKS) * 60 + 0.055;

    bpmStats_.record(raw, latest);
    const uint64_t recent = bpmStats_.timeAt(0.8f);
    double predicted = 0;
    if (const auto& line = bpmStats_.lineFn) {
      predicted = static_cast<double>(recent) * line->slope + line->ct;
    }
    // Without a line the prediction stays 0 and the raw tempo is used, as it is for a negative,
    // infinite or NaN prediction.
    const double value = predicted > 0 && std::isfinite(predicted) ? predicted : raw;
    bpmAveraging_.record(value);
    tempo_ = bpmAveraging_.results.avg;

    auto text = fmt::format("{:3.2f}", tempo_);
    // Averages of 120.001 and 120.004 both read "120.00", so the second updates the number but
    // tells nobody.
    if (text != tempoString_) {
      tempoString_ = text;
      changed.emplace(tempo_, std::move(text));
    }
  }
  // The copies in `changed` let the observers run after the unlock, free to call tempo() or
  // tempoString().
  if (changed) {
    tempoObservers_.notify([&](auto& o) { o.tempoChanged(changed->first, changed->second); });
  }
}

void MIDITempoListener::incomingClockTimedOut() {
  if (isIncomingClockActive_.exchange(false)) {
    tempoObservers_.notify([](auto& o) { o.midiClockLeaderEnabled(); });
  }
}

void MIDITempoListener::keepNewestClockEvent() {
  std::lock_guard lock(mutex_);
  keepNewest(clockEvents_);
}

// An odd count keeps the larger part: of five stamps the oldest two go and three stay. A single
// stamp stays.
void MIDITempoListener::keepNewerHalfOfClockEvents() {
  std::lock_guard lock(mutex_);
  if (clockEvents_.size() >= 2) {
    clockEvents_.erase(clockEvents_.begin(), clockEvents_.begin() + clockEvents_.size() / 2);
  }
}

// A single stamp survives, so the next clock can still form a pair with it.
void MIDITempoListener::clearClockEvents() {
  std::lock_guard lock(mutex_);
  if (clockEvents_.size() > 1) clockEvents_.clear();
}

}  // namespace VoradEri
