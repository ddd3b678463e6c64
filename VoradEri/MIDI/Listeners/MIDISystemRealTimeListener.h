#pragma once
// Follows an external device's transport from the system real-time messages
// Start (FA), Continue (FB) and Stop (FC): stopped, playing or paused, and
// tells its observers of each of the three messages after taking the new
// state. Register it with the MIDI object, or let a MIDITempoListener hand it
// every system message.
//
// Messages arrive on the MIDI thread. The state and the observer list are
// guarded, so they may also be read and written from any other thread; the
// observers are called without a lock held.

#include <memory>
#include <vector>

#include "VoradEri/MIDI/Listeners/MIDISystemRealTimeObserver.h"
#include "VoradEri/MIDI/Listeners/ObserverList.h"
#include "VoradEri/MIDI/MIDIListener.h"

namespace VoradEri {

class MIDISystemRealTimeListener : public MIDIListener {
 public:
  enum class SRTState { stopped, playing, paused };

  MIDISystemRealTimeListener() = default;

  virtual SRTState state() const;
  virtual void setState(SRTState state);
  virtual std::vector<std::shared_ptr<MIDISystemRealTimeObserver>> observers() const;
  virtual void setObservers(std::vector<std::shared_ptr<MIDISystemRealTimeObserver>> observers);

  void addObserver(std::shared_ptr<MIDISystemRealTimeObserver> observer);
  // Removes every entry that is this very observer.
  void removeObserver(const MIDISystemRealTimeObserver& observer);
  void clearObservers();

  // FA, FB and FC change the state and notify; every other message, and an
  // empty one, is ignored.
  void receivedMIDISystemCommand(const MIDIBytes& data, std::optional<MIDIUniqueID> portID,
                                 std::optional<MIDITimeStamp> timeStamp) override;

 private:
  // A clock listener observes the real-time listener it holds: it joins
  // without being kept alive by it.
  friend class MIDIClockListener;

  mutable std::mutex mutex_;
  SRTState state_ = SRTState::stopped;
  ObserverList<MIDISystemRealTimeObserver> observers_;
};

}  // namespace VoradEri
