#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/format/HostTime.h"
#include "platform/audio/music/MusicEventIterator.h"
#include "platform/audio/music/MusicModel.h"
#include "platform/audio/music/MusicPlayer.h"
#include "platform/audio/music/MusicSequence.h"
#include "platform/audio/music/MusicTrack.h"
#include "platform/coremidi/CoreMIDI.h"
#include "platform/coremidi/MIDIThread.h"
#include "platform/coremidi/Testing.h"
#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"

namespace {

using namespace platform::audio;
namespace cm = platform::coremidi;

// A virtual destination that writes down every message it receives as hex,
// and hands each to `onMessage` (on the MIDI thread) when given one.
class Receiver {
 public:
  explicit Receiver(std::function<void(const std::string&)> onMessage = {})
      : onMessage_(std::move(onMessage)) {
    cm::MIDIClientCreateWithBlock("Receiver", &client_, {});
    cm::MIDIDestinationCreateWithBlock(
        client_, "In", &endpoint_, [this](const cm::MIDIPacketList* list, void*) {
          const cm::MIDIPacket* packet = cm::MIDIPacketListFirst(list);
          for (uint32_t i = 0; i < cm::MIDIPacketListGetCount(list); ++i) {
            std::string text;
            const auto* data = cm::MIDIPacketGetData(packet);
            for (uint16_t b = 0; b < cm::MIDIPacketGetLength(packet); ++b) {
              char hex[4];
              std::snprintf(hex, sizeof hex, b ? " %02X" : "%02X", data[b]);
              text += hex;
            }
            {
              std::lock_guard lock(mutex_);
              received_.push_back(text);
            }
            if (onMessage_) onMessage_(text);
            packet = cm::MIDIPacketNext(packet);
          }
        });
  }
  ~Receiver() { cm::MIDIClientDispose(client_); }
  cm::MIDIEndpointRef endpoint() const { return endpoint_; }
  std::vector<std::string> take() {
    cm::testing::flush();
    std::lock_guard lock(mutex_);
    return std::exchange(received_, {});
  }

 private:
  std::function<void(const std::string&)> onMessage_;
  cm::MIDIClientRef client_ = 0;
  cm::MIDIEndpointRef endpoint_ = 0;
  std::mutex mutex_;
  std::vector<std::string> received_;
};

class MusicPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cm::testing::resetServer();
    receiver = std::make_unique<Receiver>();
    NewMusicSequence(&sequence);
    MusicSequenceNewTrack(sequence, &track);
    MusicTrackSetDestMIDIEndpoint(track, receiver->endpoint());
    NewMusicPlayer(&player);
    MusicPlayerSetSequence(player, sequence);
  }
  void TearDown() override {
    DisposeMusicPlayer(player);
    DisposeMusicSequence(sequence);
    // The MIDI thread lets go of the receiver's block before the receiver goes.
    cm::testing::resetServer();
    receiver.reset();
  }

  // Moves the virtual clock and waits until the player has sent what fell due.
  std::vector<std::string> advance(double seconds) {
    clock->advance(seconds);
    EXPECT_TRUE(platform::audio::testing::MusicPlayerWaitUntilSent(player));
    return receiver->take();
  }

  double time() {
    MusicTimeStamp beats = -1;
    MusicPlayerGetTime(player, &beats);
    return beats;
  }

  platform::dispatch::ScopedVirtualClock clock;
  std::unique_ptr<Receiver> receiver;
  MusicSequence sequence;
  MusicTrack track;
  MusicPlayer player;
};

using Messages = std::vector<std::string>;

TEST_F(MusicPlayerTest, SendsEventsWhenThePositionReachesThem) {
  MusicTrackNewMIDINoteEvent(track, 0, {1, 60, 100, 0, 1});
  MusicTrackNewMIDIChannelEvent(track, 1.5, {0xB2, 7, 100, 0});
  MusicTrackNewMIDIRawDataEvent(track, 2, {0xF0, 0x7D, 0x01, 0xF7});
  ASSERT_EQ(MusicPlayerStart(player), noErr);
  EXPECT_EQ(advance(0), (Messages{"91 3C 64"}));
  EXPECT_EQ(advance(0.25), Messages{}) << "120 beats per minute: beat 0.5";
  EXPECT_EQ(advance(0.25), (Messages{"81 3C 00"}));
  EXPECT_EQ(advance(0.5), (Messages{"B2 07 64", "F0 7D 01 F7"}));
  EXPECT_DOUBLE_EQ(time(), 2);
}

TEST_F(MusicPlayerTest, FollowsTheTempoMapAndThePlayRate) {
  MusicTrack tempo;
  MusicSequenceGetTempoTrack(sequence, &tempo);
  MusicTrackNewExtendedTempoEvent(tempo, 0, 60);
  MusicTrackNewMIDIChannelEvent(track, 2, {0xC0, 5, 0, 0});
  MusicPlayerStart(player);
  EXPECT_EQ(advance(1.5), Messages{});
  EXPECT_EQ(MusicPlayerSetPlayRateScalar(player, 0), kAudio_ParamError);
  EXPECT_EQ(MusicPlayerSetPlayRateScalar(player, 2), noErr);
  EXPECT_EQ(advance(0.25), (Messages{"C0 05"}));
  EXPECT_DOUBLE_EQ(time(), 2);
}

TEST_F(MusicPlayerTest, NothingIsSentAfterStopAndSoundingNotesEnd) {
  MusicTrackNewMIDINoteEvent(track, 0, {0, 60, 100, 0, 4});
  MusicTrackNewMIDINoteEvent(track, 1, {0, 62, 100, 0, 1});
  MusicPlayerStart(player);
  EXPECT_EQ(advance(0.1), (Messages{"90 3C 64"}));
  ASSERT_EQ(MusicPlayerStop(player), noErr);
  EXPECT_EQ(receiver->take(), (Messages{"80 3C 00"}));
  EXPECT_EQ(advance(10), Messages{});
  bool playing = true;
  MusicPlayerIsPlaying(player, &playing);
  EXPECT_FALSE(playing);
  EXPECT_NEAR(time(), 0.2, 1e-9) << "the position stays where it stopped";
  // Starting again goes on from there.
  MusicPlayerStart(player);
  EXPECT_EQ(advance(0.4), (Messages{"90 3E 64"}));
}

// A note's own off follows its on: a note of no length sends its on, then
// its off (the other way round the note would hang), while a note ending
// where the next of its key begins still ends before that one starts.
TEST_F(MusicPlayerTest, ANoteOfNoLengthEndsAfterItBegins) {
  MusicTrackNewMIDINoteEvent(track, 0, {0, 60, 100, 0, 0});
  MusicTrackNewMIDINoteEvent(track, 0, {0, 62, 100, 0, 1});
  MusicTrackNewMIDINoteEvent(track, 1, {0, 62, 90, 0, 1e-30f});
  ASSERT_EQ(MusicPlayerStart(player), noErr);
  EXPECT_EQ(advance(0), (Messages{"90 3C 64", "80 3C 00", "90 3E 64"}));
  EXPECT_EQ(advance(0.5), (Messages{"80 3E 00", "90 3E 5A", "80 3E 00"}));
}

// A drum hit read from a file whose note on and note off share a tick plays
// as on, then off.
TEST_F(MusicPlayerTest, ADrumHitFromAFileEndsAfterItBegins) {
  // Format 0, 96 ticks: note on 38 on channel 10 and its off at tick 0.
  const std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                                     'M', 'T', 'r', 'k', 0, 0, 0, 12,
                                     0x00, 0x99, 38, 100, 0x00, 0x89, 38, 0,
                                     0x00, 0xFF, 0x2F, 0x00};
  ASSERT_EQ(MusicSequenceFileLoadData(sequence, file, kMusicSequenceFile_MIDIType, 0), noErr);
  MusicTrack loaded;
  ASSERT_EQ(MusicSequenceGetIndTrack(sequence, 0, &loaded), noErr);
  MusicTrackSetDestMIDIEndpoint(loaded, receiver->endpoint());
  ASSERT_EQ(MusicPlayerStart(player), noErr);
  EXPECT_EQ(advance(0), (Messages{"99 26 64", "89 26 00"}));
}

std::string offOf(int channel, int key) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X %02X 00", 0x80 | channel, key);
  return text;
}

// Thousands of notes ending in one look: their offs go out in order (before
// the ons of their beat, those of one beat as their notes began), and
// taking them from the held offs costs steps in proportion to their number
// (times its logarithm), not its square: a look runs under the lock every
// sequence, track and iterator shares.
TEST_F(MusicPlayerTest, ThousandsOfNotesEndingTogetherEndInOrderAtLittleCost) {
  constexpr int kNotes = 4096;
  for (int i = 0; i < kNotes; ++i) {
    const float duration = i % 2 == 0 ? 1.0f : 1.5f;
    MusicTrackNewMIDINoteEvent(track, 0, {0, static_cast<uint8_t>(i % 128), 100, 0, duration});
  }
  MusicTrackNewMIDINoteEvent(track, 1, {1, 60, 100, 0, 0.25f});
  ASSERT_EQ(MusicPlayerStart(player), noErr);
  ASSERT_EQ(advance(0).size(), size_t{kNotes});

  Messages expected;
  for (int i = 0; i < kNotes; i += 2) expected.push_back(offOf(0, i % 128));
  expected.push_back("91 3C 64");
  expected.push_back(offOf(1, 60));
  for (int i = 1; i < kNotes; i += 2) expected.push_back(offOf(0, i % 128));
  EXPECT_EQ(advance(10), expected);
  EXPECT_LT(platform::audio::testing::MusicPlayerNoteOffSteps(player), uint64_t{64} * kNotes);
}

// Sounding notes that end early (a new position, a stop) end in the order
// they began, whenever each would have ended.
TEST_F(MusicPlayerTest, NotesCutShortEndInTheOrderTheyBegan) {
  for (int i = 0; i < 6; ++i) {
    MusicTrackNewMIDINoteEvent(track, 0, {0, static_cast<uint8_t>(60 + i), 100, 0, 6.0f - i});
  }
  Messages offs;
  for (int i = 0; i < 6; ++i) offs.push_back(offOf(0, 60 + i));
  ASSERT_EQ(MusicPlayerStart(player), noErr);
  ASSERT_EQ(advance(0).size(), 6u);
  ASSERT_EQ(MusicPlayerSetTime(player, 10), noErr);
  EXPECT_EQ(advance(0), offs);

  ASSERT_EQ(MusicPlayerSetTime(player, 0), noErr);
  ASSERT_EQ(advance(0).size(), 6u);
  ASSERT_EQ(MusicPlayerStop(player), noErr);
  EXPECT_EQ(receiver->take(), offs);
}

TEST_F(MusicPlayerTest, LoopsATrackAndHonoursMuteAndSolo) {
  MusicTrackNewMIDIChannelEvent(track, 0, {0xB0, 1, 1, 0});
  MusicTrackNewMIDIChannelEvent(track, 1, {0xB0, 2, 2, 0});
  MusicTrackSetProperty(track, kSequenceTrackProperty_LoopInfo, MusicTrackLoopInfo{1, 2});
  MusicTrack other;
  MusicSequenceNewTrack(sequence, &other);
  MusicTrackSetDestMIDIEndpoint(other, receiver->endpoint());
  MusicTrackNewMIDIChannelEvent(other, 0.25, {0xB1, 3, 3, 0});
  MusicTrackSetProperty(other, kSequenceTrackProperty_MuteStatus, true);
  MusicPlayerStart(player);
  EXPECT_EQ(advance(0), (Messages{"B0 01 01"}));
  EXPECT_EQ(advance(0.5), (Messages{"B0 01 01"})) << "second pass of the loop";
  EXPECT_EQ(advance(2), Messages{}) << "two passes only";
  MusicPlayerStop(player);

  MusicTrackSetProperty(other, kSequenceTrackProperty_MuteStatus, false);
  MusicTrackSetProperty(other, kSequenceTrackProperty_SoloStatus, true);
  MusicPlayerSetTime(player, 0);
  MusicPlayerStart(player);
  EXPECT_EQ(advance(0.5), (Messages{"B1 03 03"}));
}

TEST_F(MusicPlayerTest, HostTimeConversionsNeedAPlayingPlayer) {
  uint64_t host = 0;
  MusicTimeStamp beats = 0;
  EXPECT_EQ(MusicPlayerGetHostTimeForBeats(player, 1, &host), kAudioToolboxErr_InvalidPlayerState);
  EXPECT_EQ(MusicPlayerGetBeatsForHostTime(player, 1, &beats), kAudioToolboxErr_InvalidPlayerState);
  MusicPlayerStart(player);
  const uint64_t start = machAbsoluteTime();
  ASSERT_EQ(MusicPlayerGetHostTimeForBeats(player, 2, &host), noErr);
  const auto info = machTimebaseInfo();
  EXPECT_NEAR(static_cast<double>(host - start) * info.numer / info.denom, 1e9, 1000)
      << "beat 2 is one second on at 120 beats per minute";
  ASSERT_EQ(MusicPlayerGetBeatsForHostTime(player, host, &beats), noErr);
  EXPECT_NEAR(beats, 2, 1e-6);
}

TEST_F(MusicPlayerTest, RefusesToStartWithoutASequenceAndKeepsItsSequenceWhilePlaying) {
  MusicPlayer lonely;
  NewMusicPlayer(&lonely);
  EXPECT_EQ(MusicPlayerStart(lonely), kAudioToolboxErr_NoSequence);
  DisposeMusicPlayer(lonely);
  cm::testing::injectFailure("MIDIOutputPortCreate", cm::kMIDIInvalidClient);
  EXPECT_EQ(MusicPlayerStart(player), cm::kMIDIInvalidClient);
  bool playing = true;
  MusicPlayerIsPlaying(player, &playing);
  EXPECT_FALSE(playing) << "a player that cannot send does not claim to play";
  MusicPlayerStart(player);
  EXPECT_EQ(DisposeMusicSequence(sequence), kAudioToolboxErr_CannotDoInCurrentContext);
  EXPECT_EQ(MusicPlayerSetSequence(player, nullptr), kAudioToolboxErr_InvalidPlayerState);
}

TEST_F(MusicPlayerTest, CallersMayEditTracksWhileThePlayerPlays) {
  clock->setAutoAdvance(false);
  MusicPlayerStart(player);
  std::thread editor([&] {
    for (int i = 0; i < 200; ++i) {
      MusicTrackNewMIDIChannelEvent(track, i * 0.01, {0xB0, 1, static_cast<uint8_t>(i % 128), 0});
      if (i % 20 == 0) MusicTrackClear(track, 0, 0.5);
    }
  });
  for (int i = 0; i < 20; ++i) advance(0.05);
  editor.join();
  MusicPlayerStop(player);
  SUCCEED();
}

// How a tempo change reaches a playing player.
struct TempoChange {
  const char* name;
  double bpm;
  bool inPlace;  // the tempo event's value is changed, rather than the event replaced
};
void PrintTo(const TempoChange& change, std::ostream* out) { *out << change.name; }

class MusicPlayerTempoTest : public MusicPlayerTest,
                             public ::testing::WithParamInterface<TempoChange> {
 protected:
  // As a sequencer sets its tempo: every tempo event goes and one new one
  // stands at beat 0 (or the one there takes the new value).
  void changeTempo(const TempoChange& change) {
    MusicTrack tempo;
    MusicSequenceGetTempoTrack(sequence, &tempo);
    MusicEventIterator iterator;
    ASSERT_EQ(NewMusicEventIterator(tempo, &iterator), noErr);
    bool has = false;
    while (MusicEventIteratorHasCurrentEvent(iterator, &has) == noErr && has) {
      if (change.inPlace) {
        EXPECT_EQ(MusicEventIteratorSetEventInfo(iterator, kMusicEventType_ExtendedTempo,
                                                 MusicEventBytes(ExtendedTempoEvent{change.bpm})),
                  noErr);
        break;
      }
      MusicEventIteratorDeleteEvent(iterator);
    }
    DisposeMusicEventIterator(iterator);
    if (!change.inPlace) MusicTrackNewExtendedTempoEvent(tempo, 0, change.bpm);
  }
};

// A tempo change while playing changes the pace from the current beat on:
// the position neither falls back nor jumps, and every note goes out once,
// when the position reaches it.
TEST_P(MusicPlayerTempoTest, ATempoChangeKeepsThePlaceAndSendsEachNoteOnce) {
  const TempoChange change = GetParam();
  MusicTrack tempo;
  MusicSequenceGetTempoTrack(sequence, &tempo);
  MusicTrackNewExtendedTempoEvent(tempo, 0, 120);
  constexpr int kNotes = 64;  // a quarter of a beat apart: beats 0 to 15.75
  for (int i = 0; i < kNotes; ++i) {
    MusicTrackNewMIDINoteEvent(track, i * 0.25, {0, static_cast<uint8_t>(i), 100, 0, 0.125f});
  }
  std::map<unsigned, int> ons;  // key: times its note on came
  double before = 0;
  const auto step = [&] {
    const Messages messages = advance(0.05);
    const double now = time();
    EXPECT_GE(now, before) << "the position never goes back";
    for (const auto& message : messages) {
      unsigned status = 0, key = 0, velocity = 0;
      if (std::sscanf(message.c_str(), "%X %X %X", &status, &key, &velocity) != 3 ||
          status != 0x90) {
        continue;
      }
      ++ons[key];
      EXPECT_GT(key * 0.25, before - 1e-6) << "note " << key << " comes late";
      EXPECT_LE(key * 0.25, now + 1e-6) << "note " << key << " comes early";
    }
    before = now;
  };
  ASSERT_EQ(MusicPlayerStart(player), noErr);
  for (int i = 0; i < 10; ++i) step();
  ASSERT_NEAR(time(), 1.0, 1e-9) << "half a second at 120 beats per minute";

  changeTempo(change);
  EXPECT_NEAR(time(), 1.0, 1e-9) << "the position stays where it was";
  for (int i = 0; i < 10; ++i) step();
  EXPECT_NEAR(time(), 1.0 + 0.5 * change.bpm / 60, 1e-6) << "the new pace from beat 1 on";
  for (int i = 0; i < 1000 && before <= kNotes * 0.25; ++i) step();
  for (unsigned key = 0; key < kNotes; ++key) EXPECT_EQ(ons[key], 1) << "note " << key;
  EXPECT_EQ(ons.size(), size_t{kNotes});
}

INSTANTIATE_TEST_SUITE_P(Changes, MusicPlayerTempoTest,
                         ::testing::Values(TempoChange{"ReplacedBySlower", 60, false},
                                           TempoChange{"ReplacedByFaster", 240, false},
                                           TempoChange{"ChangedInPlace", 240, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The notes that began in `messages` and did not end, by channel and key
// (channel << 8 | key); no note off may come for a note that was not
// sounding.
std::map<unsigned, int> soundingNotes(const Messages& messages) {
  std::map<unsigned, int> sounding;
  for (const auto& message : messages) {
    unsigned status = 0, key = 0, velocity = 0;
    EXPECT_EQ(std::sscanf(message.c_str(), "%X %X %X", &status, &key, &velocity), 3) << message;
    const unsigned note = (status & 0x0F) << 8 | key;
    if ((status & 0xF0) == 0x90) {
      ++sounding[note];
    } else {
      EXPECT_EQ(status & 0xF0, 0x80u) << message;
      EXPECT_GT(sounding[note]--, 0) << "an off for a note never begun: " << message;
    }
  }
  std::erase_if(sounding, [](const auto& entry) { return entry.second == 0; });
  return sounding;
}

void expectEveryNoteEnded(const Messages& messages) {
  for (const auto& [note, count] : soundingNotes(messages)) {
    ADD_FAILURE() << "note " << note << " sounds " << count << " times";
  }
}

// MIDI refuses the player's messages for a while, from before a long
// note's end, over a track with short notes beside it (the player looks at
// each) or without (it looks every quarter of a second), the player playing
// on or stopped meanwhile.
struct Refusal {
  const char* name;
  double noteSpacing;  // beats between the short notes (0 for none)
  double seconds;      // of refusals
  bool stopWhileRefused;
};
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class MusicPlayerRefusalTest : public MusicPlayerTest,
                               public ::testing::WithParamInterface<Refusal> {};

// A note off MIDI refuses is kept for ten seconds of refusals however often
// the player looks, and goes once MIDI takes messages again, whether the
// player still plays or was stopped meanwhile; one refused for longer is
// given up and said lost.
TEST_P(MusicPlayerRefusalTest, ARefusedNoteOffIsKeptForTenSecondsOfRefusals) {
  const Refusal refusal = GetParam();
  platform::log::LogCapture log;
  const MIDINoteMessage longNote{0, 60, 100, 0, 1};  // ends at 0.5 s (120 beats per minute)
  MusicTrackNewMIDINoteEvent(track, 0, longNote);
  const double lastBeat = 2 * (refusal.seconds + 2);
  for (double beat = refusal.noteSpacing; refusal.noteSpacing > 0 && beat < lastBeat;
       beat += refusal.noteSpacing) {
    MusicTrackNewMIDINoteEvent(track, beat,
                               {1, 72, 100, 0, static_cast<float>(refusal.noteSpacing / 2)});
  }
  // A look at every short note (half a second a beat), else four a second.
  const double step = refusal.noteSpacing > 0 ? refusal.noteSpacing / 2 : 0.25;
  Messages received;
  double now = 0;
  const auto playFor = [&](double seconds) {
    for (const double until = now + seconds; now < until - 1e-9; now += step) {
      const Messages messages = advance(step);
      received.insert(received.end(), messages.begin(), messages.end());
    }
  };
  ASSERT_EQ(MusicPlayerStart(player), noErr);
  playFor(0.25);
  cm::testing::injectFailure("MIDISend", cm::kMIDIMessageSendErr, -1);
  const double refusedFrom = now;
  if (refusal.stopWhileRefused) {
    playFor(0.5);  // past the long note's end
    ASSERT_EQ(MusicPlayerStop(player), noErr);
  }
  playFor(refusedFrom + refusal.seconds - now);
  cm::testing::clearFailures();
  playFor(1);
  MusicPlayerStop(player);
  const Messages atStop = receiver->take();
  received.insert(received.end(), atStop.begin(), atStop.end());

  const auto counts = platform::audio::testing::MusicPlayerCountsOfMIDI(player);
  EXPECT_GT(counts.refused, 0u);
  EXPECT_TRUE(log.contains("MIDISend refused")) << "refusals are said";
  if (refusal.seconds < 10) {
    expectEveryNoteEnded(received);
    EXPECT_EQ(counts.lost, 0u);
  } else {
    // (A short note that began just before the refusals is given up too.)
    const auto sounding = soundingNotes(received);
    EXPECT_EQ(sounding.count(60), 1u) << "the long note's off was given up";
    EXPECT_EQ(counts.lost, sounding.size()) << "every note left sounding is counted";
    EXPECT_TRUE(log.contains("note offs MIDISend kept refusing are lost")) << "and said";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, MusicPlayerRefusalTest,
    ::testing::Values(Refusal{"DenseForThreeSeconds", 1.0 / 64, 3, false},
                      Refusal{"DenseForNineSeconds", 1.0 / 64, 9, false},
                      Refusal{"DenseStoppedAfterHalfASecondOfThree", 1.0 / 64, 3, true},
                      Refusal{"SparseForNineSeconds", 0, 9, false},
                      Refusal{"DenseForElevenSeconds", 1.0 / 64, 11, false},
                      Refusal{"SparseStoppedForElevenSeconds", 0, 11, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A gate a MIDI read block waits at until the test opens it (or two
// minutes pass).
class Gate {
 public:
  // Opens the gate as it goes: made after the block's receiver, it leaves
  // the MIDI thread hanging on no failed assertion.
  struct Opener {
    Gate& gate;
    ~Opener() { gate.open(); }
  };

  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  // False when it gave up.
  bool wait() {
    std::unique_lock lock(mutex_);
    return opened_.wait_for(lock, std::chrono::minutes(2), [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// MIDI's own stall rule refuses what the player sends while a read block
// hangs during a burst: the notes whose ons went before it end once the
// MIDI thread moves again, however many looks came between.
TEST_F(MusicPlayerTest, NotesBegunBeforeMIDIStallsEndOnceItMovesAgain) {
  platform::log::LogCapture log;
  Gate gate;
  std::atomic<bool> held{false};
  Receiver listener([&](const std::string&) {
    if (!held.exchange(true)) gate.wait();
  });
  const Gate::Opener opener{gate};
  MusicTrackSetDestMIDIEndpoint(track, listener.endpoint());
  constexpr int kNotes = 6000;  // more than MIDI queues: the player waits for room
  for (int i = 0; i < kNotes; ++i) {
    MusicTrackNewMIDINoteEvent(
        track, 0, {static_cast<uint8_t>(i % 16), static_cast<uint8_t>(i / 16 % 128), 100, 0, 0.5});
  }
  ASSERT_EQ(MusicPlayerStart(player), noErr);
  ASSERT_TRUE(platform::audio::testing::MusicPlayerWaitUntilSent(player, 60));
  ASSERT_TRUE(log.contains("took no delivery")) << "MIDI's stall rule refused the rest";
  // The notes end at 0.25 s; a hundred looks while MIDI still refuses.
  for (int look = 0; look < 100; ++look) {
    clock->advance(0.01);
    ASSERT_TRUE(platform::audio::testing::MusicPlayerWaitUntilSent(player, 60));
  }
  gate.open();
  cm::testing::flush();
  for (int look = 0; look < 4; ++look) {
    clock->advance(0.25);
    ASSERT_TRUE(platform::audio::testing::MusicPlayerWaitUntilSent(player, 60));
  }
  const Messages received = listener.take();
  EXPECT_GE(received.size(), 2u * cm::MIDIThread::kQueuedDeliveries - 2)
      << "the ons that went before the stall, and their offs";
  expectEveryNoteEnded(received);
  const auto counts = platform::audio::testing::MusicPlayerCountsOfMIDI(player);
  EXPECT_EQ(counts.lost, 0u);
  EXPECT_TRUE(log.contains("MIDISend refused")) << "refusals are said";
}

// What a read block does to the player it hears: a call, or hanging (the
// MIDI thread stalls) while another thread stops the player.
enum class BlockCall { stop, dispose, stopAndStart, hangWhileStopped };

class MusicPlayerBlockTest : public MusicPlayerTest,
                             public ::testing::WithParamInterface<BlockCall> {};

std::string blockCallName(BlockCall call) {
  switch (call) {
    case BlockCall::stop: return "Stop";
    case BlockCall::dispose: return "Dispose";
    case BlockCall::stopAndStart: return "StopAndStart";
    case BlockCall::hangWhileStopped: return "HangWhileStopped";
  }
  return "?";
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A read block stops (disposes, restarts) the player at the first message of
// a burst far larger than MIDI's queue, once the player waits for room
// behind it: the call does not wait on the player's own sending, what MIDI
// took arrives, what it refused is said, and every note that began ends.
// The block holds the MIDI thread, and with it the player's sending, for as
// long as the call takes; MIDI's stall rule, which alone would let that
// sending go, is stretched far past the test's limit, so a call that waited
// on it would not return in time however busy the machine.
// A block that hangs instead, on a gate the test opens only once the stop
// has returned, holds a stop from another thread only until MIDI's own
// stall rule refuses the message in flight (which the log says), and the
// offs refused meanwhile go once the MIDI thread moves again.
TEST_P(MusicPlayerBlockTest, ACallFromAMIDIBlockDuringABurstReturnsAtOnceAndEndsEveryNote) {
  platform::log::LogCapture log;
  constexpr int kNotes = 20000;
  constexpr double kLimitSeconds = 40;  // for a call that takes milliseconds
  const bool hangs = GetParam() == BlockCall::hangWhileStopped;
  if (!hangs) cm::testing::setStallSeconds(3 * kLimitSeconds);
  std::atomic<bool> called{false};
  std::atomic<double> callSeconds{-1};
  std::atomic<bool> gaveUp{false};
  Gate gate;
  // Until the player has filled the queue this block holds up, so that its
  // next send waits for room (the call record keeps the latest 4,096 calls).
  const auto awaitFullQueue = [] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (cm::testing::callCount("MIDISend") < 4096 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  Receiver listener([&](const std::string&) {
    if (called.exchange(true)) return;
    awaitFullQueue();
    const auto start = std::chrono::steady_clock::now();
    switch (GetParam()) {
      case BlockCall::stop:
        EXPECT_EQ(MusicPlayerStop(player), noErr);
        break;
      case BlockCall::dispose:
        EXPECT_EQ(DisposeMusicPlayer(player), noErr);
        break;
      case BlockCall::stopAndStart:
        EXPECT_EQ(MusicPlayerStop(player), noErr);
        EXPECT_EQ(MusicPlayerStart(player), noErr);
        break;
      case BlockCall::hangWhileStopped:
        callSeconds = 0;
        gaveUp = !gate.wait();
        return;
    }
    callSeconds = secondsSince(start);
  });
  const Gate::Opener opener{gate};
  MusicTrackSetDestMIDIEndpoint(track, listener.endpoint());
  for (int i = 0; i < kNotes; ++i) {
    MusicTrackNewMIDINoteEvent(
        track, 0, {static_cast<uint8_t>(i % 16), static_cast<uint8_t>(i / 16 % 128), 100, 0, 1});
  }
  ASSERT_EQ(MusicPlayerStart(player), noErr);
  // (The look ends only once MIDI refuses what the hanging block holds up.)
  if (!hangs) {
    EXPECT_TRUE(platform::audio::testing::MusicPlayerWaitUntilSent(player, 3 * kLimitSeconds));
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(kLimitSeconds);
  while (callSeconds < 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE(callSeconds, 0) << "the block's call waited on the player's sending";
  if (hangs) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MusicPlayerStop(player), noErr);
    EXPECT_LT(secondsSince(start), kLimitSeconds);
    EXPECT_FALSE(gaveUp) << "the stop waited for the hanging block itself";
    EXPECT_TRUE(log.contains("took no delivery")) << "MIDI's stall rule let the stop go";
    gate.open();
    cm::testing::flush();  // the MIDI thread moves again
  }
  if (GetParam() == BlockCall::stopAndStart) {
    // Started again at beat 0: the burst goes again, and a stop from
    // another thread ends it.
    EXPECT_TRUE(platform::audio::testing::MusicPlayerWaitUntilSent(player, 3 * kLimitSeconds));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MusicPlayerStop(player), noErr);
    EXPECT_LT(secondsSince(start), kLimitSeconds);
  }
  EXPECT_TRUE(platform::audio::testing::MusicPlayerWaitUntilSent(player, 3 * kLimitSeconds));
  const Messages received = listener.take();
  expectEveryNoteEnded(received);
  EXPECT_FALSE(log.contains("still in MIDISend")) << "no stop waited out its own bound";
  if (!hangs) {
    EXPECT_FALSE(log.contains("took no delivery")) << "the MIDI thread was held up";
  }
  const auto counts = platform::audio::testing::MusicPlayerCountsOfMIDI(player);
  EXPECT_EQ(received.size(), counts.sent) << "all MIDI took arrived";
  EXPECT_TRUE(counts.refused == 0 || log.contains("MIDISend refused")) << "refusals are said";
  EXPECT_EQ(counts.lost, 0u);
}

INSTANTIATE_TEST_SUITE_P(Calls, MusicPlayerBlockTest,
                         ::testing::Values(BlockCall::stop, BlockCall::dispose,
                                           BlockCall::stopAndStart, BlockCall::hangWhileStopped),
                         [](const auto& info) { return blockCallName(info.param); });

// A stop and a dispose called at once on two threads, in rounds that a
// barrier releases together: whichever comes first, every note that began
// ends (the offs go before the player's MIDI client does), or what is
// given up is counted and said.
TEST_F(MusicPlayerTest, AStopAndADisposeAtOnceEndEveryNote) {
  platform::log::LogCapture log;
  constexpr int kNotes = 512;
  for (int i = 0; i < kNotes; ++i) {
    MusicTrackNewMIDINoteEvent(
        track, 0, {static_cast<uint8_t>(i / 128), static_cast<uint8_t>(i % 128), 100, 0, 100});
  }
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    MusicPlayer racing;
    NewMusicPlayer(&racing);
    MusicPlayerSetSequence(racing, sequence);
    ASSERT_EQ(MusicPlayerStart(racing), noErr);
    ASSERT_TRUE(platform::audio::testing::MusicPlayerWaitUntilSent(racing, 60));
    Messages received = receiver->take();
    ASSERT_EQ(received.size(), size_t{kNotes}) << "every note began";
    std::latch go(2);
    std::thread stopper([&] {
      go.arrive_and_wait();
      MusicPlayerStop(racing);
    });
    std::thread disposer([&] {
      go.arrive_and_wait();
      EXPECT_EQ(DisposeMusicPlayer(racing), noErr);
    });
    stopper.join();
    disposer.join();
    const Messages ends = receiver->take();
    received.insert(received.end(), ends.begin(), ends.end());
    const auto sounding = soundingNotes(received);
    const auto counts = platform::audio::testing::MusicPlayerCountsOfMIDI(racing);
    EXPECT_EQ(counts.lost, sounding.size()) << "every note left sounding is counted";
    EXPECT_TRUE(counts.lost == 0 || log.contains("are lost")) << "and said";
    EXPECT_EQ(counts.lost, 0u) << "MIDI took every message";
  }
}

// What MIDI refuses is said, and no note is left half sent: a refused note
// on takes its note off with it, a refused note off goes again a quarter of
// a second later, and one refused at a stop goes once MIDI takes it.
TEST_F(MusicPlayerTest, WhatMIDIRefusesIsSaidAndNoNoteIsLeftSounding) {
  platform::log::LogCapture log;
  MusicTrackNewMIDINoteEvent(track, 0, {0, 60, 100, 0, 1});
  MusicTrackNewMIDINoteEvent(track, 0, {0, 62, 100, 0, 0.5});
  MusicTrackNewMIDINoteEvent(track, 1, {0, 64, 100, 0, 4});
  const auto refuseNextSend = [] {
    cm::testing::injectFailure("MIDISend", cm::kMIDIMessageSendErr);
  };
  refuseNextSend();
  ASSERT_EQ(MusicPlayerStart(player), noErr);
  EXPECT_EQ(advance(0), (Messages{"90 3E 64"})) << "the first note on was refused";
  EXPECT_TRUE(log.contains("refused"));
  refuseNextSend();
  EXPECT_EQ(advance(0.25), Messages{}) << "the second note's off was refused";
  EXPECT_EQ(advance(0.25), (Messages{"80 3E 00", "90 40 64"}))
      << "it went again a quarter of a second later; the refused note's off does not go alone";
  refuseNextSend();
  ASSERT_EQ(MusicPlayerStop(player), noErr);
  EXPECT_TRUE(platform::audio::testing::MusicPlayerWaitUntilSent(player));
  EXPECT_EQ(receiver->take(), (Messages{"80 40 00"})) << "the off refused at the stop went again";
  EXPECT_EQ(platform::audio::testing::MusicPlayerCountsOfMIDI(player),
            (platform::audio::testing::MusicPlayerMIDICounts{4, 3, 0}));
  EXPECT_TRUE(log.contains("again, after refusing 1"));
}

}  // namespace

TEST_F(MusicPlayerTest, FarPositionsAndTinyLoopsAreRefusedAndTheLatestBeatStillPlays) {
  MusicTrackNewMIDIChannelEvent(track, 0, {0xB0, 1, 1, 0});
  // Loops too short to count, positions past the last beat: refused, and
  // the settings stay.
  EXPECT_EQ(MusicTrackSetProperty(track, kSequenceTrackProperty_LoopInfo,
                                  MusicTrackLoopInfo{1e-12, 0}),
            kAudio_ParamError);
  ASSERT_EQ(MusicTrackSetProperty(track, kSequenceTrackProperty_LoopInfo, MusicTrackLoopInfo{4, 0}),
            noErr);
  EXPECT_EQ(MusicPlayerSetTime(player, 1e17), kAudio_ParamError);
  EXPECT_EQ(time(), 0);

  // At the latest beat there is (a multiple of the loop) the player neither
  // hangs nor holds the lock: every call below returns, and the loop's event
  // is heard at the next pass.
  ASSERT_EQ(MusicPlayerSetTime(player, platform::audio::music::kLatestBeat - 0.5), noErr);
  MusicPlayerStart(player);
  EXPECT_EQ(advance(0.1), Messages{});
  EXPECT_EQ(advance(0.25), (Messages{"B0 01 01"}));
  EXPECT_GE(time(), platform::audio::music::kLatestBeat);
  MusicPlayerStop(player);
}
