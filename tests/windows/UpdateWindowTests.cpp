// The update window as the user sees it: the two versions and the notes of
// the latest check, the download button as the default choice, and what
// each button stores or opens.
#include "application/UpdateWindowController.h"
#include "application/VersionCheck.h"
#include "platform/appkit/Button.h"
#include "tests/windows/RunningApplicationFixture.h"

namespace Brindlemoor::testing {
namespace {

namespace appkit = platform::appkit;

// Adds helpers that go through the menu and the window's own buttons, so the tests follow the
// user's path from the check to what a button stores or opens.
class UpdateWindowTest : public RunningApplicationFixture {
 protected:
  // Asks for updates through the menu while the server knows `version`.
  std::shared_ptr<UpdateWindowController> checkWith(std::optional<std::string> version) {
    // Set before the command is chosen, because the check reads it; no value means the server
    // fails.
    latestVersion = std::move(version);
    chooseFromStatusMenu("Check for Updates...");
    return statusController()->updateWindowController();
  }
  static std::string text(const std::weak_ptr<appkit::TextField>& label) {
    // A missing label gives a text that no test expects, so the comparison fails readably instead
    // of dereferencing null.
    return label.lock() ? label.lock()->stringValue() : "(no label)";
  }
  static void click(const std::shared_ptr<UpdateWindowController>& update, const char* title) {
    // Looks only at the content view's direct subviews and presses the first button with the
    // title; a button nested deeper would be reported as missing.
    for (const auto& view : update->window()->contentView()->subviews()) {
      auto button = std::dynamic_pointer_cast<appkit::Button>(view);
      if (button && button->title() == title) {
        button->performClick();
        return;
      }
    }
    ADD_FAILURE() << "no button " << title;
  }
};

TEST_F(UpdateWindowTest, NamesBothVersionsShowsTheNotesAndOffersDownloadAsTheDefault) {
  launch();
  // Like the version, the notes must be in place before the check that fetches them.
  releaseNotes = "Faster fades";
  auto update = checkWith("1.6");
  ASSERT_NE(update, nullptr);
  EXPECT_TRUE(update->window()->isVisible());
  EXPECT_EQ(text(update->versionInfoLabel),
            "Brindlemoor version 1.6 is now available.\nYou have version 1.5.");
  EXPECT_EQ(text(update->releaseNotesLabel), "Faster fades");
  EXPECT_TRUE(update->downloadButton.lock()->isHighlighted());
}

TEST_F(UpdateWindowTest, AWindowShownAgainNamesTheLatestVersionAndSkipStoresTheOneShown) {
  launch();
  auto update = checkWith("1.6");
  // Cancel only hides the window; the controller in update stays in use for the second check.
  click(update, "Cancel");
  EXPECT_FALSE(update->window()->isVisible());
  EXPECT_EQ(defaults()->stringForKey(skippingVersion), "") << "cancel stores nothing";

  // The next check finds a three-part version.
  EXPECT_EQ(checkWith("1.7.1"), update) << "the window is created once";
  EXPECT_EQ(text(update->versionInfoLabel),
            "Brindlemoor version 1.7.1 is now available.\nYou have version 1.5.");
  click(update, "Skip This Version");
  EXPECT_FALSE(update->window()->isVisible());
  EXPECT_EQ(defaults()->stringForKey(skippingVersion), "1.7.1");
  // The stored 1.7.1 equals the latest version, so the comparison now reports it as skipped.
  EXPECT_EQ(compareVersions(), VersionComparison::skipped);
}

TEST_F(UpdateWindowTest, WhenTheServerFailsTheWindowKeepsItsOwnTextsAndSkipStoresNothing) {
  launch();
  auto update = checkWith("1.6");
  const std::string resourceText = "A new version of Brindlemoor is available.";
  // The server goes away between the check and a later showing.
  latestVersion.reset();
  update->close();
  // Shown directly because the menu command would answer a failed check with an alert, not with
  // this window. The earlier 1.6 must not linger in the label.
  statusController()->showUpdateWindow(nullptr);
  EXPECT_TRUE(update->window()->isVisible());
  EXPECT_EQ(text(update->versionInfoLabel), resourceText);
  EXPECT_EQ(text(update->releaseNotesLabel), "");
  click(update, "Skip This Version");
  EXPECT_EQ(defaults()->stringForKey(skippingVersion), "") << "no version was shown";
}

TEST_F(UpdateWindowTest, DownloadClosesTheWindowAndOpensTheArchive) {
  launch();
  auto update = checkWith("1.6");
  click(update, "Download");
  EXPECT_FALSE(update->window()->isVisible());
  auto opened = appkit::Workspace::shared().openedURLs();
  // Guards the access to the first opened address below.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].ends_with("/brindlemoor/Brindlemoor.zip")) << opened[0];
  // Downloading must not mark the version as skipped.
  EXPECT_EQ(defaults()->stringForKey(skippingVersion), "");
}

}  // namespace
}  // namespace Brindlemoor::testing
