/*
 * Checks how MultiSegmentAudioPlayer turns segments, given in seconds, into frame ranges and host
 * times on its player node. A segment has a start on a shared timeline and a slice of a file; the
 * reference time passed to scheduleSegments says where on that timeline "now" is. The tests read
 * back what was scheduled, or render samples of a ramp file, where a sample's value tells which
 * frame it came from. Wiring and playing need the player to be the engine's output first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "AudioPlayerTestSupport.h"
#include "VoradEri/Internals/Utilities/AVAudioTimeArithmetic.h"
#include "VoradEri/Nodes/Playback/MultiSegmentAudioPlayer/MultiSegmentAudioPlayer.h"
#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/audio/format/HostTime.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Threads.h"

using namespace playertest;

namespace {

// Plain holder for the values the player asks for. The start on the timeline is separate from the
// slice of the file, so the segment ends at playbackStart + (fileEnd - fileStart).
struct Segment : StreamableAudioSegment {
  Segment(AudioFile file, double playbackStart, double fileStart, double fileEnd,
          std::function<void()> completion = nullptr)
      : file(std::move(file)),
        playbackStart(playbackStart),
        fileStart(fileStart),
        fileEnd(fileEnd),
        completion(std::move(completion)) {}
  AudioFile audioFile() const override { return file; }
  double playbackStartTime() const override { return playbackStart; }
  double fileStartTime() const override { return fileStart; }
  double fileEndTime() const override { return fileEnd; }
  std::function<void()> completionHandler() const override { return completion; }

  AudioFile file;
  double playbackStart, fileStart, fileEnd;
  std::function<void()> completion;
};

class SegmentWorld : public PlayerWorld {
 protected:
  std::shared_ptr<Segment> segment(const AudioFile& file, double playbackStart, double fileStart,
                                   double fileEnd) {
    return std::make_shared<Segment>(file, playbackStart, fileStart, fileEnd);
  }
  // The subtraction is unsigned, so a time before now would wrap to a huge number and not come out
  // negative.
  static double secondsAfter(uint64_t now, const AudioTime& when) {
    return platform::audio::AVAudioTime::secondsForHostTime(when->hostTime() - now);
  }

  // The exact 0.0 expected for a joined segment holds only if host time stands still between
  // reading now and scheduling.
  platform::dispatch::ScopedVirtualClock clock;
  std::shared_ptr<MultiSegmentAudioPlayer> player = std::make_shared<MultiSegmentAudioPlayer>();
};

}  // namespace

TEST_F(SegmentWorld, SegmentsAreScheduledAtTheirHostTimeOrJoinedWhereTheyStand) {
  auto file = open(rampFile("ten.wav", 10000));
  auto fast = open(rampFile("fast.wav", 20000, 2000));
  const uint64_t now = platform::audio::machAbsoluteTime();
  // The first segment lasts 1 s from 0, so it is over long before 5.0 and leaves four of the five
  // scheduled.
  player->scheduleSegments({segment(file, 0, 1, 2),     // ended at 1: skipped
                            segment(file, 4, 2, 3),     // ends exactly at 5: no frames
                            segment(file, 7, 1, 4),     // starts 2 s from now
                            segment(file, 3.5, 1, 4),   // began 1.5 s ago
                            segment(fast, 5, 0.5, 1)},  // another rate
                           5.0);
  const auto scheduled = player->playerNode()->scheduled();
  ASSERT_EQ(scheduled.size(), 4u);
  // The segment began at 4, one second before the reference time, so reading moves from 2 s to 3 s
  // in the file: frame 3000 at 1000 frames a second, with nothing left to play. It is still
  // scheduled, with zero frames.
  EXPECT_EQ(scheduled[0].startingFrame, 3000);
  EXPECT_EQ(scheduled[0].frameCount, 0u);
  EXPECT_EQ(scheduled[1].startingFrame, 1000);
  EXPECT_EQ(scheduled[1].frameCount, 3000u);
  EXPECT_NEAR(secondsAfter(now, scheduled[1].when), 2.0, 1e-6);
  // Being 1.5 s late moves the start from 1 s to 2.5 s, frame 2500, and leaves 4 - 2.5 = 1.5 s, or
  // 1500 frames, to play at once.
  EXPECT_EQ(scheduled[2].startingFrame, 2500);
  EXPECT_EQ(scheduled[2].frameCount, 1500u);
  EXPECT_EQ(secondsAfter(now, scheduled[2].when), 0.0);
  // Frames are counted at the file's own rate: 0.5 s at 2000 Hz is frame 1000, and the half second
  // that follows is 1000 frames.
  EXPECT_EQ(scheduled[3].startingFrame, 1000);
  EXPECT_EQ(scheduled[3].frameCount, 1000u);
  EXPECT_TRUE(log().empty());
}

TEST_F(SegmentWorld, SegmentsWhoseFramesCannotBeGivenAreSkippedAndSaid) {
  auto file = open(rampFile("ten.wav", 10000));
  // One slice ends before it starts, one is far too long for a frame count, and one has no number
  // for its end. Each is dropped with its own log line, without stopping the others from being
  // examined.
  player->scheduleSegments(
      {segment(file, 10, 5, 2), segment(file, 0, 0, 1e30), segment(file, 0, 0, NAN)}, 0);
  EXPECT_TRUE(player->playerNode()->scheduled().empty());
  EXPECT_EQ(log().size(), 3u);
}

TEST_F(SegmentWorld, PlayingSoundsTheSegmentsAndTheirHandlersRunOffTheMainThread) {
  auto file = open(rampFile("a.wav", 1000));
  std::atomic<int> completed{0};
  std::atomic<bool> onMain{false};
  // From 0.1 s to 0.104 s at 1000 Hz is frames 100 to 103. The handler captures locals by
  // reference and runs on another thread, hence the atomics; onMain is set before the count so
  // that a count of 1 means onMain is final.
  auto seg = std::make_shared<Segment>(file, 0, 0.1, 0.104, [&] {
    onMain = platform::dispatch::isMainThread();
    ++completed;
  });
  engine.setOutput(player);
  ASSERT_TRUE(engine.startTest(1.0));
  // An empty list still starts the player node, so segments scheduled afterwards sound without
  // another call to play.
  player->playSegments({}, 0);
  EXPECT_TRUE(player->playerNode()->isPlaying());
  EXPECT_TRUE(player->playerNode()->scheduled().empty());
  player->scheduleSegments({seg}, 0);
  // Six frames are rendered for a four-frame segment, so the last two must be silence.
  EXPECT_EQ(render(6), (std::vector<float>{rampValue(100), rampValue(101), rampValue(102),
                                           rampValue(103), 0, 0}));
  // Waiting here keeps the captured locals alive until the handler has run and makes the count
  // below reliable.
  player->playerNode()->waitForCompletions();
  EXPECT_EQ(completed.load(), 1);
  EXPECT_FALSE(onMain.load());
  player->stop();
  EXPECT_EQ(player->playerNode()->pendingCount(), 0u);
}

TEST_F(SegmentWorld, WiringNeedsAnEngine) {
  player->makeInternalConnections();
  EXPECT_EQ(log(), std::vector<std::string>{"Engine is nil"});
  engine.setOutput(player);
  // Asking again once the player is the engine's output must still leave a single inner
  // connection.
  player->makeInternalConnections();
  EXPECT_EQ(innerConnections(*player), 1);
  player->setVolume(0.25f);
  EXPECT_EQ(player->playerNode()->volume(), 0.25f);
}
