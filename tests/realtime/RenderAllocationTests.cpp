// The engine's device thread in steady state: counted, it allocates nothing
// while it renders a typical graph to an ALSA device (the file plugin, so the
// sound is checked too). The program replaces the global operator new to
// count the allocations made on one watched thread.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>
#include <thread>

#include "platform/audio/engine/AVAudioEngine.h"
#include "platform/audio/engine/AVAudioMixerNode.h"
#include "platform/audio/engine/AVAudioPlayerNode.h"
#include "platform/audio/engine/AVAudioSourceNode.h"
#include "platform/audio/engine/AVAudioUnitDelay.h"
#include "platform/audio/engine/AVAudioUnitEffect.h"
#include "platform/audio/engine/AVAudioUnitReverb.h"
#include "platform/audio/engine/AVAudioUnitTimePitch.h"
#include "platform/audio/engine/AVAudioUnitVarispeed.h"
#include "platform/audio/hardware/ALSADevices.h"
#include "platform/audio/hardware/AudioHardware.h"
#include "tests/support/ALSAConfiguration.h"
#include "tests/support/Eventually.h"
#include "tests/support/OfflineRender.h"
#include "tests/support/Sanitizers.h"

// clang's ThreadSanitizer links its own operator new and delete into the
// program, which then cannot replace them: there the count is not kept, and
// the sound alone is checked (the other builds count).
#if defined(TESTS_THREAD_SANITIZER) && defined(__clang__)
#define RENDER_ALLOCATIONS_UNCOUNTED 1
#endif

namespace {

#ifdef RENDER_ALLOCATIONS_UNCOUNTED
constexpr bool countsAllocations = false;
#else
// Lets the test skip only the check on the count where operator new is not replaced; the checks on
// the sound still run.
constexpr bool countsAllocations = true;
#endif

// A default id equals that of no running thread, so nothing is counted until the marker node
// stores one.
std::atomic<std::thread::id> watched{};
// Never reset: the test takes the difference of two readings.
std::atomic<uint64_t> watchedAllocations{0};

// Every replaced operator new comes through here. It counts before allocating, so a failed attempt
// counts too. A size of zero asks malloc for one byte, because malloc(0) may return null, which
// would be mistaken for running out of memory.
[[maybe_unused]] void* counted(std::size_t size) {
  if (std::this_thread::get_id() == watched.load(std::memory_order_relaxed))
    watchedAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

#ifndef RENDER_ALLOCATIONS_UNCOUNTED
void* operator new(std::size_t size) {
  return counted(size);
}
void* operator new[](std::size_t size) {
  return counted(size);
}
// This form may not throw, so the bad_alloc from `counted` becomes the null its callers test for.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted(size);
  } catch (...) {
    return nullptr;
  }
}
// Replaced together with operator new, because memory from malloc has to go back through free.
// Releases are not counted.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
// The compiler may call the sized forms instead; free needs no size, so it is ignored.
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
#endif

using namespace platform::audio;
using testsupport::ALSAConfiguration;

namespace {

AudioDeviceID idOf(const std::string& name) {
  return ALSAConfiguration::idOf(name);
}

// One second of a 440 Hz sine, amplitude 0.5, stereo at 44100 Hz.
std::shared_ptr<AVAudioPCMBuffer> sineSecond() {
  // One second holds exactly 440 cycles, so the buffer loops without a jump that would add clicks
  // or false zero crossings.
  auto buffer = AVAudioPCMBuffer::make(AVAudioFormat::standardFormat(44100, 2), 44100);
  for (uint32_t i = 0; i < 44100; ++i) {
    const auto x = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * i / 44100.0));
    buffer->floatChannelData()[0][i] = x;
    buffer->floatChannelData()[1][i] = x;
  }
  buffer->setFrameLength(44100);
  return buffer;
}

// `effect` is a factory, not a node: cases are built when the tests are registered, while the node
// should be made inside the running test, after the fixture's setup.
struct Case {
  // Also ends the test's name, so it must be unique and use only letters, digits and underscores.
  const char* name;
  std::function<std::shared_ptr<AVAudioNode>()> effect;
  bool tapMixer = false;  // a tap on the mixer hears what it renders
};
// GoogleTest finds this by argument type and prints the name in place of the raw bytes of the
// struct.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class RenderThreadAllocations : public ::testing::TestWithParam<Case> {
 protected:
  // Members are constructed before this body runs, so the ALSA configuration is already in place
  // when the devices are set.
  RenderThreadAllocations() { AudioHardware::setDevices({}); }
  ~RenderThreadAllocations() override {
    // The marker stores its id on every pass, and a failed ASSERT leaves the test early. The
    // engine, a local of the test body, is gone by now, so this store has the last word and no
    // stale id reaches the next case.
    watched.store(std::thread::id{});
    AudioHardware::restoreDefaults();
  }
  ALSAConfiguration alsa;
};

}  // namespace

// Runs player, effect and mixer into a recording device, waits for a warm-up, then compares two
// readings of the counter around 0.7 s of rendering. The sound is checked afterwards, since a
// graph that rendered nothing would also allocate nothing.
TEST_P(RenderThreadAllocations, PlayerEffectMixerOutputAllocatesNothingOnceRunning) {
  AVAudioEngine engine;
  const AudioDeviceID recorder = idOf("recorder");
  ASSERT_EQ(AudioUnitSetProperty(*engine.outputNode().audioUnit(),
                                 kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0,
                                 &recorder, sizeof recorder),
            noErr);
  const auto format = AVAudioFormat::standardFormat(44100, 2);
  auto player = AVAudioPlayerNode::make();
  auto effect = GetParam().effect();
  auto mixer = AVAudioMixerNode::make();
  // Silent, it only tells which thread renders.
  auto marker = AVAudioSourceNode::make(
      [](bool&, int64_t, uint32_t frames, float* const* channels, uint32_t count) {
        // Runs on the thread that renders, so the id is right whichever thread the engine uses.
        watched.store(std::this_thread::get_id());
        // The buffers are cleared explicitly so that this branch adds nothing to the mix.
        for (uint32_t c = 0; c < count; ++c) std::fill_n(channels[c], frames, 0.0f);
        return noErr;
      });
  for (const auto& node : std::vector<std::shared_ptr<AVAudioNode>>{player, effect, mixer, marker})
    engine.attachNode(node);
  ASSERT_TRUE(engine.connect(player, effect, format));
  ASSERT_TRUE(engine.connect(effect, mixer, format));
  ASSERT_TRUE(engine.connect(marker, mixer, format));
  ASSERT_TRUE(engine.connect(mixer, engine.outputNode().shared_from_this(), format));
  // Looped, because the warm-up and the measured stretch together take about a second and the tone
  // must not run out before they end.
  player->scheduleBuffer(sineSecond(), nullptr, AVAudioPlayerNodeBufferLoops,
                         AVAudioPlayerNodeCompletionCallbackType::dataPlayedBack, nullptr);
  player->play();
  std::mutex heardMutex;
  std::vector<float> heard;
  if (GetParam().tapMixer) {
    // Room for four seconds, 176400 samples, so appending need not regrow the vector during a run
    // of about one.
    heard.reserve(44100 * 4);
    ASSERT_FALSE(mixer->installTapOnBus(0, 512, nullptr, [&](auto buffer, auto) {
      // `heard` is shared between the tap's thread and the test's, so both take this lock.
      std::lock_guard lock(heardMutex);
      const float* left = buffer->floatChannelData()[0];
      heard.insert(heard.end(), left, left + buffer->frameLength());
    }));
  }
  ASSERT_FALSE(engine.start());
  // The first passes size what they keep; then the thread settles.
  ASSERT_TRUE(testsupport::eventually([&] {
    // Both are needed: an id to watch, and 13230 frames (0.3 s) written, so that start-up
    // allocations fall before the first reading.
    return watched.load() != std::thread::id{} && engine.outputFramesWritten() >= 44100 * 3 / 10;
  }));
  const uint64_t before = watchedAllocations.load();
  const uint64_t framesBefore = engine.outputFramesWritten();
  // Waits for 30870 more frames, enough to pass the check below for more than half a second.
  ASSERT_TRUE(testsupport::eventually(
      [&] { return engine.outputFramesWritten() - framesBefore >= 44100 * 7 / 10; }));
  const uint64_t during = watchedAllocations.load() - before;
  const uint64_t frames = engine.outputFramesWritten() - framesBefore;
  watched.store(std::thread::id{});
  if (GetParam().tapMixer) {
    // The tap's thread may trail the device's on a busy machine.
    EXPECT_TRUE(testsupport::eventually([&] {
      std::lock_guard lock(heardMutex);
      return heard.size() >= 44100u * 7 / 10;
    }));
  }
  // Stopped before the recording is read back, so that the device is no longer being fed.
  engine.stop();
  if (countsAllocations) EXPECT_EQ(during, 0u) << "allocations over " << frames << " frames";
  EXPECT_GT(frames, 44100u / 2);
  if (GetParam().tapMixer) {
    // Removed before the lock is taken, as the tap's block takes the same one.
    mixer->removeTapOnBus(0);
    std::lock_guard lock(heardMutex);
    ASSERT_GT(heard.size(), 44100u / 2);
    // The size check above keeps this in range. Two crossings make a cycle and the tail lasts 0.5
    // s: 440 crossings are 220 cycles, so 440 Hz.
    const std::vector<float> tail(heard.end() - 22050, heard.end());
    EXPECT_NEAR(testsupport::zeroCrossingsOf(tail) / 2.0 / 0.5, 440, 10);
  }

  // What reached the device is the player's tone through the effect.
  const std::vector<float> recorded = alsa.recorded();
  std::vector<float> left;
  // The recording is interleaved stereo; even positions are the left channel.
  for (size_t i = 0; i < recorded.size(); i += 2) left.push_back(recorded[i]);
  ASSERT_GT(left.size(), 44100u / 2);
  // Only the last half second is measured, past the start where an effect's latency may leave
  // silence.
  const std::vector<float> tail(left.end() - 22050, left.end());
  // The dry tone has an RMS of about 0.354. Effects change the level, so this asks only for
  // clearly audible sound.
  EXPECT_GT(testsupport::rmsOf(tail), 0.1);
  EXPECT_NEAR(testsupport::zeroCrossingsOf(tail) / 2.0 / 0.5, 440, 10);
}

INSTANTIATE_TEST_SUITE_P(
    Effects, RenderThreadAllocations,
    ::testing::Values(
        Case{"Delay",
             [] {
               auto delay = AVAudioUnitDelay::make();
               delay->setDelayTime(0.01f);  // echoes within the recording
               return std::static_pointer_cast<AVAudioNode>(delay);
             }},
        Case{"DelayWithATappedMixer",
             [] {
               auto delay = AVAudioUnitDelay::make();
               // At 44100 Hz this is 441 frames. Echoes of a steady sine keep its frequency, so
               // the 440 Hz check still holds.
               delay->setDelayTime(0.01f);
               return std::static_pointer_cast<AVAudioNode>(delay);
             },
             true},
        Case{"Reverb",
             [] { return std::static_pointer_cast<AVAudioNode>(AVAudioUnitReverb::make()); }},
        Case{"Distortion",
             [] {
               return std::static_pointer_cast<AVAudioNode>(AVAudioUnitEffect::make(
                   {kAudioUnitType_Effect, kAudioUnitSubType_Distortion,
                    kAudioUnitManufacturer_Apple, 0, 0}));
             }},
        Case{"TimePitch",
             [] {
               auto timePitch = AVAudioUnitTimePitch::make();
               // No shift, since the check expects the player's own 440 Hz.
               timePitch->setPitch(0);
               return std::static_pointer_cast<AVAudioNode>(timePitch);
             }},
        Case{"Varispeed",
             [] {
               auto varispeed = AVAudioUnitVarispeed::make();
               // Varispeed changes pitch along with speed: a rate of 1.5 would give 660 Hz and
               // fail the check.
               varispeed->setRate(1.0f);
               return std::static_pointer_cast<AVAudioNode>(varispeed);
             }}),
    [](const auto& info) { return std::string(info.param.name); });
