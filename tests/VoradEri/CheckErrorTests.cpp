#include <gtest/gtest.h>

#include <string>

#include "VoradEri/Internals/ErrorHandling/CheckError.h"
#include "VoradEri/Internals/ErrorHandling/Log.h"
#include "VoradEri/Internals/Settings/Settings.h"

using namespace VoradEri;
using platform::log::LogCapture;

namespace {

// Strips the location from "CheckError.cpp:CheckError(_:):<line>:<text> (...)".
std::string loggedText(const platform::log::Entry& entry) {
  const std::string head = "CheckError.cpp:CheckError(_:):";
  if (entry.message.rfind(head, 0) != 0) return "<wrong site: " + entry.message + ">";
  auto text = entry.message.substr(entry.message.find(':', head.size()) + 1);
  return text.substr(0, text.rfind(" ("));
}

}  // namespace

TEST(CheckError, SuccessLogsNothing) {
  LogCapture capture;
  CheckError(0);
  EXPECT_TRUE(capture.entries().empty());
}

TEST(CheckError, NamesEachCodeOnItsCategoryAtErrorLevel) {
  struct Case {
    int32_t code;
    std::string text;
    std::string category;
  };
  const Case cases[] = {
      {-10879, "kAudioUnitErr_InvalidProperty", "general"},
      {-10874, "kAudioUnitErr_TooManyFramesToProcess", "general"},
      {-10871, "kAudioUnitErr_InvalidFile", "general"},
      {-10862, "kAUGraphErr_OutputNodeErr", "general"},
      {-10852, "kAudioToolboxErr_InvalidPlayerState", "general"},
      {-10846, "kAudioToolboxErr_InvalidSequenceType", "general"},
      {-10844, "kMIDINotPermitted: Have you enabled the audio background mode in your ios app?",
       "midi"},
      {-10843, "kMIDIIDNotUnique", "midi"},
      {-10830, "kMIDIInvalidClient", "midi"},
      {-50, "kAudio_ParamError", "general"},
      // Gaps in the named block and codes around it are plain numbers.
      {-10873, "-10873", "general"},
      {-10872, "-10872", "general"},
      {-10870, "-10870", "general"},
      {-10869, "-10869", "general"},
      {-10845, "-10845", "general"},
      {-10880, "-10880", "general"},
      {-10829, "-10829", "general"},
      {1718449215, "1718449215", "general"},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    CheckError(c.code);
    auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 1u) << c.code;
    EXPECT_EQ(loggedText(entries[0]), c.text) << c.code;
    EXPECT_EQ(entries[0].category, c.category) << c.code;
    EXPECT_EQ(entries[0].level, OSLogType::error) << c.code;
  }
}

TEST(CheckError, IsSilentWhenLoggingIsOff) {
  LogCapture capture;
  Settings::setLoggingEnabled(false);
  CheckError(-10830);
  Settings::setLoggingEnabled(true);
  EXPECT_TRUE(capture.entries().empty());
}
