#include "platform/audio/music/MusicPlayer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "platform/audio/format/HostTime.h"
#include "platform/audio/music/EventBytes.h"
#include "platform/audio/music/MusicModel.h"
#include "platform/coremidi/CoreMIDI.h"
#include "platform/coremidi/MIDIThread.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"

namespace platform::audio {

namespace {

// What a message is to the bookkeeping of sounding notes.
enum class Kind : uint8_t { other, noteOn, noteOff };

// A message due at a beat, for one endpoint.
struct Outgoing {
  double beat = 0;
  int rank = 1;        // note offs (0) go before other messages of the same beat
  uint64_t order = 0;  // offs of one beat go in the order their notes began
  uint32_t endpoint = 0;
  std::vector<uint8_t> bytes;
  Kind kind = Kind::other;
  size_t note = 0;  // a note's on or off: where the look keeps its off
};

// An event a look found due, as the track held it: taken under the music
// lock, turned into messages after it.
struct DueEvent {
  double beat = 0;
  uint32_t endpoint = 0;
  MusicEventType type = kMusicEventType_NULL;
  EventBytes record;  // a note's or a channel message's in place
};

// A note off held until its note ends.
struct PendingOff {
  double beat = 0;
  uint64_t order = 0;
  uint32_t endpoint = 0;
  std::array<uint8_t, 3> bytes{};
  // When MIDI first refused it, on the player's clock.
  std::optional<uint64_t> refusedSinceNanos;
};

// Where the off of a note that a look sends stands.
enum class OffState : uint8_t {
  dueHere,   // its on is still to go; it falls due in the same look
  dueLater,  // its on is still to go; it is held once the on went
  armed,     // its on went and it goes in this look (a stop takes it)
  settled,   // sent, held, taken by a stop, or not wanted (its on was refused)
};

// A look's messages, and the offs of the notes among them (by Outgoing::note).
struct Look {
  std::vector<Outgoing> messages;
  std::vector<PendingOff> offs;
  std::vector<OffState> states;

  // An off of an earlier look that goes in this one.
  void addHeldOff(const PendingOff& off) {
    messages.push_back({off.beat, 0, off.order, off.endpoint,
                        {off.bytes.begin(), off.bytes.end()}, Kind::noteOff, offs.size()});
    offs.push_back(off);
    states.push_back(OffState::armed);
  }
};

// Every message in sending order. Called without the music lock: the order
// is a look's largest cost after the events themselves.
void putInSendingOrder(std::vector<Outgoing>& messages) {
  std::stable_sort(messages.begin(), messages.end(), [](const Outgoing& a, const Outgoing& b) {
    if (a.beat != b.beat) return a.beat < b.beat;
    return a.rank != b.rank ? a.rank < b.rank : a.order < b.order;
  });
}

constexpr double kLookAgainSeconds = 0.25;
constexpr double kBeatSlack = 1e-9;  // absorbs rounding between clock time and beats
constexpr int kMaxLoopsPerTick = 64;
// A note off MIDI refuses goes again a quarter of a second later (however
// often the player looks meanwhile), for ten seconds of refusals, past
// MIDI's own stall bound; then it is said lost.
constexpr uint64_t kRetryRefusedNanos = 250'000'000;
constexpr uint64_t kKeepRefusedNanos = 10'000'000'000;
// How long a stop or a dispose waits for the message the player has in
// MIDISend, which bounds that wait itself (off the MIDI thread only).
constexpr double kLongestSendWaitSeconds = 10;

const log::Logger& playerLog() {
  static const log::Logger logger("com.apple.audiotoolbox", "MusicPlayer");
  return logger;
}

OSStatus sendMessage(coremidi::MIDIPortRef port, uint32_t endpoint, const uint8_t* bytes,
                     size_t size) {
  std::vector<uint8_t> storage(coremidi::kMIDIPacketListHeaderSize +
                               coremidi::kMIDIPacketHeaderSize + size);
  auto* list = reinterpret_cast<coremidi::MIDIPacketList*>(storage.data());
  auto* packet = coremidi::MIDIPacketListInit(list);
  packet = coremidi::MIDIPacketListAdd(list, storage.size(), packet, 0, size, bytes);
  if (packet == nullptr) return coremidi::kMIDIMessageSendErr;  // longer than a packet holds
  return coremidi::MIDISend(port, endpoint, list);
}

bool onMIDIThread() {
  return coremidi::MIDIThread::isCurrent();
}

}  // namespace

class OpaqueMusicPlayer final : public std::enable_shared_from_this<OpaqueMusicPlayer>,
                          public TempoListener {
 public:
  ~OpaqueMusicPlayer() {
    // Dropped without DisposeMusicPlayer: the client goes without anyone
    // waiting for it (this may run under the music lock).
    if (client != 0) {
      dispatch::globalQueue()->async([client = client] { coremidi::MIDIClientDispose(client); });
    }
  }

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
  // Made at the first start and kept until the player is disposed, so that
  // note offs MIDI refused can go after a stop.
  coremidi::MIDIClientRef client = 0;
  coremidi::MIDIPortRef port = 0;

  // Guarded by stateMutex, which is taken after music::lock() where both
  // are held and never held across a send.
  std::mutex stateMutex;
  std::condition_variable sendingDone;  // `sending` or `stopsSending` fell
  bool running = false;   // playing, for the sending side
  uint64_t runs = 0;      // moves on at every start and stop: an older look sends no more
  uint64_t moves = 0;     // moves on at every new position
  bool sending = false;   // a message of a look is in MIDISend
  // The offs of sounding notes whose on went out, a heap by (beat, order)
  // with the earliest on top: a look takes the offs that came due and
  // touches no other.
  std::vector<PendingOff> pendingOffs;
  uint64_t offsHeld = 0;  // orders the offs
  uint64_t offSteps = 0;  // comparisons of pending offs, for tests
  // Offs MIDI refused, and when a playing player's look sends them again.
  std::vector<PendingOff> refusedOffs;
  uint64_t retryRefusedAtNanos = 0;
  // The offs of the look being sent, by OffState.
  std::vector<PendingOff> lookOffs;
  std::vector<OffState> lookStates;
  bool retryScheduled = false;
  // Stops sending the offs they took: a dispose lets the MIDI client go only
  // after them, and an off refused once it has gone is lost.
  int stopsSending = 0;
  bool clientGone = false;
  // What MIDI made of the player's messages.
  testing::MusicPlayerMIDICounts counts;
  bool refusing = false;         // the latest message was refused
  uint64_t refusedInARow = 0;    // since the refusals were said
  uint64_t lostUnsaid = 0;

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

  // With stateMutex held.
  void holdOff(const PendingOff& off) {
    pendingOffs.push_back(off);
    std::push_heap(pendingOffs.begin(), pendingOffs.end(), laterOff());
  }

  // With stateMutex held: an off MIDI refused goes again a quarter of a
  // second later (a stopped player looks for it alone: at once the first
  // time, since a stop on the MIDI thread is refused only for want of room
  // that the player's queue may wait for), until MIDI has refused it for too
  // long or the player's client is gone.
  void keepRefused(PendingOff off) {
    const uint64_t now = dispatch::monotonicNanos();
    const bool first = !off.refusedSinceNanos;
    if (first) off.refusedSinceNanos = now;
    if (clientGone || now - std::min(now, *off.refusedSinceNanos) >= kKeepRefusedNanos) {
      ++counts.lost;
      ++lostUnsaid;
      return;
    }
    if (refusedOffs.empty()) retryRefusedAtNanos = now + kRetryRefusedNanos;
    refusedOffs.push_back(off);
    if (!running) scheduleRetry(first ? 0 : kLookAgainSeconds);
  }

  void scheduleRetry(double delaySeconds) {
    if (std::exchange(retryScheduled, true)) return;
    std::weak_ptr<OpaqueMusicPlayer> weak = weak_from_this();
    queue->asyncAfter(delaySeconds, [weak] {
      if (auto player = weak.lock()) player->retryHeldOffs();
    });
  }

  // With stateMutex held: counts what MIDI made of a message, and says when
  // it starts refusing and when it takes messages again.
  void tally(OSStatus status) {
    if (status == noErr) {
      ++counts.sent;
      if (std::exchange(refusing, false)) {
        playerLog().info(fmt::format(
            "MIDISend takes the music player's messages again, after refusing {}", refusedInARow));
      }
    } else {
      ++counts.refused;
      if (!std::exchange(refusing, true)) {
        refusedInARow = 0;
        playerLog().error(fmt::format(
            "MIDISend refused a message of the music player ({}): refused note offs go again, "
            "other refused messages are lost and counted",
            status));
      }
      ++refusedInARow;
    }
  }

  void sayLost() {
    if (lostUnsaid == 0) return;
    playerLog().error(fmt::format("{} note offs MIDISend kept refusing are lost: their notes may "
                                  "still sound",
                                  std::exchange(lostUnsaid, 0)));
  }

  // What a stop ends (both locks held): the offs of sounding notes, those
  // MIDI refused and those the look being sent still owes included. The
  // stop that takes them sends them (stopsSending counts it until then).
  std::vector<PendingOff> endRun() {
    running = false;
    ++runs;
    ++stopsSending;
    std::vector<PendingOff> offs;
    offs.swap(pendingOffs);
    offs.insert(offs.end(), refusedOffs.begin(), refusedOffs.end());
    refusedOffs.clear();
    for (size_t i = 0; i < lookStates.size(); ++i) {
      if (lookStates[i] == OffState::armed) {
        offs.push_back(lookOffs[i]);
        lookStates[i] = OffState::settled;
      }
    }
    return offs;
  }

  // The end of a stop, without the locks: waits (boundedly) until the
  // message a look has in MIDISend is through, so that the stop returns when
  // nothing more goes, then sends the offs it took, in the order their
  // notes began. The wait is skipped on the MIDI thread, where that message
  // waits for the caller itself; there the look ends the note it sent after
  // the stop.
  void finishStop(coremidi::MIDIPortRef sendPort, std::vector<PendingOff> offs) {
    if (!onMIDIThread()) {
      std::unique_lock lock(stateMutex);
      if (!sendingDone.wait_for(lock, std::chrono::duration<double>(kLongestSendWaitSeconds),
                                [&] { return !sending; })) {
        playerLog().error(fmt::format("MusicPlayerStop: a message was still in MIDISend after {} s",
                                      kLongestSendWaitSeconds));
      }
    }
    sendOffs(sendPort, std::move(offs), false);
    std::lock_guard state(stateMutex);
    --stopsSending;
    sendingDone.notify_all();
  }

  // Sends note offs (a stop's, or those MIDI refused) in the order their
  // notes began; those refused are kept, or at the last chance lost.
  void sendOffs(coremidi::MIDIPortRef sendPort, std::vector<PendingOff> offs, bool lastChance) {
    std::sort(offs.begin(), offs.end(),
              [](const PendingOff& a, const PendingOff& b) { return a.order < b.order; });
    for (const auto& off : offs) {
      const OSStatus status = sendMessage(sendPort, off.endpoint, off.bytes.data(), off.bytes.size());
      std::lock_guard state(stateMutex);
      tally(status);
      if (status == noErr) continue;
      if (lastChance) {
        ++counts.lost;
        ++lostUnsaid;
      } else {
        keepRefused(off);
      }
    }
    std::lock_guard state(stateMutex);
    sayLost();
  }

  // On the queue: a stopped player sends again the offs MIDI refused.
  void retryHeldOffs() {
    std::vector<PendingOff> offs;
    coremidi::MIDIPortRef sendPort = 0;
    {
      std::lock_guard lock(music::lock());
      std::lock_guard state(stateMutex);
      retryScheduled = false;
      // A playing player's looks send them; a disposed one sent them last.
      if (playing || disposed) return;
      offs.swap(refusedOffs);
      sendPort = port;
    }
    if (!offs.empty()) sendOffs(sendPort, std::move(offs), false);
  }

  // On the queue, at dispose, once no stop sends any more: the offs still
  // held get a last chance before the client goes.
  void sendLastOffs(coremidi::MIDIPortRef sendPort) {
    std::vector<PendingOff> offs;
    {
      std::unique_lock state(stateMutex);
      sendingDone.wait(state, [&] { return stopsSending == 0; });
      offs.swap(pendingOffs);
      offs.insert(offs.end(), refusedOffs.begin(), refusedOffs.end());
      refusedOffs.clear();
      clientGone = true;
    }
    if (!offs.empty()) sendOffs(sendPort, std::move(offs), true);
    std::lock_guard state(stateMutex);
    if (refusing) {
      playerLog().error(fmt::format(
          "DisposeMusicPlayer: MIDISend was still refusing the player's messages ({} in a row)",
          refusedInARow));
    }
  }

  // The events of [from, to) of every audible track, and where the next one
  // lies (music lock held): copies of their records, nothing more, as every
  // other call that takes the lock waits meanwhile. Costs the events that
  // fall due, never the whole track; the copies are made in one block, its
  // size found first. `notes` counts the notes among them.
  std::vector<DueEvent> collect(double from, double to, double* next, size_t* notes) const {
    // The stretches of the tracks' events that can be due: a track's, or
    // one pass of its loop (shifted, and only the events below the loop).
    struct Stretch {
      const OpaqueMusicTrack* track;
      double shift;
      bool onlyBelowLoop;
      size_t begin;
    };
    std::vector<Stretch> stretches;
    size_t most = 0;
    const auto& tracks = sequence->tracks;
    const bool anySolo =
        std::any_of(tracks.begin(), tracks.end(), [](const MusicTrack& t) { return t->solo; });
    for (const auto& track : tracks) {
      if (track->mute || (anySolo && !track->solo) || track->destinationEndpoint == 0) continue;
      const auto& events = track->events();
      const double loop = track->loopInfo.loopDuration;
      const int32_t loops = track->loopInfo.numberOfLoops;
      const auto add = [&](double shift, bool onlyBelowLoop) {
        // Events are in time order: the first one that can be due, and
        // (give or take a rounding) the first past the window.
        const size_t begin = events.firstAtOrAfter(from - shift);
        size_t end = events.firstAtOrAfter(to - shift);
        if (onlyBelowLoop) end = std::min(end, events.firstAtOrAfter(loop));
        most += (end > begin ? end - begin : 0) + 1;
        stretches.push_back({track.get(), shift, onlyBelowLoop, begin});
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
          add(static_cast<double>(k) * loop, true);
        }
      } else {
        add(0, false);
      }
    }
    std::vector<DueEvent> due;
    due.reserve(most);
    *next = INFINITY;
    *notes = 0;
    for (const auto& stretch : stretches) {
      const auto& events = stretch.track->events();
      const double loop = stretch.track->loopInfo.loopDuration;
      const uint32_t endpoint = stretch.track->destinationEndpoint;
      for (size_t i = stretch.begin; i < events.size(); ++i) {
        const double time = events.time(i);
        if (stretch.onlyBelowLoop && time >= loop) break;
        const double beat = time + stretch.shift;
        if (beat >= to) {
          *next = std::min(*next, beat);
          break;
        }
        if (beat < from) continue;
        const MusicEventType type = events.type(i);
        const EventData d = events.data(i);
        if (d.empty()) continue;
        if (type == kMusicEventType_MIDINoteMessage) {
          ++*notes;
          const double end =
              beat + std::max(0.0f, MusicEventRecord<MIDINoteMessage>(d.data()).duration);
          if (end >= to) *next = std::min(*next, end);
        } else if (type != kMusicEventType_MIDIChannelMessage &&
                   type != kMusicEventType_MIDIRawData) {
          continue;
        }
        due.push_back({beat, endpoint, type, EventBytes(d.data(), d.size())});
      }
    }
    return due;
  }

  // The messages of events a look found due (no lock held); the offs of its
  // notes are ordered from `firstOrder` on, as the notes come.
  static Look messagesOf(const std::vector<DueEvent>& events, double to, uint64_t firstOrder) {
    Look look;
    look.messages.reserve(events.size());
    for (const auto& event : events) {
      const double beat = event.beat;
      const uint32_t endpoint = event.endpoint;
      switch (event.type) {
        case kMusicEventType_MIDINoteMessage: {
          const auto note = MusicEventRecord<MIDINoteMessage>(event.record.data());
          const double end = beat + std::max(0.0f, note.duration);
          PendingOff off{end, firstOrder++, endpoint, {}, std::nullopt};
          auto offBytes = music::noteOffBytes(note);
          std::copy_n(offBytes.begin(), std::min(offBytes.size(), off.bytes.size()),
                      off.bytes.begin());
          const size_t at = look.offs.size();
          look.messages.push_back(
              {beat, 1, 0, endpoint, music::noteOnBytes(note), Kind::noteOn, at});
          if (end <= beat) {
            // A note of no length (or too short to move the beat) ends as it
            // begins: its off goes right after its own on, not among the offs
            // that precede the beat's ons.
            look.messages.push_back({beat, 1, 0, endpoint, std::move(offBytes), Kind::noteOff, at});
          } else if (end < to) {
            look.messages.push_back(
                {end, 0, off.order, endpoint, std::move(offBytes), Kind::noteOff, at});
          }
          look.offs.push_back(off);
          look.states.push_back(end < to ? OffState::dueHere : OffState::dueLater);
          break;
        }
        case kMusicEventType_MIDIChannelMessage: {
          auto bytes =
              music::channelMessageBytes(MusicEventRecord<MIDIChannelMessage>(event.record.data()));
          if (!bytes.empty()) look.messages.push_back({beat, 1, 0, endpoint, std::move(bytes)});
          break;
        }
        case kMusicEventType_MIDIRawData: {
          std::vector<uint8_t> bytes;
          if (MIDIRawDataFromBytes(event.record.data(), static_cast<uint32_t>(event.record.size()),
                                   &bytes) &&
              !bytes.empty()) {
            look.messages.push_back({beat, 1, 0, endpoint, std::move(bytes)});
          }
          break;
        }
        default:
          break;
      }
    }
    return look;
  }

  // With stateMutex held: adds the offs of earlier looks that fall due, and
  // those MIDI refused once their time to go again has come.
  void addHeldOffs(Look& look, double to) {
    while (!pendingOffs.empty() && pendingOffs.front().beat < to) {
      std::pop_heap(pendingOffs.begin(), pendingOffs.end(), laterOff());
      look.addHeldOff(pendingOffs.back());
      pendingOffs.pop_back();
    }
    if (!refusedOffs.empty() && dispatch::monotonicNanos() >= retryRefusedAtNanos) {
      for (auto off : refusedOffs) {
        off.beat = -INFINITY;  // before everything else of the look
        look.addHeldOff(off);
      }
      refusedOffs.clear();
    }
  }

  // Sends a look's messages one by one, holding no lock across a send. A
  // note's off goes (or is held) only once its on went; a stop ends the look
  // at the next message and takes the offs it still owes. A note on that was
  // in MIDISend when the stop came is ended here, since the stop could not.
  void sendLook(const std::vector<Outgoing>& messages, coremidi::MIDIPortRef sendPort,
                uint64_t run, uint64_t movesAtLook) {
    std::unique_lock lock(stateMutex);
    for (const auto& message : messages) {
      if (runs != run) break;
      if (message.kind == Kind::noteOff) {
        if (lookStates[message.note] != OffState::armed) continue;  // its on did not go
        lookStates[message.note] = OffState::settled;
      }
      sending = true;
      lock.unlock();
      const OSStatus status =
          sendMessage(sendPort, message.endpoint, message.bytes.data(), message.bytes.size());
      lock.lock();
      tally(status);
      if (message.kind == Kind::noteOn) {
        noteOnSent(message.note, status == noErr, sendPort, run, movesAtLook, lock);
      } else if (message.kind == Kind::noteOff && status != noErr) {
        keepRefused(lookOffs[message.note]);
      }
      sending = false;
      sendingDone.notify_all();
    }
    lookOffs.clear();
    lookStates.clear();
    sayLost();
  }

  void noteOnSent(size_t note, bool sent, coremidi::MIDIPortRef sendPort, uint64_t run,
                  uint64_t movesAtLook, std::unique_lock<std::mutex>& lock) {
    OffState& state = lookStates[note];
    const bool dueHere = state == OffState::dueHere;
    state = OffState::settled;
    if (!sent) return;  // a refused note on wants no off
    PendingOff off = lookOffs[note];
    if (runs != run) {
      lock.unlock();
      const OSStatus status = sendMessage(sendPort, off.endpoint, off.bytes.data(), off.bytes.size());
      lock.lock();
      tally(status);
      if (status != noErr) keepRefused(off);
    } else if (dueHere) {
      state = OffState::armed;
    } else {
      // A new position since the look: the note ends now, as the others did.
      if (moves != movesAtLook) off.beat = -INFINITY;
      holdOff(off);
    }
  }

  // Sends what has fallen due; a tick of the chain also schedules the next
  // one, a look asked for by a waiting test does not. Under the music lock
  // it only copies the due events; their messages are made, the held offs
  // taken and everything put in order after it.
  void tick(uint64_t tickGeneration, bool chain) {
    std::vector<DueEvent> events;
    coremidi::MIDIPortRef sendPort = 0;
    uint64_t run = 0;
    uint64_t movesAtLook = 0;
    uint64_t firstOrder = 0;
    double to = 0;
    {
      std::lock_guard lock(music::lock());
      if (!playing || generation != tickGeneration || !music::live(sequence)) return;
      const double now = currentBeat();
      to = now + kBeatSlack;
      double next = INFINITY;
      size_t notes = 0;
      events = collect(sentFrom, to, &next, &notes);
      double retryIn = kLookAgainSeconds;
      {
        std::lock_guard state(stateMutex);
        run = runs;
        movesAtLook = moves;
        firstOrder = offsHeld;
        offsHeld += notes;
        if (!pendingOffs.empty()) next = std::min(next, pendingOffs.front().beat);
        if (!refusedOffs.empty()) {
          const uint64_t nowNanos = dispatch::monotonicNanos();
          retryIn = retryRefusedAtNanos > nowNanos
                        ? static_cast<double>(retryRefusedAtNanos - nowNanos) / 1e9
                        : 0;
        }
      }
      // Never back: what lies before sentFrom went already.
      sentFrom = std::max(sentFrom, to);
      double delay = kLookAgainSeconds;
      if (std::isfinite(next)) {
        const double seconds =
            music::secondsForBeats(*sequence, next) - music::secondsForBeats(*sequence, now);
        delay = seconds / rate;
      }
      // At least a nanosecond, so that a tick never comes back at the same
      // instant to find the event still just ahead.
      delay = std::clamp(std::min(delay, retryIn), 1e-9, kLookAgainSeconds);
      if (chain) scheduleTick(delay);
      sendPort = port;
    }
    Look look = messagesOf(events, to, firstOrder);
    events = {};
    {
      std::lock_guard state(stateMutex);
      if (runs != run) return;  // stopped before anything of the look went
      addHeldOffs(look, to);
      lookOffs = std::move(look.offs);
      lookStates = std::move(look.states);
    }
    putInSendingOrder(look.messages);
    sendLook(look.messages, sendPort, run, movesAtLook);
  }

  // A look now, in line with the player's own: a playing player sends what
  // is due, a stopped one the offs MIDI refused.
  void lookNow() {
    uint64_t current = 0;
    bool isPlaying = false;
    {
      std::lock_guard lock(music::lock());
      isPlaying = playing;
      current = generation;
    }
    if (isPlaying) {
      tick(current, false);
    } else {
      retryHeldOffs();
    }
  }

  // Ends the run (music lock held, the player playing): the position stays
  // where it is, and the offs of sounding notes are the caller's to send
  // through finishStop.
  std::vector<PendingOff> stopLocked() {
    beatAtStart = currentBeat();
    playing = false;
    ++generation;
    if (sequence) --sequence->playersPlaying;
    listen(false);
    std::lock_guard state(stateMutex);
    return endRun();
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
  std::optional<std::vector<PendingOff>> stopOffs;
  coremidi::MIDIClientRef client = 0;
  coremidi::MIDIPortRef port = 0;
  {
    // Stopped and disposed at once: no start comes between.
    Guard lock(music::lock());
    if (player->disposed) return kAudio_ParamError;
    if (player->playing) stopOffs = player->stopLocked();
    player->disposed = true;
    player->sequence.reset();
    client = std::exchange(player->client, 0);
    port = std::exchange(player->port, 0);
  }
  if (stopOffs) player->finishStop(port, std::move(*stopOffs));
  // On the player's queue, after a look it may still be sending (a stop on
  // the MIDI thread does not wait for it) and once every stop has sent the
  // offs it took: the offs MIDI refused get a last chance, then the client
  // goes. Waited for off the MIDI thread, where nothing the queue does
  // waits for the caller.
  auto finished = std::make_shared<std::promise<void>>();
  auto done = finished->get_future();
  player->queue->async([player, client, port, finished] {
    player->sendLastOffs(port);
    if (client != 0) coremidi::MIDIClientDispose(client);
    finished->set_value();
  });
  if (!onMIDIThread() && done.wait_for(std::chrono::duration<double>(kLongestSendWaitSeconds)) !=
                             std::future_status::ready) {
    playerLog().error(fmt::format(
        "DisposeMusicPlayer: the player was still sending after {} s; its MIDI client goes later",
        kLongestSendWaitSeconds));
  }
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

namespace {

// Why the player cannot start now, if it cannot (music lock held).
std::optional<OSStatus> cannotStart(const OpaqueMusicPlayer& player) {
  if (player.disposed) return kAudio_ParamError;
  if (player.playing) return noErr;
  if (!music::live(player.sequence)) return kAudioToolboxErr_NoSequence;
  return std::nullopt;
}

}  // namespace

OSStatus MusicPlayerStart(MusicPlayer player) {
  if (!player) return kAudio_ParamError;
  bool hasClient = false;
  {
    Guard lock(music::lock());
    if (const auto status = cannotStart(*player)) return *status;
    hasClient = player->client != 0;
  }
  // The client lives until the player is disposed; made outside the lock.
  coremidi::MIDIClientRef client = 0;
  coremidi::MIDIPortRef port = 0;
  if (!hasClient) {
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
  }
  coremidi::MIDIClientRef spare = 0;  // made twice by two starts at once
  OSStatus result = noErr;
  {
    Guard lock(music::lock());
    if (const auto status = cannotStart(*player)) {
      result = *status;
      spare = client;
    } else {
      if (client != 0 && player->client == 0) {
        player->client = client;
        player->port = port;
      } else {
        spare = client;
      }
      player->playing = true;
      ++player->sequence->playersPlaying;
      player->listen(true);
      {
        Guard state(player->stateMutex);
        player->running = true;
        ++player->runs;
      }
      player->startFrom(player->beatAtStart);
      player->sentFrom = player->beatAtStart;
      player->scheduleTick(0);
    }
  }
  if (spare != 0) coremidi::MIDIClientDispose(spare);
  return result;
}

OSStatus MusicPlayerStop(MusicPlayer player) {
  if (!player) return kAudio_ParamError;
  std::vector<PendingOff> offs;
  coremidi::MIDIPortRef port = 0;
  {
    Guard lock(music::lock());
    if (player->disposed) return kAudio_ParamError;
    if (!player->playing) return noErr;
    offs = player->stopLocked();
    port = player->port;
  }
  player->finishStop(port, std::move(offs));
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
  {
    // Sounding notes end now rather than at a time that no longer comes.
    Guard state(player->stateMutex);
    for (auto& off : player->pendingOffs) off.beat = -INFINITY;
    std::make_heap(player->pendingOffs.begin(), player->pendingOffs.end(), player->laterOff());
    ++player->moves;
  }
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
  const auto& sequence = *player->sequence;
  const double seconds =
      (static_cast<double>(hostTime) - static_cast<double>(player->startHostTime)) *
      nanosPerTick() / 1e9;
  *outBeats = music::beatsForSeconds(
      sequence, music::secondsForBeats(sequence, player->beatAtStart) + seconds * player->rate);
  return noErr;
}

namespace testing {

bool MusicPlayerWaitUntilSent(const MusicPlayer& player, double timeoutSeconds) {
  if (!player) return true;
  // One more look, in line with the player's own: it sends whatever is due
  // now, however the pending tick was timed, after whatever the player was
  // still sending.
  auto looked = std::make_shared<std::promise<void>>();
  auto done = looked->get_future();
  std::weak_ptr<OpaqueMusicPlayer> weak = player;
  player->queue->async([weak, looked] {
    if (auto p = weak.lock()) p->lookNow();
    looked->set_value();
  });
  return done.wait_for(std::chrono::duration<double>(timeoutSeconds)) == std::future_status::ready;
}

uint64_t MusicPlayerNoteOffSteps(const MusicPlayer& player) {
  if (!player) return 0;
  std::lock_guard state(player->stateMutex);
  return player->offSteps;
}

MusicPlayerMIDICounts MusicPlayerCountsOfMIDI(const MusicPlayer& player) {
  if (!player) return {};
  std::lock_guard state(player->stateMutex);
  return player->counts;
}

}  // namespace testing

}  // namespace platform::audio
