// Transport, rate, tempo, length, looping, output and quantized positions.
#include <algorithm>
#include <cmath>

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/Internals/Settings/Settings.h"
#include "VoradEri/Sequencing/AppleSequencer/AppleSequencer.h"
#include "VoradEri/Sequencing/AppleSequencer/MusicTrackManager.h"
#include "platform/audio/music/MusicEventIterator.h"
#include "platform/audio/music/MusicPlayer.h"
#include "platform/audio/music/MusicSequence.h"
#include "platform/audio/music/MusicTrack.h"

namespace VoradEri {

using namespace platform::audio;

namespace {

constexpr double kDefaultTempo = 120.0;

double clampedTempo(double bpm) {
  // Not a number would pass a plain clamp untouched.
  if (std::isnan(bpm)) return kDefaultTempo;
  return std::clamp(bpm, 10.0, 280.0);
}

Duration at60(double beats) {
  return Duration(beats, Settings::sampleRate(), 60.0);
}

}  // namespace

MusicTrack AppleSequencer::tempoTrack() const {
  MusicTrack track;
  if (const auto s = sequence()) MusicSequenceGetTempoTrack(s, &track);
  return track;
}

void AppleSequencer::preroll() {
  if (const auto player = musicPlayer()) MusicPlayerPreroll(player);
}

void AppleSequencer::play() {
  if (const auto player = musicPlayer()) MusicPlayerStart(player);
}

void AppleSequencer::stop() {
  if (const auto player = musicPlayer()) MusicPlayerStop(player);
}

void AppleSequencer::rewind() {
  if (const auto player = musicPlayer()) MusicPlayerSetTime(player, 0);
}

void AppleSequencer::setTime(double beats) {
  if (const auto player = musicPlayer()) MusicPlayerSetTime(player, beats);
}

bool AppleSequencer::isPlaying() const {
  bool playing = false;
  if (const auto player = musicPlayer()) MusicPlayerIsPlaying(player, &playing);
  return playing;
}

void AppleSequencer::setRate(double rate) {
  if (const auto player = musicPlayer()) MusicPlayerSetPlayRateScalar(player, rate);
}

double AppleSequencer::rate() const {
  double rate = 1.0;
  if (const auto player = musicPlayer()) MusicPlayerGetPlayRateScalar(player, &rate);
  return rate;
}

Duration AppleSequencer::currentPosition() const {
  MusicTimeStamp beats = 0;
  if (const auto player = musicPlayer()) MusicPlayerGetTime(player, &beats);
  return at60(beats);
}

Duration AppleSequencer::currentRelativePosition() const {
  const Duration position = currentPosition();
  return Duration(std::fmod(position.beats, length().beats), position.sampleRate, position.tempo);
}

void AppleSequencer::deleteTempoTrackEvents(bool tempoEvents, bool timeSignatures) const {
  const auto track = tempoTrack();
  if (!track) return;
  MusicTrackManager::iterateMusicTrack(
      track, [&](const MusicEventIterator& iterator, MusicTimeStamp, MusicEventType type,
                 const void* data, uint32_t size, bool& advance) {
        const bool tempo = tempoEvents && type == kMusicEventType_ExtendedTempo;
        const bool signature = timeSignatures && type == kMusicEventType_Meta && data != nullptr &&
                               size > 0 && *static_cast<const uint8_t*>(data) == 0x58;
        if (tempo || signature) {
          MusicEventIteratorDeleteEvent(iterator);
          advance = false;
        }
      });
}

void AppleSequencer::setTempo(double bpm) {
  const double tempo = clampedTempo(bpm);
  const auto track = tempoTrack();
  if (!track) return;
  // Only the tempo events go: time signatures and other meta events on the
  // tempo track are the caller's and stay.
  deleteTempoTrackEvents(true, false);
  MusicTrackNewExtendedTempoEvent(track, 0, tempo);
}

void AppleSequencer::addTempoEventAt(double tempo, const Duration& position) {
  const auto track = tempoTrack();
  if (!track) return;
  MusicTrackNewExtendedTempoEvent(track, position.beats, clampedTempo(tempo));
}

double AppleSequencer::tempo() const {
  const auto track = tempoTrack();
  if (!track) return 0;
  MusicEventIterator iterator;
  if (NewMusicEventIterator(track, &iterator) != noErr || !iterator) return 0;
  const double position = currentPosition().beats;
  MusicEventIteratorSeek(iterator, position);
  // Events at the position itself are already in force: stand after them.
  bool has = false;
  MusicTimeStamp time = 0;
  while (MusicEventIteratorHasCurrentEvent(iterator, &has) == noErr && has &&
         MusicEventIteratorGetEventInfo(iterator, &time, nullptr, nullptr, nullptr) == noErr &&
         time <= position) {
    MusicEventIteratorNextEvent(iterator);
  }
  // The latest tempo event before that point; other events (a time
  // signature at the same time) do not hide it.
  double result = kDefaultTempo;
  while (MusicEventIteratorHasPreviousEvent(iterator, &has) == noErr && has) {
    MusicEventIteratorPreviousEvent(iterator);
    MusicEventType type = 0;
    std::shared_ptr<const void> data;
    uint32_t size = 0;
    MusicEventIteratorGetEventInfo(iterator, nullptr, &type, &data, &size);
    if (type == kMusicEventType_ExtendedTempo && data && size >= sizeof(ExtendedTempoEvent)) {
      result = MusicEventRecord<ExtendedTempoEvent>(data.get()).bpm;
      break;
    }
  }
  DisposeMusicEventIterator(iterator);
  return result;
}

std::vector<std::pair<double, double>> AppleSequencer::allTempoEvents() const {
  std::vector<std::pair<double, double>> events;
  const auto track = tempoTrack();
  if (!track) return events;
  MusicTrackManager::iterateMusicTrack(
      track, [&](const MusicEventIterator&, MusicTimeStamp time, MusicEventType type,
                 const void* data, uint32_t size, bool&) {
        if (type != kMusicEventType_ExtendedTempo || data == nullptr ||
            size < sizeof(ExtendedTempoEvent)) {
          return;
        }
        events.emplace_back(time, MusicEventRecord<ExtendedTempoEvent>(data).bpm);
      });
  return events;
}

double AppleSequencer::getTempo(double at) const {
  const auto events = allTempoEvents();
  if (events.empty() || !(at >= events.front().first)) return kDefaultTempo;
  size_t index = 0;
  while (index + 1 < events.size() && events[index + 1].first <= at) ++index;
  return events[index].second;
}

Duration AppleSequencer::length() const {
  double longest = 0;
  for (const auto& track : tracks()) longest = std::max(longest, track->length());
  return Duration(longest, Settings::sampleRate(), tempo());
}

void AppleSequencer::setLength(const Duration& length) {
  for (const auto& track : tracks()) track->setLength(length);
  if (const auto track = tempoTrack()) {
    MusicTrackSetProperty(track, kSequenceTrackProperty_TrackLength, length.beats);
  }
}

void AppleSequencer::setLoopInfo(const Duration& duration, int64_t loopCount) {
  OSStatus refused = noErr;
  for (const auto& track : tracks()) {
    if (!track->internalMusicTrack()) continue;
    if (const OSStatus status = track->setLoopInfo(duration.beats, loopCount); status != noErr)
      refused = status;
  }
  if (refused == noErr) {
    setLoopEnabled(true);
    return;
  }
  // A loop the tracks refuse (too short, say) leaves their loops as they
  // were; the flag says what they do now, not what was asked.
  bool looping = false;
  for (const auto& track : tracks()) {
    MusicTrackLoopInfo info;
    if (const auto platformTrack = track->internalMusicTrack();
        platformTrack &&
        MusicTrackGetProperty(platformTrack, kSequenceTrackProperty_LoopInfo, &info) == noErr)
      looping = looping || info.loopDuration > 0;
  }
  setLoopEnabled(looping);
  Log(OSLog::general(), OSLogType::info, "setLoopInfo(_:loopCount:)", "Loop of", duration.beats,
      "beats refused, status", refused, "- looping is", looping ? "on" : "off");
}

void AppleSequencer::enableLooping() {
  setLoopInfo(length(), 0);
}

void AppleSequencer::enableLooping(const Duration& loopLength) {
  setLoopInfo(loopLength, 0);
}

void AppleSequencer::disableLooping() {
  setLoopInfo(Duration(0, Settings::sampleRate()), 0);
  setLoopEnabled(false);
}

void AppleSequencer::toggleLoop() {
  if (loopEnabled()) {
    disableLooping();
  } else {
    enableLooping();
  }
}

void AppleSequencer::setGlobalMIDIOutput(MIDIEndpointRef midiEndpoint) {
  for (const auto& track : tracks()) {
    if (const auto platformTrack = track->internalMusicTrack()) {
      MusicTrackSetDestMIDIEndpoint(platformTrack, midiEndpoint);
    }
  }
}

Duration AppleSequencer::previousQuantizedPosition(double quantizationInBeats) const {
  const double r = currentRelativePosition().beats;
  const double total = length().beats;
  return at60(std::fmod(r - std::fmod(r, quantizationInBeats), total));
}

Duration AppleSequencer::nextQuantizedPosition(double quantizationInBeats) const {
  const double previous = previousQuantizedPosition(quantizationInBeats).beats;
  return at60(std::fmod(previous + quantizationInBeats, length().beats));
}

Duration AppleSequencer::nearestQuantizedPosition(double quantizationInBeats) const {
  const double r = currentRelativePosition().beats;
  const Duration previous = previousQuantizedPosition(quantizationInBeats);
  const Duration next = nextQuantizedPosition(quantizationInBeats);
  return (next.beats - r) > (r - previous.beats) ? previous : next;
}

}  // namespace VoradEri
