#include "application/UpdateWindowController.h"

#include <utility>

#include "application/AppConstants.h"
#include "application/AppDelegate.h"
#include "application/StatusBarItemController.h"
#include "application/VersionCheck.h"
#include "platform/foundation/UserDefaults.h"

namespace Brindlemoor {

namespace appkit = platform::appkit;

UpdateWindowController::UpdateWindowController()
    : WindowController(std::string("UpdateWindowController")), appDelegate_(AppDelegate::shared()) {
  addOutlet("versionInfoLabel", &versionInfoLabel);
  addOutlet("releaseNotesLabel", &releaseNotesLabel);
  addOutlet("cancelButton", &cancelButton);
  addOutlet("downloadButton", &downloadButton);
  addAction("cancel:", [this](Object* sender) { cancel(sender); });
  addAction("download:", [this](Object* sender) { download(sender); });
  addAction("skipThisVersion:", [this](Object* sender) { skipThisVersion(sender); });
}

void UpdateWindowController::windowDidLoad() {
  WindowController::windowDidLoad();
  appkit::requireOutlet(downloadButton, "downloadButton")->highlight(true);
  resourceVersionInfo_ = appkit::requireOutlet(versionInfoLabel, "versionInfoLabel")->stringValue();
  resourceReleaseNotes_ =
      appkit::requireOutlet(releaseNotesLabel, "releaseNotesLabel")->stringValue();
}

void UpdateWindowController::showWindow(Object* sender) {
  if (window()) refreshLabels();
  WindowController::showWindow(sender);
}

void UpdateWindowController::refreshLabels() {
  auto versionLabel = appkit::requireOutlet(versionInfoLabel, "versionInfoLabel");
  auto notesLabel = appkit::requireOutlet(releaseNotesLabel, "releaseNotesLabel");
  shownVersion_.reset();
  auto handedOver = std::exchange(handedOver_, std::nullopt);
  // Without a document handed over, only a running application fetches.
  auto delegate = appDelegate();
  if (!handedOver && (!delegate || !delegate->system())) return;
  // One fetch for both labels, so the notes always belong to the version shown.
  auto latest = handedOver ? std::move(*handedOver) : fetchLatestVersionInfo();
  auto running = currentAppVersion();
  if (!latest || !running) {
    versionLabel->setStringValue(resourceVersionInfo_);
    notesLabel->setStringValue(resourceReleaseNotes_);
    return;
  }
  versionLabel->setStringValue("Brindlemoor version " + latest->version +
                               " is now available.\nYou have version " + *running + ".");
  notesLabel->setStringValue(latest->releaseNotes);
  shownVersion_ = latest->version;
}

void UpdateWindowController::cancel(Object*) {
  close();
}

void UpdateWindowController::download(Object*) {
  close();
  openURL(updateArchiveURL);
}

void UpdateWindowController::skipThisVersion(Object*) {
  close();
  if (shownVersion_) {
    platform::foundation::UserDefaults::standard()->setObject(*shownVersion_, skippingVersion);
  }
}

}  // namespace Brindlemoor
