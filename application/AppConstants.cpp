/*
 * Holds the fixed settings of the application: which defaults key stores each action's key
 * command, and the values used before the user changes anything. keyCommandSettingsKey searches
 * the key table, and defaultSettings joins plain values with the encoded rows of
 * kDefaultKeyCommands. The tables and values are built once and handed out by constant reference.
 */
#include "application/AppConstants.h"

#include <algorithm>

#include "application/KeyCommandData.h"
#include "platform/carbon/Modifiers.h"

namespace Brindlemoor {

namespace {

namespace foundation = platform::foundation;

// Virtual key codes of the default key commands.
constexpr std::int64_t kLeftArrow = 123;
constexpr std::int64_t kRightArrow = 124;
constexpr std::int64_t kDownArrow = 125;
constexpr std::int64_t kUpArrow = 126;
constexpr std::int64_t kLetterB = 11;
// Marks a command that has no key by default; its rows also carry no modifiers. Zero would not do,
// since it is the virtual key code of the letter A.
constexpr std::int64_t kNoKey = -1;

// Carbon modifier masks.
constexpr std::uint32_t kCommand = platform::carbon::cmdKey;
// Each mask is combined with others by bitwise or, so kControl | kShift stands for both keys held
// together.
constexpr std::uint32_t kShift = platform::carbon::shiftKey;
constexpr std::uint32_t kOption = platform::carbon::optionKey;
constexpr std::uint32_t kControl = platform::carbon::controlKey;

// One default key command. The modifiers are given twice, as flags and as a Carbon mask, and the
// two must agree: control and shift set to true go with kControl | kShift. The function flag has
// no part in the mask; it is true in the arrow-key rows and false in those for the letter B. Rows
// are filled by position and the five flags share a type, so a swapped pair would still compile.
struct DefaultKeyCommand {
  std::string_view key;
  std::int64_t keyCode;
  bool function, control, command, shift, option;
  std::uint32_t carbonFlags;
};

// control+shift ↑↓ small gain steps, option+shift ↑↓ large ones, control+shift
// B resets; control+shift →← lengthen and shorten the fade-in, control+option
// ←→ the fade-out (left lengthens); control+option ↑↓B change and delete both
// fades; control+command ↑↓B the fade curve.
constexpr DefaultKeyCommand kDefaultKeyCommands[] = {
    {gainUpSmallKeyCommand, kUpArrow, true, true, false, true, false, kControl | kShift},
    {gainDownSmallKeyCommand, kDownArrow, true, true, false, true, false, kControl | kShift},
    {gainUpKeyCommand, kUpArrow, true, false, false, true, true, kOption | kShift},
    {gainDownKeyCommand, kDownArrow, true, false, false, true, true, kOption | kShift},
    {gainResetKeyCommand, kLetterB, false, true, false, true, false, kControl | kShift},
    {fadeInIncreaseKeyCommand, kRightArrow, true, true, false, true, false, kControl | kShift},
    {fadeInDecreaseKeyCommand, kLeftArrow, true, true, false, true, false, kControl | kShift},
    {fadeOutIncreaseKeyCommand, kLeftArrow, true, true, false, false, true, kControl | kOption},
    {fadeOutDecreaseKeyCommand, kRightArrow, true, true, false, false, true, kControl | kOption},
    {fadeInAndOutIncreaseKeyCommand, kUpArrow, true, true, false, false, true, kControl | kOption},
    {fadeInAndOutDereaseKeyCommand, kDownArrow, true, true, false, false, true, kControl | kOption},
    {fadeInAndOutDeleteKeyCommand, kLetterB, false, true, false, false, true, kControl | kOption},
    {fadeInCurveIncreaseKeyCommand, kNoKey, false, false, false, false, false, 0},
    {fadeInCurveDecreaseKeyCommand, kNoKey, false, false, false, false, false, 0},
    {fadeInCurveResetKeyCommand, kNoKey, false, false, false, false, false, 0},
    {fadeOutCurveIncreaseKeyCommand, kNoKey, false, false, false, false, false, 0},
    {fadeOutCurveDecreaseKeyCommand, kNoKey, false, false, false, false, false, 0},
    {fadeOutCurveResetKeyCommand, kNoKey, false, false, false, false, false, 0},
    {fadeInAndOutCurveIncreaseKeyCommand, kUpArrow, true, true, true, false, false,
     kControl | kCommand},
    {fadeInAndOutCurveDecreaseKeyCommand, kDownArrow, true, true, true, false, false,
     kControl | kCommand},
    {fadeInAndOutCurveResetKeyCommand, kLetterB, false, true, true, false, false,
     kControl | kCommand},
    {toggleFirstTrackKeyCommand, kNoKey, false, false, false, false, false, 0},
};

}  // namespace

// Pairs each action that can have a stored key command with its defaults key. Of the 31 action
// kinds, gainSlider, gainAbsolute and none have no row, which leaves 28.
const std::array<KeyCommandSettingsKey, 28>& keyCommandSettingsKeys() {
  using enum ActionTarget;
  // Change the size together with the rows. Too many rows fail to compile, but too few do not: the
  // spare elements are zero-filled and become gainUp with an empty key.
  static constexpr std::array<KeyCommandSettingsKey, 28> table{{
      {gainUp, gainUpKeyCommand},
      {gainDown, gainDownKeyCommand},
      {gainUpSmall, gainUpSmallKeyCommand},
      {gainDownSmall, gainDownSmallKeyCommand},
      {gainReset, gainResetKeyCommand},
      {fadeInIncrease, fadeInIncreaseKeyCommand},
      {fadeInDecrease, fadeInDecreaseKeyCommand},
      {fadeInDelete, fadeInDeleteKeyCommand},
      {fadeOutIncrease, fadeOutIncreaseKeyCommand},
      {fadeOutDecrease, fadeOutDecreaseKeyCommand},
      {fadeOutDelete, fadeOutDeleteKeyCommand},
      {fadeInAndOutIncrease, fadeInAndOutIncreaseKeyCommand},
      {fadeInAndOutDecrease, fadeInAndOutDereaseKeyCommand},
      {fadeInAndOutDelete, fadeInAndOutDeleteKeyCommand},
      {fadeInCurveIncrease, fadeInCurveIncreaseKeyCommand},
      {fadeInCurveDecrease, fadeInCurveDecreaseKeyCommand},
      {fadeInCurveReset, fadeInCurveResetKeyCommand},
      {fadeOutCurveIncrease, fadeOutCurveIncreaseKeyCommand},
      {fadeOutCurveDecrease, fadeOutCurveDecreaseKeyCommand},
      {fadeOutCurveReset, fadeOutCurveResetKeyCommand},
      {fadeInAndOutCurveIncrease, fadeInAndOutCurveIncreaseKeyCommand},
      {fadeInAndOutCurveDecrease, fadeInAndOutCurveDecreaseKeyCommand},
      {fadeInAndOutCurveReset, fadeInAndOutCurveResetKeyCommand},
      {toggleFirstTrack, toggleFirstTrackKeyCommand},
      {fadeTypeOut, FadeTypeOutKeyCommand},
      {fadeTypeX, FadeTypeCrossKeyCommand},
      {fadeTypeEqP, FadeTypeEqualPowerKeyCommand},
      {fadeTypeXS, FadeTypeSCurvedKeyCommand},
  }};
  return table;
}

std::optional<std::string_view> keyCommandSettingsKey(ActionTarget target) {
  const auto& table = keyCommandSettingsKeys();
  // The table cannot be indexed by raw value because it skips some kinds: toggleFirstTrack has raw
  // value 25 but sits at index 23. Hence the search by target.
  auto it = std::find_if(table.begin(), table.end(), [&](const KeyCommandSettingsKey& entry) {
    return entry.target == target;
  });
  // Reached for the kinds without a row, such as gainSlider, so callers must handle an empty
  // result.
  if (it == table.end()) return std::nullopt;
  return it->key;
}

// The default value for each settings key, with key commands in their JSON form.
const foundation::DefaultsDomain& defaultSettings() {
  // The lambda runs on the first call only, and the language makes that initialisation safe when
  // several threads arrive at once. Later calls return the same object.
  static const foundation::DefaultsDomain settings = [] {
    foundation::DefaultsDomain d = {
        {std::string(midiInputPort), ""},   {std::string(midiCCNr), 0},
        {std::string(midiInputChannel), 0}, {std::string(showAboutScreen), true},
        {std::string(enableAtLogin), true}, {std::string(automaticCheckForUpdates), true},
        {std::string(skippingVersion), ""}, {std::string(fadeLength), 50},
        {std::string(fadeInLength), 50},    {std::string(fadeOutLength), 50},
        {std::string(gainAmount), 3.0},     {std::string(gainSmallAmount), 1.0},
    };
    // Commands without a default key are added too, with key code -1. The keys for fadeInDelete,
    // fadeOutDelete and the four fade types have no row in kDefaultKeyCommands, so they get no
    // entry here.
    for (const auto& k : kDefaultKeyCommands) {
      // The flags are passed in the order of the struct's fields. For gainReset this gives control
      // and shift set, the others clear, and key code 11.
      KeyCommandData command(k.function, k.control, k.command, k.shift, k.option, false,
                             k.carbonFlags, std::string(), k.keyCode);
      d.emplace(std::string(k.key), command.encodeJSON());
    }
    return d;
  }();
  return settings;
}

// The type is optional, but the value set here is always present.
const std::optional<std::string>& helpPageURL() {
  static const std::optional<std::string> url =
      std::string("https://marrowfield.com/pages/brindlemoor-support");
  return url;
}

// The list is created on the first call and shared afterwards, so the reference stays valid while
// the program runs.
const std::vector<std::string>& unsupportedLogicVersions() {
  static const std::vector<std::string> versions = {""};
  return versions;
}

}  // namespace Brindlemoor
