#include "platform/carbon/KeyboardLayout.h"

#include <gtest/gtest.h>

#include <array>

using namespace platform::carbon;

namespace {

struct Translation {
  OSStatus status;
  std::u16string written;  // the units written into the buffer
  std::size_t length;      // the length reported
};

Translation translate(const UCKeyboardLayout& layout, std::uint16_t keyCode, bool shift,
                      std::size_t max = 4) {
  std::array<char16_t, 8> buffer{};
  std::size_t length = 99;
  std::uint32_t deadKeyState = 0;
  OSStatus status = UCKeyTranslate(layout, keyCode, kUCKeyActionDown, shift ? kUCKeyShiftState : 0,
                                   LMGetKbdType(), kUCKeyTranslateNoDeadKeysMask, deadKeyState, max,
                                   length, buffer.data());
  std::u16string written(buffer.data());
  return {status, written, length};
}

}  // namespace

TEST(KeyboardLayout, USLayoutTypesItsKeys) {
  ScopedKeyboardLayoutState restore;
  resetKeyboardLayoutState();
  auto source = TISCopyCurrentKeyboardLayoutInputSource();
  ASSERT_TRUE(source);
  EXPECT_EQ(source->identifier, "com.apple.keylayout.US");
  auto layout = TISGetInputSourceUnicodeKeyLayoutData(*source);
  ASSERT_TRUE(layout);

  struct Case {
    std::uint16_t keyCode;
    bool shift;
    Translation expected;
  };
  const std::vector<Case> cases = {
      {0, false, {0, u"a", 1}},         {0, true, {0, u"A", 1}},
      {11, false, {0, u"b", 1}},        {18, true, {0, u"!", 1}},
      {49, true, {0, u" ", 1}},         {50, true, {0, u"~", 1}},
      {10, false, {0, u"§", 1}},        {36, false, {0, u"\r", 1}},
      {126, false, {0, u"\x1e", 1}},    {122, true, {0, u"\x10", 1}},
      {56, false, {0, u"", 0}},  // shift itself types nothing
      {128, false, {paramErr, u"", 0}}, {0xFFFF, true, {paramErr, u"", 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.keyCode << (c.shift ? " shift" : ""));
    auto result = translate(*layout, c.keyCode, c.shift);
    EXPECT_EQ(result.status, c.expected.status);
    EXPECT_EQ(result.written, c.expected.written);
    EXPECT_EQ(result.length, c.expected.length);
  }
}

TEST(KeyboardLayout, LongOutputIsCutToTheBufferButReportedWhole) {
  UCKeyboardLayout layout;
  layout.plain[0] = u"abcdef";
  auto result = translate(layout, 0, false, 4);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.written, u"abcd");
  EXPECT_EQ(result.length, 6u);
}

TEST(KeyboardLayout, SourcesFailuresAndCallsAreControllable) {
  ScopedKeyboardLayoutState restore;
  clearKeyTranslateCalls();

  auto custom = std::make_shared<UCKeyboardLayout>();
  custom->plain[0] = u"q";
  selectKeyboardInputSource(std::make_shared<TISInputSource>(TISInputSource{"test.fr", custom}));
  EXPECT_EQ(TISGetInputSourceUnicodeKeyLayoutData(*TISCopyCurrentKeyboardLayoutInputSource()),
            custom);

  selectKeyboardInputSource(std::make_shared<TISInputSource>(TISInputSource{"test.im", nullptr}));
  EXPECT_EQ(TISGetInputSourceUnicodeKeyLayoutData(*TISCopyCurrentKeyboardLayoutInputSource()),
            nullptr);
  selectKeyboardInputSource(nullptr);
  EXPECT_EQ(TISCopyCurrentKeyboardLayoutInputSource(), nullptr);

  setKeyboardType(45);
  EXPECT_EQ(LMGetKbdType(), 45);
  setKeyTranslateFailure(-25340);
  auto failed = translate(*custom, 0, true);
  EXPECT_EQ(failed.status, -25340);
  EXPECT_EQ(failed.length, 0u);
  setKeyTranslateFailure(std::nullopt);
  EXPECT_EQ(translate(*custom, 0, false).written, u"q");

  EXPECT_EQ(keyTranslateCalls(), (std::vector<KeyTranslateCall>{
                                     {0, kUCKeyActionDown, kUCKeyShiftState, 45, 1, 4, -25340},
                                     {0, kUCKeyActionDown, 0, 45, 1, 4, 0}}));
}

TEST(KeyboardLayout, ScopedStateRestoresWhatItFound) {
  resetKeyboardLayoutState();
  {
    ScopedKeyboardLayoutState restore;
    selectKeyboardInputSource(nullptr);
    setKeyboardType(1);
    setKeyTranslateFailure(-50);
  }
  ASSERT_TRUE(TISCopyCurrentKeyboardLayoutInputSource());
  EXPECT_EQ(LMGetKbdType(), 40);
  EXPECT_EQ(translate(*usKeyboardLayout(), 0, false).status, 0);
}
