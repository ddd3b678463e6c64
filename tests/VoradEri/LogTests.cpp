/*
 * Checks the text, category and level of the records that Log writes, and the switch that turns it
 * off. A LogCapture collects the records made while it lives, and the tests compare them whole.
 * Most tests pass a fixed LogSite so that the expected text does not depend on where the call
 * stands in the source. The last test covers pointerAddressString on its own.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/Internals/Settings/Settings.h"

using namespace VoradEri;
using platform::log::Channel;
using platform::log::Entry;
using platform::log::LogCapture;

namespace {

// The logging switch is process-wide, so its value is saved here and put back when the test ends,
// even if an assertion leaves early.
struct LoggingSwitch {
  bool saved = Settings::loggingEnabled();
  ~LoggingSwitch() { Settings::setLoggingEnabled(saved); }
};

// What one record with the given items looks like at F:f():7.
template <typename... Items>
std::string recordOf(const Items&... items) {
  LogCapture capture;
  Log(OSLog::general(), OSLogType::info, LogSite("F", "f()", 7), items...);
  auto messages = capture.messages(Channel::unified);
  // Any count other than one comes back as text such as "<0 records>", so the caller's comparison
  // fails with the reason visible.
  return messages.size() == 1 ? messages[0] : "<" + std::to_string(messages.size()) + " records>";
}

}  // namespace

TEST(Log, WritesTheLocationTwiceAroundTheMessage) {
  LogCapture capture;
  Log(OSLog::midi(), OSLogType::error, LogSite("/src/VoradEri/MIDI/MIDI.cpp", "init()", 52),
      "Initializing MIDI");
  ASSERT_EQ(capture.entries().size(), 1u);
  EXPECT_EQ(capture.entries()[0],
            (Entry{Channel::unified, OSLogType::error, std::string(logSubsystem), "midi",
                   "MIDI.cpp:init():52:Initializing MIDI (MIDI.cpp:init():52)"}));
}

TEST(Log, JoinsItemsWithOneSpaceAndNamesAbsentOnesNil) {
  std::optional<int> absent;
  std::optional<std::string> present = "port";
  std::shared_ptr<int> nothing;
  // Has a description but no stream operator, to show that Log uses the former.
  struct Described {
    std::string description() const { return "MIDIEvent(90 3C 7F)"; }
  };
  EXPECT_EQ(recordOf(), "F:f():7: (F:f():7)");
  EXPECT_EQ(recordOf("a", absent, "b"), "F:f():7:a nil b (F:f():7)");
  EXPECT_EQ(recordOf(present, std::optional<int>(5)), "F:f():7:port 5 (F:f():7)");
  // The item's own trailing space is kept and the joining space added, which makes two. In the
  // next check whole floating-point values keep their ".0", and a uint8_t prints as a number, not
  // a character.
  EXPECT_EQ(recordOf("ends in space ", "next"), "F:f():7:ends in space  next (F:f():7)");
  EXPECT_EQ(recordOf(1.0, 0.25, 44100.0f, -3, uint8_t{200}, true),
            "F:f():7:1.0 0.25 44100.0 -3 200 true (F:f():7)");
  EXPECT_EQ(recordOf(nothing, nullptr, std::nullopt, static_cast<const char*>(nullptr)),
            "F:f():7:nil nil nil nil (F:f():7)");
  EXPECT_EQ(recordOf(Described{}, std::runtime_error("refused")),
            "F:f():7:MIDIEvent(90 3C 7F) refused (F:f():7)");
  EXPECT_EQ(recordOf(std::vector<uint8_t>{144, 60, 127}), "F:f():7:[144, 60, 127] (F:f():7)");
}

TEST(Log, FileNameIsTheLastPathComponentOrTheWholeText) {
  LogCapture capture;
  Log(OSLog::general(), OSLogType::info, LogSite("Settings.cpp", "sampleRate", 3), "x");
  // Nothing follows the last slash, so the name is empty and the record begins with the colon.
  Log(OSLog::general(), OSLogType::info, LogSite("/a/b/", "sampleRate", 3), "x");
  EXPECT_EQ(capture.messages(Channel::unified),
            (std::vector<std::string>{"Settings.cpp:sampleRate:3:x (Settings.cpp:sampleRate:3)",
                                      ":sampleRate:3:x (:sampleRate:3)"}));
}

TEST(Log, TakesFileAndLineFromTheCallSite) {
  LogCapture capture;
  // The call must stay on the line directly after this one, or the expected number is wrong.
  int line = __LINE__ + 1;
  Log(OSLog::fileHandling(), OSLogType::info, "read(into:)", "x");
  std::string where = "LogTests.cpp:read(into:):" + std::to_string(line);
  ASSERT_EQ(capture.entries().size(), 1u);
  EXPECT_EQ(capture.entries()[0].message, where + ":x (" + where + ")");
  EXPECT_EQ(capture.entries()[0].category, "fileHandling");
}

TEST(Log, WritesNothingWhenSwitchedOff) {
  LoggingSwitch restore;
  LogCapture capture;
  Settings::setLoggingEnabled(false);
  Log(OSLog::settings(), OSLogType::error, "f()", "hidden");
  Settings::setLoggingEnabled(true);
  // The second record proves that the capture works, so a count of one means the first was really
  // dropped.
  Log(OSLog::settings(), OSLogType::error, "f()", "shown");
  ASSERT_EQ(capture.entries().size(), 1u);
  EXPECT_EQ(capture.entries()[0].category, "settings");
  EXPECT_TRUE(capture.contains("shown"));
}

TEST(Log, EachCategoryIsOneHandleForTheProcess) {
  EXPECT_EQ(&OSLog::general(), &OSLog::general());
  EXPECT_EQ(OSLog::general().category(), "general");
  EXPECT_EQ(OSLog::midi().category(), "midi");
  EXPECT_EQ(OSLog::settings().category(), "settings");
  EXPECT_EQ(OSLog::fileHandling().category(), "fileHandling");
  EXPECT_EQ(OSLog::fileHandling().subsystem(), logSubsystem);
}

TEST(PointerAddressString, IsTheAddressInSixteenHexDigits) {
  // Both objects are alive at once, so their addresses must differ. The length of 18 is "0x" plus
  // sixteen digits, with leading zeros kept.
  auto first = std::make_shared<int>(1);
  auto second = std::make_shared<int>(2);
  EXPECT_EQ(pointerAddressString(first), pointerAddressString(first));
  EXPECT_NE(pointerAddressString(first), pointerAddressString(second));
  EXPECT_EQ(pointerAddressString(reinterpret_cast<const void*>(0xab12)), "0x000000000000ab12");
  EXPECT_EQ(pointerAddressString(first).size(), 18u);
}
