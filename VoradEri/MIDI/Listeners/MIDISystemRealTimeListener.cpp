/*
 * Turns the first byte of a system message into a transport state and an observer call. The byte
 * selects a log text and a member function, the state changes next, and the observers are told
 * last, so a callback that asks for the state gets the new one.
 */
#include "VoradEri/MIDI/Listeners/MIDISystemRealTimeListener.h"

#include "VoradEri/Internals/ErrorHandling/Log.h"

namespace VoradEri {

MIDISystemRealTimeListener::SRTState MIDISystemRealTimeListener::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void MIDISystemRealTimeListener::setState(SRTState state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}

std::vector<std::shared_ptr<MIDISystemRealTimeObserver>> MIDISystemRealTimeListener::observers()
    const {
  return observers_.entries();
}

void MIDISystemRealTimeListener::setObservers(
    std::vector<std::shared_ptr<MIDISystemRealTimeObserver>> observers) {
  observers_.set(std::move(observers));
}

void MIDISystemRealTimeListener::addObserver(std::shared_ptr<MIDISystemRealTimeObserver> observer) {
  observers_.add(std::move(observer));
}

void MIDISystemRealTimeListener::removeObserver(const MIDISystemRealTimeObserver& observer) {
  observers_.remove(&observer);
}

void MIDISystemRealTimeListener::clearObservers() {
  observers_.clear();
}

void MIDISystemRealTimeListener::receivedMIDISystemCommand(const MIDIBytes& data,
                                                           std::optional<MIDIUniqueID>,
                                                           std::optional<MIDITimeStamp>) {
  if (data.empty()) return;
  const char* text = nullptr;
  // Calling through this pointer still dispatches virtually, so the observer's own override runs.
  void (MIDISystemRealTimeObserver::*tell)(MIDISystemRealTimeListener&) = nullptr;
  switch (data[0]) {
    case 0xFC:
      text = "Incoming MMC [Stop]";
      tell = &MIDISystemRealTimeObserver::stopSRT;
      break;
    case 0xFA:
      text = "Incoming MMC [Start]";
      tell = &MIDISystemRealTimeObserver::startSRT;
      break;
    case 0xFB:
      text = "Incoming MMC [Continue]";
      tell = &MIDISystemRealTimeObserver::continueSRT;
      break;
    // Timing clocks (F8) leave here too, before the log line, so a running clock does not flood
    // it.
    default:
      return;
  }
  Log(OSLog::midi(), OSLogType::info, "receivedMIDISystemCommand(_:portID:timeStamp:)", text);
  {
    // The block releases the mutex before notify; it is not recursive, so an observer calling
    // state() would otherwise deadlock.
    std::lock_guard lock(mutex_);
    // A first Stop while playing pauses, a second one stops.
    if (data[0] != 0xFC) {
      state_ = SRTState::playing;
    } else {
      // From playing, a first FC gives paused and a second stopped; a third changes nothing, yet
      // the observers are told again.
      state_ = state_ == SRTState::playing ? SRTState::paused : SRTState::stopped;
    }
  }
  observers_.notify([&](auto& observer) { (observer.*tell)(*this); });
}

}  // namespace VoradEri
