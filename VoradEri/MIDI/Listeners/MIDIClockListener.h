#pragma once
// Turns MIDI timing clocks (F8, normally 24 per quarter note) into musical
// positions for its beat observers: a quarter-note count 1-2-3-4, song-position
// beats (one per six clocks, a sixteenth) and every single clock. Beats are
// counted only while its real-time listener's transport is playing; Start,
// Stop and Continue reach it as that listener's observer.
//
// A MIDITempoListener makes one and feeds it a `midiClockBeat` per incoming
// clock. Made by hand, it joins the real-time listener's observers and the
// tempo listener's tempo observers; neither list keeps it alive, so hold it
// for as long as it should count. It keeps the real-time listener alive (its
// state decides every clock) and refers to the tempo listener without owning
// it. When it goes it leaves both lists.
//
// Threads: clocks, Start, Stop and Continue arrive on the MIDI thread;
// `midiClockLeaderEnabled` also comes from the main thread and from the thread
// that makes a tempo listener, and the counters may be read and written from
// any thread. The counters are guarded by one mutex, so each clock moves them
// as a whole; observers are called afterwards, synchronously, in list order,
// with no lock held, and see the values of the clock that is being told.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "VoradEri/MIDI/Listeners/MIDIBeatObserver.h"
#include "VoradEri/MIDI/Listeners/MIDISystemRealTimeListener.h"
#include "VoradEri/MIDI/Listeners/MIDISystemRealTimeObserver.h"
#include "VoradEri/MIDI/Listeners/MIDITempoObserver.h"
#include "VoradEri/MIDI/Listeners/ObserverList.h"

namespace VoradEri {

class MIDITempoListener;

class MIDIClockListener : public MIDIBeatObserver,
                          public MIDISystemRealTimeObserver,
                          public MIDITempoObserver,
                          public std::enable_shared_from_this<MIDIClockListener> {
 public:
  // Counters at 0, flags false, no observers; then appends itself to the end
  // of `srtListener`'s observers and of `tempoListener`'s tempo observers. A
  // `quantumsPerQuarterNote` below 2 makes every clock a quarter-note beat.
  static std::shared_ptr<MIDIClockListener> make(
      std::shared_ptr<MIDISystemRealTimeListener> srtListener, uint8_t quantumsPerQuarterNote,
      const std::shared_ptr<MIDITempoListener>& tempoListener);
  ~MIDIClockListener() override;
  MIDIClockListener(const MIDIClockListener&) = delete;
  MIDIClockListener& operator=(const MIDIClockListener&) = delete;

  uint8_t quantumsPerQuarterNote() const { return quantumsPerQuarterNote_; }
  const std::shared_ptr<MIDISystemRealTimeListener>& srtListener() const { return srtListener_; }
  // None once the tempo listener has gone.
  std::shared_ptr<MIDITempoListener> tempoListener() const { return tempoListener_.lock(); }

  // The clock's place in the current quarter note: 1 at the beat, counting
  // up, 0 at the quarter note's last clock.
  virtual uint8_t quarterNoteQuantumCounter() const;
  virtual void setQuarterNoteQuantumCounter(uint8_t value);
  // Every clock ever received, playing or not.
  virtual uint64_t quantumCounter() const;
  virtual void setQuantumCounter(uint64_t value);
  // Song-position beats since the last Start.
  virtual uint64_t sppMIDIBeatCounter() const;
  virtual void setSppMIDIBeatCounter(uint64_t value);
  // The clock's place in the current song-position beat, 1 to 6.
  virtual uint8_t sppMIDIBeatQuantumCounter() const;
  virtual void setSppMIDIBeatQuantumCounter(uint8_t value);
  // 1, 2, 3, 4, 1, ...; 0 after Start until the first beat.
  virtual uint8_t fourCount() const;
  virtual void setFourCount(uint8_t value);
  // A Start (or Continue) that waits for its first beat.
  virtual bool sendStart() const;
  virtual void setSendStart(bool value);
  virtual bool sendContinue() const;
  virtual void setSendContinue(bool value);
  virtual std::vector<std::shared_ptr<MIDIBeatObserver>> observers() const;
  virtual void setObservers(std::vector<std::shared_ptr<MIDIBeatObserver>> observers);

  // Counts one clock with its host-clock time stamp (0 when it carried none)
  // and tells the observers. MIDI thread.
  virtual void midiClockBeat(uint64_t timeStamp);

  // Logs "[MIDIClockListener:addObserver] (n observers)".
  void addObserver(std::shared_ptr<MIDIBeatObserver> observer);
  // Removes every entry that is this very observer, then logs
  // "[MIDIClockListener:removeObserver] (n observers)", also when none was.
  void removeObserver(const MIDIBeatObserver& observer);
  void clearObservers();

  // Start resets the song position and the quarter-note count, Continue
  // resumes where counting stopped, Stop only tells; each tells the observers.
  void startSRT(MIDISystemRealTimeListener& listener) override;
  void stopSRT(MIDISystemRealTimeListener& listener) override;
  void continueSRT(MIDISystemRealTimeListener& listener) override;

  // Each makes the next clock while playing a quarter-note beat.
  void midiClockFollowerMode();
  void midiClockLeaderEnabled() override;

 protected:
  MIDIClockListener(std::shared_ptr<MIDISystemRealTimeListener> srtListener,
                    uint8_t quantumsPerQuarterNote,
                    const std::shared_ptr<MIDITempoListener>& tempoListener);

 private:
  struct Counters {
    uint8_t quarterNoteQuantumCounter = 0;
    uint64_t quantumCounter = 0;
    uint64_t sppMIDIBeatCounter = 0;
    uint8_t sppMIDIBeatQuantumCounter = 0;
    uint8_t fourCount = 0;
    bool sendStart = false;
    bool sendContinue = false;
  };
  template <typename Field>
  Field read(Field Counters::*field) const;
  template <typename Field>
  void write(Field Counters::*field, Field value);

  const uint8_t quantumsPerQuarterNote_;
  const std::shared_ptr<MIDISystemRealTimeListener> srtListener_;
  const std::weak_ptr<MIDITempoListener> tempoListener_;
  mutable std::mutex mutex_;
  Counters counters_;
  ObserverList<MIDIBeatObserver> observers_;
};

}  // namespace VoradEri
