#pragma once
// The modal alerts that tell the user what to open in Logic Pro. Each runs a
// platform alert titled "Brindlemoor" with the platform's single default
// button and ignores the answer. Main thread only (the automation posts them
// to the main queue).

#include <optional>
#include <string_view>

#include "application/AlertStatus.h"

namespace Brindlemoor {

namespace AlertText {
inline constexpr std::string_view messageText = "Brindlemoor";
inline constexpr std::string_view noTracksWindow =
    "Could not find the Tracks window. First open the Tracks window to use Brindlemoor.\n\n"
    "Also, make sure Brindlemor is added to the list of Accessibility and Automation items in the "
    "system Preferences -> Security & Privacy window.\n";
inline constexpr std::string_view multipleTracksWindows =
    "Multiple Tracks windows found. Brindlemoor only works with one Tracks window open.";
inline constexpr std::string_view noInspector =
    "Could not find the Inspector. First open the Inspector to use Brindlemoor.";
inline constexpr std::string_view regionTileClosed =
    "The Region Tile in the Inspector is closed. Please open the Region Tile to use Brindlemoor.";
inline constexpr std::string_view muteSoloFailed =
    "Brindlemoor could not toggle Mute/Solo of the first track.";
inline constexpr std::string_view twoRowEditHalfApplied =
    "Brindlemoor changed only one of the two fades of the selected region and could not set it "
    "back. Please check the region's fades in Logic Pro.";
}  // namespace AlertText

// Runs the product's alert with `informativeText` when given, with no
// informative text otherwise.
void runBrindlemoorAlert(std::optional<std::string_view> informativeText);

// The no-Tracks-window text for notFound, the several-windows text for
// multipleFound, no text for found.
void showTracksWindowAlert(TracksWindowStatus status);

// Shows `informativeText` only when the cell, read now, holds tag 1
// (notFound of InspectorStatus, closed of RegionTileStatus).
void showAlert(const StatusCellPtr& status, std::string_view informativeText);

}  // namespace Brindlemoor
