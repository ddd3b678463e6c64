#include "application/KeyCodes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/carbon/KeyboardLayout.h"
#include "platform/log/Log.h"

using namespace Brindlemoor;
namespace carbon = platform::carbon;
using platform::log::Channel;
using platform::log::LogCapture;

namespace {

// Installs a layout for the test and puts the previous state back afterwards.
class KeyCodesTest : public testing::Test {
 protected:
  void SetUp() override { carbon::resetKeyboardLayoutState(); }

  void install(std::shared_ptr<carbon::UCKeyboardLayout> layout) {
    carbon::selectKeyboardInputSource(std::make_shared<carbon::TISInputSource>(
        carbon::TISInputSource{"test", std::move(layout)}));
  }

  carbon::ScopedKeyboardLayoutState restore_;
};

}  // namespace

TEST_F(KeyCodesTest, USLayoutMapsEveryTypingKeyBothWays) {
  KeyCodes codes;
  const auto& plain = codes.keyCodes();
  const auto& shifted = codes.keyCodesShift();
  // Keys 0...50 all type distinct texts; the space bar is left out with shift.
  EXPECT_EQ(plain.size(), 51u);
  EXPECT_EQ(shifted.size(), 50u);
  const std::vector<std::pair<std::string, std::uint16_t>> plainCases = {
      {"a", 0},  {"b", 11},  {"q", 12}, {"1", 18}, {"=", 24}, {"\r", 36},
      {"/", 44}, {"\t", 48}, {" ", 49}, {"`", 50}, {"§", 10}};
  for (const auto& [text, code] : plainCases) EXPECT_EQ(plain.at(text), code) << text;
  const std::vector<std::pair<std::string, std::uint16_t>> shiftedCases = {
      {"A", 0}, {"B", 11}, {"!", 18}, {"+", 24}, {"?", 44}, {"~", 50}, {"±", 10}, {"\"", 39}};
  for (const auto& [text, code] : shiftedCases) EXPECT_EQ(shifted.at(text), code) << text;
  EXPECT_FALSE(shifted.contains(" "));
  EXPECT_FALSE(plain.contains("A"));
}

TEST_F(KeyCodesTest, SameTextKeepsTheHigherCodeAndSilentKeysAreLeftOut) {
  auto layout = std::make_shared<carbon::UCKeyboardLayout>();
  layout->plain = {{3, u"x"}, {7, u"x"}, {50, u"y"}, {51, u"z"}, {5, u""}};
  layout->shifted = {{3, u"X"}, {49, u" "}};
  install(layout);
  KeyCodes codes;
  EXPECT_EQ(codes.keyCodes(), (std::map<std::string, std::uint16_t>{{"x", 7}, {"y", 50}}));
  EXPECT_EQ(codes.keyCodesShift(), (std::map<std::string, std::uint16_t>{{"X", 3}}));
}

TEST_F(KeyCodesTest, CharacterForKeyCodeAsksTheCurrentLayoutEachTime) {
  EXPECT_EQ(characterForKeyCode(11, false), "b");
  EXPECT_EQ(characterForKeyCode(11, true), "B");
  EXPECT_EQ(characterForKeyCode(56, false), "");  // a key that types nothing

  auto layout = std::make_shared<carbon::UCKeyboardLayout>();
  layout->plain = {{11, u"é"}, {0, u"abcdef"}, {1, u"\U0001F600"}, {2, std::u16string(1, 0xD800)}};
  install(layout);
  EXPECT_EQ(characterForKeyCode(11, false), "é");
  EXPECT_EQ(characterForKeyCode(0, false), "abcd");  // no more than the buffer's four units
  EXPECT_EQ(characterForKeyCode(1, false), "😀");
  EXPECT_EQ(characterForKeyCode(2, false), "\uFFFD");

  carbon::setKeyboardType(45);
  carbon::clearKeyTranslateCalls();
  characterForKeyCode(11, true);
  auto calls = carbon::keyTranslateCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (carbon::KeyTranslateCall{11, carbon::kUCKeyActionDown, 2, 45,
                                                carbon::kUCKeyTranslateNoDeadKeysMask, 4, 0}));
}

TEST_F(KeyCodesTest, FailuresAreLoggedAndGiveNoText) {
  LogCapture capture;
  EXPECT_EQ(characterForKeyCode(200, false), std::nullopt);
  carbon::setKeyTranslateFailure(7);
  EXPECT_EQ(characterForKeyCode(0xABCD, true), std::nullopt);
  carbon::setKeyTranslateFailure(-25340);
  EXPECT_EQ(characterForKeyCode(0, true), std::nullopt);
  EXPECT_EQ(capture.messages(Channel::nslog),
            (std::vector<std::string>{"Code: 0x00C8  Status: -50", "Code: 0xABCD  Status: +7",
                                      "Code: 0x0000  Status: -25340"}));
}

TEST_F(KeyCodesTest, WithoutLayoutDataEveryLookupIsLoggedAndTheMapsStayEmpty) {
  for (bool noSourceAtAll : {false, true}) {
    SCOPED_TRACE(noSourceAtAll);
    if (noSourceAtAll) {
      carbon::selectKeyboardInputSource(nullptr);
    } else {
      install(nullptr);
    }
    LogCapture capture;
    KeyCodes codes;
    EXPECT_TRUE(codes.keyCodes().empty());
    EXPECT_TRUE(codes.keyCodesShift().empty());
    auto lines = capture.messages(Channel::nslog);
    EXPECT_EQ(lines.size(), 102u);
    EXPECT_THAT(lines, testing::Each(std::string("Could not get keyboard layout data")));
  }
}
