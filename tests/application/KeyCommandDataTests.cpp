#include "application/KeyCommandData.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/carbon/KeyboardLayout.h"
#include "platform/log/Log.h"

using namespace Brindlemoor;
namespace carbon = platform::carbon;

namespace {

const std::string kDefaultMaps =
    R"("functionKeys":{"36":"return","64":"F17","71":"⌦","76":"⌅","79":"F18","80":"F19",)"
    R"("90":"F20","96":"F5","97":"F6","98":"F7","99":"F3","100":"F8","101":"F9","103":"F11",)"
    R"("105":"F13","106":"F16","107":"F14","109":"F10","111":"F12","113":"F15","115":"↖",)"
    R"("116":"↟","118":"F4","119":"↘","120":"F2","121":"↡","122":"F1","123":"←","124":"→",)"
    R"("125":"↓","126":"↑"},"specialCharacters":{"36":"↩","76":"⌅"})";

std::string text(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

KeyCommandData command(bool function, bool control, bool commandKey, bool shift, bool option,
                       bool capsLock, std::int64_t keyCode) {
  return KeyCommandData(function, control, commandKey, shift, option, capsLock, 0, std::string(),
                        keyCode);
}

// A valid stored document as JSON, to be broken by the cases below.
nlohmann::json validDocument() {
  return nlohmann::json::parse(text(KeyCommandData::empty().encodeJSON()));
}

}  // namespace

TEST(KeyCommandData, EncodesCompactlyInFieldOrder) {
  EXPECT_EQ(text(KeyCommandData::empty().encodeJSON()),
            R"({"function":false,"control":false,"command":false,"shift":false,"option":false,)"
            R"("capsLock":false,"carbonFlags":0,"characters":"","keyCode":-1,)" +
                kDefaultMaps + "}");

  KeyCommandData recorded(true, true, true, true, true, true, 0x1B00, std::nullopt, 44);
  recorded.functionKeys = {{-3, "minus"}, {200, "big"}};
  recorded.specialCharacters = {};
  EXPECT_EQ(text(recorded.encodeJSON()),
            R"({"function":true,"control":true,"command":true,"shift":true,"option":true,)"
            R"("capsLock":true,"carbonFlags":6912,"keyCode":44,)"
            R"("functionKeys":{"-3":"minus","200":"big"},"specialCharacters":{}})");

  // The platform's encoder escapes the solidus.
  KeyCommandData slash(false, true, false, false, false, false, 0x1000, "/", 44);
  auto encoded = text(slash.encodeJSON());
  EXPECT_NE(encoded.find(R"("characters":"\/")"), std::string::npos) << encoded;
  EXPECT_EQ(KeyCommandData::decodeJSON(encoded), slash);

  KeyCommandData broken(false, true, false, false, false, false, 0, std::string("\xff"), 0);
  EXPECT_THROW(broken.encodeJSON(), KeyCommandData::EncodingError);
}

TEST(KeyCommandData, DecodesWhatItEncodesAndToleratesOrderAndExtras) {
  KeyCommandData original(false, true, false, true, false, true, 0x1200, "b", 11);
  original.functionKeys = {{36, "ret"}};
  EXPECT_EQ(KeyCommandData::decodeJSON(original.encodeJSON()), original);

  KeyCommandData absent(true, false, false, false, true, false, 0x800, std::nullopt, 126);
  auto decodedAbsent = KeyCommandData::decodeJSON(absent.encodeJSON());
  EXPECT_EQ(decodedAbsent.characters, std::nullopt);
  EXPECT_EQ(text(decodedAbsent.encodeJSON()).find("characters"), std::string::npos);

  auto document = validDocument();
  document["characters"] = nullptr;
  document["unknown"] = {1, 2};
  document["keyCode"] = INT64_MIN;
  document["carbonFlags"] = 4294967295u;
  document["functionKeys"] = {{"-7", "neg"}, {"+8", "pos"}, {"09", "lead"}};
  // Members in reverse order.
  std::string reversed = "{";
  for (auto it = document.rbegin(); it != document.rend(); ++it) {
    reversed +=
        (reversed.size() > 1 ? "," : "") + nlohmann::json(it.key()).dump() + ":" + it->dump();
  }
  reversed += "}";
  auto decoded = KeyCommandData::decodeJSON(reversed);
  EXPECT_EQ(decoded.characters, std::nullopt);
  EXPECT_EQ(decoded.keyCode, INT64_MIN);
  EXPECT_EQ(decoded.carbonFlags, 4294967295u);
  EXPECT_EQ(decoded.functionKeys,
            (KeyCommandData::KeyTextMap{{-7, "neg"}, {8, "pos"}, {9, "lead"}}));
  EXPECT_EQ(decoded.specialCharacters, KeyCommandData::defaultSpecialCharacters());
}

TEST(KeyCommandData, RejectsAnythingButTheStoredForm) {
  struct Case {
    const char* what;
    std::function<void(nlohmann::json&)> breakIt;
  };
  std::vector<Case> cases;
  for (const char* required : {"function", "control", "command", "shift", "option", "capsLock",
                               "carbonFlags", "keyCode", "functionKeys", "specialCharacters"}) {
    cases.push_back({required, [required](nlohmann::json& d) { d.erase(required); }});
  }
  auto set = [](const char* member, nlohmann::json value) {
    return [member, value](nlohmann::json& d) { d[member] = value; };
  };
  cases.push_back({"Boolean as number", set("shift", 1)});
  cases.push_back({"Boolean as null", set("control", nullptr)});
  cases.push_back({"negative flags", set("carbonFlags", -1)});
  cases.push_back({"flags beyond 32 bits", set("carbonFlags", 4294967296u)});
  cases.push_back({"flags as float", set("carbonFlags", 256.0)});
  cases.push_back({"flags as text", set("carbonFlags", "256")});
  cases.push_back({"key code as float", set("keyCode", 1.5)});
  cases.push_back({"key code beyond 64 bits", set("keyCode", 9223372036854775808u)});
  cases.push_back({"key code as text", set("keyCode", "11")});
  cases.push_back({"characters as number", set("characters", 5)});
  cases.push_back({"map as array", set("functionKeys", nlohmann::json::array())});
  cases.push_back({"map key not a number", set("functionKeys", {{"x", "a"}})});
  cases.push_back({"map key fractional", set("specialCharacters", {{"1.5", "a"}})});
  cases.push_back({"map key empty", set("functionKeys", {{"", "a"}})});
  cases.push_back({"map key with space", set("functionKeys", {{" 36", "a"}})});
  cases.push_back({"map key too large", set("functionKeys", {{"9223372036854775808", "a"}})});
  cases.push_back({"map value not text", set("functionKeys", {{"36", 5}})});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto document = validDocument();
    c.breakIt(document);
    EXPECT_THROW(KeyCommandData::decodeJSON(document.dump()), KeyCommandData::DecodingError);
  }
  for (std::string_view raw : {"", "[]", "null", "{", "{} {}", "\"text\""}) {
    EXPECT_THROW(KeyCommandData::decodeJSON(raw), KeyCommandData::DecodingError) << raw;
  }
}

TEST(KeyCommandData, DescriptionPutsGlyphsInOrderThenTheKey) {
  carbon::ScopedKeyboardLayoutState restore;
  carbon::resetKeyboardLayoutState();
  struct Case {
    KeyCommandData data;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {KeyCommandData::empty(), ""},
      {command(false, false, false, false, false, true, -1), "⇪"},
      {command(false, true, true, true, true, true, -1), "⌃⌥⌘⇧⇪"},
      {command(true, true, false, true, false, false, 126), "⌃⇧↑"},
      {command(true, false, false, false, false, false, 122), "F1"},
      {command(true, false, false, false, false, false, 36), "return"},
      {command(false, false, true, false, false, false, 36), "⌘↩"},
      {command(false, false, false, false, true, false, 76), "⌥⌅"},
      {command(true, false, false, false, true, false, 50), "⌥Fn"},
      {command(false, true, false, true, false, false, 11), "⌃⇧B"},
      {command(false, false, true, false, false, false, 10), "⌘§"},
      {command(false, false, true, false, false, false, 126), "⌘\x1e"},  // arrow without fn flag
      {command(false, false, true, false, false, false, 56), "⌘"},       // types nothing
      {command(false, true, false, false, false, false, 65536), "⌃"},    // beyond any key
      {command(false, true, false, false, false, false, -2), "⌃"},
      {command(false, true, false, false, false, false, 200), "⌃"},  // not on the layout
  };
  platform::log::LogCapture capture;
  for (const auto& c : cases) {
    EXPECT_EQ(c.data.keyCommandDescription(), c.expected) << c.expected;
  }

  auto noFunctionKeys = KeyCommandData::decodeJSON(
      R"({"function":true,"control":true,"command":false,"shift":false,"option":false,)"
      R"("capsLock":false,"carbonFlags":4096,"keyCode":126,"functionKeys":{},)"
      R"("specialCharacters":{}})");
  EXPECT_EQ(noFunctionKeys.keyCommandDescription(), "⌃Fn");
}

TEST(KeyCommandData, DescriptionUsesTheLayoutInForce) {
  carbon::ScopedKeyboardLayoutState restore;
  auto layout = std::make_shared<carbon::UCKeyboardLayout>();
  layout->plain = {{11, u"é"}, {0, u"q"}};
  layout->shifted = {{11, u"X"}};
  carbon::selectKeyboardInputSource(
      std::make_shared<carbon::TISInputSource>(carbon::TISInputSource{"test", layout}));
  EXPECT_EQ(command(false, true, false, true, false, false, 11).keyCommandDescription(), "⌃⇧É");
  EXPECT_EQ(command(false, false, true, false, false, false, 0).keyCommandDescription(), "⌘Q");

  // A German layout's ß key: its upper case is two letters.
  layout->plain = {{27, u"ß"}};
  EXPECT_EQ(command(false, true, false, false, false, false, 27).keyCommandDescription(), "⌃SS");

  carbon::selectKeyboardInputSource(nullptr);
  platform::log::LogCapture capture;
  EXPECT_EQ(command(false, false, true, false, false, false, 0).keyCommandDescription(), "⌘");
  EXPECT_TRUE(capture.contains("Could not get keyboard layout data"));
}

TEST(KeyCommandData, OnlyKeyCodesAHotKeyCanCarryGiveACarbonKeyCode) {
  const std::vector<std::pair<std::int64_t, std::optional<std::uint32_t>>> cases = {
      {-1, std::nullopt}, {-2, std::nullopt},        {0, 0u},
      {126, 126u},        {4294967295, 4294967295u}, {4294967296, std::nullopt}};
  for (const auto& [keyCode, expected] : cases) {
    EXPECT_EQ(command(false, true, false, false, false, false, keyCode).carbonKeyCode(), expected)
        << keyCode;
  }
}
