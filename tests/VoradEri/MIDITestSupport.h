/*
 * Turns what the MIDI code does into plain strings that a test can compare in one expectation. A
 * test acts, calls flush and then reads the listener's calls; a mutex lets the delivering thread
 * write while the test thread reads. The log helpers work apart from this, on a LogCapture opened
 * before the step to be watched. SetUp and TearDown reset state shared by the whole process, so a
 * derived fixture that overrides either must call the base version too.
 */
#pragma once
// A MIDI world for tests: a fresh server and shared MIDI object around each
// test, a listener that writes down every call, and the library's log lines
// reduced to their function and text.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "VoradEri/Internals/Settings/Settings.h"
#include "VoradEri/MIDI/MIDI.h"
#include "platform/coremidi/SimulatedDevice.h"
#include "platform/coremidi/Testing.h"
#include "platform/log/Log.h"

namespace miditest {

using namespace VoradEri;

// "function|text" of each library log line (level and category appended when
// asked), in order.
struct LogLine {
  std::string function;
  std::string text;
  platform::log::Level level;
  std::string category;
};

// Expects each unified entry to end with its call site in brackets; entries of other channels are
// skipped before any parsing.
inline std::vector<LogLine> logLines(const platform::log::LogCapture& capture) {
  std::vector<LogLine> lines;
  for (const auto& e : capture.entries()) {
    if (e.channel != platform::log::Channel::unified) continue;
    // "File.cpp:function:line:text (File.cpp:function:line)"
    const auto& m = e.message;
    // Searched from the end because the text may hold a bracket too. In "A.cpp:f():12:Hi
    // (A.cpp:f():12)" open is 15 and the size 30, so the site is the 12 characters from 17 on,
    // without the closing bracket.
    const size_t open = m.rfind(" (");
    const std::string site = m.substr(open + 2, m.size() - open - 3);
    // The function lies between the first and the last colon, since its name can hold colons of
    // its own, as in createVirtualInputPorts(count:uniqueIDs:names:).
    const size_t firstColon = site.find(':');
    const size_t lastColon = site.rfind(':');
    const std::string function = site.substr(firstColon + 1, lastColon - firstColon - 1);
    // The same site opens the message, so its length plus one colon is where the text starts: 13
    // in the example, which leaves "Hi".
    const std::string head = site + ":";
    lines.push_back({function, m.substr(head.size(), open - head.size()), e.level, e.category});
  }
  return lines;
}

inline std::vector<std::string> logTexts(const platform::log::LogCapture& capture) {
  std::vector<std::string> texts;
  for (const auto& l : logLines(capture)) texts.push_back(l.text);
  return texts;
}

// Writes down every call as one line of text.
class RecordingListener : public MIDIListener {
 public:
  // Returns a copy, so the caller can compare it while further callbacks are added.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Also true when nothing was recorded. One call from another thread makes it false for good, as
  // clear() empties the list but leaves this flag.
  bool allOnMIDIThread() const {
    std::lock_guard lock(mutex_);
    return onMIDIThread_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

  void receivedMIDINoteOn(MIDINoteNumber n, MIDIVelocity v, MIDIChannel c,
                          std::optional<MIDIUniqueID> p, std::optional<MIDITimeStamp> t) override {
    add("noteOn", {n, v}, c, p, t);
  }
  void receivedMIDINoteOff(MIDINoteNumber n, MIDIVelocity v, MIDIChannel c,
                           std::optional<MIDIUniqueID> p, std::optional<MIDITimeStamp> t) override {
    add("noteOff", {n, v}, c, p, t);
  }
  void receivedMIDIControllerChange(MIDIByte n, MIDIByte v, MIDIChannel c,
                                    std::optional<MIDIUniqueID> p,
                                    std::optional<MIDITimeStamp> t) override {
    add("controller", {n, v}, c, p, t);
  }
  void receivedMIDIPolyphonicAftertouch(MIDINoteNumber n, MIDIByte v, MIDIChannel c,
                                        std::optional<MIDIUniqueID> p,
                                        std::optional<MIDITimeStamp> t) override {
    add("polyPressure", {n, v}, c, p, t);
  }
  void receivedMIDIChannelAftertouch(MIDIByte v, MIDIChannel c, std::optional<MIDIUniqueID> p,
                                     std::optional<MIDITimeStamp> t) override {
    add("channelPressure", {v}, c, p, t);
  }
  void receivedMIDIPitchWheel(MIDIWord v, MIDIChannel c, std::optional<MIDIUniqueID> p,
                              std::optional<MIDITimeStamp> t) override {
    add("pitchWheel", {v}, c, p, t);
  }
  void receivedMIDIProgramChange(MIDIByte v, MIDIChannel c, std::optional<MIDIUniqueID> p,
                                 std::optional<MIDITimeStamp> t) override {
    add("program", {v}, c, p, t);
  }
  void receivedMIDISystemCommand(const MIDIBytes& d, std::optional<MIDIUniqueID> p,
                                 std::optional<MIDITimeStamp> t) override {
    std::vector<int> values(d.begin(), d.end());
    add("system", values, std::nullopt, p, t);
  }
  void receivedMIDISetupChange() override { add("setup", {}, std::nullopt, {}, {}); }
  void receivedMIDIPropertyChange(
      const platform::coremidi::MIDIObjectPropertyChangeNotification& n) override {
    // Bypasses add, whose values are numbers, and so leaves the thread flag as it was.
    std::lock_guard lock(mutex_);
    calls_.push_back("property " + n.propertyName);
  }
  void receivedMIDINotification(const platform::coremidi::MIDINotification& n) override {
    add("notification", {n.messageID, static_cast<int>(n.messageSize)}, std::nullopt, {}, {});
  }

 private:
  // Absent parts are left out, so a missing time differs from time 0: note 60 at velocity 64
  // without a time gives "noteOn 60 64 ch0 port77". Locks the mutex itself, so a caller must not
  // hold it.
  void add(const std::string& what, const std::vector<int>& values,
           std::optional<MIDIChannel> channel, std::optional<MIDIUniqueID> port,
           std::optional<MIDITimeStamp> time) {
    std::string line = what;
    for (int v : values) line += " " + std::to_string(v);
    if (channel) line += " ch" + std::to_string(*channel);
    if (port) line += " port" + std::to_string(*port);
    if (time) line += " t" + std::to_string(*time);
    std::lock_guard lock(mutex_);
    calls_.push_back(line);
    onMIDIThread_ = onMIDIThread_ && platform::coremidi::testing::isMIDIThread();
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  bool onMIDIThread_ = true;
};

// A fresh MIDI server, shared MIDI object and logging switch for each test.
class MIDIWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server is reset first, so that the shared object made below starts on a fresh one.
    platform::coremidi::testing::resetServer();
    MIDI::setSharedInstance(nullptr);
    MIDI::sharedInstance();  // made now, so that its client and log line come first
    Settings::setLoggingEnabled(true);
  }
  void TearDown() override {
    platform::coremidi::testing::resetServer();
    MIDI::setSharedInstance(nullptr);
  }
  static void flush() { platform::coremidi::testing::flush(); }
};

}  // namespace miditest
