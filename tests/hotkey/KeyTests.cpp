/*
 * Checks the key table from both ends: each key to its code, display text and case name, and codes
 * and names back to keys. Two tests go through allKeys(), so a newly added key is covered at once
 * but also changes the expected count and the list of unassigned codes. The others pin chosen
 * codes, texts and alternative names that the loops can't derive.
 */
#include <gtest/gtest.h>

#include <set>

#include "hotkey/Key.h"

using HotKey::Key;

TEST(Key, CodesAreUniqueAndLeaveExactlyTheUnassignedOnes) {
  std::set<uint32_t> codes;
  for (Key key : HotKey::allKeys()) {
    // insert() reports false in `second` when the code is already there, which exposes two keys
    // sharing one code.
    EXPECT_TRUE(codes.insert(HotKey::carbonCode(key)).second) << HotKey::caseName(key);
    EXPECT_EQ(HotKey::keyForCode(HotKey::carbonCode(key)), key);
  }
  // 113 keys and the 14 gaps below account for all 127 codes from 0 to 126.
  EXPECT_EQ(codes.size(), 113u);
  std::set<uint32_t> unassigned;
  for (uint32_t code = 0; code <= 126; ++code) {
    if (!codes.count(code)) unassigned.insert(code);
  }
  EXPECT_EQ(unassigned,
            (std::set<uint32_t>{10, 52, 66, 68, 70, 77, 93, 94, 95, 102, 104, 108, 110, 112}));
  EXPECT_EQ(HotKey::keyForCode(10), std::nullopt);
  EXPECT_EQ(HotKey::keyForCode(127), std::nullopt);
  EXPECT_EQ(HotKey::keyForCode(0xFFFFFFFF), std::nullopt);
}

TEST(Key, CodesAndDisplayTexts) {
  struct Case {
    Key key;
    uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {Key::a, 0, "A"},
      {Key::z, 6, "Z"},
      {Key::zero, 29, "0"},
      {Key::quote, 39, "\""},
      {Key::backslash, 42, "\\"},
      {Key::grave, 50, "`"},
      {Key::space, 49, "\u2423"},
      {Key::return_, 36, "\u21A9\uFE0E"},
      {Key::keypadEnter, 76, "\u21A9\uFE0E"},
      {Key::rightCommand, 54, "\u2318"},
      {Key::function, 63, "fn"},
      {Key::capsLock, 57, "\u21EA"},
      {Key::upArrow, 126, "\u2191"},
      {Key::f1, 122, "\uF860F1"},
      {Key::f9, 101, "\uF860F9"},
      {Key::f10, 109, "\uF861F10"},
      {Key::f20, 90, "\uF861F20"},
      {Key::keypad8, 91, "8"},
      {Key::keypadMultiply, 67, "\U0001D5D1"},
      {Key::help, 114, "?\u20DD"},
      {Key::delete_, 51, "\u232B"},
      {Key::mute, 74, "\U0001F507"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(HotKey::caseName(c.key));
    EXPECT_EQ(HotKey::carbonCode(c.key), c.code);
    EXPECT_EQ(HotKey::description(c.key), c.text);
  }
  // The trailing underscore only keeps the enumerator clear of a C++ keyword and isn't part of the
  // name.
  EXPECT_EQ(HotKey::caseName(Key::return_), "return");
  EXPECT_EQ(HotKey::caseName(Key::delete_), "delete");
}

TEST(Key, EveryCaseIsNamedByItsOwnNameInAnyLetterCase) {
  for (Key key : HotKey::allKeys()) {
    std::string name(HotKey::caseName(key));
    std::string upper = name;
    // The cast matters because std::toupper is undefined for negative values other than EOF, which
    // a plain char may hold.
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(HotKey::keyNamed(name), key) << name;
    EXPECT_EQ(HotKey::keyNamed(upper), key) << upper;
  }
}

TEST(Key, FurtherNames) {
  const std::pair<const char*, Key> cases[] = {
      {"A", Key::a},
      {"a", Key::a},
      {"rIgHtBrAcKeT", Key::rightBracket},
      {"1", Key::one},
      {"fn", Key::function},
      {"FN", Key::function},
      {"\"", Key::quote},
      {"\\", Key::backslash},
      {"\u02CB", Key::grave},
      {"\uFF40", Key::grave},
      {"\r", Key::return_},
      {"\u21A9\uFE0E", Key::return_},
      {"\u23CE", Key::return_},
      {"\u2B90", Key::return_},
      {"\t", Key::tab},
      {" ", Key::space},
      {"\u2318", Key::command},
      {"\uF8FF", Key::command},
      {"\u2327", Key::keypadClear},
      {"?\u20DD", Key::help},
      {"\u2190", Key::leftArrow},
      {"\uF860F1", Key::f1},
      {"\uF861F13", Key::f13},
      {"\u212A", Key::k},  // the kelvin sign lower-cases to k
  };
  for (const auto& [name, key] : cases) {
    EXPECT_EQ(HotKey::keyNamed(name), key) << name;
  }
  for (const char* name : {"", "+", "\u2191\u2191", "keypad", "\xFF", "\u0130"}) {
    EXPECT_EQ(HotKey::keyNamed(name), std::nullopt) << name;
  }
}
