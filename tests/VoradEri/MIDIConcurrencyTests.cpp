#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "MIDITestSupport.h"

using namespace VoradEri;
using namespace miditest;
using platform::coremidi::DeviceDescription;
using platform::coremidi::SimulatedDevice;
namespace cmt = platform::coremidi::testing;

namespace {

// Each controller message carries a number, controller × 128 + value, so a
// listener can tell what it missed, got twice or got out of order.
MIDIBytes numbered(int n) {
  return {0xB0, static_cast<MIDIByte>((n >> 7) & 0x7F), static_cast<MIDIByte>(n & 0x7F)};
}

class NumberListener : public MIDIListener {
 public:
  void receivedMIDIControllerChange(MIDIByte controller, MIDIByte value, MIDIChannel,
                                    std::optional<MIDIUniqueID> port,
                                    std::optional<MIDITimeStamp>) override {
    std::lock_guard lock(mutex_);
    numbers_.push_back(controller * 128 + value);
    ports_.push_back(port.value_or(-1));
    onMIDIThread_ = onMIDIThread_ && cmt::isMIDIThread();
  }
  std::vector<int> numbers() const {
    std::lock_guard lock(mutex_);
    return numbers_;
  }
  std::vector<MIDIUniqueID> ports() const {
    std::lock_guard lock(mutex_);
    return ports_;
  }
  bool onMIDIThread() const {
    std::lock_guard lock(mutex_);
    return onMIDIThread_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> numbers_;
  std::vector<MIDIUniqueID> ports_;
  bool onMIDIThread_ = true;
};

bool strictlyIncreasing(const std::vector<int>& numbers) {
  return std::adjacent_find(numbers.begin(), numbers.end(), std::greater_equal<>()) ==
         numbers.end();
}

// A device that sends numbered messages from a thread of its own, as far as
// it is allowed (all 16384 unless told otherwise), until told to stop.
class SendingDevice {
 public:
  explicit SendingDevice(std::shared_ptr<SimulatedDevice> device, int allowed = 16384)
      : device_(std::move(device)), allowed_(allowed), thread_([this] {
          for (int n = 0; n < 16384 && !stop_;) {
            if (n >= allowed_) {
              std::this_thread::yield();
              continue;
            }
            device_->send(numbered(n));
            sent_ = ++n;
            if (n % 64 == 0) std::this_thread::yield();
          }
        }) {}
  ~SendingDevice() { stop(); }
  void allow(int count) { allowed_ = count; }
  void waitUntilSent(int count) const {
    while (sent_ < count) std::this_thread::yield();
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int sent() const { return sent_; }

 private:
  std::shared_ptr<SimulatedDevice> device_;
  std::atomic<int> allowed_;
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

// A MIDI-thru listener: it sends on what it hears and reads the input list,
// so each delivery takes the object's own locks from inside the port's block.
class ThruListener : public MIDIListener {
 public:
  ThruListener(std::weak_ptr<MIDI> midi, MIDIUniqueID out) : midi_(std::move(midi)), out_(out) {}
  void receivedMIDIControllerChange(MIDIByte controller, MIDIByte value, MIDIChannel channel,
                                    std::optional<MIDIUniqueID>,
                                    std::optional<MIDITimeStamp>) override {
    if (auto midi = midi_.lock()) {
      midi->sendControllerMessage(controller, value, channel, std::vector<MIDIUniqueID>{out_});
      if (midi->inputNames().empty()) listedNothing_ = true;
    }
    ++heard_;
  }
  int heard() const { return heard_; }
  bool listedNothing() const { return listedNothing_; }

 private:
  std::weak_ptr<MIDI> midi_;
  MIDIUniqueID out_;
  std::atomic<int> heard_{0};
  std::atomic<bool> listedNothing_{false};
};

// Runs the tasks on threads of their own and waits for them while they move:
// each task counts its steps (rounds done, messages sent), and a step renews
// that task's deadline, so a slow machine only takes longer. A task that has
// not ended and took no step for `stall` is deadlocked. A deadlocked thread
// can be neither joined nor stopped, so that ends the process at once with
// the reason (the caller runs this in a child).
void runWhileMoving(std::vector<std::function<void(std::atomic<long>& steps)>> tasks,
                    std::chrono::seconds stall) {
  const size_t count = tasks.size();
  std::vector<std::atomic<long>> steps(count);
  std::vector<std::future<void>> running;
  for (size_t i = 0; i < count; ++i) {
    running.push_back(std::async(std::launch::async, std::move(tasks[i]), std::ref(steps[i])));
  }
  std::vector<long> seen(count, 0);
  std::vector<std::chrono::steady_clock::time_point> deadline(
      count, std::chrono::steady_clock::now() + stall);
  for (size_t ended = 0; ended < count;) {
    ended = 0;
    for (size_t i = 0; i < count; ++i) {
      if (running[i].wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) {
        ++ended;
        continue;
      }
      const auto now = std::chrono::steady_clock::now();
      if (const long moved = steps[i]; moved != seen[i]) {
        seen[i] = moved;
        deadline[i] = now + stall;
      } else if (now >= deadline[i]) {
        std::fprintf(stderr, "task %zu took no step for %lld s (%ld steps before): deadlocked\n",
                     i, static_cast<long long>(stall.count()), seen[i]);
        std::_Exit(2);
      }
    }
  }
}

[[noreturn]] void fail(const char* reason) {
  std::fprintf(stderr, "%s\n", reason);
  std::fflush(stderr);
  std::_Exit(1);
}

class MIDIConcurrency : public MIDIWorld {
 protected:
  void SetUp() override {
    MIDIWorld::SetUp();
    keys = SimulatedDevice::plugIn(DeviceDescription{"Keys", "", "", 42, {}, true, false});
    flush();
    midi = MIDI::create();
  }
  std::shared_ptr<SimulatedDevice> keys;
  std::shared_ptr<MIDI> midi;
};

}  // namespace

TEST_F(MIDIConcurrency, OpeningAndClosingWhileADeviceSendsDeliversEachMessageOnceAndInOrder) {
  auto listener = std::make_shared<NumberListener>();
  midi->addListener(listener);
  platform::log::LogCapture quiet;  // the opening and closing lines are not what this looks at
  {
    SendingDevice device(keys);
    for (int round = 0; round < 200; ++round) {
      midi->openInput("Keys");
      midi->openInput(MIDIUniqueID{42});  // already open: must not double the delivery
      if (round % 2 == 0) {
        midi->closeInput(MIDIUniqueID{42});
      } else {
        midi->closeAllInputs();
      }
    }
    midi->openInput("Keys");
    device.stop();
  }
  flush();
  const auto numbers = listener->numbers();
  EXPECT_TRUE(strictlyIncreasing(numbers)) << "a message came twice or out of order";
  for (auto port : listener->ports()) ASSERT_EQ(port, 42);
  EXPECT_TRUE(listener->onMIDIThread());
  EXPECT_EQ(midi->inputPorts().size(), 1u);
  EXPECT_EQ(cmt::portsOf(midi->client()).size(), 1u) << "every closed port was disposed";

  // Open at the end, the input hears what comes next; closed, nothing more.
  keys->send(numbered(16383));
  flush();
  EXPECT_EQ(listener->numbers().back(), 16383);
  midi->closeAllInputs();
  const size_t heard = listener->numbers().size();
  keys->send(numbered(16383));
  flush();
  EXPECT_EQ(listener->numbers().size(), heard);
}

TEST_F(MIDIConcurrency, AListenerAddedWhileMessagesArriveHearsEveryLaterOneAndARemovedOneNoMore) {
  auto first = std::make_shared<NumberListener>();
  midi->addListener(first);
  midi->openInput("Keys");
  std::vector<std::shared_ptr<NumberListener>> added;
  int sent = 0;
  {
    // The device runs at most 400 messages ahead, so every listener is added
    // while messages are still coming and hears some after it.
    SendingDevice device(keys, 400);
    for (int i = 0; i < 20; ++i) {
      device.waitUntilSent((i + 1) * 200);
      added.push_back(std::make_shared<NumberListener>());
      midi->addListener(added.back());
      device.allow((i + 1) * 200 + 400);
    }
    midi->removeListener(first);
    device.waitUntilSent(20 * 200 + 400);  // all it was allowed
    device.stop();
    sent = device.sent();
  }
  flush();
  ASSERT_GT(sent, 0);
  // Each added listener hears an unbroken run from its first message to the last one sent.
  for (size_t i = 0; i < added.size(); ++i) {
    SCOPED_TRACE(i);
    const auto numbers = added[i]->numbers();
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.back(), sent - 1);
    EXPECT_EQ(static_cast<int>(numbers.size()), sent - numbers.front()) << "a gap or a repeat";
    EXPECT_TRUE(strictlyIncreasing(numbers));
    EXPECT_TRUE(added[i]->onMIDIThread());
  }
  // The first listener heard an unbroken run from the start, up to its removal.
  const auto early = first->numbers();
  ASSERT_FALSE(early.empty());
  EXPECT_EQ(early.front(), 0);
  EXPECT_EQ(static_cast<int>(early.size()), early.back() + 1);
  EXPECT_EQ(midi->listeners().size(), added.size());
  keys->send(numbered(0));
  flush();
  EXPECT_EQ(first->numbers().size(), early.size());
  midi->closeAllInputs();
}

namespace {

// Inputs, the output port and virtual ports opened and closed on three
// threads while a thru listener sends and lists from inside every delivery:
// a close that waited for the delivery while holding a lock the listener
// takes hung both threads and every later delivery of the process. Run in a
// child process, so a hang fails this test and leaves the others running.
void thruStress(const std::shared_ptr<MIDI>& midi, const std::shared_ptr<SimulatedDevice>& keys) {
  auto thru = SimulatedDevice::plugIn(DeviceDescription{"Thru", "", "", {}, 77, false, true});
  cmt::flush();
  platform::log::LogCapture quiet;  // the opening and closing lines are not what this looks at
  midi->openOutput(MIDIUniqueID{77});
  auto listener = std::make_shared<ThruListener>(midi, 77);
  midi->addListener(listener);

  constexpr int kRounds = 300;
  constexpr int kHeard = 2000;  // enough deliveries to meet many closes
  std::atomic<int> busy{3};
  std::atomic<int> sent{0};
  auto churn = [&](auto round) {
    return [&, round](std::atomic<long>& steps) {
      for (int r = 0; r < 100'000 && (r < kRounds || listener->heard() < kHeard); ++r) {
        round(r);
        ++steps;
      }
      --busy;
    };
  };
  runWhileMoving(
      {[&](std::atomic<long>& steps) {
         for (int n = 0; busy > 0; ++n) {
           keys->send(numbered(n % 16384));
           ++sent;
           ++steps;
           std::this_thread::sleep_for(std::chrono::microseconds(100));
         }
       },
       churn([&](int r) {
         midi->openInput("Keys");
         if (r % 2 == 0) {
           midi->closeInput(MIDIUniqueID{42});
         } else {
           midi->closeAllInputs();
         }
       }),
       churn([&](int) {
         midi->openInput(MIDIUniqueID{0});
         midi->openOutput(MIDIUniqueID{77});
         midi->closeOutput(MIDIUniqueID{77});
         midi->closeInput();
       }),
       churn([&](int) {
         midi->createVirtualPorts(1);
         midi->destroyVirtualPorts();
       })},
      std::chrono::seconds(60));
  cmt::flush();
  if (listener->heard() == 0) fail("the listener heard nothing");
  if (listener->listedNothing()) fail("a listener's inputNames() missed the open source");
  if (thru->received().empty()) fail("nothing went through to the output");
  midi->closeInput();
  // The output port stays while a close left it in use; no input's port stays.
  for (auto port : cmt::portsOf(midi->client())) {
    if (port != midi->outputPort()) fail("a closed input's port was not disposed");
  }
  if (midi->virtualInputs() != std::vector<MIDIEndpointRef>{0}) fail("a virtual input was kept");
  std::exit(0);
}

}  // namespace

TEST_F(MIDIConcurrency, AListenerCallingBackWhileOtherThreadsOpenAndCloseNeverDeadlocks) {
  // A fresh process of this program: its own MIDI thread, which a deadlock
  // there cannot take from the tests that follow here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(thruStress(midi, keys), ::testing::ExitedWithCode(0), "");
}
