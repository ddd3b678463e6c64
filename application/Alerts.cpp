/*
 * Builds and runs the modal alerts. The two show functions only pick the text, and both end in
 * runBrindlemoorAlert, which blocks until the user answers.
 */
#include "application/Alerts.h"

#include <string>

#include "platform/appkit/Alert.h"

namespace Brindlemoor {

void runBrindlemoorAlert(std::optional<std::string_view> informativeText) {
  platform::appkit::Alert alert;
  alert.messageText = std::string(AlertText::messageText);
  if (informativeText) alert.informativeText = std::string(*informativeText);
  alert.runModal();
}

void showTracksWindowAlert(TracksWindowStatus status) {
  switch (status) {
    case TracksWindowStatus::notFound:
      return runBrindlemoorAlert(AlertText::noTracksWindow);
    case TracksWindowStatus::multipleFound:
      return runBrindlemoorAlert(AlertText::multipleTracksWindows);
    case TracksWindowStatus::found:
      return runBrindlemoorAlert(std::nullopt);
  }
}

void showAlert(const StatusCellPtr& status, std::string_view informativeText) {
  // The tag is read when the alert runs, not when it was posted. A null cell or another tag still
  // brings up the alert, just without the text.
  bool show = status && status->tag() == 1;
  runBrindlemoorAlert(show ? std::optional(informativeText) : std::nullopt);
}

}  // namespace Brindlemoor
