#pragma once
// Observers that write down what the MIDI timing listeners tell them.

#include <mutex>
#include <string>
#include <vector>

#include "VoradEri/MIDI/Listeners/MIDIBeatObserver.h"
#include "VoradEri/MIDI/Listeners/MIDISystemRealTimeListener.h"
#include "VoradEri/MIDI/Listeners/MIDITempoObserver.h"

namespace listenertest {

using namespace VoradEri;

class CallLog {
 public:
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 protected:
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Notes each call with the state the listener has when it tells.
class RecordingSRTObserver : public MIDISystemRealTimeObserver, public CallLog {
 public:
  void startSRT(MIDISystemRealTimeListener& l) override { add("start " + state(l)); }
  void stopSRT(MIDISystemRealTimeListener& l) override { add("stop " + state(l)); }
  void continueSRT(MIDISystemRealTimeListener& l) override { add("continue " + state(l)); }

  static std::string state(const MIDISystemRealTimeListener& l) {
    switch (l.state()) {
      case MIDISystemRealTimeListener::SRTState::stopped:
        return "stopped";
      case MIDISystemRealTimeListener::SRTState::playing:
        return "playing";
      case MIDISystemRealTimeListener::SRTState::paused:
        return "paused";
    }
    return "?";
  }
};

class RecordingBeatObserver : public MIDIBeatObserver, public CallLog {
 public:
  void clockStartReceived(bool c) override { add(c ? "startReceived continue" : "startReceived"); }
  void firstBeatAfterStart(bool c) override { add(c ? "firstBeat continue" : "firstBeat"); }
  void clockStopReceived() override { add("stopReceived"); }
  void sppBeatCounted(uint64_t b) override { add("spp " + std::to_string(b)); }
  void clockQuantumReceived(uint64_t t, uint8_t q, uint64_t s, uint64_t n) override {
    add("quantum t" + std::to_string(t) + " q" + std::to_string(q) + " s" + std::to_string(s) +
        " n" + std::to_string(n));
  }
  void quarterNoteBeatCounted(uint8_t q) override { add("beat " + std::to_string(q)); }
};

class RecordingTempoObserver : public MIDITempoObserver, public CallLog {
 public:
  void incomingClockStarted() override { add("started"); }
  void midiClockLeaderEnabled() override { add("leader"); }
  void tempoChanged(double bpm, const std::string& label) override {
    add("tempo " + label + " " + std::to_string(bpm));
  }
};

}  // namespace listenertest
