#pragma once
// The application's settings: the user-defaults keys, the defaults the shell
// registers at launch, and the few fixed values beside them. (The texts of
// Logic Pro's interface per language live in LabelTables.h.)
//
// Everything here is a constant or built once on first use from any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/ActionTarget.h"
#include "platform/foundation/UserDefaultsFile.h"

namespace Brindlemoor {

// ---- Plain settings (type, registered default) ----
inline constexpr std::string_view midiInputPort =
    "midiInputPort";  // text "": MIDI input opened at launch
inline constexpr std::string_view midiCCNr =
    "midiCCNr";  // integer 0: controller that sets the gain
inline constexpr std::string_view midiInputChannel = "midiInputChannel";  // integer 0: unread
inline constexpr std::string_view showAboutScreen = "showAboutScreen";    // Boolean true
inline constexpr std::string_view enableAtLogin = "enableAtLogin";        // Boolean true
inline constexpr std::string_view automaticCheckForUpdates = "automaticCheckForUpdates";  // true
inline constexpr std::string_view skippingVersion = "skippingVersion";  // text "": version skipped
inline constexpr std::string_view fadeLength = "fadeLength";            // integer 50: unread
inline constexpr std::string_view fadeInLength = "fadeInLength";        // integer 50: fade-in step
inline constexpr std::string_view fadeOutLength = "fadeOutLength";      // integer 50: fade-out step
inline constexpr std::string_view gainAmount = "gainAmount";            // double 3.0: gain step, dB
inline constexpr std::string_view gainSmallAmount =
    "gainSmallAmount";  // double 1.0: small step, dB

// ---- Key-command settings: each holds the JSON bytes of a KeyCommandData ----
// The spellings are stored in users' settings and must not change, the
// missing "c" of fadeInAndOutDereaseKeyCommand and the capital F of the
// fade-type keys included.
inline constexpr std::string_view gainUpKeyCommand = "gainUpKeyCommand";
inline constexpr std::string_view gainDownKeyCommand = "gainDownKeyCommand";
inline constexpr std::string_view gainUpSmallKeyCommand = "gainUpSmallKeyCommand";
inline constexpr std::string_view gainDownSmallKeyCommand = "gainDownSmallKeyCommand";
inline constexpr std::string_view gainResetKeyCommand = "gainResetKeyCommand";
inline constexpr std::string_view fadeInIncreaseKeyCommand = "fadeInIncreaseKeyCommand";
inline constexpr std::string_view fadeInDecreaseKeyCommand = "fadeInDecreaseKeyCommand";
inline constexpr std::string_view fadeInDeleteKeyCommand = "fadeInDeleteKeyCommand";
inline constexpr std::string_view fadeOutIncreaseKeyCommand = "fadeOutIncreaseKeyCommand";
inline constexpr std::string_view fadeOutDecreaseKeyCommand = "fadeOutDecreaseKeyCommand";
inline constexpr std::string_view fadeOutDeleteKeyCommand = "fadeOutDeleteKeyCommand";
inline constexpr std::string_view fadeInAndOutIncreaseKeyCommand = "fadeInAndOutIncreaseKeyCommand";
inline constexpr std::string_view fadeInAndOutDereaseKeyCommand = "fadeInAndOutDereaseKeyCommand";
inline constexpr std::string_view fadeInAndOutDeleteKeyCommand = "fadeInAndOutDeleteKeyCommand";
inline constexpr std::string_view fadeInCurveIncreaseKeyCommand = "fadeInCurveIncreaseKeyCommand";
inline constexpr std::string_view fadeInCurveDecreaseKeyCommand = "fadeInCurveDecreaseKeyCommand";
inline constexpr std::string_view fadeInCurveResetKeyCommand = "fadeInCurveResetKeyCommand";
inline constexpr std::string_view fadeOutCurveIncreaseKeyCommand = "fadeOutCurveIncreaseKeyCommand";
inline constexpr std::string_view fadeOutCurveDecreaseKeyCommand = "fadeOutCurveDecreaseKeyCommand";
inline constexpr std::string_view fadeOutCurveResetKeyCommand = "fadeOutCurveResetKeyCommand";
inline constexpr std::string_view fadeInAndOutCurveIncreaseKeyCommand =
    "fadeInAndOutCurveIncreaseKeyCommand";
inline constexpr std::string_view fadeInAndOutCurveDecreaseKeyCommand =
    "fadeInAndOutCurveDecreaseKeyCommand";
inline constexpr std::string_view fadeInAndOutCurveResetKeyCommand =
    "fadeInAndOutCurveResetKeyCommand";
inline constexpr std::string_view toggleFirstTrackKeyCommand = "toggleFirstTrackKeyCommand";
inline constexpr std::string_view FadeTypeOutKeyCommand = "FadeTypeOutKeyCommand";
inline constexpr std::string_view FadeTypeCrossKeyCommand = "FadeTypeCrossKeyCommand";
inline constexpr std::string_view FadeTypeEqualPowerKeyCommand = "FadeTypeEqualPowerKeyCommand";
inline constexpr std::string_view FadeTypeSCurvedKeyCommand = "FadeTypeSCurvedKeyCommand";

struct KeyCommandSettingsKey {
  ActionTarget target;
  std::string_view key;
};
// The 28 action kinds that store a key command, in raw-value order.
const std::array<KeyCommandSettingsKey, 28>& keyCommandSettingsKeys();
// The settings key of `target`'s key command; none for gainSlider,
// gainAbsolute and none.
std::optional<std::string_view> keyCommandSettingsKey(ActionTarget target);

// What the shell registers with the user-defaults store at launch: the 12
// plain settings and 22 default key commands (34 entries; the key commands as
// the JSON bytes of a KeyCommandData with capsLock false and characters "").
const platform::foundation::DefaultsDomain& defaultSettings();

// The online help page (a secure address whose path is
// "/pages/brindlemoor-support").
const std::optional<std::string>& helpPageURL();

// Logic Pro versions the shell refuses: only "", so no real version is refused.
const std::vector<std::string>& unsupportedLogicVersions();

}  // namespace Brindlemoor
