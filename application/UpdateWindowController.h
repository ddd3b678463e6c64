#pragma once
// The update window: names the newer version and the running one, shows the
// release notes, and offers to download the new version (in the browser), to
// skip it (the automatic check then stays quiet about it) or to cancel.
// Loaded once from the interface resource "UpdateWindowController", which
// connects the outlets `versionInfoLabel`, `releaseNotesLabel`,
// `cancelButton` and `downloadButton` and wires the buttons to "cancel:",
// "download:" and "skipThisVersion:".
//
// Every showing names the version of the check that shows it: the check
// hands its document over (setLatestVersionInfo), and a showing without one
// fetches it (blocking). So a window shown again after the next daily check
// names the version of that check; "skip" stores the version the window
// shows. Without a document the labels keep the texts the resource gave them
// and "skip" stores nothing.
//
// Created and kept by StatusBarItemController; create it with
// std::make_shared. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "application/VersionCheck.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/WindowController.h"

namespace Brindlemoor {

class AppDelegate;

// Where the browser downloads the new version from.
inline constexpr const char* updateArchiveURL =
    "https://www.marrowfield.com/brindlemoor/Brindlemoor.zip";

class UpdateWindowController : public platform::appkit::WindowController {
 public:
  // Takes the shared application's delegate when it is the AppDelegate.
  UpdateWindowController();

  // Held weakly: the delegate owns the status item controller that owns this.
  std::shared_ptr<AppDelegate> appDelegate() const { return appDelegate_.lock(); }

  std::weak_ptr<platform::appkit::TextField> versionInfoLabel;
  std::weak_ptr<platform::appkit::TextField> releaseNotesLabel;
  std::weak_ptr<platform::appkit::Button> cancelButton;
  std::weak_ptr<platform::appkit::Button> downloadButton;

  // Highlights the download button as the default choice and keeps the
  // labels' resource texts for a failed fetch.
  void windowDidLoad() override;
  // The document the next showing names, as a check fetched it (none: the
  // check failed). Used once.
  void setLatestVersionInfo(std::optional<LatestVersionInfo> latest) {
    handedOver_ = std::move(latest);
  }
  // Fills the labels from the document handed over, or else from a fresh
  // fetch, then shows the window.
  void showWindow(platform::appkit::Object* sender) override;

  // The version the labels name; none when the last fetch failed.
  const std::optional<std::string>& shownVersion() const { return shownVersion_; }

  // Closes the window; nothing is stored.
  void cancel(platform::appkit::Object* sender);
  // Closes the window and opens the update archive's address.
  void download(platform::appkit::Object* sender);
  // Closes the window and stores the shown version under `skippingVersion`.
  virtual void skipThisVersion(platform::appkit::Object* sender);

 private:
  void refreshLabels();

  std::weak_ptr<AppDelegate> appDelegate_;
  std::string resourceVersionInfo_;
  std::string resourceReleaseNotes_;
  std::optional<std::string> shownVersion_;
  // Set by setLatestVersionInfo until the next showing.
  std::optional<std::optional<LatestVersionInfo>> handedOver_;
};

}  // namespace Brindlemoor
