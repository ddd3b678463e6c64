/*
 * Clicks the mute and solo checkboxes of the first track by running an AppleScript against Logic
 * Pro's main window. toggleMuteSoloOfFirstTrack detects the language, puts that language's mute
 * word into the script and runs it on the calling thread. The script probes groups 1 to 4 for the
 * track area, keeps the last number that answered, and puts the scroll bar back after the clicks.
 * Its text result decides whether the user sees an alert, after which Logic Pro is activated.
 */
#include "application/MuteSoloScript.h"

#include <fmt/format.h>

#include "application/Alerts.h"
#include "application/LogicLanguage.h"
#include "platform/appkit/Workspace.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Threads.h"
#include "platform/foundation/AppleScript.h"
#include "platform/log/Log.h"

namespace Brindlemoor {

namespace {

constexpr std::string_view logicBundleIdentifier = "com.apple.logic10";
// Must equal the text the script returns, letter for letter; a change on one side only would
// report working runs as failures.
constexpr std::string_view succeeded = "succes";

// {mute} stands for the mute word. The blank line after the fourth "end try"
// holds 20 spaces; there is no line feed after the last line.
constexpr std::string_view scriptTemplate =
    R"(        set scriptResult to "fail"
        tell application "System Events"
        tell process "Logic Pro X"
            set tracks_window to (1st window whose value of attribute "AXMain" is true)
            try
                set tracksGroupDescription to description of group 2 of group 1 of tracks_window
                set tracks_group_nr to 1
            end try
            try
                set tracksGroupDescription to description of group 2 of group 2 of tracks_window
                set tracks_group_nr to 2
            end try
            try
                set tracksGroupDescription to description of group 2 of group 3 of tracks_window
                set tracks_group_nr to 3
            end try
            try
                set tracksGroupDescription to description of group 2 of group 4 of tracks_window
                set tracks_group_nr to 4
            end try
                    
            try
                set mute_checkbox to (1st checkbox of UI element 1 of group 1 of scroll area 1 of splitter group 2 of splitter group 1 of group 2 of group tracks_group_nr of tracks_window whose value of attribute "AXDescription" is "{mute}")
                try
                    set solo_checkbox to (1st checkbox of UI element 1 of group 1 of scroll area 1 of splitter group 2 of splitter group 1 of group 2 of group tracks_group_nr of tracks_window whose value of attribute "AXDescription" is "Solo")
                    set scrollBar to scroll bar 2 of scroll area 2 of splitter group 2 of splitter group 1 of group 2 of group tracks_group_nr of tracks_window
                    set scrollBarValue to value of attribute "AXValue" of scrollBar
                    click mute_checkbox
                    click solo_checkbox
                    tell scrollBar to if exists then set value to scrollBarValue
                    set scriptResult to "succes"
                end try
            on error
                return scriptResult
            end try
        end tell
        end tell
        return scriptResult)";

void runOnMainThreadAndWait(const std::function<void()>& work) {
  // Waiting on the main queue from the main thread would block forever, so the work runs directly
  // there. Elsewhere the call returns only when the work is done.
  if (platform::dispatch::isMainThread()) {
    work();
  } else {
    platform::dispatch::mainQueue()->sync(work);
  }
}

}  // namespace

std::string_view muteWord(Language language) {
  switch (language) {
    case Language::french:
      // The trailing no-break space is part of the text: the script compares it with the
      // checkbox's whole description.
      return "Muet\u00A0";
    case Language::spanish:
      return "Silenciar";
    default:
      return "Mute";
  }
}

std::string muteSoloScriptSource(Language language) {
  std::string source(scriptTemplate);
  constexpr std::string_view placeholder = "{mute}";
  // The template has one placeholder. Without it find would answer npos and replace would throw
  // std::out_of_range.
  source.replace(source.find(placeholder), placeholder.size(), muteWord(language));
  return source;
}

void toggleMuteSoloOfFirstTrack() {
  auto script = platform::foundation::NSAppleScript::initWithSource(
      muteSoloScriptSource(detectLogicLanguage()));
  if (!script) return;
  std::optional<platform::foundation::AppleScriptErrorInfo> error;
  auto result = script->executeAndReturnError(&error);
  if (!result) {
    // No result means the script itself failed, for example when no main window exists, since that
    // lookup stands outside the try blocks. This is only logged, without an alert.
    platform::log::print(error ? error->description() : std::string("{}"));
    return;
  }
  auto text = result->stringValue();
  // A missing text ends quietly, like success. "fail" gets past this line: the script returns it
  // when a checkbox or the scroll bar is not found.
  if (!text || *text == succeeded) return;
  // An alert is user interface: it runs on the main thread, and Logic Pro
  // comes forward only once the user has dismissed it.
  runOnMainThreadAndWait([] { runBrindlemoorAlert(AlertText::muteSoloFailed); });
  activateLogic();
}

void activateLogic() {
  bool launched = platform::appkit::Workspace::shared().launchApplication(
      std::string(logicBundleIdentifier), platform::appkit::launchAndHideOthers);
  if (!launched) platform::log::NSLog("Failed to activate Logic Pro X");
}

}  // namespace Brindlemoor
