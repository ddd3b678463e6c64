#pragma once
// A simulated Logic Pro: a running application (bundle identifier
// "com.apple.logic10", process name "Logic Pro X", a bundle with its version
// under "/Applications/Logic Pro X.app") whose interface is a real element
// tree in the accessibility store (platform/ax), built in one of seven
// languages. Clients reach it only through platform/ax's client calls, the
// workspace and "System Events", as another process would; this class is
// the owner's side, for launching it and reading back what happened.
//
// The tree, as the automation expects it:
//   application
//     menu bar: "Apple", "Logic Pro X", File (the language's title, third),
//       Edit, Track, Navigate, Record, Mix, View (ninth), Window, "1", Help;
//       each item holds its menu. View's second item shows and hides the
//       Inspector (it carries the mark "✓" while the Inspector is shown).
//     window "Untitled - Tracks" (title ends in the language's suffix;
//       "AXMain" true for the first one)
//       group "Control Bar"
//       group <Inspector text>  (while the Inspector is shown)
//         group
//           Region tile, open: scroll area, disclosure triangle,
//             static text <Region label>, static text <region name>;
//             collapsed: disclosure triangle, <Region label>, <region name>
//             scroll area > group > rows; each row holds a label (or
//               selector) and a value element:
//               Gain, the "More" row (a group: disclosure triangle of the
//               lower pane, static text), and while the lower pane is
//               expanded: Fade In (pop-up "Fade In"/"Speed Up"), Curve, Fade
//               Out (pop-up "Fade Out"/"Slow Down"), Curve, Type (pop-up of
//               the fade type); for a MIDI region: Quantize, Transpose,
//               Velocity, "More", and Delay, Dynamics below it
//           Track tile (collapsed)
//       group (the main area)
//         group (header), group "Tracks" > splitter group > splitter group,
//           splitter, splitter group > scroll area 1 > group > one UI element
//           per track with its checkboxes described <mute word> and "Solo";
//           splitter; scroll area 2 > group, scroll bar 1, scroll bar 2
//     window "Untitled - Mixer"                      (options.mixerWindow)
//     window "Inspector" > list > group > group > rows, triangle, <Region
//       label>                                      (options.floatingInspector)
//
// Behaviour: pressing the View menu item shows or hides the Inspector;
// pressing a disclosure triangle opens or collapses its tile or the lower
// pane; writing a number into a value element changes the region (clamped to
// Logic Pro's ranges) and every element that shows it; pressing the type
// pop-up opens its menu on screen over the pop-up (the current type's item
// under the pop-up's middle) and answers kAXErrorCannotComplete while the
// menu is open (or success, with options.typePopUpPressCompletes); pressing a
// menu item sets the fade type and closes the menu, cancelling the menu
// ("AXCancel") closes it unchanged;
// pressing a track's checkbox toggles it and scrolls the track list to the
// top (scroll bar 2 goes to 0). Every change of shape rebuilds the windows'
// contents, so element handles from before a press may have become invalid.
//
// Thread safety: every member is safe from any thread; client calls from
// several threads at once are served one change at a time. Destroying the
// object quits Logic Pro (its process, workspace entry and bundle go).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ax/Element.h"
#include "platform/ax/Error.h"
#include "platform/ax/Store.h"
#include "sim/LogicProTexts.h"

namespace sim {

// The items of the fade type menu, in order: "Out", "X", "EqP", "X S".
enum class FadeType { out, x, eqP, xS };
std::string_view fadeTypeTitle(FadeType type);

// The region selected in the Tracks window, as Logic Pro holds it.
struct RegionState {
  int gainTenths = 0;  // audio region gain in tenths of a dB, -300...300
  int velocity = 0;    // MIDI region velocity offset, -99...99
  double fadeIn = 0;   // fade lengths in Logic Pro's own unit, >= 0
  double fadeOut = 0;
  int fadeInCurve = 0;  // -99...99
  int fadeOutCurve = 0;
  FadeType fadeType = FadeType::out;
  bool speedUp = false;   // the fade-in pop-up shows "Speed Up"
  bool slowDown = false;  // the fade-out pop-up shows "Slow Down"
  double gainDecibels() const { return gainTenths / 10.0; }
  bool operator==(const RegionState&) const = default;
};

struct TrackState {
  bool mute = false;
  bool solo = false;
  bool operator==(const TrackState&) const = default;
};

// How the gain row's value element shows the gain: a number of tenths of a
// dB (15), the same as digits ("15"), or as Logic Pro prints it ("+1.5 dB").
enum class GainDisplay { number, digits, withUnit };

// Named elements, for making one of them fail.
enum class Part {
  viewMenuItem,
  tracksWindow,
  inspector,
  regionTileTriangle,
  lowerPaneTriangle,
  gainValue,
  fadeInValue,
  fadeOutValue,
  curveValue,  // both curve rows
  fadeInCurveValue,
  fadeOutCurveValue,
  fadeInLabel,  // the rows' pop-ups
  fadeOutLabel,
  fadeInCurveLabel,
  fadeOutCurveLabel,
  typePopUp,
  fadeTypeMenuItem,  // every item of the open menu
  muteCheckbox,      // the first track's
  soloCheckbox,
  scrollBar,  // scroll bar 2 of the tracks' scroll area
};

// Client calls of `call` on the part's elements answer `code` (through the
// store's failure injection, renewed whenever the elements are rebuilt).
struct PartFailure {
  Part part;
  platform::ax::Call call;
  platform::ax::AXErrorCode code;
};

// The answer to one client write of a part's value: `code`, with the value
// changed (`tookEffect`, as Logic Pro answers kAXErrorCannotComplete when it
// is slow to reply to a write it carries out) or left as it was.
struct ScriptedWrite {
  Part part;
  platform::ax::AXErrorCode code;
  bool tookEffect;
};

// Where an Inspector is: in the first or the second Tracks window, or the
// floating Inspector window.
enum class InspectorPlace { firstTracksWindow, secondTracksWindow, floating };

struct LogicProOptions {
  Language language = Language::english;
  RegionState region;
  // Each Inspector shows a region of its own: the second Tracks window's
  // shows `secondRegion`, the floating one `floatingRegion`. Otherwise every
  // Inspector shows `region`.
  bool separateRegions = false;
  RegionState secondRegion;
  RegionState floatingRegion;
  // A MIDI region: the gain row is the velocity row, and its Inspector has a
  // MIDI region's rows (Quantize, Transpose, Velocity; Delay and Dynamics in
  // the lower pane): no fade, curve or type rows.
  bool midiRegion = false;
  bool alternateTexts = false;  // show the second text where there are two
  GainDisplay gainDisplay = GainDisplay::number;
  bool inspectorShown = true;
  bool regionTileOpen = true;
  bool lowerPaneExpanded = true;
  int tracksWindows = 1;           // 0, 1 or 2 Tracks windows
  bool mixerWindow = false;        // a further, non-Tracks window
  bool floatingInspector = false;  // a floating Inspector window
  int menuBarItems = 12;           // fewer: a menu bar with too few items
  int tracks = 2;
  double tracksScrollPosition = 0.25;  // value of scroll bar 2, 0...1
  std::vector<PartFailure> failures;
  // The n-th write of a part's value answers the part's n-th entry here;
  // writes past its entries answer as usual. A curve row's write counts for
  // its own part and for `curveValue`; its own part's entry comes first.
  std::vector<ScriptedWrite> scriptedWrites;
  int32_t pid = 4101;
  std::string version = "10.7.4";  // CFBundleShortVersionString
  bool frontmost = true;           // made the frontmost application
  bool placeMouse = true;          // pointer over the (first) Tracks window
  // Pressing the type pop-up opens its menu and answers success, as a
  // pop-up that does not track its menu modally does.
  bool typePopUpPressCompletes = false;

  // Less usual shapes of Logic Pro's interface.
  // The Inspector group's description holds the Inspector word inside a
  // longer text ("Region Inspector Area").
  bool longInspectorDescription = false;
  // The Tracks window's title is "Untitled <word>", as Korean Logic Pro shows
  // it; only the Korean suffix, which has no dash, still matches it.
  bool tracksTitleWithoutDash = false;
  // Every text of the tree in decomposed form (Unicode NFD).
  bool decomposedTexts = false;
  // A second menu bar after the first: the menu extras, two items.
  bool extrasMenuBar = false;
  // False: the Region tile has no disclosure triangle (an icon in its place),
  // so it cannot be opened or collapsed from outside.
  bool regionTileTriangle = true;
  // Value elements answer kAXErrorIllegalArgument for a value outside their
  // range and keep the old one, instead of clamping it.
  bool refuseOutOfRange = false;
  // Every client call on Logic Pro's elements takes this long, in seconds of
  // the dispatch clock (virtual in tests), as a busy process answers.
  double responseDelay = 0;
};

class LogicPro {
 public:
  static constexpr const char* bundleIdentifier = "com.apple.logic10";
  static constexpr const char* processName = "Logic Pro X";
  static constexpr const char* bundlePath = "/Applications/Logic Pro X.app";

  // Starts Logic Pro: registers its process and tree in the accessibility
  // store, lists it in the workspace and installs its bundle. A process of
  // the same pid that is still there is replaced.
  static std::shared_ptr<LogicPro> launch(LogicProOptions options = {});
  ~LogicPro();
  LogicPro(const LogicPro&) = delete;
  LogicPro& operator=(const LogicPro&) = delete;

  int32_t pid() const;
  Language language() const;
  platform::ax::Element applicationElement() const;

  // The region the first Tracks window's Inspector shows.
  RegionState region() const;
  // The region the Inspector at `place` shows.
  RegionState region(InspectorPlace place) const;
  std::vector<TrackState> tracks() const;
  TrackState firstTrack() const;
  double tracksScrollPosition() const;
  bool inspectorShown() const;
  bool regionTileOpen() const;
  bool lowerPaneExpanded() const;
  bool fadeTypeMenuOpen() const;

  // The screen rectangle (accessibility coordinates, origin top left) of the
  // first Tracks window, or of the first window when there is none.
  std::optional<platform::ax::Rect> mainWindowFrame() const;

  // Makes it the frontmost application.
  void activate();
  // The user clicks into the first Tracks window (or the first window): it
  // comes to the front of the screen with the pointer over its middle, and
  // Logic Pro becomes the frontmost application.
  void click();
  // Quits: the process and its elements go, the workspace marks it
  // terminated and drops it. Further calls do nothing.
  void quit();
  bool isRunning() const;

  struct Model;

 private:
  explicit LogicPro(std::shared_ptr<Model> model) : model_(std::move(model)) {}
  void pointAtMainWindow();
  std::shared_ptr<Model> model_;
};

}  // namespace sim
