#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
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

// A device that sends numbered messages from a thread of its own until told
// to stop; `sent` counts what it has sent.
class SendingDevice {
 public:
  explicit SendingDevice(std::shared_ptr<SimulatedDevice> device)
      : device_(std::move(device)), thread_([this] {
          for (int n = 0; n < 16384 && !stop_; ++n) {
            device_->send(numbered(n));
            sent_ = n + 1;
            if (n % 64 == 63) std::this_thread::yield();
          }
        }) {}
  ~SendingDevice() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int sent() const { return sent_; }

 private:
  std::shared_ptr<SimulatedDevice> device_;
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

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
    SendingDevice device(keys);
    for (int i = 0; i < 20; ++i) {
      while (device.sent() < (i + 1) * 200 && device.sent() < 16384) std::this_thread::yield();
      added.push_back(std::make_shared<NumberListener>());
      midi->addListener(added.back());
    }
    midi->removeListener(first);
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
