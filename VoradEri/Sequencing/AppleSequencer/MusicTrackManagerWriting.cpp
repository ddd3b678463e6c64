// Writing events into the track.
#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/Internals/Settings/Settings.h"
#include "VoradEri/Sequencing/AppleSequencer/MusicTrackManager.h"
#include "platform/audio/music/MusicTrack.h"

namespace VoradEri {

using namespace platform::audio;

namespace {

// The track, or none after logging that there is none.
MusicTrack trackFor(const MusicTrackManager& manager, const char* function) {
  auto track = manager.internalMusicTrack();
  if (!track) {
    Log(OSLog::general(), OSLogType::info, LogSite(function), "internalMusicTrack does not exist");
  }
  return track;
}

void addChannelMessage(const MusicTrackManager& manager, const char* function, uint8_t kind,
                       uint8_t data1, uint8_t data2, const Duration& position,
                       MIDIChannel channel) {
  const auto track = trackFor(manager, function);
  if (!track) return;
  const MIDIChannelMessage message{static_cast<uint8_t>(kind | (channel & 0x0F)), data1, data2, 0};
  // A refused event is not reported (the platform's status is not examined).
  MusicTrackNewMIDIChannelEvent(track, position.beats, message);
}

}  // namespace

void MusicTrackManager::add(MIDINoteNumber noteNumber, MIDIVelocity velocity,
                            const Duration& position, const Duration& duration,
                            MIDIChannel channel) {
  const auto track = trackFor(*this, "add(noteNumber:velocity:position:duration:channel:)");
  if (!track) return;
  const MIDINoteMessage message{channel, noteNumber, velocity, 0,
                                static_cast<float>(duration.beats)};
  MusicTrackNewMIDINoteEvent(track, position.beats, message);
}

void MusicTrackManager::add(const MIDINoteData& midiNoteData) {
  add(midiNoteData.noteNumber, midiNoteData.velocity, midiNoteData.position, midiNoteData.duration,
      midiNoteData.channel);
}

void MusicTrackManager::replaceMIDINoteData(const std::vector<MIDINoteData>& with) {
  const double sampleRate = Settings::sampleRate();
  clearRange(Duration(0, sampleRate), Duration(length(), sampleRate));
  for (const auto& note : with) add(note);
}

void MusicTrackManager::addController(MIDIByte controller, MIDIByte value, const Duration& position,
                                      MIDIChannel channel) {
  addChannelMessage(*this, "addController(_:value:position:channel:)", 0xB0, controller, value,
                    position, channel);
}

void MusicTrackManager::addAftertouch(MIDINoteNumber noteNumber, MIDIByte pressure,
                                      const Duration& position, MIDIChannel channel) {
  addChannelMessage(*this, "addAftertouch(_:pressure:position:channel:)", 0xA0, noteNumber,
                    pressure, position, channel);
}

void MusicTrackManager::addChannelAftertouch(MIDIByte pressure, const Duration& position,
                                             MIDIChannel channel) {
  addChannelMessage(*this, "addChannelAftertouch(pressure:position:channel:)", 0xD0, pressure, 0,
                    position, channel);
}

void MusicTrackManager::addPitchBend(MIDIWord value, const Duration& position,
                                     MIDIChannel channel) {
  addChannelMessage(*this, "addPitchBend(_:position:channel:)", 0xE0,
                    static_cast<uint8_t>(value & 0x7F), static_cast<uint8_t>((value >> 7) & 0x7F),
                    position, channel);
}

void MusicTrackManager::resetPitchBend(const Duration& position, MIDIChannel channel) {
  addPitchBend(8192, position, channel);
}

void MusicTrackManager::addSysEx(const MIDIBytes& data, const Duration& position) {
  const auto track = trackFor(*this, "addSysEx(_:position:)");
  if (!track) return;
  if (MusicTrackNewMIDIRawDataEvent(track, position.beats, data) != noErr) {
    Log(OSLog::general(), OSLogType::info, "addSysEx(_:position:)",
        "Unable to insert raw midi data");
  }
}

}  // namespace VoradEri
