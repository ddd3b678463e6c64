#pragma once
// The Logic Pro automation: applies an Action to the region selected in Logic
// Pro by walking Logic Pro's interface through the accessibility layer (its
// Tracks window, the Inspector, the Region tile and the rows of the Region
// Inspector), opening what is closed, and repeating while the hot key that
// started the action is held.
//
// The shell owns one AppleScript for the life of the process. It calls
// performAction from a background queue for hot keys and from the main
// thread for MIDI; both may run at once, and every member is safe for that.
// The mute/solo script and the activation of Logic Pro, the automation's
// other services, come with this header (MuteSoloScript.h).

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "AXLayer/UIElement.h"
#include "application/Action.h"
#include "application/MuteSoloScript.h"

namespace Brindlemoor {

class AppleScript {
 public:
  // The six texts start empty, disclosureTriangle empty.
  AppleScript();
  virtual ~AppleScript() = default;
  AppleScript(const AppleScript&) = delete;
  AppleScript& operator=(const AppleScript&) = delete;

  // Applies `action` to the selected region in Logic Pro on the calling
  // thread and answers true when it was applied and its repeat loop ended.
  //
  // The action is applied once at once; while the key stays held (keyUp
  // clear, and no newer hot-key press or release since `pressGeneration`)
  // nothing more happens for 0.5 s, then it is applied again every 5 ms
  // until the key is released, hot keys are paused (ShellServices::
  // hotKeysPaused) or the rows can no longer be read (Logic Pro quit: the
  // answer is then false). One-shot actions (resets, deletes, absolute gain,
  // fade types) set keyUp themselves and end after one pass. Time comes from
  // platform::dispatch's clock.
  //
  // `pressGeneration` is the value ShellServices::hotKeyPressed answered for
  // the press that started the action; none takes the generation current at
  // the call (MIDI). `logicVersion` is only passed on to the call's retries.
  //
  // With leave to do so, a hidden Inspector, a closed Region tile and a
  // collapsed lower pane are opened and the call retried, each kind of
  // opening at most once per call; a lower pane whose triangle shows it
  // expanded, or cannot be read, is logged as such and not pressed. A missing
  // Tracks window, Inspector or Region tile is shown to the user as an alert
  // posted to the main queue. Kinds the automation does not edit (the
  // one-sided curve kinds, gainSlider, toggleFirstTrack, none) and steps that
  // are not finite answer false at once.
  //
  // `action` must stay alive for the call; its step values may change
  // meanwhile (each row reads them anew).
  virtual bool performAction(const Action& action, const std::string& logicVersion,
                             bool mayOpenInspector, bool mayOpenRegionTile, bool mayExpandLowerPane,
                             std::optional<uint64_t> pressGeneration = std::nullopt);

  // The disclosure triangle of the lower part of the Region Inspector, as
  // last seen by the row editing; kept across calls. Null when none was seen.
  // Any thread; the getter answers a copy.
  AXLayer::UIElementRef disclosureTriangle() const;
  void setDisclosureTriangle(AXLayer::UIElementRef triangle);

  // Texts kept for the application's own use; the automation never reads
  // them. Any thread.
  std::string appleScript() const;
  void setAppleScript(std::string text);
  std::string mainWindowName() const;
  void setMainWindowName(std::string text);
  std::string controlBarName() const;
  void setControlBarName(std::string text);
  std::string quickHelpName() const;
  void setQuickHelpName(std::string text);
  std::string movieName() const;
  void setMovieName(std::string text);
  std::string regionGroup() const;
  void setRegionGroup(std::string text);

 private:
  struct Leave {
    bool inspector;
    bool regionTile;
    bool lowerPane;
    // Set on the retry after this action expanded the lower pane itself.
    bool expandedLowerPane = false;
  };
  bool perform(const Action& action, const std::string& logicVersion, Leave leave,
               uint64_t pressGeneration);

  mutable std::mutex mutex_;
  AXLayer::UIElementRef disclosureTriangle_;
  std::string appleScript_;
  std::string mainWindowName_;
  std::string controlBarName_;
  std::string quickHelpName_;
  std::string movieName_;
  std::string regionGroup_;
};

}  // namespace Brindlemoor
