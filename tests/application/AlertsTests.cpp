/*
 * Compares the alerts shown for each status with their exact texts. A recorder collects the
 * alerts, so the tests call the show functions and then check the whole list in order. Status
 * cells are read when the alert runs, so a change made before that decides the text.
 */
#include <gtest/gtest.h>

#include "application/Alerts.h"
#include "platform/appkit/Alert.h"

using namespace Brindlemoor;
using platform::appkit::AlertRecorder;
using platform::appkit::ShownAlert;

namespace {
// All expected alerts share the title and the single OK button and differ in the informative text.
ShownAlert brindlemoorAlert(std::string informative) {
  return ShownAlert{"Brindlemoor", std::move(informative), {"OK"}};
}
}  // namespace

TEST(Alerts, TracksWindowAlertTextsByStatus) {
  AlertRecorder alerts;
  showTracksWindowAlert(TracksWindowStatus::notFound);
  showTracksWindowAlert(TracksWindowStatus::multipleFound);
  // A window that was found still brings up an alert, with an empty text.
  showTracksWindowAlert(TracksWindowStatus::found);
  EXPECT_EQ(alerts.alerts(),
            (std::vector<ShownAlert>{
                brindlemoorAlert(
                    "Could not find the Tracks window. First open the Tracks window to use "
                    "Brindlemoor.\n\nAlso, make sure Brindlemor is added to the list of "
                    "Accessibility and Automation items in the system Preferences -> Security & "
                    "Privacy window.\n"),
                brindlemoorAlert("Multiple Tracks windows found. Brindlemoor only works with one "
                                 "Tracks window open."),
                brindlemoorAlert("")}));
}

TEST(Alerts, StatusAlertShowsItsTextOnlyForTagOneReadWhenItRuns) {
  AlertRecorder alerts;
  auto inspector = std::make_shared<StatusCell>(InspectorStatus::found);
  inspector->set(InspectorStatus::notFound);  // what the alert reads is the value at run time
  showAlert(inspector, AlertText::noInspector);
  showAlert(std::make_shared<StatusCell>(RegionTileStatus::closed), AlertText::regionTileClosed);
  // The given text is dropped because the status is found, but the alert itself still appears.
  showAlert(std::make_shared<StatusCell>(InspectorStatus::found), AlertText::noInspector);
  EXPECT_EQ(alerts.alerts(),
            (std::vector<ShownAlert>{
                brindlemoorAlert(
                    "Could not find the Inspector. First open the Inspector to use Brindlemoor."),
                brindlemoorAlert("The Region Tile in the Inspector is closed. Please open the "
                                 "Region Tile to use Brindlemoor."),
                brindlemoorAlert("")}));
}
