#pragma once
// Mute and solo of Logic Pro's first track, by a script sent to "System
// Events", and bringing Logic Pro to the front.

#include <string>
#include <string_view>

#include "application/Language.h"

namespace Brindlemoor {

// The description of a track's mute checkbox in `language`'s interface:
// "Mute", the French "Muet" followed by a no-break space, or "Silenciar".
std::string_view muteWord(Language language);

// The script that clicks Mute and then Solo of the first track of process
// "Logic Pro X" and answers "succes" or "fail", for `language`.
std::string muteSoloScriptSource(Language language);

// Toggles mute and then solo of the first track through the script, in the
// language detected under the mouse pointer; runs the script synchronously
// on the calling thread (any thread). When the script answers anything but
// "succes", shows the failure alert on the main thread, waits until it is
// dismissed and then calls activateLogic. A script that cannot be made or
// that answers no text does nothing; a run error is printed, nothing more.
void toggleMuteSoloOfFirstTrack();

// Asks the workspace to launch or bring forward "com.apple.logic10", hiding
// the other applications; logs "Failed to activate Logic Pro X" when it
// refuses. Runs on the calling thread.
void activateLogic();

}  // namespace Brindlemoor
