#include "platform/audio/music/MusicPlayer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <future>
#include <utility>

#include "platform/audio/format/HostTime.h"
#include "platform/audio/music/MusicModel.h"
#include "platform/coremidi/CoreMIDI.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"

namespace platform::audio {

namespace {

// A message due at a beat, for one endpoint.
struct Outgoing {
  double beat = 0;
  int rank = 1;  // note offs (0) go before other messages of the same beat
  uint32_t endpoint = 0;
  std::vector<uint8_t> bytes;
};

// A note off held until its note ends.
struct PendingOff {
  double beat = 0;
  uint64_t order = 0;  // offs of one beat go in the order their notes began
  uint32_t endpoint = 0;
  std::array<uint8_t, 3> bytes{};

  Outgoing outgoing() const { return {beat, 0, endpoint, {bytes.begin(), bytes.end()}}; }
};

// What one look found due: the messages of the events it passed, and the
// note offs that came due, earliest first.
struct Due {
  std::vector<Outgoing> messages;
  std::vector<PendingOff> offs;

  // Every message in sending order. Called without the music lock: the
  // order is the look's largest cost after the events themselves.
  std::vector<Outgoing> inOrder() && {
    messages.reserve(messages.size() + offs.size());
    for (const auto& off : offs) messages.push_back(off.outgoing());
    std::stable_sort(messages.begin(), messages.end(), [](const Outgoing& a, const Outgoing& b) {
      return a.beat != b.beat ? a.beat < b.beat : a.rank < b.rank;
    });
    return std::move(messages);
  }
};

constexpr double kLookAgainSeconds = 0.25;
constexpr double kBeatSlack = 1e-9;  // absorbs rounding between clock time and beats
constexpr int kMaxLoopsPerTick = 64;

}  // namespace

class OpaqueMusicPlayer final : public std::enable_shared_from_this<OpaqueMusicPlayer>,
                                public TempoListener {
 public:
  // Guarded by music::lock().
  bool disposed = false;
  MusicSequence sequence;
  bool playing = false;
  double rate = 1;
  // The position while stopped; while playing, the beat the position last
  // started from (at startNanos), so that a new tempo map applies from there.
  MusicTimeStamp beatAtStart = 0;
  uint64_t startNanos = 0;
  uint64_t startHostTime = 0;
  uint64_t generation = 0;  // a tick of an older generation does nothing
  double sentFrom = 0;      // everything before this beat has been sent
  // The offs of sounding notes, a heap by (beat, order) with the earliest
  // on top: a look takes the offs that came due and touches no other.
  std::vector<PendingOff> pendingOffs;
  uint64_t offsHeld = 0;  // orders the offs
  uint64_t offSteps = 0;  // comparisons of pending offs, for tests
  coremidi::MIDIClientRef client = 0;
  coremidi::MIDIPortRef port = 0;

  // Held while messages go out; Stop takes it, so that nothing is sent
  // after Stop returns.
  std::mutex sendMutex;
  dispatch::QueuePtr queue = dispatch::makeSerialQueue("com.apple.musicplayer");

  double currentBeat() const {
    if (!playing || !music::live(sequence)) return beatAtStart;
    // A clock swapped since the start may stand earlier.
    const uint64_t now = dispatch::monotonicNanos();
    const double elapsed = now > startNanos ? static_cast<double>(now - startNanos) / 1e9 : 0;
    const double seconds = music::secondsForBeats(*sequence, beatAtStart) + elapsed * rate;
    // Rounding through seconds never takes the position back.
    return std::max(beatAtStart, music::beatsForSeconds(*sequence, seconds));
  }

  // Goes on from `beat` now (after a change of time, rate or tempo) and
  // starts a new generation of ticks.
  void startFrom(double beat) {
    beatAtStart = beat;
    startNanos = dispatch::monotonicNanos();
    startHostTime = machAbsoluteTime();
    ++generation;
  }

  // Called before every change of the tempo track, while the old map holds:
  // the position stays, the new pace runs from it.
  void tempoWillChange() override {
    if (!playing) return;
    startFrom(currentBeat());
    scheduleTick(0);
  }

  void listen(bool on) {
    if (!sequence) return;
    auto& listeners = sequence->tempoListeners;
    const TempoListener* self = this;
    std::erase_if(listeners, [&](const std::weak_ptr<TempoListener>& weak) {
      const auto listener = weak.lock();
      return !listener || listener.get() == self;
    });
    if (on) listeners.push_back(weak_from_this());
  }

  void scheduleTick(double delaySeconds) {
    std::weak_ptr<OpaqueMusicPlayer> weak = weak_from_this();
    const uint64_t tickGeneration = generation;
    queue->asyncAfter(delaySeconds, [weak, tickGeneration] {
      if (auto player = weak.lock()) player->tick(tickGeneration, true);
    });
  }

  // Orders the pending offs' heap: the earliest on top.
  auto laterOff() {
    return [steps = &offSteps](const PendingOff& a, const PendingOff& b) {
      ++*steps;
      return a.beat != b.beat ? a.beat > b.beat : a.order > b.order;
    };
  }

  void holdOff(double beat, uint32_t endpoint, const std::vector<uint8_t>& bytes) {
    PendingOff off{beat, offsHeld++, endpoint, {}};
    std::copy_n(bytes.begin(), std::min(bytes.size(), off.bytes.size()), off.bytes.begin());
    pendingOffs.push_back(off);
    std::push_heap(pendingOffs.begin(), pendingOffs.end(), laterOff());
  }

  // Messages of [from, to) of every audible track, and where the next one
  // lies. Costs the events and offs that fall due (and the logarithm of the
  // offs held), never the whole track or every sounding note.
  Due collect(double from, double to, double* next) {
    Due result;
    auto& due = result.messages;
    *next = INFINITY;
    const auto& tracks = sequence->tracks;
    const bool anySolo =
        std::any_of(tracks.begin(), tracks.end(), [](const MusicTrack& t) { return t->solo; });
    for (const auto& track : tracks) {
      if (track->mute || (anySolo && !track->solo)) continue;
      const double loop = track->loopInfo.loopDuration;
      const int32_t loops = track->loopInfo.numberOfLoops;
      auto visit = [&](double shift, bool onlyBelowLoop) {
        const auto& events = track->events();
        // Events are in time order: start at the first one that can be due.
        for (size_t i = events.firstAtOrAfter(from - shift); i < events.size(); ++i) {
          const double time = events.time(i);
          if (onlyBelowLoop && time >= loop) break;
          const double beat = time + shift;
          if (beat >= to) {
            *next = std::min(*next, beat);
            break;
          }
          if (beat < from) continue;
          addMessages(events.type(i), events.data(i), beat, track->destinationEndpoint, due);
        }
      };
      if (loop > 0) {
        // Whole loop passes, counted in integers: a double index stops
        // moving past 2^53 and the walk would never end. Positions and loop
        // lengths are bounded (kLatestBeat, kShortestLoop), so the index is
        // too; a window of more passes than a tick may visit starts at the
        // latest ones.
        const double lastPass = std::floor(to / loop);
        if (!(lastPass >= 0 && lastPass < 9007199254740992.0)) continue;
        const auto last = static_cast<int64_t>(lastPass);
        const auto first = std::max<int64_t>(
            {0, static_cast<int64_t>(std::max(0.0, std::floor(from / loop))),
             last - kMaxLoopsPerTick});
        for (int64_t k = first; k <= last + 1; ++k) {
          if (loops > 0 && k >= loops) break;
          visit(static_cast<double>(k) * loop, true);
        }
      } else {
        visit(0, false);
      }
    }
    while (!pendingOffs.empty() && pendingOffs.front().beat < to) {
      std::pop_heap(pendingOffs.begin(), pendingOffs.end(), laterOff());
      result.offs.push_back(pendingOffs.back());
      pendingOffs.pop_back();
    }
    if (!pendingOffs.empty()) *next = std::min(*next, pendingOffs.front().beat);
    return result;
  }

  void addMessages(MusicEventType type, EventData d, double beat, uint32_t endpoint,
                   std::vector<Outgoing>& due) {
    if (d.empty() || endpoint == 0) return;
    switch (type) {
      case kMusicEventType_MIDINoteMessage: {
        const auto note = MusicEventRecord<MIDINoteMessage>(d.data());
        due.push_back({beat, 1, endpoint, music::noteOnBytes(note)});
        const double end = beat + std::max(0.0f, note.duration);
        if (end > beat) {
          holdOff(end, endpoint, music::noteOffBytes(note));
        } else {
          // A note of no length (or too short to move the beat) ends as it
          // begins: its off goes right after its own on, not among the offs
          // that precede the beat's ons.
          due.push_back({beat, 1, endpoint, music::noteOffBytes(note)});
        }
        break;
      }
      case kMusicEventType_MIDIChannelMessage: {
        auto bytes = music::channelMessageBytes(MusicEventRecord<MIDIChannelMessage>(d.data()));
        if (!bytes.empty()) due.push_back({beat, 1, endpoint, std::move(bytes)});
        break;
      }
      case kMusicEventType_MIDIRawData: {
        std::vector<uint8_t> bytes;
        if (MIDIRawDataFromBytes(d.data(), static_cast<uint32_t>(d.size()), &bytes) &&
            !bytes.empty()) {
          due.push_back({beat, 1, endpoint, std::move(bytes)});
        }
        break;
      }
      default:
        break;
    }
  }

  static void send(coremidi::MIDIPortRef port, const std::vector<Outgoing>& messages) {
    for (const auto& message : messages) {
      std::vector<uint8_t> storage(coremidi::kMIDIPacketListHeaderSize +
                                   coremidi::kMIDIPacketHeaderSize + message.bytes.size());
      auto* list = reinterpret_cast<coremidi::MIDIPacketList*>(storage.data());
      auto* packet = coremidi::MIDIPacketListInit(list);
      packet = coremidi::MIDIPacketListAdd(list, storage.size(), packet, 0, message.bytes.size(),
                                           message.bytes.data());
      if (packet != nullptr) coremidi::MIDISend(port, message.endpoint, list);
    }
  }

  // Sends what has fallen due; a tick of the chain also schedules the next
  // one, a look asked for by a waiting test does not.
  void tick(uint64_t tickGeneration, bool chain) {
    std::lock_guard sending(sendMutex);
    Due due;
    coremidi::MIDIPortRef sendPort = 0;
    {
      std::lock_guard lock(music::lock());
      if (!playing || generation != tickGeneration || !music::live(sequence)) return;
      const double now = currentBeat();
      const double to = now + kBeatSlack;
      double next = INFINITY;
      due = collect(sentFrom, to, &next);
      // Never back: what lies before sentFrom went already.
      sentFrom = std::max(sentFrom, to);
      double delay = kLookAgainSeconds;
      if (std::isfinite(next)) {
        const double seconds =
            music::secondsForBeats(*sequence, next) - music::secondsForBeats(*sequence, now);
        // At least a nanosecond, so that a tick never comes back at the same
        // instant to find the event still just ahead.
        delay = std::clamp(seconds / rate, 1e-9, kLookAgainSeconds);
      }
      if (chain) scheduleTick(delay);
      sendPort = port;
    }
    send(sendPort, std::move(due).inOrder());
  }
};

namespace {

using Guard = std::lock_guard<std::mutex>;

bool live(const MusicPlayer& player) {
  return player && !player->disposed;
}

}  // namespace

OSStatus NewMusicPlayer(MusicPlayer* outPlayer) {
  if (outPlayer == nullptr) return kAudio_ParamError;
  *outPlayer = std::make_shared<OpaqueMusicPlayer>();
  return noErr;
}

OSStatus DisposeMusicPlayer(MusicPlayer player) {
  if (!player) return kAudio_ParamError;
  MusicPlayerStop(player);
  Guard lock(music::lock());
  if (player->disposed) return kAudio_ParamError;
  player->disposed = true;
  player->sequence.reset();
  return noErr;
}

OSStatus MusicPlayerSetSequence(MusicPlayer player, MusicSequence sequence) {
  Guard lock(music::lock());
  if (!live(player)) return kAudio_ParamError;
  if (player->playing) return kAudioToolboxErr_InvalidPlayerState;
  player->sequence = std::move(sequence);
  return noErr;
}

OSStatus MusicPlayerGetSequence(MusicPlayer player, MusicSequence* outSequence) {
  Guard lock(music::lock());
  if (!live(player) || outSequence == nullptr) return kAudio_ParamError;
  if (!music::live(player->sequence)) return kAudioToolboxErr_NoSequence;
  *outSequence = player->sequence;
  return noErr;
}

OSStatus MusicPlayerPreroll(MusicPlayer player) {
  Guard lock(music::lock());
  if (!live(player)) return kAudio_ParamError;
  return music::live(player->sequence) ? noErr : kAudioToolboxErr_NoSequence;
}

OSStatus MusicPlayerStart(MusicPlayer player) {
  if (!player) return kAudio_ParamError;
  std::lock_guard sending(player->sendMutex);
  {
    Guard lock(music::lock());
    if (player->disposed) return kAudio_ParamError;
    if (player->playing) return noErr;
    if (!music::live(player->sequence)) return kAudioToolboxErr_NoSequence;
  }
  // The client lives while the player plays.
  coremidi::MIDIClientRef client = 0;
  coremidi::MIDIPortRef port = 0;
  // A player that could send nothing does not claim to play.
  if (const OSStatus status = coremidi::MIDIClientCreateWithBlock("MusicPlayer", &client, {});
      status != coremidi::noErr) {
    return status;
  }
  if (const OSStatus status = coremidi::MIDIOutputPortCreate(client, "MusicPlayer", &port);
      status != coremidi::noErr) {
    coremidi::MIDIClientDispose(client);
    return status;
  }
  Guard lock(music::lock());
  player->client = client;
  player->port = port;
  player->playing = true;
  ++player->sequence->playersPlaying;
  player->listen(true);
  player->startFrom(player->beatAtStart);
  player->sentFrom = player->beatAtStart;
  player->scheduleTick(0);
  return noErr;
}

OSStatus MusicPlayerStop(MusicPlayer player) {
  if (!player) return kAudio_ParamError;
  std::lock_guard sending(player->sendMutex);
  std::vector<PendingOff> offs;
  coremidi::MIDIClientRef client = 0;
  coremidi::MIDIPortRef port = 0;
  {
    Guard lock(music::lock());
    if (player->disposed) return kAudio_ParamError;
    if (!player->playing) return noErr;
    player->beatAtStart = player->currentBeat();
    player->playing = false;
    ++player->generation;
    if (player->sequence) --player->sequence->playersPlaying;
    player->listen(false);
    offs.swap(player->pendingOffs);
    client = std::exchange(player->client, 0);
    port = std::exchange(player->port, 0);
  }
  // Sounding notes end in the order they began, as they always have.
  std::sort(offs.begin(), offs.end(),
            [](const PendingOff& a, const PendingOff& b) { return a.order < b.order; });
  std::vector<Outgoing> messages;
  messages.reserve(offs.size());
  for (const auto& off : offs) messages.push_back(off.outgoing());
  OpaqueMusicPlayer::send(port, messages);
  if (client != 0) coremidi::MIDIClientDispose(client);
  return noErr;
}

OSStatus MusicPlayerIsPlaying(MusicPlayer player, bool* outIsPlaying) {
  Guard lock(music::lock());
  if (!live(player) || outIsPlaying == nullptr) return kAudio_ParamError;
  *outIsPlaying = player->playing;
  return noErr;
}

OSStatus MusicPlayerSetTime(MusicPlayer player, MusicTimeStamp time) {
  if (!music::validPosition(time)) return kAudio_ParamError;
  Guard lock(music::lock());
  if (!live(player)) return kAudio_ParamError;
  if (!player->playing) {
    player->beatAtStart = time;
    return noErr;
  }
  // Sounding notes end now rather than at a time that no longer comes.
  for (auto& off : player->pendingOffs) off.beat = -INFINITY;
  std::make_heap(player->pendingOffs.begin(), player->pendingOffs.end(), player->laterOff());
  player->startFrom(time);
  player->sentFrom = time;
  player->scheduleTick(0);
  return noErr;
}

OSStatus MusicPlayerGetTime(MusicPlayer player, MusicTimeStamp* outTime) {
  Guard lock(music::lock());
  if (!live(player) || outTime == nullptr) return kAudio_ParamError;
  *outTime = player->currentBeat();
  return noErr;
}

OSStatus MusicPlayerSetPlayRateScalar(MusicPlayer player, double scaleRate) {
  if (!(scaleRate > 0) || !std::isfinite(scaleRate)) return kAudio_ParamError;
  Guard lock(music::lock());
  if (!live(player)) return kAudio_ParamError;
  if (player->playing) {
    player->startFrom(player->currentBeat());
    player->rate = scaleRate;
    player->scheduleTick(0);
  } else {
    player->rate = scaleRate;
  }
  return noErr;
}

OSStatus MusicPlayerGetPlayRateScalar(MusicPlayer player, double* outScaleRate) {
  Guard lock(music::lock());
  if (!live(player) || outScaleRate == nullptr) return kAudio_ParamError;
  *outScaleRate = player->rate;
  return noErr;
}

namespace {

double nanosPerTick() {
  const auto info = machTimebaseInfo();
  return static_cast<double>(info.numer) / info.denom;
}

}  // namespace

OSStatus MusicPlayerGetHostTimeForBeats(MusicPlayer player, MusicTimeStamp beats,
                                        uint64_t* outHostTime) {
  if (const OSStatus failure = music::injected("MusicPlayerGetHostTimeForBeats"); failure != noErr)
    return failure;
  if (std::isnan(beats) || outHostTime == nullptr) return kAudio_ParamError;
  Guard lock(music::lock());
  if (!live(player)) return kAudio_ParamError;
  if (!player->playing || !music::live(player->sequence)) {
    return kAudioToolboxErr_InvalidPlayerState;
  }
  const auto& sequence = *player->sequence;
  const double seconds = (music::secondsForBeats(sequence, beats) -
                          music::secondsForBeats(sequence, player->beatAtStart)) /
                         player->rate;
  const double ticks = static_cast<double>(player->startHostTime) + seconds * 1e9 / nanosPerTick();
  if (!(ticks >= 0) || ticks >= 1.8e19) return kAudio_ParamError;
  *outHostTime = static_cast<uint64_t>(ticks);
  return noErr;
}

OSStatus MusicPlayerGetBeatsForHostTime(MusicPlayer player, uint64_t hostTime,
                                        MusicTimeStamp* outBeats) {
  if (const OSStatus failure = music::injected("MusicPlayerGetBeatsForHostTime"); failure != noErr)
    return failure;
  if (outBeats == nullptr) return kAudio_ParamError;
  Guard lock(music::lock());
  if (!live(player)) return kAudio_ParamError;
  if (!player->playing || !music::live(player->sequence)) {
    return kAudioToolboxErr_InvalidPlayerState;
  }
  const double seconds =
      (static_cast<double>(hostTime) - static_cast<double>(player->startHostTime)) *
      nanosPerTick() / 1e9;
  const auto& sequence = *player->sequence;
  *outBeats = music::beatsForSeconds(
      sequence, music::secondsForBeats(sequence, player->beatAtStart) + seconds * player->rate);
  return noErr;
}

namespace testing {

bool MusicPlayerWaitUntilSent(const MusicPlayer& player, double timeoutSeconds) {
  if (!player) return true;
  uint64_t generation = 0;
  {
    std::lock_guard lock(music::lock());
    if (!player->playing) return true;
    generation = player->generation;
  }
  // One more look, in line with the player's own ticks: it sends whatever
  // is due now, however the pending tick was timed.
  auto looked = std::make_shared<std::promise<void>>();
  auto done = looked->get_future();
  std::weak_ptr<OpaqueMusicPlayer> weak = player;
  player->queue->async([weak, generation, looked] {
    if (auto p = weak.lock()) p->tick(generation, false);
    looked->set_value();
  });
  return done.wait_for(std::chrono::duration<double>(timeoutSeconds)) == std::future_status::ready;
}

uint64_t MusicPlayerNoteOffSteps(const MusicPlayer& player) {
  std::lock_guard lock(music::lock());
  return player ? player->offSteps : 0;
}

}  // namespace testing

}  // namespace platform::audio
