/*
 * Translates key codes to text from per-layout tables and holds the simulated keyboard's current
 * source, type, injected failure and call record. A client reads the keyboard type and the current
 * source, takes the layout from that source and passes both to UCKeyTranslate, which does not
 * consult the current source itself. One mutex guards the shared state; the setters change what
 * later calls see, and each translation appends to the record.
 */
#include "platform/carbon/KeyboardLayout.h"

#include <algorithm>
#include <deque>
#include <mutex>

namespace platform::carbon {

namespace {

constexpr std::uint8_t kANSIKeyboardType = 40;
constexpr std::size_t kRecordedCalls = 256;

// Fills both tables from two lists: typing keys with a separate shifted output, then keys whose
// output ignores shift. The key codes of the lists do not overlap, so neither loop overwrites the
// other. Key 18 becomes "1" and "!", while key 82 is "0" in both tables.
std::shared_ptr<const UCKeyboardLayout> makeUSLayout() {
  auto layout = std::make_shared<UCKeyboardLayout>();
  // Key code, unshifted, shifted: the typing keys 0...50.
  static const struct {
    std::uint16_t code;
    const char16_t* plain;
    const char16_t* shifted;
  } typing[] = {
      {0, u"a", u"A"},    {1, u"s", u"S"},  {2, u"d", u"D"},   {3, u"f", u"F"},
      {4, u"h", u"H"},    {5, u"g", u"G"},  {6, u"z", u"Z"},   {7, u"x", u"X"},
      {8, u"c", u"C"},    {9, u"v", u"V"},  {10, u"§", u"±"},  {11, u"b", u"B"},
      {12, u"q", u"Q"},   {13, u"w", u"W"}, {14, u"e", u"E"},  {15, u"r", u"R"},
      {16, u"y", u"Y"},   {17, u"t", u"T"}, {18, u"1", u"!"},  {19, u"2", u"@"},
      {20, u"3", u"#"},   {21, u"4", u"$"}, {22, u"6", u"^"},  {23, u"5", u"%"},
      {24, u"=", u"+"},   {25, u"9", u"("}, {26, u"7", u"&"},  {27, u"-", u"_"},
      {28, u"8", u"*"},   {29, u"0", u")"}, {30, u"]", u"}"},  {31, u"o", u"O"},
      {32, u"u", u"U"},   {33, u"[", u"{"}, {34, u"i", u"I"},  {35, u"p", u"P"},
      {36, u"\r", u"\r"}, {37, u"l", u"L"}, {38, u"j", u"J"},  {39, u"'", u"\""},
      {40, u"k", u"K"},   {41, u";", u":"}, {42, u"\\", u"|"}, {43, u",", u"<"},
      {44, u"/", u"?"},   {45, u"n", u"N"}, {46, u"m", u"M"},  {47, u".", u">"},
      {48, u"\t", u"\t"}, {49, u" ", u" "}, {50, u"`", u"~"},
  };
  for (const auto& key : typing) {
    layout->plain[key.code] = key.plain;
    layout->shifted[key.code] = key.shifted;
  }
  // Keys that type the same control character or symbol with or without shift.
  static const struct {
    std::uint16_t code;
    char16_t unit;
  } fixed[] = {
      {51, 0x08},
      {53, 0x1B},
      {65, u'.'},
      {67, u'*'},
      {69, u'+'},
      {71, 0x1B},
      {75, u'/'},
      {76, 0x03},
      {78, u'-'},
      {81, u'='},
      {82, u'0'},
      {83, u'1'},
      {84, u'2'},
      {85, u'3'},
      {86, u'4'},
      {87, u'5'},
      {88, u'6'},
      {89, u'7'},
      {91, u'8'},
      {92, u'9'},
      {114, 0x05},
      {115, 0x01},
      {116, 0x0B},
      {117, 0x7F},
      {119, 0x04},
      {121, 0x0C},
      {123, 0x1C},
      {124, 0x1D},
      {125, 0x1F},
      {126, 0x1E},
      // F1...F20 type the function-key character.
      {122, 0x10},
      {120, 0x10},
      {99, 0x10},
      {118, 0x10},
      {96, 0x10},
      {97, 0x10},
      {98, 0x10},
      {100, 0x10},
      {101, 0x10},
      {109, 0x10},
      {103, 0x10},
      {111, 0x10},
      {105, 0x10},
      {107, 0x10},
      {113, 0x10},
      {106, 0x10},
      {64, 0x10},
      {79, 0x10},
      {80, 0x10},
      {90, 0x10},
  };
  // Both tables need the entry, since a translation looks in just one of them and treats a missing
  // code as no output.
  for (const auto& key : fixed) {
    layout->plain[key.code] = std::u16string(1, key.unit);
    layout->shifted[key.code] = std::u16string(1, key.unit);
  }
  return layout;
}

struct State {
  std::mutex mutex;
  // Runs while state() is still creating its object, so usInputSource must not call state().
  std::shared_ptr<TISInputSource> source = usInputSource();
  std::uint8_t keyboardType = kANSIKeyboardType;
  std::optional<OSStatus> failure;
  std::deque<KeyTranslateCall> calls;
};

State& state() {
  static auto* s = new State;
  return *s;
}

}  // namespace

std::shared_ptr<const UCKeyboardLayout> usKeyboardLayout() {
  static const auto layout = makeUSLayout();
  return layout;
}

// Makes a new source object on each call around the one shared layout: two results differ as
// pointers but hold the same layout pointer.
std::shared_ptr<TISInputSource> usInputSource() {
  return std::make_shared<TISInputSource>(
      TISInputSource{"com.apple.keylayout.US", usKeyboardLayout()});
}

std::uint8_t LMGetKbdType() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.keyboardType;
}

std::shared_ptr<TISInputSource> TISCopyCurrentKeyboardLayoutInputSource() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.source;
}

std::shared_ptr<const UCKeyboardLayout> TISGetInputSourceUnicodeKeyLayoutData(
    const TISInputSource& source) {
  return source.unicodeKeyLayoutData;
}

// Takes the mutex twice, to read the injected failure and to record the call, and translates in
// between without it. An injected failure wins over the key-code check, and failing calls are
// recorded too. With a key count of 128, key 128 gives paramErr, while key 55 of the U.S. layout
// is in range but has no entry, so it gives noErr with length 0.
OSStatus UCKeyTranslate(const UCKeyboardLayout& layout, std::uint16_t keyCode,
                        std::uint16_t keyAction, std::uint32_t modifierKeyState,
                        std::uint32_t keyboardType, std::uint32_t keyTranslateOptions,
                        std::uint32_t& /*deadKeyState*/, std::size_t maxStringLength,
                        std::size_t& actualStringLength, char16_t* unicodeString) {
  auto& s = state();
  std::optional<OSStatus> failure;
  {
    std::lock_guard lock(s.mutex);
    failure = s.failure;
  }
  OSStatus status = noErr;
  actualStringLength = 0;
  if (failure) {
    status = *failure;
  } else if (keyCode >= layout.keyCount) {
    status = paramErr;
  } else {
    // The shift bit is 0x200 >> 8 = 2, so key 18 of the U.S. layout gives "!" for state 2 and "1"
    // for state 0.
    const auto& table = (modifierKeyState & kUCKeyShiftState) ? layout.shifted : layout.plain;
    if (auto it = table.find(keyCode); it != table.end()) {
      const std::u16string& output = it->second;
      // No terminator is written, and the length set below may exceed the buffer, so a caller must
      // read at most the smaller of it and maxStringLength.
      std::copy_n(output.begin(), std::min(output.size(), maxStringLength), unicodeString);
      actualStringLength = output.size();
    }
  }
  std::lock_guard lock(s.mutex);
  s.calls.push_back({keyCode, keyAction, modifierKeyState, keyboardType, keyTranslateOptions,
                     maxStringLength, status});
  // Trimming after each addition drops the oldest entry at call 257 and keeps the record at 256.
  if (s.calls.size() > kRecordedCalls) s.calls.pop_front();
  return status;
}

void selectKeyboardInputSource(std::shared_ptr<TISInputSource> source) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.source = std::move(source);
}

void setKeyboardType(std::uint8_t type) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.keyboardType = type;
}

void setKeyTranslateFailure(std::optional<OSStatus> status) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.failure = status;
}

std::vector<KeyTranslateCall> keyTranslateCalls() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return {s.calls.begin(), s.calls.end()};
}

void clearKeyTranslateCalls() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.calls.clear();
}

void resetKeyboardLayoutState() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Calling usInputSource under the lock works because it does not take this mutex, which is not
  // recursive.
  s.source = usInputSource();
  s.keyboardType = kANSIKeyboardType;
  s.failure.reset();
  s.calls.clear();
}

ScopedKeyboardLayoutState::ScopedKeyboardLayoutState() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  source_ = s.source;
  keyboardType_ = s.keyboardType;
  failure_ = s.failure;
}

// The call record was not saved, so it is emptied rather than put back, including calls made
// before the scope began. Nested scopes must end in reverse order to bring back the outermost
// state.
ScopedKeyboardLayoutState::~ScopedKeyboardLayoutState() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.source = source_;
  s.keyboardType = keyboardType_;
  s.failure = failure_;
  s.calls.clear();
}

}  // namespace platform::carbon
