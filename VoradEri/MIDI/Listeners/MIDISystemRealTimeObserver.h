#pragma once
// Told of the transport messages Start, Stop and Continue by a
// MIDISystemRealTimeListener, on the thread that delivers MIDI input, after
// the listener has taken its new state. Two observers are equal when they are
// the same object.

namespace VoradEri {

class MIDISystemRealTimeListener;

class MIDISystemRealTimeObserver {
 public:
  virtual ~MIDISystemRealTimeObserver() = default;
  virtual void startSRT(MIDISystemRealTimeListener& listener) = 0;
  virtual void stopSRT(MIDISystemRealTimeListener& listener) = 0;
  virtual void continueSRT(MIDISystemRealTimeListener& listener) = 0;
};

}  // namespace VoradEri
